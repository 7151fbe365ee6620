/*
 * Holds the out-of-line destructor of the transaction base class.
 */
#include <kiv/dbclient/DbTransaction.h>

namespace Veltrane::Oristal::Data::Client {

DbTransaction::~DbTransaction() = default;

}  // namespace Veltrane::Oristal::Data::Client
