// The one way the project stops a failure on purpose. A catch block that ends a failure — neither
// rethrowing it, nor throwing it on as another failure, nor handing it to a channel that reports
// it (an engine's error result) — calls TraceSwallowedException() inside the block, so that no
// failure vanishes without a trace. That is the case where the failure must not replace the one
// already being reported (clean-up after a failed step), where nothing may throw (destructors,
// noexcept clean-up, event handlers whose failure does not stop an operation), and where a lookup
// answers a question and so answers a default instead of failing.
//
// The call writes "<function>: Exception <what>" to the trace sink when the exceptions switch
// ("DataObjectsExceptionsSwitch") and the trace switch are on. The data-objects library installs
// the writer when it is loaded (KivTrace); before that, and in the common library on its own,
// nothing is written. The call never throws and costs a test of the switches when tracing is off.
#pragma once

#include <exception>
#include <source_location>
#include <string_view>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Common {

// Writes the failure being handled, if any (std::current_exception()), with the function that
// stops it.
KIV_API void TraceSwallowedException(std::source_location where = std::source_location::current()) noexcept;

// Called inside the catch block with the place of the call; must not throw.
using SwallowedExceptionWriter = void (*)(const std::source_location& where) noexcept;

// "void Ns::Class::Method(int) const" -> "Ns::Class::Method": the qualified name of a function
// without its return type and parameters.
KIV_API std::string_view QualifiedFunctionName(std::string_view signature) noexcept;
// Installs the writer (null: nothing is written). Called by the trace when it is loaded.
KIV_API void SetSwallowedExceptionWriter(SwallowedExceptionWriter writer) noexcept;

}  // namespace Veltrane::Oristal::Common
