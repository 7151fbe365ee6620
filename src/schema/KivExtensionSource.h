// What a cross-database reference offers to the class it extends with columns of another data
// source: its referencing class, a validation, its in-memory storage, the columns it contributes,
// and the values of those columns for the rows of the class. The database keeps the references
// by name (KivDatabase::RegisterExtensionSource) in registration order; the first one whose
// column map holds a name answers for that column.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/DataRow.h>
#include <kiv/data/Value.h>
#include <kiv/foundation/KivCompletionStatus.h>
#include <kiv/foundation/KivForward.h>

namespace Veltrane::Oristal::DataObjects {

class KIV_API KivExtensionSource {
public:
    KivExtensionSource() = default;
    KivExtensionSource(const KivExtensionSource&) = delete;
    KivExtensionSource& operator=(const KivExtensionSource&) = delete;
    virtual ~KivExtensionSource();

    // The class whose rows the reference extends.
    virtual std::string ReferencingTableName() const = 0;
    // Success, or the status of what is wrong with the reference.
    virtual KivCompletionStatus Validate() = 0;
    virtual void CreateStorage() = 0;
    virtual void ReleaseStorage() = 0;
    // New column objects for the columns the reference contributes now.
    virtual std::vector<std::shared_ptr<KivColumn>> GetColumns() = 0;
    // Whether the reference's column map holds the name.
    virtual bool HasColumn(std::string_view columnName) const = 0;
    virtual Data::Value GetValue(KivRow& row, std::string_view columnName, Data::DataRowVersion version) = 0;
    virtual void SetValue(KivRow& row, std::string_view columnName, const Data::Value& value) = 0;
    // The row of the referencing class was deleted.
    virtual void RemoveReferencedRow(std::int32_t rowId) = 0;
};

}  // namespace Veltrane::Oristal::DataObjects
