// Symmetric encryption of a text into a text and back, used for the password of a database link.
//
// The text's UTF-8 bytes are encrypted with AES-128 in CBC mode with PKCS#7 padding under the
// 16-byte key and 16-byte initialisation vector the caller passes, and the cipher bytes are
// written as base64 (standard alphabet, with padding, no line breaks). Decryption undoes this.
//
// Failures are clear exceptions, never garbage text: ArgumentException for a key or vector that
// is not 16 bytes, FormatException for text that is not base64, CryptographicException for cipher
// bytes that do not decrypt (a length that is not a whole number of blocks, bad padding, or bytes
// that are not UTF-8 text). CBC carries no authentication: a wrong key almost always shows up as
// bad padding or as bytes that are not UTF-8, but a tampered or wrongly keyed cipher text can,
// rarely, decrypt to some other valid text. Callers that must detect tampering need a message
// authentication code on top.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Common {

// Cipher bytes that cannot be decrypted with the key given, or a failure of the cipher itself.
class KIV_API CryptographicException : public std::runtime_error {
public:
    explicit CryptographicException(const std::string& message);
    ~CryptographicException() override;
};

class KIV_API Encryption {
public:
    static constexpr std::size_t KeySize = 16;
    static constexpr std::size_t IvSize = 16;

    static std::string EncryptStringToString(std::string_view text, std::span<const std::uint8_t> key,
                                             std::span<const std::uint8_t> iv);
    static std::string DecryptStringFromString(std::string_view text, std::span<const std::uint8_t> key,
                                               std::span<const std::uint8_t> iv);
};

}  // namespace Veltrane::Oristal::Common
