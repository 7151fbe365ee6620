// The platform error kinds the library raises for argument and state errors. They derive from
// the standard exception classes, so a host can catch them either way. Each has an out-of-line
// key function so that its type information exists once across modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Common {

// Bad argument value. ParamName() names the argument when the thrower knows it.
class KIV_API ArgumentException : public std::invalid_argument {
public:
    explicit ArgumentException(const std::string& message, std::string paramName = {});
    ~ArgumentException() override;
    const std::string& ParamName() const noexcept { return m_paramName; }

private:
    std::string m_paramName;
};

// An argument that must not be null was null; names the parameter.
class KIV_API ArgumentNullException : public ArgumentException {
public:
    explicit ArgumentNullException(std::string paramName, const std::string& message = "Value cannot be null.");
    ~ArgumentNullException() override;
};

// An argument outside the range the call accepts, such as an index past the end of a collection.
class KIV_API ArgumentOutOfRangeException : public ArgumentException {
public:
    explicit ArgumentOutOfRangeException(std::string paramName,
                                         const std::string& message = "Specified argument was out of the range of valid values.");
    ~ArgumentOutOfRangeException() override;
};

// A call the object's present state does not allow.
class KIV_API InvalidOperationException : public std::logic_error {
public:
    explicit InvalidOperationException(const std::string& message);
    ~InvalidOperationException() override;
};

// A call the object's kind does not support, such as changing a read-only collection.
class KIV_API NotSupportedException : public std::logic_error {
public:
    explicit NotSupportedException(const std::string& message = "Specified method is not supported.");
    ~NotSupportedException() override;
};

// A member this version of the library does not implement.
class KIV_API NotImplementedException : public std::logic_error {
public:
    explicit NotImplementedException(const std::string& message = "The method or operation is not implemented.");
    ~NotImplementedException() override;
};

// Text that does not have the form a parser expects.
class KIV_API FormatException : public std::runtime_error {
public:
    explicit FormatException(const std::string& message);
    ~FormatException() override;
};

// A value that does not fit the type it is converted to.
class KIV_API OverflowException : public std::range_error {
public:
    explicit OverflowException(const std::string& message);
    ~OverflowException() override;
};

// A value read or converted as a type it cannot be.
class KIV_API InvalidCastException : public std::logic_error {
public:
    explicit InvalidCastException(const std::string& message);
    ~InvalidCastException() override;
};

// The checks of copying count items of a collection into an array from position start:
// ArgumentNullException for no array, ArgumentOutOfRangeException for a negative start,
// ArgumentException when the start is past the array's end or the items do not fit.
KIV_API void CheckCopyTarget(const void* array, std::size_t size, std::int32_t start, std::int32_t count);

// Whether the failure held is an E (or of a class derived from E); false when none is held. It
// only looks at a failure kept for later, so nothing is stopped here.
template <class E>
bool IsExceptionOf(const std::exception_ptr& failure) noexcept {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace Veltrane::Oristal::Common
