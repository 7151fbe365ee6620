#include <kiv/common/KivSwallowedException.h>

namespace Veltrane::Oristal::Common {

namespace {

// Constant-initialised, so that a writer installed during static initialisation is never lost.
SwallowedExceptionWriter g_writer = nullptr;

}  // namespace

std::string_view QualifiedFunctionName(std::string_view signature) noexcept {
    signature = signature.substr(0, signature.find('('));
    const auto space = signature.rfind(' ');
    return space == std::string_view::npos ? signature : signature.substr(space + 1);
}

void TraceSwallowedException(std::source_location where) noexcept {
    if (const SwallowedExceptionWriter writer = g_writer) writer(where);
}

void SetSwallowedExceptionWriter(SwallowedExceptionWriter writer) noexcept { g_writer = writer; }

}  // namespace Veltrane::Oristal::Common
