// The one way the project stops a failure on purpose. A catch block that ends a failure — neither
// rethrowing it, nor throwing it on as another failure, nor handing it to a channel that reports
// it (an engine's error result) — calls TraceSwallowedException() inside the block, so that no
// failure vanishes without a trace. That is the case where the failure must not replace the one
// already being reported (clean-up after a failed step), where nothing may throw (destructors,
// noexcept clean-up, event handlers whose failure does not stop an operation), and where a lookup
// answers a question and so answers a default instead of failing.
//
// The call writes "<function> (<file>:<line>): Exception <what>" to the trace sink when the
// exceptions switch ("DataObjectsExceptionsSwitch") and the trace switch are on; the place is
// that of the call. The data-objects library installs the writer when it is loaded (KivTrace);
// before that, and in the common library on its own, nothing is written. The call never throws and
// costs a test of the switches when tracing is off.
#pragma once

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Common {

// Writes the failure being handled, if any (std::current_exception()), with the place that stops
// it. The defaults name the caller's place (a builtin of g++ and clang).
KIV_API void TraceSwallowedException(const char* function = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
                                     int line = __builtin_LINE()) noexcept;

// Called inside the catch block with the place of the call; must not throw.
using SwallowedExceptionWriter = void (*)(const char* function, const char* file, int line) noexcept;
// Installs the writer (null: nothing is written). Called by the trace when it is loaded.
KIV_API void SetSwallowedExceptionWriter(SwallowedExceptionWriter writer) noexcept;

}  // namespace Veltrane::Oristal::Common
