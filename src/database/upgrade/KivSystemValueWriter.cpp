#include "database/upgrade/KivSystemValueWriter.h"

#include <array>
#include <string>

#include <kiv/data/DataType.h>
#include <kiv/dbclient/DbParameter.h>

#include "database/KivInformationSchema.h"

namespace Veltrane::Oristal::DataObjects {

using IS = KivInformationSchema;
using Data::ValueKind;

KivSystemValueWriter::KivSystemValueWriter(DbEngine::KivDbEngine& engine, std::string_view physicalName) {
    using B = IS::KIVBASE_TABLE;
    const std::string guid = engine.MakeParameterName("guid");
    const std::string timestamp = engine.MakeParameterName("stamp");
    const std::string id = engine.MakeParameterName("id");
    m_command = engine.CreateCommand("update " + engine.MakeQualifiedTableName(physicalName) + " set " +
                                     engine.ToIdentifier(B::KIVGUID) + "=" + guid + "," +
                                     engine.ToIdentifier(B::TIMESTAMP) + "=" + timestamp + " where " +
                                     engine.ToIdentifier(B::KIVID) + "=" + id);
    m_command->Parameters().Add(engine.MakeParameter("guid", Data::DataType::Of(ValueKind::Guid), 0));
    m_command->Parameters().Add(engine.MakeParameter("stamp", Data::DataType::Of(ValueKind::Int64), 0));
    m_command->Parameters().Add(engine.MakeParameter("id", Data::DataType::Of(ValueKind::Int64), 0));
    m_command->SetTransaction(engine.Transaction());
    m_command->Prepare();
}

void KivSystemValueWriter::Write(const Data::Value& id, const Data::Value& guid, const Data::Value& timestamp) {
    const std::array<const Data::Value*, 3> values = {&guid, &timestamp, &id};
    m_command->ExecuteNonQuery(values);
}

}  // namespace Veltrane::Oristal::DataObjects
