/*
 * Gives the library's exception types their constructors and destructors, and a shared argument
 * check for copying into arrays. The types rest on standard bases: format and overflow errors are
 * std::runtime_error, the others std::logic_error, so a handler for one family misses the other.
 */
#include <kiv/common/KivErrors.h>

#include <utility>

namespace Veltrane::Oristal::Common {

ArgumentException::ArgumentException(const std::string& message, std::string paramName)
    : std::invalid_argument(message), m_paramName(std::move(paramName)) {}
ArgumentException::~ArgumentException() = default;

// The parameter name comes first here but second in the base class, so the two strings are swapped
// on the way down.
ArgumentNullException::ArgumentNullException(std::string paramName, const std::string& message)
    : ArgumentException(message, std::move(paramName)) {}
ArgumentNullException::~ArgumentNullException() = default;

ArgumentOutOfRangeException::ArgumentOutOfRangeException(std::string paramName, const std::string& message)
    : ArgumentException(message, std::move(paramName)) {}
ArgumentOutOfRangeException::~ArgumentOutOfRangeException() = default;

InvalidOperationException::InvalidOperationException(const std::string& message) : std::logic_error(message) {}
InvalidOperationException::~InvalidOperationException() = default;

NotSupportedException::NotSupportedException(const std::string& message) : std::logic_error(message) {}
NotSupportedException::~NotSupportedException() = default;

NotImplementedException::NotImplementedException(const std::string& message) : std::logic_error(message) {}
NotImplementedException::~NotImplementedException() = default;

FormatException::FormatException(const std::string& message) : std::runtime_error(message) {}
FormatException::~FormatException() = default;

OverflowException::OverflowException(const std::string& message) : std::range_error(message) {}
OverflowException::~OverflowException() = default;

InvalidCastException::InvalidCastException(const std::string& message) : std::logic_error(message) {}
InvalidCastException::~InvalidCastException() = default;

// The null test comes first, so a null array is reported as such whatever the other arguments are.
void CheckCopyTarget(const void* array, std::size_t size, std::int32_t start, std::int32_t count) {
    if (array == nullptr) throw ArgumentNullException("array");
    if (start < 0) throw ArgumentOutOfRangeException("start");
    const auto length = static_cast<std::int64_t>(size);
    // Subtracting in 64 bits avoids the overflow that start + count could cause. With size 10 and
    // start 4, a count of 6 passes and 7 throws; start 10 throws even for count 0.
    if (start >= length || length - start < count)
        throw ArgumentException("The destination array is too small or the start is past its end.", "array");
}

}  // namespace Veltrane::Oristal::Common
