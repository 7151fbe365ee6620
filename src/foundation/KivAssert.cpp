#include <kiv/foundation/KivAssert.h>

#include <cstdio>
#include <cstdlib>

namespace Veltrane::Oristal::DataObjects {

void KivAssertionFailed(const char* condition, std::source_location where) noexcept {
    std::fprintf(stderr, "KIV_ASSERT failed: %s (%s:%u, %s)\n", condition, where.file_name(),
                 static_cast<unsigned>(where.line()), where.function_name());
    std::fflush(stderr);
    std::abort();
}

}  // namespace Veltrane::Oristal::DataObjects
