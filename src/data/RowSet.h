// A set of rows listed in one table (private to the data set), kept as a list of its members and,
// by row position in the table's row list, the place of each member in that list. Inserting
// appends, erasing moves the last member into the hole, and asking whether a row is a member reads
// its place and that one entry, so none of them hashes or probes, and marking a row that is
// already a member again costs almost nothing. The places cost four bytes per position up to the
// last one ever inserted, kept while the table keeps its rows (so that a few changes in a large
// table never pay for all its positions again); the row itself carries nothing.
//
// A place is trusted only when the member it names is that very row, so a stale one (the set was
// cleared, or another row held the position before) reads as "not a member" and needs no
// clean-up. Members must stay listed: the table erases a row before it unlists it, and tells the
// set when compaction moves rows to other positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataRow.h>

namespace Veltrane::Oristal::Data::Detail {

class RowSet {
public:
    std::size_t Size() const noexcept { return m_rows.size(); }
    bool Empty() const noexcept { return m_rows.empty(); }

    bool Contains(const DataRow* row) const noexcept {
        const std::int32_t position = row->m_position;
        if (position < 0 || static_cast<std::size_t>(position) >= m_places.size()) return false;
        const std::int32_t place = m_places[static_cast<std::size_t>(position)];
        return place >= 0 && static_cast<std::size_t>(place) < m_rows.size() &&
               m_rows[static_cast<std::size_t>(place)] == row;
    }

    // Returns false when the row was already there. The row is listed in the table.
    bool Insert(DataRow* row) {
        if (Contains(row)) return false;
        const auto position = static_cast<std::size_t>(row->m_position);
        if (position >= m_places.size()) {
            // Grown geometrically, so that rows added one by one cost amortised constant time.
            std::size_t size = m_places.size() < 16 ? 16 : m_places.size() * 2;
            while (size <= position) size *= 2;
            m_places.resize(size, -1);
        }
        m_rows.push_back(row);
        m_places[position] = static_cast<std::int32_t>(m_rows.size() - 1);
        return true;
    }

    bool Erase(const DataRow* row) noexcept {
        if (!Contains(row)) return false;
        const auto position = static_cast<std::size_t>(row->m_position);
        const std::int32_t place = m_places[position];
        DataRow* last = m_rows.back();
        m_rows[static_cast<std::size_t>(place)] = last;
        m_places[static_cast<std::size_t>(last->m_position)] = place;
        m_rows.pop_back();
        m_places[position] = -1;
        return true;
    }

    // Compaction moved the row at position from to position to (to <= from, in increasing order),
    // and then ended the list at position end.
    void Moved(std::size_t from, std::size_t to) noexcept {
        if (to < m_places.size()) m_places[to] = from < m_places.size() ? m_places[from] : -1;
    }
    void Truncate(std::size_t end) noexcept {
        if (end < m_places.size()) m_places.erase(m_places.begin() + static_cast<std::ptrdiff_t>(end), m_places.end());
    }

    // Gives back member space once the set holds far fewer members than it once did. Keeps it as
    // it is when memory is short.
    void ShrinkToFit() noexcept {
        if (m_rows.capacity() <= 64 || m_rows.size() * 8 >= m_rows.capacity()) return;
        try {
            std::vector<DataRow*> fresh(m_rows.begin(), m_rows.end());
            m_rows.swap(fresh);
        } catch (...) {
            Common::TraceSwallowedException();
        }
    }

    // Forgets the members; the places stay, stale.
    void Clear() noexcept {
        m_rows.clear();
        m_rows.shrink_to_fit();
    }
    // Forgets the members and the places, for a table that has no rows listed any more.
    void Reset() noexcept {
        Clear();
        m_places.clear();
        m_places.shrink_to_fit();
    }

    // The members, in no particular order.
    std::span<DataRow* const> Members() const noexcept { return m_rows; }
    // The members as a copy the caller may change the set under.
    std::vector<DataRow*> Snapshot() const { return m_rows; }

private:
    std::vector<DataRow*> m_rows;
    std::vector<std::int32_t> m_places;
};

}  // namespace Veltrane::Oristal::Data::Detail
