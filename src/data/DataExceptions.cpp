/*
 * Defines the exceptions of the data classes, which pass their message up to std::runtime_error
 * through the common base DataException. ConstraintException also carries a constraint name and a
 * key text, and NoNullAllowedException derives from it, so a handler for constraint failures
 * catches forbidden nulls too. The other types add no data and differ only in what a handler can
 * select.
 */
#include <kiv/data/DataExceptions.h>

#include <utility>

namespace Veltrane::Oristal::Data {

DataException::DataException(const std::string& message) : std::runtime_error(message) {}
DataException::~DataException() = default;

// The name and the key text are stored apart from the message, so a handler need not parse it.
// Both are taken by value and moved in.
ConstraintException::ConstraintException(const std::string& message, std::string constraintName, std::string key)
    : DataException(message), m_constraintName(std::move(constraintName)), m_key(std::move(key)) {}
ConstraintException::~ConstraintException() = default;

// The column name travels in the place of the constraint name, and the key stays empty.
NoNullAllowedException::NoNullAllowedException(const std::string& message, std::string columnName)
    : ConstraintException(message, std::move(columnName), {}) {}
NoNullAllowedException::~NoNullAllowedException() = default;

InvalidConstraintException::InvalidConstraintException(const std::string& message) : DataException(message) {}
InvalidConstraintException::~InvalidConstraintException() = default;

DuplicateNameException::DuplicateNameException(const std::string& message) : DataException(message) {}
DuplicateNameException::~DuplicateNameException() = default;

DeletedRowInaccessibleException::DeletedRowInaccessibleException(const std::string& message) : DataException(message) {}
DeletedRowInaccessibleException::~DeletedRowInaccessibleException() = default;

RowNotInTableException::RowNotInTableException(const std::string& message) : DataException(message) {}
RowNotInTableException::~RowNotInTableException() = default;

ReadOnlyException::ReadOnlyException(const std::string& message) : DataException(message) {}
ReadOnlyException::~ReadOnlyException() = default;

VersionNotFoundException::VersionNotFoundException(const std::string& message) : DataException(message) {}
VersionNotFoundException::~VersionNotFoundException() = default;

SyntaxErrorException::SyntaxErrorException(const std::string& message) : DataException(message) {}
SyntaxErrorException::~SyntaxErrorException() = default;

EvaluateException::EvaluateException(const std::string& message) : DataException(message) {}
EvaluateException::~EvaluateException() = default;

XmlException::XmlException(const std::string& message) : DataException(message) {}
XmlException::~XmlException() = default;

}  // namespace Veltrane::Oristal::Data
