#include "dbclient/DbCommand.h"

#include "common/KivErrors.h"

namespace Veltrane::Oristal::Data::Client {

DbCommand::~DbCommand() = default;

void DbCommand::SetCommandText(std::string text) { m_commandText = std::move(text); }

void DbCommand::SetCommandTimeout(std::int32_t seconds) {
    if (seconds < 0) throw Common::ArgumentException("The command timeout must not be negative.", "seconds");
    m_commandTimeout = seconds;
}

std::shared_ptr<DbParameter> DbCommand::CreateParameter() const { return std::make_shared<DbParameter>(); }

}  // namespace Veltrane::Oristal::Data::Client
