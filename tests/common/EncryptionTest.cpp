#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>

#include "common/Encryption.h"

using namespace Veltrane::Oristal::Common;

namespace {

std::array<std::uint8_t, 16> Bytes(std::uint8_t first, int step) {
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 0; i < 16; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(first + step * i);
    return bytes;
}

const auto kKey = Bytes(0x00, 1);  // 00 01 02 ... 0f
const auto kIv = Bytes(0x0f, -1);  // 0f 0e 0d ... 00

}  // namespace

TEST(EncryptionTest, KnownCipherText) {
    // AES-128-CBC, PKCS#7, base64 of "hello" under the key and vector above.
    EXPECT_EQ(Encryption::EncryptStringToString("hello", kKey, kIv), "GBVHzmpUOMsiJBhWs1zEiQ==");
    EXPECT_EQ(Encryption::DecryptStringFromString("GBVHzmpUOMsiJBhWs1zEiQ==", kKey, kIv), "hello");
}

TEST(EncryptionTest, RoundTrips) {
    const std::string texts[] = {"", "p", "exactly16bytes!!", "Pässwört – 密码 🔑", std::string(1000, 'x')};
    for (const std::string& text : texts) {
        const std::string cipher = Encryption::EncryptStringToString(text, kKey, kIv);
        EXPECT_EQ(cipher.find(text.empty() ? "\x01" : text), std::string::npos);
        EXPECT_EQ(Encryption::DecryptStringFromString(cipher, kKey, kIv), text);
    }
    // A whole block of padding follows a text of exactly one block.
    EXPECT_EQ(Encryption::EncryptStringToString("exactly16bytes!!", kKey, kIv).size(), 44u);
}

TEST(EncryptionTest, WrongKeyOrVectorFailsClearly) {
    const std::string cipher = Encryption::EncryptStringToString("secret password", kKey, kIv);
    for (int n = 1; n <= 300; ++n) {
        const auto wrongKey = Bytes(static_cast<std::uint8_t>(n), 7);
        EXPECT_THROW(Encryption::DecryptStringFromString(cipher, wrongKey, kIv), CryptographicException) << n;
    }
}

TEST(EncryptionTest, WrongVectorChangesOnlyTheFirstBlock) {
    // CBC carries no authentication: a vector that differs in one bit flips that bit of the first
    // block and leaves the padding intact, so the result is another valid text.
    const std::string cipher = Encryption::EncryptStringToString(std::string(40, 'a'), kKey, kIv);
    auto nearIv = kIv;
    nearIv[0] ^= 0x01;
    EXPECT_EQ(Encryption::DecryptStringFromString(cipher, kKey, nearIv), "`" + std::string(39, 'a'));
    // A vector that makes the first block non-text is refused.
    auto farIv = kIv;
    farIv[0] ^= 0x80;
    EXPECT_THROW(Encryption::DecryptStringFromString(cipher, kKey, farIv), CryptographicException);
}

TEST(EncryptionTest, WrongKeyOrVectorLengthIsAnArgumentError) {
    const std::vector<std::uint8_t> shortKey(15, 1), longKey(32, 1);
    EXPECT_THROW(Encryption::EncryptStringToString("x", shortKey, kIv), ArgumentException);
    EXPECT_THROW(Encryption::EncryptStringToString("x", longKey, kIv), ArgumentException);
    EXPECT_THROW(Encryption::EncryptStringToString("x", kKey, shortKey), ArgumentException);
    EXPECT_THROW(Encryption::DecryptStringFromString("GBVHzmpUOMsiJBhWs1zEiQ==", shortKey, kIv), ArgumentException);
    EXPECT_THROW(Encryption::DecryptStringFromString("GBVHzmpUOMsiJBhWs1zEiQ==", kKey, {}), ArgumentException);
}

TEST(EncryptionTest, DamagedTextFails) {
    const std::string cipher = Encryption::EncryptStringToString("secret password", kKey, kIv);
    // Not base64 at all, or base64 broken.
    const std::string damaged[] = {"not base64!", cipher.substr(0, cipher.size() - 1), cipher + "A",
                                   "GBVHzmpU OMsiJBhWs1zEiQ==", "GBVHzmpUOMsiJBhWs1z=EiQ=", "===="};
    for (const std::string& bad : damaged) {
        EXPECT_THROW(Encryption::DecryptStringFromString(bad, kKey, kIv), FormatException) << bad;
    }
    // Valid base64, but not whole cipher blocks, or empty.
    EXPECT_THROW(Encryption::DecryptStringFromString("AAAAAAAAAAAAAAAAAAAA", kKey, kIv), CryptographicException);
    EXPECT_THROW(Encryption::DecryptStringFromString("", kKey, kIv), CryptographicException);
    // A changed byte of the last block spoils the padding.
    std::string changed = cipher;
    changed[20] = changed[20] == 'A' ? 'B' : 'A';
    EXPECT_THROW(Encryption::DecryptStringFromString(changed, kKey, kIv), CryptographicException);
}
