/*
 * Checks and normalizes SQL Server connection strings and rewrites them for an ODBC driver. Input
 * passes through SetItem, which finds the keyword in one table, checks the value by that keyword's
 * rule and stores it under the canonical name in m_pairs. Lookups translate their keyword through
 * the same table, so a value set under one synonym is found under another. OdbcConnectionString
 * relies on this normal form: it compares flags with the exact text "True" that SetItem writes.
 */
#include "dbclient/SqlServerConnectionStringBuilder.h"

#include <array>
#include <charconv>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>

namespace Veltrane::Oristal::Data::Client {

namespace {

// Security is Boolean with one more accepted word, "sspi", which counts as true.
enum class ValueRule { Text, Boolean, Integer, Security };

struct Keyword {
    std::string_view Name;
    ValueRule Rule;
    // Unused places are empty views, which FindKeyword must skip.
    std::array<std::string_view, 4> Synonyms;
};

// The first column is the spelling that is stored and written back. A new keyword needs a row here
// before SetItem accepts it.
constexpr std::array<Keyword, 30> kKeywords{{
    {"Data Source", ValueRule::Text, {"Server", "Address", "Addr", "Network Address"}},
    {"Initial Catalog", ValueRule::Text, {"Database"}},
    {"User ID", ValueRule::Text, {"UID", "User"}},
    {"Password", ValueRule::Text, {"PWD"}},
    {"Integrated Security", ValueRule::Security, {"Trusted_Connection"}},
    {"Connect Timeout", ValueRule::Integer, {"Connection Timeout", "Timeout"}},
    {"Pooling", ValueRule::Boolean, {}},
    {"MultipleActiveResultSets", ValueRule::Boolean, {"MARS_Connection"}},
    {"AttachDBFilename", ValueRule::Text, {"Extended Properties", "Initial File Name"}},
    {"Application Name", ValueRule::Text, {"App"}},
    {"Workstation ID", ValueRule::Text, {"WSID"}},
    {"Encrypt", ValueRule::Boolean, {}},
    {"TrustServerCertificate", ValueRule::Boolean, {}},
    {"Packet Size", ValueRule::Integer, {}},
    {"Current Language", ValueRule::Text, {"Language"}},
    {"Persist Security Info", ValueRule::Boolean, {"PersistSecurityInfo"}},
    {"Max Pool Size", ValueRule::Integer, {}},
    {"Min Pool Size", ValueRule::Integer, {}},
    {"Load Balance Timeout", ValueRule::Integer, {"Connection Lifetime"}},
    {"Enlist", ValueRule::Boolean, {}},
    {"Failover Partner", ValueRule::Text, {}},
    {"Network Library", ValueRule::Text, {"Net", "Network"}},
    {"Application Intent", ValueRule::Text, {"ApplicationIntent"}},
    {"MultiSubnetFailover", ValueRule::Boolean, {}},
    {"Connect Retry Count", ValueRule::Integer, {"ConnectRetryCount"}},
    {"Connect Retry Interval", ValueRule::Integer, {"ConnectRetryInterval"}},
    {"Type System Version", ValueRule::Text, {}},
    {"Driver", ValueRule::Text, {}},
    {"Port", ValueRule::Integer, {}},
    {"TDS_Version", ValueRule::Text, {}},
}};

// Searches names and synonyms without regard to case, so "server" returns the "Data Source" row.
// The pointer leads into a constant table and stays valid for the whole run.
const Keyword* FindKeyword(std::string_view name) noexcept {
    for (const Keyword& keyword : kKeywords) {
        if (Common::EqualsIgnoreCase(keyword.Name, name)) return &keyword;
        // Without the test for empty synonyms, an empty keyword would match "Initial Catalog", the
        // first row with an unused place.
        for (const std::string_view synonym : keyword.Synonyms)
            if (!synonym.empty() && Common::EqualsIgnoreCase(synonym, name)) return &keyword;
    }
    return nullptr;
}

std::optional<bool> ParseBoolean(std::string_view value, bool security) noexcept {
    if (Common::EqualsIgnoreCase(value, "true") || Common::EqualsIgnoreCase(value, "yes")) return true;
    if (Common::EqualsIgnoreCase(value, "false") || Common::EqualsIgnoreCase(value, "no")) return false;
    if (security && Common::EqualsIgnoreCase(value, "sspi")) return true;
    return std::nullopt;
}

std::optional<std::int32_t> ParseInteger(std::string_view value) noexcept {
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The whole text must be a number from 0 to 2147483647: "15s" stops early, "-1" is negative
    // and "2147483648" overflows, so these give no value.
    if (error != std::errc() || end != value.data() + value.size() || number < 0) return std::nullopt;
    return number;
}

// An ODBC attribute value, in braces when it holds a character that would end or change it.
void AppendOdbcPair(std::string& out, std::string_view key, std::string_view value) {
    out.append(key).append("=");
    // Leading and trailing spaces also call for braces, as they could be trimmed otherwise.
    if (value.find_first_of(";{}=") == std::string_view::npos && (value.empty() || (value.front() != ' ' && value.back() != ' '))) {
        out.append(value);
    } else {
        out += '{';
        for (const char c : value) {
            out += c;
            // A closing brace inside the value is doubled: a}b is written as {a}}b}.
            if (c == '}') out += '}';
        }
        out += '}';
    }
    out += ';';
}

}  // namespace

SqlServerConnectionStringBuilder::SqlServerConnectionStringBuilder(std::string_view connectionString) {
    const DbConnectionStringBuilder pairs(connectionString);
    // Two spellings of one keyword, such as "Server" and "Data Source", land in the same entry. An
    // unknown keyword or a bad value makes the constructor throw.
    for (const auto& entry : pairs.Entries()) SetItem(entry.Key, entry.Value);
}

std::optional<std::string_view> SqlServerConnectionStringBuilder::CanonicalKeyword(std::string_view keyword) noexcept {
    const Keyword* found = FindKeyword(keyword);
    if (found == nullptr) return std::nullopt;
    return found->Name;
}

void SqlServerConnectionStringBuilder::SetItem(std::string_view keyword, std::string_view value) {
    const Keyword* found = FindKeyword(keyword);
    if (found == nullptr)
        throw Common::ArgumentException("Keyword not supported: '" + std::string(keyword) + "'.", "keyword");
    switch (found->Rule) {
        case ValueRule::Text: m_pairs.SetItem(found->Name, value); return;
        case ValueRule::Boolean:
        case ValueRule::Security: {
            const auto flag = ParseBoolean(value, found->Rule == ValueRule::Security);
            if (!flag)
                throw Common::ArgumentException("Invalid value for key '" + std::string(found->Name) + "'.", "value");
            // "yes", "TRUE" and, for integrated security, "sspi" are stored as "True". Readers in
            // this class compare with that spelling, so it must not change here alone.
            m_pairs.SetItem(found->Name, *flag ? "True" : "False");
            return;
        }
        case ValueRule::Integer: {
            const auto number = ParseInteger(value);
            if (!number)
                throw Common::ArgumentException("Invalid value for key '" + std::string(found->Name) + "'.", "value");
            // Writing the parsed number back drops leading zeros: "030" becomes "30".
            m_pairs.SetItem(found->Name, std::to_string(*number));
            return;
        }
    }
}

bool SqlServerConnectionStringBuilder::TryGetValue(std::string_view keyword, std::string& value) const {
    // An unknown keyword gives false here, where SetItem throws.
    const auto canonical = CanonicalKeyword(keyword);
    return canonical && m_pairs.TryGetValue(*canonical, value);
}

bool SqlServerConnectionStringBuilder::ContainsKey(std::string_view keyword) const {
    const auto canonical = CanonicalKeyword(keyword);
    return canonical && m_pairs.ContainsKey(*canonical);
}

bool SqlServerConnectionStringBuilder::Remove(std::string_view keyword) {
    const auto canonical = CanonicalKeyword(keyword);
    return canonical && m_pairs.Remove(*canonical);
}

bool SqlServerConnectionStringBuilder::IsIntegratedSecurity() const {
    std::string value;
    return TryGetValue(IntegratedSecurity, value) && value == "True";
}

std::int32_t SqlServerConnectionStringBuilder::ConnectTimeoutSeconds() const {
    std::string value;
    // Not set means 15; an explicit 0 is returned as 0.
    if (!TryGetValue(ConnectTimeout, value)) return 15;
    return ParseInteger(value).value_or(15);
}

std::string SqlServerConnectionStringBuilder::OdbcConnectionString() const {
    std::string out;
    std::string value;
    AppendOdbcPair(out, "Driver", TryGetValue("Driver", value) ? value : std::string(DefaultDriver));
    if (TryGetValue(DataSource, value)) {
        // This is a view into value, so port and host are copied out of it before value is reused
        // for the next keyword.
        std::string_view source = value;
        if (source.size() > 4 && Common::EqualsIgnoreCase(source.substr(0, 4), "tcp:")) source.remove_prefix(4);
        std::string port;
        // For "tcp:db1\inst,1433" the prefix is gone by now; the comma splits off port "1433" and
        // the backslash below splits off "\inst", giving Server=db1\inst;Port=1433;.
        if (const auto comma = source.find(','); comma != std::string_view::npos) {
            port = std::string(source.substr(comma + 1));
            source = source.substr(0, comma);
        }
        std::string host(source);
        std::string instance;
        // The instance is taken off before the host is compared, so ".\inst" becomes
        // "localhost\inst".
        if (const auto slash = host.find('\\'); slash != std::string::npos) {
            instance = host.substr(slash);
            host.resize(slash);
        }
        if (host == "." || Common::EqualsIgnoreCase(host, "(local)")) host = "localhost";
        AppendOdbcPair(out, "Server", host + instance);
        if (!port.empty()) AppendOdbcPair(out, "Port", port);
    }
    if (TryGetValue("Port", value)) AppendOdbcPair(out, "Port", value);
    if (TryGetValue(InitialCatalog, value)) AppendOdbcPair(out, "Database", value);
    // With integrated security a stored user name and password are left out of the ODBC text.
    if (IsIntegratedSecurity()) {
        AppendOdbcPair(out, "Trusted_Connection", "Yes");
    } else {
        if (TryGetValue(UserID, value)) AppendOdbcPair(out, "UID", value);
        if (TryGetValue(Password, value)) AppendOdbcPair(out, "PWD", value);
    }
    // Written just when on; "False" adds nothing and leaves the choice to the driver. Encrypt
    // below works the same way.
    if (TryGetValue(MultipleActiveResultSets, value) && value == "True") AppendOdbcPair(out, "MARS_Connection", "Yes");
    if (TryGetValue(AttachDBFilename, value)) AppendOdbcPair(out, "AttachDbFileName", value);
    if (TryGetValue("Application Name", value)) AppendOdbcPair(out, "APP", value);
    if (TryGetValue("Workstation ID", value)) AppendOdbcPair(out, "WSID", value);
    if (TryGetValue("Current Language", value)) AppendOdbcPair(out, "Language", value);
    if (TryGetValue("Encrypt", value) && value == "True") AppendOdbcPair(out, "Encryption", "require");
    if (TryGetValue("TDS_Version", value)) AppendOdbcPair(out, "TDS_Version", value);
    return out;
}

}  // namespace Veltrane::Oristal::Data::Client
