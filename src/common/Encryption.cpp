/*
 * Turns a text into base64 cipher text and back through OpenSSL's EVP calls. Both directions check
 * the key and vector sizes, get a fresh context from NewContext, pass the whole input through one
 * update call and leave the padding block to the final call. Encryption ends in ToBase64;
 * decryption starts in FromBase64 and returns a text only once the padding and UTF-8 checks pass.
 * No state survives a call, and unique_ptr frees the contexts when a step throws.
 */
#include "common/Encryption.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <vector>

#include <kiv/common/KivErrors.h>

namespace Veltrane::Oristal::Common {

namespace {

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

struct EncodeContextDeleter {
    void operator()(EVP_ENCODE_CTX* context) const noexcept { EVP_ENCODE_CTX_free(context); }
};
using EncodeContext = std::unique_ptr<EVP_ENCODE_CTX, EncodeContextDeleter>;

constexpr int kBlockSize = 16;

// OpenSSL gets bare pointers without lengths and reads 16 bytes through each, so a shorter span
// must be refused before NewContext runs.
void CheckKeyAndIv(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv) {
    if (key.size() != Encryption::KeySize) throw ArgumentException("The key must be 16 bytes long.", "key");
    if (iv.size() != Encryption::IvSize)
        throw ArgumentException("The initialisation vector must be 16 bytes long.", "iv");
}

int CheckedLength(std::size_t size) {
    // EVP calls take int lengths and may write up to a block more than they read; this limit keeps
    // length plus 16 within int.
    if (size > static_cast<std::size_t>(INT_MAX - 2 * kBlockSize)) throw ArgumentException("The text is too long.", "text");
    return static_cast<int>(size);
}

CipherContext NewContext(bool encrypt, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) throw CryptographicException("Cannot create a cipher context.");
    if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
        throw CryptographicException("Cannot initialise the cipher.");
    return context;
}

std::string ToBase64(const std::vector<std::uint8_t>& bytes) {
    // Each group of three bytes, the last one possibly partial, becomes four characters: 16 bytes
    // give 4 * (18 / 3) = 24. The extra one takes the NUL that EVP_EncodeBlock writes, and the
    // resize drops it.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

bool IsBase64Character(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Strict base64: whole groups of four, padding only at the end. OpenSSL's decoder alone would also
// take line breaks and spaces.
bool IsWellFormedBase64(std::string_view text) noexcept {
    if (text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    // A misplaced '=' fails here: "AB=C" counts one padding character, so the loop covers indexes
    // 0 to 2 and meets the '=' at 2.
    for (std::size_t i = 0; i < text.size() - padding; ++i)
        if (!IsBase64Character(text[i])) return false;
    return true;
}

std::vector<std::uint8_t> FromBase64(std::string_view text) {
    if (!IsWellFormedBase64(text)) throw FormatException("The text is not valid base64.");
    EncodeContext context(EVP_ENCODE_CTX_new());
    if (!context) throw CryptographicException("Cannot create a decoding context.");
    // Padding is not discounted yet: 24 characters reserve 21 bytes, though with "==" at the end
    // only 16 are decoded.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    EVP_DecodeInit(context.get());
    int written = 0;
    // Only a negative result is an error; 0 means that the decoder has reached the end of the
    // data, as it does after padding.
    if (EVP_DecodeUpdate(context.get(), bytes.data(), &written, reinterpret_cast<const unsigned char*>(text.data()),
                         CheckedLength(text.size())) < 0)
        throw FormatException("The text is not valid base64.");
    int tail = 0;
    if (EVP_DecodeFinal(context.get(), bytes.data() + written, &tail) != 1)
        throw FormatException("The text is not valid base64.");
    bytes.resize(static_cast<std::size_t>(written + tail));
    return bytes;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const std::vector<std::uint8_t>& bytes) noexcept {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t length;
        std::uint32_t codePoint;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07u;
        } else {
            // Stray continuation bytes end here, as do C0 and C1, which could start only overlong
            // forms, and F5 and above, which would exceed U+10FFFF.
            return false;
        }
        if (bytes.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3Fu);
        }
        // The lead byte alone cannot rule these out: ED A0 80 builds up 0xD, 0x360, then 0xD800, a
        // surrogate.
        if ((length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) ||
            (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

}  // namespace

CryptographicException::CryptographicException(const std::string& message) : std::runtime_error(message) {}
CryptographicException::~CryptographicException() = default;

std::string Encryption::EncryptStringToString(std::string_view text, std::span<const std::uint8_t> key,
                                              std::span<const std::uint8_t> iv) {
    CheckKeyAndIv(key, iv);
    const int length = CheckedLength(text.size());
    CipherContext context = NewContext(true, key, iv);
    // Padding adds 1 to 16 bytes, so 5 bytes of text become 16 and 16 become 32, which the extra
    // block leaves room for.
    std::vector<std::uint8_t> cipher(static_cast<std::size_t>(length) + kBlockSize);
    int written = 0;
    if (EVP_CipherUpdate(context.get(), cipher.data(), &written, reinterpret_cast<const unsigned char*>(text.data()),
                         length) != 1)
        throw CryptographicException("Encryption failed.");
    int tail = 0;
    if (EVP_CipherFinal_ex(context.get(), cipher.data() + written, &tail) != 1)
        throw CryptographicException("Encryption failed.");
    cipher.resize(static_cast<std::size_t>(written + tail));
    return ToBase64(cipher);
}

std::string Encryption::DecryptStringFromString(std::string_view text, std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> iv) {
    CheckKeyAndIv(key, iv);
    const std::vector<std::uint8_t> cipher = FromBase64(text);
    // Even an empty text encrypts to one full padding block, so having no cipher bytes is an error
    // too.
    if (cipher.empty() || cipher.size() % kBlockSize != 0)
        throw CryptographicException("The encrypted text is not a whole number of cipher blocks.");
    CipherContext context = NewContext(false, key, iv);
    std::vector<std::uint8_t> plain(cipher.size() + kBlockSize);
    int written = 0;
    if (EVP_CipherUpdate(context.get(), plain.data(), &written, cipher.data(), CheckedLength(cipher.size())) != 1)
        throw CryptographicException("Decryption failed.");
    int tail = 0;
    // The result is held back from an immediate throw because the update has already written
    // decrypted blocks, the first 16 bytes of a 32-byte cipher for example, and these are wiped
    // first.
    const bool paddingOk = EVP_CipherFinal_ex(context.get(), plain.data() + written, &tail) == 1;
    if (!paddingOk) {
        OPENSSL_cleanse(plain.data(), plain.size());
        throw CryptographicException("The encrypted text does not decrypt with this key (bad padding).");
    }
    plain.resize(static_cast<std::size_t>(written + tail));
    if (!IsValidUtf8(plain)) {
        OPENSSL_cleanse(plain.data(), plain.size());
        throw CryptographicException("The encrypted text does not decrypt with this key (not UTF-8 text).");
    }
    std::string result(plain.begin(), plain.end());
    // The wipe must follow the copy into result. A plain memset on a buffer about to be freed
    // could be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(plain.data(), plain.size());
    return result;
}

}  // namespace Veltrane::Oristal::Common
