/*
 * Turns a captured exception_ptr into one trace write, and does nothing when the pointer is null
 * or the exceptions switch is off.
 */
#include "undo/KivUndoTrace.h"

#include <stdexcept>

#include <kiv/foundation/KivTrace.h>

namespace Veltrane::Oristal::DataObjects {

namespace {

void WriteLine(std::string_view databaseName, const std::exception& failure) noexcept {
    try {
        KivTrace::WriteExceptionToListener(databaseName, failure);
    } catch (...) {
        // The trace sink itself failed: there is nowhere left to report to.
        KivTrace::FlushListener();
    }
}

}  // namespace

void TraceSwallowed(std::string_view databaseName, std::exception_ptr failure) noexcept {
    if (!failure || !KivTrace::IsExceptionsSwitchOn()) return;
    try {
        // The content of an exception_ptr can be reached only by rethrowing it; the catch-all
        // keeps unknown types from escaping this noexcept function.
        std::rethrow_exception(failure);
    } catch (const std::exception& known) {
        WriteLine(databaseName, known);
    } catch (...) {
        WriteLine(databaseName, std::runtime_error("a failure that is not an exception"));
    }
}

}  // namespace Veltrane::Oristal::DataObjects
