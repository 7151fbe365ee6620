/*
 * Gives providers default factory methods: a plain DbParameter and a general
 * DbConnectionStringBuilder, newly made on every call, which a provider with its own types can
 * replace.
 */
#include <kiv/dbclient/DbProviderFactory.h>

#include <kiv/dbclient/DbConnectionStringBuilder.h>
#include <kiv/dbclient/DbParameter.h>

namespace Veltrane::Oristal::Data::Client {

DbProviderFactory::~DbProviderFactory() = default;

std::shared_ptr<DbParameter> DbProviderFactory::CreateParameter() const { return std::make_shared<DbParameter>(); }

std::unique_ptr<DbConnectionStringBuilder> DbProviderFactory::CreateConnectionStringBuilder() const {
    return std::make_unique<DbConnectionStringBuilder>();
}

}  // namespace Veltrane::Oristal::Data::Client
