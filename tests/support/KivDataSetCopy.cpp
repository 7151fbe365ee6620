/*
 * Builds a second data set from the tables and rows of a first, on top of freshly created metadata
 * tables.
 */
#include "support/KivDataSetCopy.h"

#include <kiv/data/DataTable.h>
#include <kiv/database/KivDatabase.h>

#include "database/KivDatabaseAccess.h"

namespace KivTest {

namespace D = Veltrane::Oristal::Data;
namespace DO = Veltrane::Oristal::DataObjects;

std::unique_ptr<D::DataSet> CopyOf(const D::DataSet& source) {
    auto copy = std::make_unique<D::DataSet>("copy");
    DO::KivDatabaseAccess::CreateMetadataTables(*copy, DO::KivDatabase::DB_VERSION_CURRENT);
    for (const auto& table : source.Tables()) {
        D::DataTable* target = copy->Tables().Find(table->TableName());
        // A table that CreateMetadataTables has already made is filled as it is; one not found is
        // cloned first, then looked up for the import.
        if (target == nullptr) {
            copy->Tables().Add(table->Clone());
            target = copy->Tables().Find(table->TableName());
        }
        for (const auto& row : table->Rows()) target->ImportRow(*row);
    }
    // Comes after the last import so that it covers the imported rows too.
    copy->AcceptChanges();
    return copy;
}

}  // namespace KivTest
