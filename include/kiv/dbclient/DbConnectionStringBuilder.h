// A connection string as an ordered list of keyword/value pairs.
//
// Text form: pairs separated by ';', each "keyword=value". Keywords compare without regard to
// case; blanks around keywords and unquoted values are dropped; "==" inside a keyword stands for
// one '='. A value is either unquoted (up to the next ';', and it may contain '=') or enclosed in
// single or double quotes, inside which the quote character is written twice and ';' is plain
// text. Empty pairs (";;") are skipped. A keyword given twice keeps its first position and its
// last value. ConnectionString() writes the pairs back in that form, quoting only the values
// that need it, so parsing its output gives the same pairs.
//
// Failure messages name the position in the text or the keyword, never a value: connection
// strings carry passwords.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Data::Client {

// Parses and writes connection strings of "key=value" pairs.
class KIV_API DbConnectionStringBuilder {
public:
    // One "key=value" pair of a connection string.
    struct Entry {
        std::string Key;
        std::string Value;
    };

    DbConnectionStringBuilder() = default;
    // FormatException when the text is not a connection string.
    explicit DbConnectionStringBuilder(std::string_view connectionString);
    DbConnectionStringBuilder(const DbConnectionStringBuilder&) = default;
    DbConnectionStringBuilder& operator=(const DbConnectionStringBuilder&) = default;
    virtual ~DbConnectionStringBuilder();

    std::string ConnectionString() const;
    // Replaces every pair; on a FormatException the builder keeps its previous pairs.
    void SetConnectionString(std::string_view connectionString);

    std::size_t Count() const noexcept { return m_entries.size(); }
    const std::vector<Entry>& Entries() const noexcept { return m_entries; }
    bool ContainsKey(std::string_view key) const noexcept;
    // The value of a keyword; ArgumentException when the keyword is absent.
    const std::string& operator[](std::string_view key) const { return Item(key); }
    const std::string& Item(std::string_view key) const;
    bool TryGetValue(std::string_view key, std::string& value) const;
    // Adds the keyword or replaces its value. ArgumentException for a keyword that cannot be
    // written: empty, with a ';' or a control character, or with blanks at either end.
    void SetItem(std::string_view key, std::string_view value);
    bool Remove(std::string_view key);
    void Clear() noexcept { m_entries.clear(); }

    std::string ToString() const { return ConnectionString(); }

private:
    Entry* Find(std::string_view key) noexcept;
    const Entry* Find(std::string_view key) const noexcept;
    static std::vector<Entry> Parse(std::string_view text);

    std::vector<Entry> m_entries;
};

}  // namespace Veltrane::Oristal::Data::Client
