// One record of a result read from storage, as the row loader hands it to a class: values by
// position in the class's select list. The engines' readers implement it.
#pragma once

#include <cstdint>

#include <kiv/common/KivApi.h>
#include <kiv/data/Value.h>

namespace Veltrane::Oristal::DataObjects {

class KIV_API KivDataRecord {
public:
    KivDataRecord() = default;
    KivDataRecord(const KivDataRecord&) = delete;
    KivDataRecord& operator=(const KivDataRecord&) = delete;
    virtual ~KivDataRecord();

    virtual std::int32_t FieldCount() const = 0;
    // The value at the position (the database null for a null field); may fail for a position
    // outside the record or a value it cannot read.
    virtual Data::Value GetValue(std::int32_t ordinal) const = 0;
    // All FieldCount() values of the record, read already and held in order, when the record
    // keeps them so (a loader then takes them in place instead of one GetValue at a time); null
    // otherwise. Valid until the record moves on.
    virtual const Data::Value* HeldValues() const { return nullptr; }
};

}  // namespace Veltrane::Oristal::DataObjects
