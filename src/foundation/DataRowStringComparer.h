// Orders in-memory rows by the text of some key columns: for each key column in order, both
// rows' values are turned into their invariant text (the database null into the empty text) and
// compared ordinally and case-sensitively; the first difference decides.
//
// The rows may belong to different tables of the same shape (two copies of a metadata table): a
// key column that is not of a row's own table is looked up there by name. A deleted row is read
// in its original version, any other row in its default version.
#pragma once

#include <memory>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/DataColumn.h>
#include <kiv/data/DataRow.h>

namespace Veltrane::Oristal::DataObjects {

class KIV_API DataRowStringComparer {
public:
    explicit DataRowStringComparer(std::vector<std::shared_ptr<Data::DataColumn>> keyColumns);

    // Negative, zero or positive as x orders before, equal to or after y; zero for an empty key.
    int Compare(const Data::DataRow& x, const Data::DataRow& y) const;
    // As a strict weak order for sorting.
    bool operator()(const Data::DataRow& x, const Data::DataRow& y) const { return Compare(x, y) < 0; }
    bool operator()(const std::shared_ptr<Data::DataRow>& x, const std::shared_ptr<Data::DataRow>& y) const {
        return Compare(*x, *y) < 0;
    }

private:
    std::vector<std::shared_ptr<Data::DataColumn>> m_keyColumns;
};

}  // namespace Veltrane::Oristal::DataObjects
