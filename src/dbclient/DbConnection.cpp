/*
 * Defines the connection's destructor out of line, with the default behaviour.
 */
#include <kiv/dbclient/DbConnection.h>

namespace Veltrane::Oristal::Data::Client {

DbConnection::~DbConnection() = default;

}  // namespace Veltrane::Oristal::Data::Client
