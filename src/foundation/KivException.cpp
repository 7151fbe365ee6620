/*
 * Implements the library's exception: a status, a message, an optional cause and a small list of
 * named parameters. The Create factories take the message from the status through ResourceMgr and
 * attach parameters such as a row id or table name. Message() puts the parameters behind the text,
 * and RefreshWhat() stores that together with the cause's text in m_what. Whatever changes the
 * parameters must call RefreshWhat() afterwards, or what() keeps returning the old text.
 */
#include <kiv/foundation/KivException.h>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>

#include "foundation/ResourceMgr.h"

namespace Veltrane::Oristal::DataObjects {

using Common::ArgumentException;

KivExceptionParameters::KivExceptionParameters(std::initializer_list<Entry> entries) {
    for (const auto& [name, value] : entries) Add(name, value);
}

// A linear search that ignores case; the other lookups go through it, so they all agree on which
// names are equal.
std::size_t KivExceptionParameters::IndexOf(std::string_view name) const noexcept {
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (Common::EqualsIgnoreCase(m_entries[i].first, name)) return i;
    return NotFound;
}

// The pointer refers into the entry list and is good only until the entries next change.
const KivExceptionParameters::Entry* KivExceptionParameters::Find(std::string_view name) const noexcept {
    const std::size_t index = IndexOf(name);
    return index == NotFound ? nullptr : &m_entries[index];
}

// Refuses a name already present in any casing: after "RowId", adding "ROWID" throws. Names are
// stored in lower case, which is how they show up in the message.
void KivExceptionParameters::Add(std::string_view name, std::string value) {
    if (Find(name) != nullptr)
        throw ArgumentException("An item with the same key has already been added.", std::string(name));
    m_entries.emplace_back(Common::ToLowerInvariant(name), std::move(value));
}

// Overwrites where Add throws. A replaced entry keeps its place, so the order of parameters in the
// message does not change.
void KivExceptionParameters::Set(std::string_view name, std::string value) {
    const std::size_t index = IndexOf(name);
    if (index != NotFound) {
        m_entries[index].second = std::move(value);
        return;
    }
    m_entries.emplace_back(Common::ToLowerInvariant(name), std::move(value));
}

bool KivExceptionParameters::Contains(std::string_view name) const noexcept { return Find(name) != nullptr; }

// When the name is missing, the caller's value is left untouched.
bool KivExceptionParameters::TryGetValue(std::string_view name, std::string& value) const {
    const Entry* entry = Find(name);
    if (entry == nullptr) return false;
    value = entry->second;
    return true;
}

const std::string& KivExceptionParameters::operator[](std::string_view name) const {
    const Entry* entry = Find(name);
    if (entry == nullptr)
        throw ArgumentException("The given key was not present in the dictionary.", std::string(name));
    return entry->second;
}

bool KivExceptionParameters::Remove(std::string_view name) {
    const std::size_t index = IndexOf(name);
    if (index == NotFound) return false;
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

namespace {
std::string StatusText(KivCompletionStatus status) { return ResourceMgr::Instance().GetString(status); }
}  // namespace

// The status is Success here, whereas the constructors that take a text without a status set
// Failed.
KivException::KivException()
    : KivException(KivCompletionStatus::Success,
                   "Exception of type 'Veltrane.Oristal.DataObjects.KivException' was thrown.") {}

KivException::KivException(std::string message) : KivException(KivCompletionStatus::Failed, std::move(message)) {}

KivException::KivException(std::string message, std::exception_ptr innerException)
    : KivException(KivCompletionStatus::Failed, std::move(message), std::move(innerException)) {}

KivException::KivException(KivCompletionStatus status, std::string message)
    : KivException(status, std::move(message), nullptr) {}

KivException::KivException(KivCompletionStatus status, std::string message, std::exception_ptr innerException)
    : m_error(status), m_message(std::move(message)), m_innerException(std::move(innerException)) {
    RefreshWhat();
}

KivException::KivException(KivCompletionStatus status, std::string message, std::exception_ptr innerException,
                           const KivExceptionParameters& parameters)
    : m_error(status), m_message(std::move(message)), m_innerException(std::move(innerException)) {
    // Parameters must be in place before RefreshWhat() builds the stored text from them.
    for (const auto& [name, value] : parameters) m_parameters.Set(name, value);
    RefreshWhat();
}

KivException::KivException(const KivException&) = default;
KivException::KivException(KivException&&) noexcept = default;
KivException& KivException::operator=(const KivException&) = default;
KivException& KivException::operator=(KivException&&) noexcept = default;
KivException::~KivException() = default;

KivException KivException::Create(KivCompletionStatus status) { return {status, StatusText(status)}; }

KivException KivException::Create(KivCompletionStatus status, std::exception_ptr innerException) {
    return {status, StatusText(status), std::move(innerException)};
}

KivException KivException::Create(KivCompletionStatus status, std::exception_ptr innerException,
                                  const KivExceptionParameters& parameters) {
    return {status, StatusText(status), std::move(innerException), parameters};
}

// SetParameter rebuilds the stored text, so the row id appears in what() as well as in Message().
KivException KivException::Create(KivCompletionStatus status, std::exception_ptr innerException, std::int32_t rowId) {
    KivException exception(status, StatusText(status), std::move(innerException));
    exception.SetParameter(PARAM_ROWID, std::to_string(rowId));
    return exception;
}

// Empty names add no parameter. The column is set first and therefore comes before the table in
// the message.
KivException KivException::Create(KivCompletionStatus status, std::exception_ptr innerException,
                                  std::string_view tableName, std::string_view columnName) {
    KivException exception(status, StatusText(status), std::move(innerException));
    if (!columnName.empty()) exception.SetParameter(PARAM_COLUMNNAME, std::string(columnName));
    if (!tableName.empty()) exception.SetParameter(PARAM_TABLENAME, std::string(tableName));
    return exception;
}

KivException KivException::Create(KivCompletionStatus status, std::string_view tableName,
                                  std::string_view columnName) {
    return Create(status, nullptr, tableName, columnName);
}

// Without parameters this is the bare message. Otherwise the first separator opens the bracket and
// later ones are commas: "Lost" with a=1 and b=2 gives "Lost [(a=<1>),(b=<2>)]".
std::string KivException::Message() const {
    if (m_parameters.Empty()) return m_message;
    std::string message = m_message;
    const char* separator = " [";
    for (const auto& [name, value] : m_parameters) {
        message += separator;
        message += '(';
        message += name;
        message += "=<";
        message += value;
        message += ">)";
        separator = ",";
    }
    message += ']';
    return message;
}

// Hands out the stored text because building it here could throw. The pointer lasts until the text
// is rebuilt or the exception is destroyed.
const char* KivException::what() const noexcept { return m_what.c_str(); }

void KivException::SetParameter(std::string_view name, std::string value) {
    m_parameters.Set(name, std::move(value));
    RefreshWhat();
}

namespace {
// The text of the exception behind an exception pointer, with that exception's own causes when it
// is one of ours (its what() carries them already).
std::string CauseText(const std::exception_ptr& cause) {
    // Rethrowing is the standard way to reach the object behind an exception pointer; the handlers
    // return the text as a string of its own, so it outlives the caught exception.
    try {
        std::rethrow_exception(cause);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}
}  // namespace

// Causes chain by themselves: an outer exception "A" whose cause is "B", itself caused by "C",
// reads "A: B: C".
void KivException::RefreshWhat() {
    m_what = Message();
    if (m_innerException) {
        m_what += ": ";
        m_what += CauseText(m_innerException);
    }
}

}  // namespace Veltrane::Oristal::DataObjects
