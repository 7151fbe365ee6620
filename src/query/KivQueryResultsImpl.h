// The results of each kind of node and of the query as a whole:
//  - KivRootQueryResults: the tree's results without the rows the query's filter refuses;
//  - KivOrderedQueryResults, KivTableQueryResults: rows of an array;
//  - KivEqualInnerJoinQueryResults, KivEqualLeftOuterJoinQueryResults: each left row with the
//    rows of its bucket in the join's index (none: left out, or once with no right row);
//  - KivFullJoinQueryResults, KivUnionJoinQueryResults: both sides read, sorted by their join
//    columns and merged; matched and unmatched rows, or only the unmatched ones;
//  - KivRelationshipQueryResults: each left row with its related right rows, fetched in blocks of
//    KivDatabase::PrefetchSize left rows with one selection of the right node per block;
//  - KivUnionSetQueryResults: both sides read, sorted by their set columns and merged.
//
// Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <kiv/data/Value.h>
#include <kiv/query/KivQueryResults.h>

#include "query/KivPreparedQuery.h"

namespace Veltrane::Oristal::DataObjects {

namespace Expression {
class KivQryNode;
}

using KivRowPtr = std::shared_ptr<KivRow>;
using KivRowArray = std::vector<KivRowPtr>;

// Reads the rows of one side of a join. A table node's rows are handed on as its class's rows
// (no result row is made for them) and read through the columns the node finds for the names;
// the rows of other nodes are result rows, read by name.
class KivSideReader {
public:
    KivSideReader(KivPreparedQuery& node, const std::vector<std::string>& names);
    // The current row of the node's results.
    KivRowPtr Current(KivQueryResults& results) const;
    // The row's values under the names, in order.
    void Read(KivRow& row, Data::Value* values) const;

    static bool IsTable(const KivPreparedQuery& node) noexcept;

private:
    const std::vector<std::string>& m_names;
    bool m_table;
    std::vector<KivColumn*> m_columns;
};

class KivRootQueryResults final : public KivQueryResults {
public:
    KivRootQueryResults(std::shared_ptr<KivPreparedQuery> node, std::unique_ptr<KivQueryResults> inner,
                        std::shared_ptr<Expression::KivQryNode> filter);
    ~KivRootQueryResults() override;
    bool Next() override;
    // RowNotFound without a current row.
    KivRowPtr CurrentRow() override;
    void Close() override;

private:
    std::unique_ptr<KivQueryResults> m_inner;
    std::shared_ptr<Expression::KivQryNode> m_filter;
    KivRowPtr m_current;
};

class KivArrayQueryResults : public KivQueryResults {
public:
    ~KivArrayQueryResults() override;
    bool Next() override;
    void Close() override;

protected:
    KivArrayQueryResults(std::shared_ptr<KivPreparedQuery> node, KivRowArray rows) noexcept
        : KivQueryResults(std::move(node)), m_rows(std::move(rows)) {}
    // The element at the position; null outside the array.
    const KivRowPtr* At() const noexcept;

    KivRowArray m_rows;
    std::ptrdiff_t m_position = -1;
};

// With `wrap`, the array holds a table node's own rows, each wrapped in a result row when it is
// read (once per position).
class KivOrderedQueryResults final : public KivArrayQueryResults {
public:
    KivOrderedQueryResults(std::shared_ptr<KivPreparedQuery> node, KivRowArray rows, bool wrap) noexcept
        : KivArrayQueryResults(std::move(node), std::move(rows)), m_wrap(wrap) {}
    ~KivOrderedQueryResults() override;
    bool Next() override;
    KivRowPtr CurrentRow() override;

private:
    bool m_wrap;
    KivRowPtr m_current;
};

class KivTableQueryResults final : public KivArrayQueryResults {
public:
    KivTableQueryResults(std::shared_ptr<KivPreparedQuery> node, KivRowArray rows) noexcept
        : KivArrayQueryResults(std::move(node), std::move(rows)) {}
    ~KivTableQueryResults() override;
    bool Next() override;
    // The table row wrapped once per position.
    KivRowPtr CurrentRow() override;
    std::size_t Count() const noexcept { return m_rows.size(); }
    // The table rows, handed over; the results are empty afterwards.
    KivRowArray TakeRows() noexcept {
        m_position = -1;
        return std::move(m_rows);
    }
    // The table row itself.
    KivRowPtr CurrentSourceRow() const {
        const KivRowPtr* row = At();
        return row != nullptr ? *row : nullptr;
    }

private:
    KivRowPtr m_current;
};

class KivJoinQueryResults : public KivQueryResults {
public:
    ~KivJoinQueryResults() override;
    KivRowPtr CurrentRow() override { return m_current; }
    void Close() override;

protected:
    KivJoinQueryResults(std::shared_ptr<KivPreparedQuery> node) noexcept : KivQueryResults(std::move(node)) {}
    KivPreparedJoinQuery& JoinNode() const noexcept { return static_cast<KivPreparedJoinQuery&>(*Node()); }
    // Executes the left node.
    void InitializeReader();

    std::unique_ptr<KivQueryResults> m_primary;
    std::unique_ptr<KivQueryResults> m_secondary;
    KivRowPtr m_primaryRow;
    KivRowPtr m_current;
};

// The inner and left outer joins over an equal join's index.
class KivEqualLeftJoinQueryResults : public KivJoinQueryResults {
public:
    ~KivEqualLeftJoinQueryResults() override;

protected:
    KivEqualLeftJoinQueryResults(std::shared_ptr<KivPreparedQuery> node);
    // The first entry of the bucket of the primary row's key, or None.
    std::int32_t FindBucket();

    const KivPreparedEqualJoinQuery& m_join;
    const KivJoinIndex& m_index;
    KivSideReader m_reader;
    std::vector<Data::Value> m_key;
};

class KivEqualInnerJoinQueryResults final : public KivEqualLeftJoinQueryResults {
public:
    explicit KivEqualInnerJoinQueryResults(std::shared_ptr<KivPreparedQuery> node);
    ~KivEqualInnerJoinQueryResults() override;
    bool Next() override;

private:
    // The pending right rows: the rest of the current left row's bucket.
    std::int32_t m_pending = KivJoinIndex::None;
};

class KivEqualLeftOuterJoinQueryResults final : public KivEqualLeftJoinQueryResults {
public:
    explicit KivEqualLeftOuterJoinQueryResults(std::shared_ptr<KivPreparedQuery> node);
    ~KivEqualLeftOuterJoinQueryResults() override;
    bool Next() override;

private:
    std::int32_t m_entry = KivJoinIndex::None;
    bool m_fresh = false;
};

class KivFullJoinQueryResults : public KivJoinQueryResults {
public:
    explicit KivFullJoinQueryResults(std::shared_ptr<KivPreparedQuery> node);
    ~KivFullJoinQueryResults() override;
    bool Next() override;
    void Close() override;

protected:
    // One step of the merge: false when it is over; `matched` tells whether both rows are set.
    bool Step(KivRowPtr& left, KivRowPtr& right, bool& matched);
    virtual bool EmitsMatched() const noexcept { return true; }

private:
    std::int32_t CompareKeys(KivRow& left, KivRow& right);

    KivRowArray m_left;
    KivRowArray m_right;
    std::size_t m_leftCursor = 0;
    std::size_t m_rightCursor = 0;
    KivRowPtr m_leftRow;
    KivRowPtr m_rightRow;
    std::vector<KivColumn*> m_compareColumns;
};

class KivUnionJoinQueryResults final : public KivFullJoinQueryResults {
public:
    using KivFullJoinQueryResults::KivFullJoinQueryResults;
    ~KivUnionJoinQueryResults() override;

protected:
    bool EmitsMatched() const noexcept override { return false; }
};

class KivRelationshipQueryResults final : public KivJoinQueryResults {
public:
    explicit KivRelationshipQueryResults(std::shared_ptr<KivPreparedQuery> node);
    ~KivRelationshipQueryResults() override;
    bool Next() override;
    void Close() override;

private:
    KivPreparedRelationshipQuery& RelationshipNode() const noexcept {
        return static_cast<KivPreparedRelationshipQuery&>(*Node());
    }
    void Prefetch();
    KivRowPtr NextLeftRow();
    std::unique_ptr<KivSideReader> m_leftReader;
    std::unique_ptr<KivSideReader> m_rightReader;
    std::vector<std::string> m_noNames;
    void BuildRightRows();

    KivRowArray m_block;
    std::ptrdiff_t m_position = -1;
    std::ptrdiff_t m_blockSize = -1;
    // The block's right rows by id.
    KivRowIdMap m_prefetched;
    // The ids each row of the block is related to, per relationship type in order, as found
    // when the block was fetched: m_relatedIds[m_relatedStart[i] .. m_relatedStart[i + 1]).
    std::vector<std::int32_t> m_relatedIds;
    std::vector<std::size_t> m_relatedStart;
    // The block's left row ids.
    std::vector<std::int32_t> m_leftIds;
    // The current left row's right rows, each once: entries of m_prefetched, which does not
    // change while the block is read.
    std::vector<const KivRowPtr*> m_rightRows;
    bool m_rightRowsBuilt = false;
    std::size_t m_rightPosition = 0;
    bool m_fresh = false;
    bool m_leftDone = false;
};

class KivSetQueryResults : public KivQueryResults {
public:
    ~KivSetQueryResults() override;
    KivRowPtr CurrentRow() override { return m_current; }
    void Close() override;

protected:
    explicit KivSetQueryResults(std::shared_ptr<KivPreparedQuery> node);
    KivPreparedSetQuery& SetNode() const noexcept { return static_cast<KivPreparedSetQuery&>(*Node()); }
    // Compares two rows by the set columns of their sides: a null before a value, two nulls equal,
    // values by the column the set node finds for the left name.
    std::int32_t Compare(const KivRowPtr& x, bool xLeft, const KivRowPtr& y, bool yLeft);

    KivRowArray m_left;
    KivRowArray m_right;
    std::size_t m_leftCursor = 0;
    std::size_t m_rightCursor = 0;
    KivRowPtr m_leftRow;
    KivRowPtr m_rightRow;
    KivRowPtr m_current;

private:
    std::vector<KivColumn*> m_compareColumns;
};

class KivUnionSetQueryResults final : public KivSetQueryResults {
public:
    explicit KivUnionSetQueryResults(std::shared_ptr<KivPreparedQuery> node) : KivSetQueryResults(std::move(node)) {}
    ~KivUnionSetQueryResults() override;
    bool Next() override;

private:
    bool TakeLeft();
    bool TakeRight();
};

// Every row of the results, in order; the results are closed and disposed.
KivRowArray ReadAll(std::unique_ptr<KivQueryResults> results);

}  // namespace Veltrane::Oristal::DataObjects
