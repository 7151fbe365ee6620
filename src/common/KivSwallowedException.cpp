#include <kiv/common/KivSwallowedException.h>

namespace Veltrane::Oristal::Common {

namespace {

// Constant-initialised, so that a writer installed during static initialisation is never lost.
SwallowedExceptionWriter g_writer = nullptr;

}  // namespace

void TraceSwallowedException(const char* function, const char* file, int line) noexcept {
    if (const SwallowedExceptionWriter writer = g_writer) writer(function, file, line);
}

void SetSwallowedExceptionWriter(SwallowedExceptionWriter writer) noexcept { g_writer = writer; }

}  // namespace Veltrane::Oristal::Common
