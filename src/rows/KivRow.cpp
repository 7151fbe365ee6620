#include <kiv/rows/KivRow.h>

#include <kiv/database/KivDatabase.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivTable.h>

#include "database/KivDatabaseAccess.h"
#include "rows/KivDataRecord.h"
#include "schema/KivColumnAccess.h"
#include "schema/KivExtensionSource.h"

namespace Veltrane::Oristal::DataObjects {

KivRow::~KivRow() = default;

void KivRow::SetPropertyValue(std::string_view, const Data::Value&) {}

Data::Value KivRow::GetExtensionColumnValue(std::string_view name, Data::DataRowVersion version) {
    KivTable* table = Table();
    KivDatabase* db = table != nullptr ? table->Database() : nullptr;
    KivExtensionSource* source = db != nullptr ? KivDatabaseAccess::FindExtensionSourceForColumn(*db, name) : nullptr;
    if (source == nullptr) return Data::Value::DbNull();
    return source->GetValue(*this, name, version);
}

Data::Value KivRow::GetExpressionColumnValue(KivColumn& column) {
    return KivColumnAccess::EvaluateExpression(column, *this);
}

KivDataRecord::~KivDataRecord() = default;

KivExtensionSource::~KivExtensionSource() = default;

}  // namespace Veltrane::Oristal::DataObjects
