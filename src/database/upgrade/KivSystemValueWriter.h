// Writes "KivGuid" and "KivTimestamp" of stored rows by their "KivID", through one prepared
// update that addresses the columns by name (the upgrade's fill and the audit's repair).
#pragma once

#include <memory>
#include <string_view>

#include <kiv/data/Value.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbengine/KivDbEngine.h>

namespace Veltrane::Oristal::DataObjects {

class KivSystemValueWriter {
public:
    // The update of the table's rows, in the engine's current transaction.
    KivSystemValueWriter(DbEngine::KivDbEngine& engine, std::string_view physicalName);
    // Sets both values of the row with that id.
    void Write(const Data::Value& id, const Data::Value& guid, const Data::Value& timestamp);

private:
    std::unique_ptr<Data::Client::DbCommand> m_command;
};

}  // namespace Veltrane::Oristal::DataObjects
