// Failures of the in-memory data set. Each derives from DataException, which derives from the
// standard runtime error, so a host can catch them either way. Every class has an out-of-line key
// function so that its type information exists once across modules.
#pragma once

#include <stdexcept>
#include <string>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Data {

// Failures of the in-memory data set.
class KIV_API DataException : public std::runtime_error {
public:
    explicit DataException(const std::string& message);
    ~DataException() override;
};

// A unique, primary-key or foreign-key constraint, or a column that allows no nulls, would be
// violated. ConstraintName() names the constraint (the column for a null violation) and Key()
// holds the offending key values as text, "(a, b)".
class KIV_API ConstraintException : public DataException {
public:
    ConstraintException(const std::string& message, std::string constraintName, std::string key);
    ~ConstraintException() override;
    const std::string& ConstraintName() const noexcept { return m_constraintName; }
    const std::string& Key() const noexcept { return m_key; }

private:
    std::string m_constraintName;
    std::string m_key;
};

// A null was written into a column that allows none.
class KIV_API NoNullAllowedException : public ConstraintException {
public:
    NoNullAllowedException(const std::string& message, std::string columnName);
    ~NoNullAllowedException() override;
};

// A constraint or relation cannot be defined as asked (columns of other tables, mismatching types).
class KIV_API InvalidConstraintException : public DataException {
public:
    explicit InvalidConstraintException(const std::string& message);
    ~InvalidConstraintException() override;
};

// A table, column, constraint or relation name is already taken.
class KIV_API DuplicateNameException : public DataException {
public:
    explicit DuplicateNameException(const std::string& message);
    ~DuplicateNameException() override;
};

// The current values of a deleted row were asked for, or a deleted row was changed.
class KIV_API DeletedRowInaccessibleException : public DataException {
public:
    explicit DeletedRowInaccessibleException(const std::string& message);
    ~DeletedRowInaccessibleException() override;
};

// The row has left its table (or never joined one) and has no data for the operation.
class KIV_API RowNotInTableException : public DataException {
public:
    explicit RowNotInTableException(const std::string& message);
    ~RowNotInTableException() override;
};

// A read-only column of a row that already has an original version was written.
class KIV_API ReadOnlyException : public DataException {
public:
    explicit ReadOnlyException(const std::string& message);
    ~ReadOnlyException() override;
};

// A row version that the row does not have was read.
class KIV_API VersionNotFoundException : public DataException {
public:
    explicit VersionNotFoundException(const std::string& message);
    ~VersionNotFoundException() override;
};

// A row filter text that does not have the accepted form.
class KIV_API SyntaxErrorException : public DataException {
public:
    explicit SyntaxErrorException(const std::string& message);
    ~SyntaxErrorException() override;
};

// A row filter that names an unknown column or compares with a value the column cannot hold.
class KIV_API EvaluateException : public DataException {
public:
    explicit EvaluateException(const std::string& message);
    ~EvaluateException() override;
};

// An XML document that cannot be read as a data set: malformed, truncated, or not of our form.
class KIV_API XmlException : public DataException {
public:
    explicit XmlException(const std::string& message);
    ~XmlException() override;
};

}  // namespace Veltrane::Oristal::Data
