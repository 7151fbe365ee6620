// The row interface the expression evaluators read: values by column name and by ordinal, the
// null test, the row id and the row's class. Cached rows, rows of query results, rows read from
// readers and the rows of data views all answer it.
#pragma once

#include <cstdint>
#include <string_view>

#include <kiv/common/KivApi.h>
#include <kiv/data/Value.h>
#include <kiv/foundation/KivForward.h>

namespace Veltrane::Oristal::DataObjects {

// The row interface the expression evaluators read.
class KIV_API KivAbstractRow {
public:
    KivAbstractRow() = default;
    KivAbstractRow(const KivAbstractRow&) = delete;
    KivAbstractRow& operator=(const KivAbstractRow&) = delete;
    virtual ~KivAbstractRow();

    // The class of the row; null for rows that belong to none.
    virtual KivTable* Table() const = 0;

    virtual Data::Value Item(std::string_view columnName) = 0;
    virtual void SetItem(std::string_view columnName, const Data::Value& value) = 0;
    virtual Data::Value Item(std::int32_t ordinal) = 0;
    virtual void SetItem(std::int32_t ordinal, const Data::Value& value) = 0;

    virtual bool IsNull(std::string_view columnName) = 0;
    virtual bool IsNull(std::int32_t ordinal) = 0;

    virtual std::int32_t RowId() const = 0;

    Data::Value operator[](std::string_view columnName) { return Item(columnName); }
    Data::Value operator[](std::int32_t ordinal) { return Item(ordinal); }
};

}  // namespace Veltrane::Oristal::DataObjects
