// The trace of a failure the undo machinery swallows on purpose (a revert that cannot be carried
// out, a record that cannot be written or read, a failing subscriber while a group completes):
// one line on the exceptions switch, "<database>: Exception <message>".
#pragma once

#include <exception>
#include <string_view>

namespace Veltrane::Oristal::DataObjects {

void TraceSwallowed(std::string_view databaseName, std::exception_ptr failure) noexcept;

}  // namespace Veltrane::Oristal::DataObjects
