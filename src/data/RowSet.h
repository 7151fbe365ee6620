// A set of the rows of one table (private to the data set), kept as a list of its members in which
// each member row knows its own place: the row field named at construction holds the index of its
// entry. Inserting appends, erasing moves the last entry into the hole, and asking whether a row
// is a member reads its field and that one entry, so none of them hashes or probes, and marking a
// row that is already a member again costs almost nothing.
//
// A row's field is trusted only when the entry it names holds that very row, so a stale field
// (the set was cleared, or the row was never a member) reads as "not a member" and needs no
// clean-up. A row may be a member of several sets at once only when each set uses its own field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "data/DataRow.h"

namespace Veltrane::Oristal::Data::Detail {

class RowSet {
public:
    using Field = std::int32_t DataRow::*;
    explicit RowSet(Field field) noexcept : m_field(field) {}

    std::size_t Size() const noexcept { return m_rows.size(); }
    bool Empty() const noexcept { return m_rows.empty(); }

    bool Contains(const DataRow* row) const noexcept {
        const std::int32_t at = row->*m_field;
        return at >= 0 && static_cast<std::size_t>(at) < m_rows.size() && m_rows[static_cast<std::size_t>(at)] == row;
    }

    // Returns false when the row was already there.
    bool Insert(DataRow* row) {
        if (Contains(row)) return false;
        m_rows.push_back(row);
        row->*m_field = static_cast<std::int32_t>(m_rows.size() - 1);
        return true;
    }

    bool Erase(DataRow* row) noexcept {
        if (!Contains(row)) return false;
        const auto at = static_cast<std::size_t>(row->*m_field);
        DataRow* last = m_rows.back();
        m_rows[at] = last;
        last->*m_field = static_cast<std::int32_t>(at);
        m_rows.pop_back();
        row->*m_field = -1;
        return true;
    }

    // Gives back list space once the set holds far fewer members than it once did. Keeps the list
    // as it is when memory is short.
    void ShrinkToFit() noexcept {
        if (m_rows.capacity() <= 64 || m_rows.size() * 8 >= m_rows.capacity()) return;
        try {
            std::vector<DataRow*> fresh(m_rows.begin(), m_rows.end());
            m_rows.swap(fresh);
        } catch (...) {
        }
    }

    void Clear() noexcept {
        m_rows.clear();
        m_rows.shrink_to_fit();
    }

    // The members, in no particular order.
    std::span<DataRow* const> Members() const noexcept { return m_rows; }
    // The members as a copy the caller may change the set under.
    std::vector<DataRow*> Snapshot() const { return m_rows; }

private:
    Field m_field;
    std::vector<DataRow*> m_rows;
};

}  // namespace Veltrane::Oristal::Data::Detail
