/*
 * Gives the row base class its destructor, defined out of line.
 */
#include <kiv/expression/KivAbstractRow.h>

namespace Veltrane::Oristal::DataObjects {

KivAbstractRow::~KivAbstractRow() = default;

}  // namespace Veltrane::Oristal::DataObjects
