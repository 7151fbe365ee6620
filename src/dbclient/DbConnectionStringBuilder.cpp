/*
 * Turns a connection string of keyword=value pairs into a list of entries and composes text from
 * that list again. Parse builds the list for the constructor and SetConnectionString; lookups and
 * edits then work on m_entries, and ConnectionString writes the text anew on each call. Keywords
 * are matched with NamesEqual, and both Parse and SetItem replace the value of a matching entry
 * instead of adding a second one.
 */
#include <kiv/dbclient/DbConnectionStringBuilder.h>

#include <algorithm>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivText.h>
#include <kiv/dbclient/DbNames.h>

namespace Veltrane::Oristal::Data::Client {

namespace {

bool IsBlank(char c) noexcept { return Common::AsciiWhiteSpace.find(c) != std::string_view::npos; }

[[noreturn]] void ThrowBadFormat(std::size_t position) {
    throw Common::FormatException("The connection string is malformed starting at index " +
                                  std::to_string(position) + ".");
}

// An '=' is allowed, since ConnectionString doubles it. Blanks at the ends are refused because
// Parse would trim them away.
bool IsValidKey(std::string_view key) noexcept {
    if (key.empty() || IsBlank(key.front()) || IsBlank(key.back())) return false;
    // Without the cast, bytes above 0x7f would be negative where char is signed and count as
    // control characters.
    return std::none_of(key.begin(), key.end(),
                        [](char c) { return c == ';' || (static_cast<unsigned char>(c) < 0x20) || c == 0x7f; });
}

bool ValueNeedsQuotes(std::string_view value) noexcept {
    if (value.empty()) return false;
    if (IsBlank(value.front()) || IsBlank(value.back())) return true;
    // Only a leading quote matters: Parse takes a quote further in as plain text.
    if (value.front() == '\'' || value.front() == '"') return true;
    return value.find(';') != std::string_view::npos;
}

void AppendQuoted(std::string& out, std::string_view value) {
    const bool hasSingle = value.find('\'') != std::string_view::npos;
    const bool hasDouble = value.find('"') != std::string_view::npos;
    // Double quotes are used only when they avoid doubling: it's;x becomes "it's;x", while a value
    // with both kinds goes in single quotes with its own single quotes doubled.
    const char quote = hasSingle && !hasDouble ? '"' : '\'';
    out += quote;
    for (char c : value) {
        out += c;
        if (c == quote) out += quote;
    }
    out += quote;
}

}  // namespace

DbConnectionStringBuilder::DbConnectionStringBuilder(std::string_view connectionString)
    : m_entries(Parse(connectionString)) {}

DbConnectionStringBuilder::~DbConnectionStringBuilder() = default;

std::vector<DbConnectionStringBuilder::Entry> DbConnectionStringBuilder::Parse(std::string_view text) {
    std::vector<Entry> entries;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Errors give the index where the pair begins, not that of the offending character.
        const std::size_t pairStart = pos;
        // Keyword: up to the first '=' that is not doubled.
        std::string key;
        bool sawEquals = false;
        while (pos < text.size()) {
            const char c = text[pos];
            if (c == '=') {
                // A doubled '=' stands for one in the keyword: a==b=c gives the keyword a=b and
                // the value c.
                if (pos + 1 < text.size() && text[pos + 1] == '=') {
                    key += '=';
                    pos += 2;
                    continue;
                }
                sawEquals = true;
                ++pos;
                break;
            }
            if (c == ';') break;
            key += c;
            ++pos;
        }
        if (!sawEquals) {
            // Blank text between semicolons is skipped, but a word without a lone '=' is an error.
            if (!Common::Trim(key, Common::AsciiWhiteSpace).empty()) ThrowBadFormat(pairStart);
            ++pos;  // an empty pair
            continue;
        }
        const std::string_view trimmedKey = Common::Trim(key, Common::AsciiWhiteSpace);
        if (trimmedKey.empty()) ThrowBadFormat(pairStart);

        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        std::string value;
        if (pos < text.size() && (text[pos] == '\'' || text[pos] == '"')) {
            const char quote = text[pos++];
            bool closed = false;
            while (pos < text.size()) {
                if (text[pos] == quote) {
                    // A doubled quote is one quote of the value, so 'it''s' reads as it's; a
                    // single one ends it.
                    if (pos + 1 < text.size() && text[pos + 1] == quote) {
                        value += quote;
                        pos += 2;
                        continue;
                    }
                    closed = true;
                    ++pos;
                    break;
                }
                value += text[pos++];
            }
            if (!closed) ThrowBadFormat(pairStart);
            while (pos < text.size() && IsBlank(text[pos])) ++pos;
            // After the closing quote only blanks may come before the ';' or the end.
            if (pos < text.size() && text[pos] != ';') ThrowBadFormat(pairStart);
        } else {
            // With no further ';' find returns npos, which min cuts down to the end of the text.
            const std::size_t end = std::min(text.find(';', pos), text.size());
            value = Common::Trim(text.substr(pos, end - pos), Common::AsciiWhiteSpace);
            pos = end;
        }
        ++pos;  // the ';' after the pair, or past the end

        // The last value wins but the first entry keeps its place: A=1;B=2;A=3 gives A=3, then
        // B=2.
        auto same = std::find_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return NamesEqual(e.Key, trimmedKey); });
        if (same != entries.end()) {
            same->Value = std::move(value);
        } else {
            entries.push_back({std::string(trimmedKey), std::move(value)});
        }
    }
    return entries;
}

std::string DbConnectionStringBuilder::ConnectionString() const {
    std::string out;
    for (const Entry& entry : m_entries) {
        if (!out.empty()) out += ';';
        for (char c : entry.Key) {
            out += c;
            if (c == '=') out += '=';
        }
        out += '=';
        if (ValueNeedsQuotes(entry.Value)) {
            AppendQuoted(out, entry.Value);
        } else {
            out += entry.Value;
        }
    }
    return out;
}

// Parse finishes before the assignment, so malformed text throws and leaves the old entries in
// place.
void DbConnectionStringBuilder::SetConnectionString(std::string_view connectionString) {
    m_entries = Parse(connectionString);
}

// The pointer leads into m_entries and holds only until entries are added, removed or replaced.
DbConnectionStringBuilder::Entry* DbConnectionStringBuilder::Find(std::string_view key) noexcept {
    for (Entry& entry : m_entries) {
        if (NamesEqual(entry.Key, key)) return &entry;
    }
    return nullptr;
}

const DbConnectionStringBuilder::Entry* DbConnectionStringBuilder::Find(std::string_view key) const noexcept {
    // The cast is sound because the other overload changes nothing.
    return const_cast<DbConnectionStringBuilder*>(this)->Find(key);
}

bool DbConnectionStringBuilder::ContainsKey(std::string_view key) const noexcept { return Find(key) != nullptr; }

// The reference is to the stored value itself, so a later SetItem or Remove can change or
// invalidate it.
const std::string& DbConnectionStringBuilder::Item(std::string_view key) const {
    if (const Entry* entry = Find(key)) return entry->Value;
    throw Common::ArgumentException("The connection string has no keyword '" + std::string(key) + "'.", "keyword");
}

bool DbConnectionStringBuilder::TryGetValue(std::string_view key, std::string& value) const {
    const Entry* entry = Find(key);
    // A missing keyword leaves the caller's value untouched.
    if (entry == nullptr) return false;
    value = entry->Value;
    return true;
}

void DbConnectionStringBuilder::SetItem(std::string_view key, std::string_view value) {
    if (!IsValidKey(key)) throw Common::ArgumentException("Invalid connection string keyword.", "keyword");
    if (Entry* entry = Find(key)) {
        // The entry keeps its first spelling and position; an empty value is stored and does not
        // remove the keyword.
        entry->Value = value;
    } else {
        m_entries.push_back({std::string(key), std::string(value)});
    }
}

bool DbConnectionStringBuilder::Remove(std::string_view key) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return NamesEqual(e.Key, key); });
    if (it == m_entries.end()) return false;
    m_entries.erase(it);
    return true;
}

}  // namespace Veltrane::Oristal::Data::Client
