/*
 * Prints the failed condition and its place to standard error, flushes it, and aborts the process
 * without unwinding the stack.
 */
#include <kiv/foundation/KivAssert.h>

#include <cstdio>
#include <cstdlib>

namespace Veltrane::Oristal::DataObjects {

void KivAssertionFailed(const char* condition, const char* file, int line, const char* function) noexcept {
    std::fprintf(stderr, "KIV_ASSERT failed: %s (%s:%d, %s)\n", condition, file, line, function);
    std::fflush(stderr);
    std::abort();
}

}  // namespace Veltrane::Oristal::DataObjects
