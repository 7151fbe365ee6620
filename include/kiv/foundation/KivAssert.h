// Invariants: KIV_ASSERT(condition) states what the code relies on. Where assertions are active
// a false condition writes "KIV_ASSERT failed: <condition> (<file>:<line>, <function>)" to the
// standard error stream and aborts, so that the debugger or the sanitizer shows where; elsewhere
// the condition is not evaluated.
//
// Active in Debug builds (NDEBUG not defined) and wherever KIV_ASSERTIONS is defined, which the
// build does for the sanitizer and fuzz builds; off in Release. An assertion is for a fault of the
// library itself: bad input from a host or a file gets an exception, never an assertion.
#pragma once

#include <kiv/common/KivApi.h>

#if !defined(NDEBUG) || defined(KIV_ASSERTIONS)
#define KIV_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) \
                 : ::Veltrane::Oristal::DataObjects::KivAssertionFailed(#condition, __FILE__, __LINE__, __func__))
#else
#define KIV_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif

namespace Veltrane::Oristal::DataObjects {

[[noreturn]] KIV_API void KivAssertionFailed(const char* condition, const char* file, int line, const char* function) noexcept;

}  // namespace Veltrane::Oristal::DataObjects
