// The data of two reported operations: KivRowUpdatedData (an edit that changed columns ended:
// the values the changed columns had before the edit) and KivColumnOperationArgs (one column
// written outside an edit).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/DataRow.h>
#include <kiv/data/Value.h>
#include <kiv/foundation/KivCIStringDictionary.h>
#include <kiv/foundation/KivForward.h>

namespace Veltrane::Oristal::DataObjects {

// A map from column name (without regard to case) to the column's value before the edit, with
// the names in the order added, the class of the level on which EndEdit was called, the row id
// and the row's state when the edit ended.
class KIV_API KivRowUpdatedData : public KivCIStringDictionary<Data::Value> {
public:
    KivRowUpdatedData(std::string tableName, std::int32_t rowId, Data::DataRowState rowState)
        : m_tabname(std::move(tableName)), m_rowid(rowId), m_rowstate(rowState) {}

    const std::string& Tablename() const noexcept { return m_tabname; }
    std::int32_t RowId() const noexcept { return m_rowid; }
    Data::DataRowState RowState() const noexcept { return m_rowstate; }
    const std::vector<std::string>& Columnnames() const noexcept { return m_colnames; }

    // Stores the value under the name and appends the name. KivBaseException when the name is
    // present already.
    void Add(std::string_view name, Data::Value value) {
        KivCIStringDictionary<Data::Value>::Add(name, std::move(value));
        m_colnames.emplace_back(name);
    }

private:
    std::string m_tabname;
    std::int32_t m_rowid;
    Data::DataRowState m_rowstate;
    std::vector<std::string> m_colnames;
};

// One column written outside an edit: the row object of the level that owns the column.
class KIV_API KivColumnOperationArgs {
public:
    KivColumnOperationArgs(std::shared_ptr<KivRow> row, KivColumn* column, Data::Value oldValue, Data::Value newValue)
        : m_row(std::move(row)), m_column(column), m_newvalue(std::move(newValue)), m_oldvalue(std::move(oldValue)) {}

    const std::shared_ptr<KivRow>& Row() const noexcept { return m_row; }
    KivColumn* Column() const noexcept { return m_column; }
    const Data::Value& NewValue() const noexcept { return m_newvalue; }
    const Data::Value& OldValue() const noexcept { return m_oldvalue; }

private:
    // The database fills one object again for each column write it reports.
    friend class KivDatabase;

    std::shared_ptr<KivRow> m_row;
    KivColumn* m_column;
    Data::Value m_newvalue;
    Data::Value m_oldvalue;
};

}  // namespace Veltrane::Oristal::DataObjects
