// The prepared nodes of a query tree, one per specification: a table node selects the rows of its
// class, join nodes pair the rows of two children, a set node unites them.
//
// Every node has its column descriptors (the columns its rows carry, each with the correlation
// name that qualifies it), finds a column by simple or qualified name (GetTableColumn), takes a
// row-id filter and the columns it must load, and executes into results. Nodes are shared: the
// query holds the root, each join or set node its two children, and results and result rows hold
// the node they come from, so a result row kept after the query was disposed still answers.
//
// Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/Value.h>
#include <kiv/foundation/KivForward.h>
#include <kiv/foundation/KivRowIdArray.h>
#include <kiv/query/KivQueryDefinition.h>
#include <kiv/query/KivQueryResults.h>

#include "query/KivRowIdMap.h"

namespace Veltrane::Oristal::DataObjects {

class KivQuery;
class KivSelectFilter;
class KivRelationshipType;

// A map keyed by names exactly as given, looked up by std::string_view without a copy.
struct KivNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};
struct KivNameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};
template <class T>
using KivNameMap = std::unordered_map<std::string, T, KivNameHash, KivNameEqual>;

class KIV_API KivQueryColumnDescriptor {
public:
    KivQueryColumnDescriptor(KivTable* table, std::shared_ptr<KivColumn> column, std::string correlationName);

    KivTable* Table() const noexcept { return m_table; }
    const std::shared_ptr<KivColumn>& Column() const noexcept { return m_column; }
    const std::string& CorrelationName() const noexcept { return m_correlationName; }
    // The correlation name, a point and the column name.
    std::string QualifiedName() const;
    // The name equals the column name or the qualified name, case ignored.
    bool Matches(std::string_view name) const noexcept;

    // The text before the first point when that point is not the first character, else empty;
    // and the text after it under the same condition, else the whole name.
    static std::string_view Qualifier(std::string_view name) noexcept;
    static std::string_view SimpleName(std::string_view name) noexcept;

private:
    KivTable* m_table;
    std::shared_ptr<KivColumn> m_column;
    std::string m_correlationName;
};

using KivColumnDescriptors = std::vector<KivQueryColumnDescriptor>;

class KIV_API KivPreparedQuery : public std::enable_shared_from_this<KivPreparedQuery> {
public:
    KivPreparedQuery(const KivPreparedQuery&) = delete;
    KivPreparedQuery& operator=(const KivPreparedQuery&) = delete;
    virtual ~KivPreparedQuery();

    // Null once the query was disposed.
    KivQuery* Query() const noexcept { return m_query; }
    virtual KivTable* Table() const = 0;
    const KivColumnDescriptors& DescribeResults() const noexcept { return m_descriptors; }
    // The column of a table node that the name names; null when none.
    virtual KivColumn* GetTableColumn(std::string_view name) = 0;
    // Null clears the filter; an empty list selects no rows.
    virtual void SetRowIdFilter(const KivRowIdArray* rowIds) = 0;
    // The same with a list the node may keep.
    virtual void SetRowIdFilter(KivRowIdArray&& rowIds) { SetRowIdFilter(&rowIds); }
    virtual void AddSelectColumn(const KivTable& table, const KivColumn& column) = 0;
    virtual std::unique_ptr<KivQueryResults> Execute() = 0;
    // Forgets the query and what the node keeps between executions; children too.
    virtual void Dispose() noexcept;

protected:
    explicit KivPreparedQuery(KivQuery* query) noexcept : m_query(query) {}

    KivColumnDescriptors m_descriptors;

private:
    KivQuery* m_query;
};

using KivPreparedQueryPtr = std::shared_ptr<KivPreparedQuery>;

class KIV_API KivPreparedTableQuery : public KivPreparedQuery {
public:
    KivPreparedTableQuery(KivQuery* query, std::shared_ptr<KivTable> table, std::string filter,
                          std::string correlationName);
    ~KivPreparedTableQuery() override;

    KivTable* Table() const override { return m_table.get(); }
    const std::shared_ptr<KivTable>& SharedTable() const noexcept { return m_table; }
    KivColumn* GetTableColumn(std::string_view name) override;
    void SetRowIdFilter(const KivRowIdArray* rowIds) override;
    void SetRowIdFilter(KivRowIdArray&& rowIds) override { m_rowIds = std::move(rowIds); }
    void AddSelectColumn(const KivTable& table, const KivColumn& column) override;
    // The results of Select.
    std::unique_ptr<KivQueryResults> Execute() override;
    void Dispose() noexcept override;

    // The rows an execution returns, without results around them; with a row-id filter and
    // `rowIds`, each row's id is appended to `rowIds` (the ids the row map remembers them under).
    std::vector<std::shared_ptr<KivRow>> Select(std::vector<std::int32_t>* rowIds);

    const std::vector<std::string>& SelectList() const noexcept { return m_selectList; }

private:
    std::shared_ptr<KivTable> m_table;
    std::string m_filter;
    std::string m_correlationName;
    // The rows selected last without row-id filter are entered in the row map only when the map
    // is next needed (a row-id filter or another selection), so that a query run once pays
    // nothing for it; the map's content is the same.
    void EnterPendingRows();

    std::optional<KivRowIdArray> m_rowIds;
    std::vector<std::string> m_selectList;
    KivRowIdMap m_rowMap;
    std::vector<std::shared_ptr<KivRow>> m_pendingRows;
    // Names as given to their column, or null for a name the node does not have.
    KivNameMap<KivColumn*> m_columnCache;
    std::shared_ptr<KivSelectFilter> m_selectFilter;
};

class KIV_API KivPreparedJoinQuery : public KivPreparedQuery {
public:
    ~KivPreparedJoinQuery() override;

    KivTable* Table() const override { return m_left->Table(); }
    KivColumn* GetTableColumn(std::string_view name) override;
    // The left node only.
    void SetRowIdFilter(const KivRowIdArray* rowIds) override { m_left->SetRowIdFilter(rowIds); }
    void SetRowIdFilter(KivRowIdArray&& rowIds) override { m_left->SetRowIdFilter(std::move(rowIds)); }
    void AddSelectColumn(const KivTable& table, const KivColumn& column) override;
    void Dispose() noexcept override;

    KivPreparedQuery& Left() const noexcept { return *m_left; }
    KivPreparedQuery& Right() const noexcept { return *m_right; }
    const KivPreparedQueryPtr& SharedLeft() const noexcept { return m_left; }
    const KivPreparedQueryPtr& SharedRight() const noexcept { return m_right; }
    // Whether a side is a table node, whose rows the inner, left outer and relationship joins
    // hold as its class's rows.
    bool LeftIsTable() const noexcept { return m_leftIsTable; }
    bool RightIsTable() const noexcept { return m_rightIsTable; }

    // The column a name finds on the left node, else on the right node (Left false; Column null
    // when neither has it). Join rows read every value through it; the columns are fixed while
    // the query is prepared, so each name is resolved once.
    struct Resolution {
        KivColumn* Column = nullptr;
        bool Left = false;
    };
    const Resolution& Resolve(std::string_view name);

protected:
    // Descriptors: the left node's, then the right node's marked as system columns.
    KivPreparedJoinQuery(KivQuery* query, KivPreparedQueryPtr left, KivPreparedQueryPtr right);

private:
    KivPreparedQueryPtr m_left;
    KivPreparedQueryPtr m_right;
    bool m_leftIsTable;
    bool m_rightIsTable;
    static constexpr std::size_t kFewResolved = 16;
    std::vector<std::pair<std::string, Resolution>> m_fewResolved;
    KivNameMap<Resolution> m_resolved;
};

// The hash index of an equal join's right rows by key. Keys are held taken as the left join
// columns' types; equal keys (by those columns' comparison) share one bucket, whose rows keep
// their arrival order.
class KIV_API KivJoinIndex {
public:
    static constexpr std::int32_t None = -1;

    explicit KivJoinIndex(std::vector<KivColumn*> keyColumns);

    std::size_t Width() const noexcept { return m_keyColumns.size(); }
    // Takes the values as the key columns' types, in place; false when one cannot be taken so
    // (such a key equals no key).
    bool Normalize(Data::Value* key) const;
    std::size_t Hash(const Data::Value* key) const;
    bool Equal(const Data::Value* x, const Data::Value* y) const;

    // Room for that many rows without growing.
    void Reserve(std::size_t rows);
    // Normalizes the key, then appends the row to the key's bucket.
    void Add(Data::Value* key, std::shared_ptr<KivRow> row);
    // The first row of the normalized key's bucket, or None. Rows are named by handles valid
    // while the index is not added to.
    std::int32_t Find(const Data::Value* key) const;
    std::int32_t NextInBucket(std::int32_t handle) const noexcept {
        return handle < None ? m_buckets[BucketOf(handle)].More : m_entries[static_cast<std::size_t>(handle)].Next;
    }
    const std::shared_ptr<KivRow>& RowAt(std::int32_t handle) const noexcept {
        return handle < None ? m_buckets[BucketOf(handle)].FirstRow : m_entries[static_cast<std::size_t>(handle)].Row;
    }
    std::size_t RowCount() const noexcept { return m_rowCount; }
    std::size_t BucketCount() const noexcept { return m_buckets.size(); }

private:
    // The probe array is open addressing over 8-byte slots: the low 32 bits of the key's hash
    // (which also give the slot's position) and the bucket's place in m_buckets plus one (0: the
    // slot is empty). A probe thus runs through a small array and reads the bucket only where the
    // hash bits match. A bucket holds its key's first value and its first row, so that a
    // one-column key with one row needs one more memory access; the key's other values are in
    // m_keys and the bucket's further rows in m_entries. The first row's handle is the bucket's
    // place encoded below None.
    struct Slot {
        std::uint32_t Hash = 0;
        std::uint32_t Bucket = 0;
    };
    struct Bucket {
        Data::Value First;
        std::shared_ptr<KivRow> FirstRow;
        std::int32_t More = None;
        std::int32_t Rest = 0;  // where the key's other values start in m_keys
    };
    struct Entry {
        std::shared_ptr<KivRow> Row;
        std::int32_t Next;
    };
    static std::size_t BucketOf(std::int32_t handle) noexcept { return static_cast<std::size_t>(None - 1 - handle); }
    static std::int32_t HandleOf(std::size_t bucket) noexcept { return None - 1 - static_cast<std::int32_t>(bucket); }
    bool BucketHolds(const Bucket& bucket, const Data::Value* key) const;
    void Rehash(std::size_t slots);

    std::vector<KivColumn*> m_keyColumns;
    std::vector<Slot> m_slots;  // a power of two long, at most half full
    std::vector<Bucket> m_buckets;  // in the order of their first rows
    std::vector<std::int32_t> m_tails;  // each bucket's last entry in m_entries, or None
    std::vector<Data::Value> m_keys;
    std::vector<Entry> m_entries;
    std::size_t m_rowCount = 0;
};

class KIV_API KivPreparedEqualJoinQuery : public KivPreparedJoinQuery {
public:
    KivPreparedEqualJoinQuery(KivQuery* query, KivPreparedQueryPtr left, KivPreparedQueryPtr right, JoinType type,
                              std::vector<std::string> leftColumns, std::vector<std::string> rightColumns);
    ~KivPreparedEqualJoinQuery() override;

    // Inner and left outer joins: checks the column lists and has both sides load their columns.
    void Initialize();
    std::unique_ptr<KivQueryResults> Execute() override;
    void Dispose() noexcept override;

    JoinType JoinOperation() const noexcept { return m_joinType; }
    const std::vector<std::string>& LeftColumns() const noexcept { return m_leftColumns; }
    const std::vector<std::string>& RightColumns() const noexcept { return m_rightColumns; }
    // Built on the first execution of an inner or left outer join.
    const KivJoinIndex* Index() const noexcept { return m_index.get(); }

private:
    void BuildIndex();

    JoinType m_joinType;
    std::vector<std::string> m_leftColumns;
    std::vector<std::string> m_rightColumns;
    std::vector<KivColumn*> m_keyColumns;
    std::unique_ptr<KivJoinIndex> m_index;
};

class KIV_API KivPreparedRelationshipQuery : public KivPreparedJoinQuery {
public:
    KivPreparedRelationshipQuery(KivQuery* query, KivPreparedQueryPtr left, KivPreparedQueryPtr right,
                                 std::vector<KivRelationshipType*> types, std::string leftRole, std::string rightRole);
    ~KivPreparedRelationshipQuery() override;

    std::unique_ptr<KivQueryResults> Execute() override;

    const std::vector<KivRelationshipType*>& RelationshipTypes() const noexcept { return m_types; }
    const std::string& LeftRole() const noexcept { return m_leftRole; }
    const std::string& RightRole() const noexcept { return m_rightRole; }

private:
    std::vector<KivRelationshipType*> m_types;
    std::string m_leftRole;
    std::string m_rightRole;
};

class KIV_API KivPreparedSetQuery : public KivPreparedQuery {
public:
    KivPreparedSetQuery(KivQuery* query, KivPreparedQueryPtr left, KivPreparedQueryPtr right, SetOpType type, bool all,
                        std::vector<std::string> leftColumns, std::vector<std::string> rightColumns);
    ~KivPreparedSetQuery() override;

    // Checks the column lists pairwise: same length, both found, same type.
    void Initialize();

    KivTable* Table() const override { return m_left->Table(); }
    KivColumn* GetTableColumn(std::string_view name) override;
    // Both nodes.
    void SetRowIdFilter(const KivRowIdArray* rowIds) override;
    void AddSelectColumn(const KivTable& table, const KivColumn& column) override;
    std::unique_ptr<KivQueryResults> Execute() override;
    void Dispose() noexcept override;

    KivPreparedQuery& Left() const noexcept { return *m_left; }
    KivPreparedQuery& Right() const noexcept { return *m_right; }
    bool All() const noexcept { return m_all; }
    const std::vector<std::string>& LeftColumns() const noexcept { return m_leftColumns; }
    const std::vector<std::string>& RightColumns() const noexcept { return m_rightColumns; }
    const KivColumnDescriptors& LeftDescriptors() const noexcept { return m_leftDescriptors; }
    const KivColumnDescriptors& RightDescriptors() const noexcept { return m_rightDescriptors; }

private:
    KivPreparedQueryPtr m_left;
    KivPreparedQueryPtr m_right;
    SetOpType m_type;
    bool m_all;
    std::vector<std::string> m_leftColumns;
    std::vector<std::string> m_rightColumns;
    KivColumnDescriptors m_leftDescriptors;
    KivColumnDescriptors m_rightDescriptors;
};

}  // namespace Veltrane::Oristal::DataObjects
