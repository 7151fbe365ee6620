/*
 * Provides case mapping, character classes, comparison and hashing for expression text, using ICU.
 * A single Culture, created on first use, reads the default locale, opens two collators and
 * tabulates the case of ASCII, so a later change of ICU's default goes unnoticed. The text
 * functions decode UTF-8 and map it one character at a time. Compare and Hash choose the same
 * collator for the same ignoreCase, because a hash is useful only if it agrees with equality.
 */
#include <kiv/expression/KivCulture.h>

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uiter.h>
#include <unicode/uloc.h>

#include <array>
#include <climits>
#include <functional>
#include <cstring>

#include "expression/KivUtf8.h"

namespace Veltrane::Oristal::DataObjects::Expression {

namespace {

constexpr char32_t kCapitalIWithDot = 0x130;
constexpr char32_t kSmallDotlessI = 0x131;

struct Culture {
    std::string Name;
    bool Turkic = false;
    // Null when ICU can open no collator; Compare and Hash then work on bytes. Owned here and
    // closed by the destructor, which is why copying is deleted.
    UCollator* WithCase = nullptr;
    UCollator* IgnoringCase = nullptr;
    // Upper and lower case of every ASCII character, for the fast paths.
    std::array<char32_t, 128> AsciiUpper{};
    std::array<char32_t, 128> AsciiLower{};

    Culture() {
        const char* name = uloc_getDefault();
        // The POSIX locales leave Name unset. The comparison over 11 characters also catches names
        // that continue after en_US_POSIX.
        if (std::strncmp(name, "en_US_POSIX", 11) != 0 && std::strcmp(name, "c") != 0 && std::strcmp(name, "posix") != 0)
            Name = name;
        char language[16] = {};
        UErrorCode status = U_ZERO_ERROR;
        uloc_getLanguage(Name.c_str(), language, sizeof language, &status);
        Turkic = U_SUCCESS(status) && (std::strcmp(language, "tr") == 0 || std::strcmp(language, "az") == 0);
        // Tertiary strength tells case and accents apart; secondary drops case but keeps accents,
        // so 'É' equals 'é' but not 'e'.
        WithCase = Open(UCOL_TERTIARY);
        IgnoringCase = Open(UCOL_SECONDARY);
        // Runs after Turkic is set, because MapUpper and MapLower read it.
        for (char32_t c = 0; c < 128; ++c) {
            AsciiUpper[c] = MapUpper(c);
            AsciiLower[c] = MapLower(c);
        }
    }
    ~Culture() {
        if (WithCase) ucol_close(WithCase);
        if (IgnoringCase) ucol_close(IgnoringCase);
    }
    Culture(const Culture&) = delete;
    Culture& operator=(const Culture&) = delete;

    UCollator* Open(UCollationStrength strength) const {
        UErrorCode status = U_ZERO_ERROR;
        UCollator* collator = ucol_open(Name.c_str(), &status);
        if (U_FAILURE(status)) {
            // ICU functions return at once when status already holds a failure, so it is reset
            // before the second attempt.
            status = U_ZERO_ERROR;
            collator = ucol_open("", &status);
            if (U_FAILURE(status)) return nullptr;
        }
        ucol_setStrength(collator, strength);
        return collator;
    }

    char32_t MapUpper(char32_t c) const noexcept {
        // u_toupper knows no locale and would give 'I'. Under 'tr' or 'az', 'i' becomes U+0130
        // here, and MapLower turns 'I' into U+0131.
        if (Turkic && c == U'i') return kCapitalIWithDot;
        return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
    }
    char32_t MapLower(char32_t c) const noexcept {
        if (Turkic && c == U'I') return kSmallDotlessI;
        return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    }
};

const Culture& Current() {
    static const Culture culture;
    return culture;
}

// Maps one character to one character, so 'ß' is not widened to 'SS'. The byte length can still
// change, which makes the reserved size only a first estimate.
template <class Map>
std::string MapText(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = Utf8::Decode(text, pos);
        // Decode returns Replacement for ill-formed input and also for a real U+FFFD. Only the
        // real one is the three bytes EF BF BD; anything else is copied unchanged, so a stray byte
        // is not replaced by three others.
        if (c == Utf8::Replacement && !(pos - start == 3 && text.substr(start, 3) == "\xEF\xBF\xBD")) {
            // Keep an ill-formed byte as it is.
            out.append(text.substr(start, pos - start));
            continue;
        }
        Utf8::Append(out, map(c));
    }
    return out;
}

}  // namespace

const std::string& KivCulture::Name() { return Current().Name; }

bool KivCulture::IsLetter(char32_t c) noexcept { return u_isalpha(static_cast<UChar32>(c)) != 0; }

// Accepts decimal digits of every script, not just 0 to 9.
bool KivCulture::IsDigit(char32_t c) noexcept { return u_isdigit(static_cast<UChar32>(c)) != 0; }

char32_t KivCulture::ToUpper(char32_t c) noexcept {
    const Culture& culture = Current();
    return c < 128 ? culture.AsciiUpper[c] : culture.MapUpper(c);
}

// The table has 128 entries, so the caller must index it only with ASCII; it stays valid until the
// program ends.
const char32_t* KivCulture::AsciiUpperCase() noexcept { return Current().AsciiUpper.data(); }

char32_t KivCulture::ToLower(char32_t c) noexcept {
    const Culture& culture = Current();
    return c < 128 ? culture.AsciiLower[c] : culture.MapLower(c);
}

std::string KivCulture::ToUpper(std::string_view text) {
    // The lambda picks the character overload; the bare name ToUpper would be ambiguous as a
    // template argument.
    return MapText(text, [](char32_t c) { return ToUpper(c); });
}

std::string KivCulture::ToLower(std::string_view text) {
    return MapText(text, [](char32_t c) { return ToLower(c); });
}

int KivCulture::Compare(std::string_view a, std::string_view b, bool ignoreCase) {
    if (a == b) return 0;
    const Culture& culture = Current();
    UCollator* collator = ignoreCase ? culture.IgnoringCase : culture.WithCase;
    if (collator && a.size() <= INT32_MAX && b.size() <= INT32_MAX) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result = ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                         static_cast<int32_t>(b.size()), &status);
        if (U_SUCCESS(status)) return result == UCOL_LESS ? -1 : result == UCOL_EQUAL ? 0 : 1;
    }
    // Byte order, for when no collator is open, a length does not fit int32_t or ICU fails. Equal
    // texts have already returned 0.
    return a < b ? -1 : 1;
}

// Hashes the collator's sort key instead of the bytes, so 'abc' and 'ABC' share a hash when case
// is ignored.
std::size_t KivCulture::Hash(std::string_view text, bool ignoreCase) {
    const Culture& culture = Current();
    UCollator* collator = ignoreCase ? culture.IgnoringCase : culture.WithCase;
    // Without a collator Compare compares the bytes, and so does the hash.
    if (!collator || text.size() > INT32_MAX) return std::hash<std::string_view>{}(text);
    UCharIterator iterator;
    uiter_setUTF8(&iterator, text.data(), static_cast<int32_t>(text.size()));
    // The sort key is read in parts, each hashed into the running value.
    std::uint32_t state[2] = {0, 0};
    std::size_t hash = 0xCBF29CE484222325ull;
    uint8_t part[256];
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        // ICU keeps its place in iterator and state between calls, so neither may be reset inside
        // the loop.
        const int32_t length = ucol_nextSortKeyPart(collator, &iterator, state, part, sizeof part, &status);
        if (U_FAILURE(status)) return std::hash<std::string_view>{}(text);
        for (int32_t i = 0; i < length; ++i) hash = (hash ^ part[i]) * 0x100000001B3ull;
        // A part that does not fill the buffer is the last: a key of 300 bytes arrives as 256 and
        // 44, one of 256 as 256 and 0.
        if (length < static_cast<int32_t>(sizeof part)) break;
    }
    return hash;
}

}  // namespace Veltrane::Oristal::DataObjects::Expression
