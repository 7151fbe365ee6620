// A 128-bit globally unique identifier. The bytes are held in the order of its text form, so the
// byte-wise order equals the order of the lower-case texts.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Data {

// A 128-bit globally unique identifier.
class KIV_API Guid {
public:
    constexpr Guid() noexcept = default;
    explicit constexpr Guid(const std::array<std::uint8_t, 16>& bytes) noexcept : m_bytes(bytes) {}

    // A random (version 4) identifier from the system's cryptographic random source.
    static Guid NewGuid();
    // Accepts "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", the same in braces or parentheses, and the 32
    // digits alone, in any case; FormatException otherwise.
    static Guid Parse(std::string_view text);
    static std::optional<Guid> TryParse(std::string_view text) noexcept;

    // Lower case with hyphens, no braces.
    std::string ToString() const;
    const std::array<std::uint8_t, 16>& Bytes() const noexcept { return m_bytes; }
    bool IsEmpty() const noexcept { return *this == Guid(); }

    friend auto operator<=>(const Guid&, const Guid&) noexcept = default;
    friend bool operator==(const Guid&, const Guid&) noexcept = default;
    std::size_t Hash() const noexcept;

private:
    std::array<std::uint8_t, 16> m_bytes{};
};

}  // namespace Veltrane::Oristal::Data
