// A named relation between the rows of a parent table and those of a child table with equal key
// values. A relation keeps hash indexes over both sides, so that child rows of a parent and the
// parent of a child are found without scanning; its foreign key, when it has one, is an ordinary
// constraint of the child table.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Data {

class DataColumn;
class DataRow;
class DataSet;
class DataTable;
class ForeignKeyConstraint;
class UniqueConstraint;
namespace Detail {
class KeyIndex;
}

// A parent-child relation between columns of two in-memory tables of one data set.
class KIV_API DataRelation {
public:
    // With createConstraints, adding the relation to a data set also gives the child table a
    // foreign key named like the relation (unless one over the same columns exists), with
    // cascading rules, and the parent table a unique constraint over the parent columns.
    DataRelation(std::string relationName, std::vector<std::shared_ptr<DataColumn>> parentColumns,
                 std::vector<std::shared_ptr<DataColumn>> childColumns, bool createConstraints = true);
    ~DataRelation();
    DataRelation(const DataRelation&) = delete;
    DataRelation& operator=(const DataRelation&) = delete;

    const std::string& RelationName() const noexcept { return m_name; }
    const std::vector<std::shared_ptr<DataColumn>>& ParentColumns() const noexcept { return m_parentColumns; }
    const std::vector<std::shared_ptr<DataColumn>>& ChildColumns() const noexcept { return m_childColumns; }
    DataTable* ParentTable() const noexcept;
    DataTable* ChildTable() const noexcept;
    Data::DataSet* DataSet() const noexcept { return m_dataSet; }
    ForeignKeyConstraint* ChildKeyConstraint() const noexcept { return m_childKey.get(); }
    bool CreatesConstraints() const noexcept { return m_createConstraints; }

    // The current child rows of a parent row (a deleted parent: by its original key), in child
    // table order.
    std::vector<std::shared_ptr<DataRow>> GetChildRows(const DataRow& parent) const;
    // The current parent row of a child row, or null.
    std::shared_ptr<DataRow> GetParentRow(const DataRow& child) const;

private:
    friend class DataRelationCollection;
    friend class DataSet;

    std::string m_name;
    std::vector<std::shared_ptr<DataColumn>> m_parentColumns;
    std::vector<std::shared_ptr<DataColumn>> m_childColumns;
    bool m_createConstraints;
    Data::DataSet* m_dataSet = nullptr;
    std::shared_ptr<ForeignKeyConstraint> m_childKey;
    Detail::KeyIndex* m_parentIndex = nullptr;
    Detail::KeyIndex* m_childIndex = nullptr;
};

// The relations of one data set.
class KIV_API DataRelationCollection {
public:
    using Iterator = std::vector<std::shared_ptr<DataRelation>>::const_iterator;

    DataRelationCollection(const DataRelationCollection&) = delete;
    DataRelationCollection& operator=(const DataRelationCollection&) = delete;

    std::size_t Count() const noexcept { return m_relations.size(); }
    DataRelation& operator[](std::size_t index) const;
    // ArgumentException when absent.
    DataRelation& operator[](std::string_view name) const;
    // Exact name first, then without regard to case.
    DataRelation* Find(std::string_view name) const noexcept;
    bool Contains(std::string_view name) const noexcept { return Find(name) != nullptr; }

    // Both tables must belong to this data set; the columns pair up with equal types.
    // DuplicateNameException, InvalidConstraintException, ConstraintException (existing rows
    // violate the new foreign key while constraints are enforced).
    void Add(const std::shared_ptr<DataRelation>& relation);
    std::shared_ptr<DataRelation> Add(std::string name, std::vector<std::shared_ptr<DataColumn>> parentColumns,
                                      std::vector<std::shared_ptr<DataColumn>> childColumns,
                                      bool createConstraints = true);
    // The relation's foreign key stays with the child table.
    void Remove(std::string_view name);
    void Remove(DataRelation& relation);
    void Clear();

    Iterator begin() const noexcept { return m_relations.begin(); }
    Iterator end() const noexcept { return m_relations.end(); }

private:
    friend class DataSet;
    friend class DataTableCollection;
    explicit DataRelationCollection(Data::DataSet& dataSet) noexcept : m_dataSet(dataSet) {}
    void RemoveAt(std::size_t index) noexcept;

    Data::DataSet& m_dataSet;
    std::vector<std::shared_ptr<DataRelation>> m_relations;
};

}  // namespace Veltrane::Oristal::Data
