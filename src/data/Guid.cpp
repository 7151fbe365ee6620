/*
 * Generates random 16-byte identifiers, converts them to and from hexadecimal text, and hashes
 * them. NewGuid draws from a block owned by the calling thread, so threads share only the fork
 * counter that tells a block when its bytes are stale. Text and storage use the same order, the
 * first two digits being byte 0, so TryParse reads back exactly what ToString writes.
 */
#include <kiv/data/Guid.h>

#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <cstring>

#include <kiv/common/KivErrors.h>

namespace Veltrane::Oristal::Data {

namespace {

int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Random bytes are drawn from the cryptographic source in blocks and handed out per thread:
// each draw has a fixed cost (locking, generator state) far above that of 16 bytes, and bulk
// imports make one GUID per row. A forked child must not hand out the bytes its parent also
// holds, so a fork invalidates every block drawn before it.
std::atomic<std::uint64_t> g_forkGeneration{0};

// Relaxed order is enough, because a forked child starts with only the thread that called fork.
void OnForkInChild() noexcept { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); }

struct RandomBlock {
    static constexpr std::size_t Size = 1024;
    std::array<std::uint8_t, Size> Bytes{};
    // A full count means that nothing is left, so the first Take fills the block.
    std::size_t Used = Size;
    std::uint64_t Generation = 0;

    void Take(std::uint8_t* out, std::size_t count) {
        // The handler is registered once per process, before the first bytes are drawn, so no
        // later fork goes unnoticed. If registration fails, each call draws a fresh block instead.
        static const bool registered = pthread_atfork(nullptr, nullptr, OnForkInChild) == 0;
        const std::uint64_t generation = g_forkGeneration.load(std::memory_order_relaxed);
        // A block serves 64 GUIDs of 16 bytes. The count must not exceed Size, since a refill
        // provides no more than that.
        if (!registered || generation != Generation || Used + count > Size) {
            if (RAND_bytes(Bytes.data(), static_cast<int>(Size)) != 1) {
                // Marks the block as empty, so that the next call tries the source again rather
                // than using what a failed draw left behind.
                Used = Size;
                throw Common::InvalidOperationException("The random source failed to produce a GUID.");
            }
            Used = 0;
            Generation = generation;
        }
        std::memcpy(out, Bytes.data() + Used, count);
        // Bytes handed out are not kept.
        std::memset(Bytes.data() + Used, 0, count);
        Used += count;
    }
};

}  // namespace

Guid Guid::NewGuid() {
    thread_local RandomBlock block;
    std::array<std::uint8_t, 16> bytes{};
    block.Take(bytes.data(), bytes.size());
    // Sets version 4 in the high half of byte 6 and the RFC variant in the top two bits of byte 8:
    // 0xAB becomes 0x4B and 0xFF becomes 0xBF. The other 122 bits stay random.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Guid(bytes);
}

std::optional<Guid> Guid::TryParse(std::string_view text) noexcept {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // Brackets must match and are accepted only around the hyphenated form; 32 bare digits in
    // braces have length 34 and are refused below.
    if (text.size() == 38 && ((text.front() == '{' && text.back() == '}') || (text.front() == '(' && text.back() == ')')))
        text = text.substr(1, 36);
    const bool hyphens = text.size() == 36;
    if (!hyphens && text.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens fall between whole bytes, so each is skipped before a digit pair is read.
        // Sixteen pairs plus four hyphens use exactly 36 characters, which keeps pos + 1 in range.
        if (hyphens && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) {
            if (text[pos] != '-') return std::nullopt;
            ++pos;
        }
        const int high = HexDigit(text[pos]), low = HexDigit(text[pos + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
        pos += 2;
    }
    return Guid(bytes);
}

Guid Guid::Parse(std::string_view text) {
    auto guid = TryParse(text);
    if (!guid)
        throw Common::FormatException(
            "Guid should contain 32 digits with 4 dashes (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx).");
    return *guid;
}

std::string Guid::ToString() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Dashes before these bytes give the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[m_bytes[i] >> 4]);
        text.push_back(kHex[m_bytes[i] & 0x0F]);
    }
    return text;
}

std::size_t Guid::Hash() const noexcept {
    std::uint64_t a, b;
    std::memcpy(&a, m_bytes.data(), 8);
    std::memcpy(&b, m_bytes.data() + 8, 8);
    // Multiplying one half keeps equal halves from cancelling to zero. The halves are read in the
    // machine's byte order, so the hash is not a portable value to store.
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
}

}  // namespace Veltrane::Oristal::Data
