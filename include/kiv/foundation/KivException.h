// The library's exception: a status code, the message it was made with, named context
// parameters and the exception that caused it.
//
// Message() is the construction message followed, when there are parameters, by
// " [(name=<value>),(name=<value>)]". Parameter names are kept in lower case, so the message shows
// "table_name" for PARAM_TABLENAME. Parameters are listed in the order they were added.
//
// what() is Message() followed by the chain of causes: ": " and the what() of the inner exception,
// whose own what() carries its causes in turn, so a failed accept reads
// "KivCompletionStatus.FailedToAcceptChanged [(table_name=<Equipment>)]: UNIQUE constraint failed: Equipment.Tag".
//
// Derived classes (KivExpressionException) use the protected constructors. A derived class that
// overrides Message() calls RefreshWhat() at the end of its constructor so that what() agrees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/foundation/KivCompletionStatus.h>

namespace Veltrane::Oristal::DataObjects {

// The parameter dictionary of a KivException: string keys stored in lower case and looked up
// without regard to case, string values, enumerated in the order of insertion.
class KIV_API KivExceptionParameters {
public:
    using Entry = std::pair<std::string, std::string>;
    using const_iterator = std::vector<Entry>::const_iterator;

    KivExceptionParameters() = default;
    KivExceptionParameters(std::initializer_list<Entry> entries);

    // Adds a parameter; ArgumentException when the name is already present (in any case).
    void Add(std::string_view name, std::string value);
    // Adds the parameter or replaces the value of the one present.
    void Set(std::string_view name, std::string value);
    bool Contains(std::string_view name) const noexcept;
    bool TryGetValue(std::string_view name, std::string& value) const;
    // The value; ArgumentException naming the key when it is absent.
    const std::string& operator[](std::string_view name) const;
    bool Remove(std::string_view name);

    std::size_t Count() const noexcept { return m_entries.size(); }
    bool Empty() const noexcept { return m_entries.empty(); }
    const_iterator begin() const noexcept { return m_entries.begin(); }
    const_iterator end() const noexcept { return m_entries.end(); }

private:
    static constexpr std::size_t NotFound = static_cast<std::size_t>(-1);
    std::size_t IndexOf(std::string_view name) const noexcept;
    const Entry* Find(std::string_view name) const noexcept;

    std::vector<Entry> m_entries;
};

// The library's exception: a status code, named parameters and the cause; what() says why.
class KIV_API KivException : public std::exception {
public:
    static constexpr std::string_view PARAM_TABLENAME = "TABLE_NAME";
    static constexpr std::string_view PARAM_COLUMNNAME = "COLUMN_NAME";
    static constexpr std::string_view PARAM_ROWID = "ROWID";
    static constexpr std::string_view PARAM_RELATIONSHIPTYPE = "RELATIONSHIPTYPE_NAME";
    static constexpr std::string_view PARAM_ROLENAME = "ROLE_NAME";
    static constexpr std::string_view PARAM_VERSION = "VERSION";

    // Status Success with the platform's default message.
    KivException();
    // Status Failed.
    explicit KivException(std::string message);
    KivException(std::string message, std::exception_ptr innerException);

    KivException(const KivException&);
    KivException(KivException&&) noexcept;
    KivException& operator=(const KivException&);
    KivException& operator=(KivException&&) noexcept;
    ~KivException() override;

    KivCompletionStatus ErrorCode() const noexcept { return m_error; }
    const KivExceptionParameters& Parameters() const noexcept { return m_parameters; }
    virtual std::string Message() const;
    const char* what() const noexcept override;
    std::exception_ptr InnerException() const noexcept { return m_innerException; }
    // The message given at construction, without the parameter part.
    const std::string& BaseMessage() const noexcept { return m_message; }

    // Kept for hosts that dispose every disposable object; there is nothing to release.
    void Dispose() noexcept {}

protected:
    KivException(KivCompletionStatus status, std::string message);
    KivException(KivCompletionStatus status, std::string message, std::exception_ptr innerException);
    KivException(KivCompletionStatus status, std::string message, std::exception_ptr innerException,
                 const KivExceptionParameters& parameters);

    // Adds or replaces a parameter and updates what().
    void SetParameter(std::string_view name, std::string value);
    // Rebuilds the text what() returns from Message().
    void RefreshWhat();

private:
    // The library makes its exceptions by status through KivExceptionAccess (src/foundation), which
    // its engine modules reach too; a host throws the exceptions it needs with the public
    // constructors.
    friend class KivExceptionAccess;

    // The message of each is the status text ("KivCompletionStatus.<Name>").
    static KivException Create(KivCompletionStatus status);
    static KivException Create(KivCompletionStatus status, std::exception_ptr innerException);
    static KivException Create(KivCompletionStatus status, std::exception_ptr innerException,
                               const KivExceptionParameters& parameters);
    // Parameter ROWID holds the decimal text of the row id.
    static KivException Create(KivCompletionStatus status, std::exception_ptr innerException, std::int32_t rowId);
    // Adds COLUMN_NAME when the column name is not empty, then TABLE_NAME when the table name is
    // not empty.
    static KivException Create(KivCompletionStatus status, std::exception_ptr innerException,
                               std::string_view tableName, std::string_view columnName);
    static KivException Create(KivCompletionStatus status, std::string_view tableName, std::string_view columnName);

    KivCompletionStatus m_error;
    KivExceptionParameters m_parameters;
    std::string m_message;
    std::exception_ptr m_innerException;
    std::string m_what;
};

}  // namespace Veltrane::Oristal::DataObjects
