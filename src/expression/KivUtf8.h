// UTF-8 helpers of the expression language: those of the data set, under the language's namespace.
#pragma once

#include <kiv/data/Utf8.h>

namespace Veltrane::Oristal::DataObjects::Expression {
namespace Utf8 = Data::Utf8;
}  // namespace Veltrane::Oristal::DataObjects::Expression
