/*
 * Links parent rows to child rows through equal key values and keeps the list of such links for a
 * data set. A relation is only a pair of column lists until DataRelationCollection::Add acquires
 * an index on each side and, if wanted, finds or makes a matching foreign key. After that
 * GetChildRows looks up the parent's key in the child index, and GetParentRow does the reverse.
 * RemoveAt gives the indexes back, and m_dataSet tells in between whether the relation may be
 * used.
 */
#include <kiv/data/DataRelation.h>

#include <algorithm>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/data/DataSet.h>

#include "data/KeyIndex.h"
#include "data/TextCompare.h"

namespace Veltrane::Oristal::Data {

using Common::ArgumentException;
using Common::ArgumentNullException;
using Common::InvalidOperationException;

DataRelation::DataRelation(std::string relationName, std::vector<std::shared_ptr<DataColumn>> parentColumns,
                           std::vector<std::shared_ptr<DataColumn>> childColumns, bool createConstraints)
    : m_name(std::move(relationName)),
      m_parentColumns(std::move(parentColumns)),
      m_childColumns(std::move(childColumns)),
      m_createConstraints(createConstraints) {
    // ParentTable and ChildTable read the first column without a check, which relies on both lists
    // being non-empty.
    if (m_parentColumns.empty() || m_parentColumns.size() != m_childColumns.size())
        throw ArgumentException("Parent and child columns of a relation must be as many and at least one.", "columns");
    for (std::size_t i = 0; i < m_parentColumns.size(); ++i) {
        if (!m_parentColumns[i] || !m_childColumns[i]) throw ArgumentNullException("columns");
        // A key read from one table is looked up in the index of the other, so paired columns must
        // be of the same kind. Which tables they belong to is checked only in Add.
        if (m_parentColumns[i]->Kind() != m_childColumns[i]->Kind())
            throw InvalidConstraintException("Parent Columns and Child Columns don't have type-matching columns.");
    }
}

DataRelation::~DataRelation() = default;

// The tables are not stored but read from the first column, so the result is null while that
// column is in no table.
DataTable* DataRelation::ParentTable() const noexcept { return m_parentColumns.front()->Table(); }
DataTable* DataRelation::ChildTable() const noexcept { return m_childColumns.front()->Table(); }

std::vector<std::shared_ptr<DataRow>> DataRelation::GetChildRows(const DataRow& parent) const {
    // Without a data set the index pointers are not set, so the lookup has to stop here.
    if (m_dataSet == nullptr) throw InvalidOperationException("The relation '" + m_name + "' belongs to no DataSet.");
    const DataTable* parentTable = ParentTable();
    if (parent.Table() != parentTable)
        throw ArgumentException("The row doesn't belong to the parent table of relation " + m_name + ".", "parent");
    // A row without a current version, such as a deleted one, is looked up by its original key and
    // so still finds its children.
    const std::int32_t record = parent.m_current >= 0 ? parent.m_current : parent.m_original;
    std::vector<std::shared_ptr<DataRow>> result;
    if (record < 0) return result;
    const std::vector<Value> key = parentTable->KeyOf(m_parentColumns, record);
    // A null in any key column means no children. Without this test null keys would match, since
    // key comparison treats nulls as equal.
    if (std::any_of(key.begin(), key.end(), [](const Value& v) { return v.IsNull(); })) return result;
    std::vector<DataRow*> found;
    m_childIndex->FindAll(key, found);
    // Orders the rows by their position in the child table, so the result does not depend on the
    // order in which the index yields them.
    std::sort(found.begin(), found.end(), [](const DataRow* a, const DataRow* b) { return a->m_position < b->m_position; });
    result.reserve(found.size());
    // Hands out shared ownership, so the rows in the result stay alive whatever the table does
    // with them later.
    for (const DataRow* row : found) result.push_back(row->m_self);
    return result;
}

std::shared_ptr<DataRow> DataRelation::GetParentRow(const DataRow& child) const {
    if (m_dataSet == nullptr) throw InvalidOperationException("The relation '" + m_name + "' belongs to no DataSet.");
    const DataTable* childTable = ChildTable();
    if (child.Table() != childTable)
        throw ArgumentException("The row doesn't belong to the child table of relation " + m_name + ".", "child");
    const std::int32_t record = child.m_current >= 0 ? child.m_current : child.m_original;
    if (record < 0) return nullptr;
    // Same rules as in GetChildRows: the current key goes before the original one, and a null in
    // any part means no parent.
    const std::vector<Value> key = childTable->KeyOf(m_childColumns, record);
    if (std::any_of(key.begin(), key.end(), [](const Value& v) { return v.IsNull(); })) return nullptr;
    // Yields one row at most. The parent index is not acquired as a unique one, so where several
    // parents share the key, one of them is returned.
    DataRow* parent = m_parentIndex->Find(key);
    return parent != nullptr ? parent->m_self : nullptr;
}

// ---- DataRelationCollection --------------------------------------------------------------------

DataRelation& DataRelationCollection::operator[](std::size_t index) const {
    if (index >= m_relations.size())
        throw Common::ArgumentOutOfRangeException("index", "Cannot find relation " + std::to_string(index) + ".");
    return *m_relations[index];
}

DataRelation& DataRelationCollection::operator[](std::string_view name) const {
    DataRelation* relation = Find(name);
    if (relation == nullptr) throw ArgumentException("Cannot find relation " + std::string(name) + ".", "name");
    return *relation;
}

DataRelation* DataRelationCollection::Find(std::string_view name) const noexcept {
    DataRelation* folded = nullptr;
    bool ambiguous = false;
    for (const auto& relation : m_relations) {
        if (relation->RelationName() == name) return relation.get();
        if (EqualsOrdinalIgnoreCase(relation->RelationName(), name)) {
            // A second name equal ignoring case makes the search ambiguous: with Orders and ORDERS
            // present, orders gives null. The loop still runs on, because an exact match further
            // back wins.
            ambiguous = folded != nullptr;
            folded = relation.get();
        }
    }
    return ambiguous ? nullptr : folded;
}

std::shared_ptr<DataRelation> DataRelationCollection::Add(std::string name,
                                                          std::vector<std::shared_ptr<DataColumn>> parentColumns,
                                                          std::vector<std::shared_ptr<DataColumn>> childColumns,
                                                          bool createConstraints) {
    auto relation = std::make_shared<DataRelation>(std::move(name), std::move(parentColumns), std::move(childColumns),
                                                   createConstraints);
    Add(relation);
    return relation;
}

void DataRelationCollection::Add(const std::shared_ptr<DataRelation>& relation) {
    if (!relation) throw ArgumentNullException("relation");
    if (relation->m_dataSet != nullptr) throw ArgumentException("This relation already belongs to a DataSet.", "relation");
    if (relation->m_name.empty()) {
        // Takes the first free number, so the first unnamed relation becomes Relation1 unless that
        // name is found already, whatever its case.
        for (int n = 1;; ++n) {
            std::string candidate = "Relation" + std::to_string(n);
            if (Find(candidate) == nullptr) {
                relation->m_name = std::move(candidate);
                break;
            }
        }
    }
    for (const auto& other : m_relations)
        if (other->RelationName() == relation->RelationName())
            throw DuplicateNameException("A Relation named '" + relation->RelationName() +
                                         "' already belongs to this DataSet.");
    DataTable* parent = relation->ParentTable();
    DataTable* child = relation->ChildTable();
    // Holds when the table is in this data set and all the columns belong to it. The test for null
    // comes first, since columns outside a table yield a null table.
    auto ownedBy = [&](const std::vector<std::shared_ptr<DataColumn>>& columns, const DataTable* table) {
        return table != nullptr && table->DataSet() == &m_dataSet &&
               std::all_of(columns.begin(), columns.end(), [&](const auto& c) { return c->Table() == table; });
    };
    if (!ownedBy(relation->m_parentColumns, parent) || !ownedBy(relation->m_childColumns, child))
        throw InvalidConstraintException("Cannot create a relation between tables that are not in this DataSet.");

    // Both indexes are acquired as non-unique, the parent's too, because a relation without
    // constraints does not demand unique parent keys.
    relation->m_parentIndex = &parent->AcquireIndex(relation->m_parentColumns, false);
    relation->m_childIndex = &child->AcquireIndex(relation->m_childColumns, false);
    try {
        if (relation->m_createConstraints) {
            for (const auto& constraint : child->Constraints()) {
                auto foreign = std::dynamic_pointer_cast<ForeignKeyConstraint>(constraint);
                // An existing foreign key is shared only if both column lists hold the same
                // columns in the same order.
                if (foreign && foreign->Columns() == relation->m_childColumns &&
                    foreign->RelatedColumns() == relation->m_parentColumns) {
                    relation->m_childKey = foreign;
                    break;
                }
            }
            if (!relation->m_childKey) {
                // The foreign key takes the relation's name if the child table has no constraint
                // of that name; otherwise the empty name lets the constraint collection generate
                // one.
                std::string name = child->Constraints().Find(relation->m_name) == nullptr ? relation->m_name : std::string();
                relation->m_childKey = std::make_shared<ForeignKeyConstraint>(std::move(name), relation->m_parentColumns,
                                                                              relation->m_childColumns);
                // Throws if existing rows break the new key, unless checks are deferred. It may
                // also create a unique constraint on the parent table.
                child->Constraints().Add(relation->m_childKey);
            }
        }
    } catch (...) {
        // The caller still holds the relation after a failure, so its indexes are given back and
        // its pointers cleared, and it can be added again.
        parent->ReleaseIndex(relation->m_parentIndex, false);
        child->ReleaseIndex(relation->m_childIndex, false);
        relation->m_parentIndex = relation->m_childIndex = nullptr;
        relation->m_childKey.reset();
        throw;
    }
    // Set only once all else has succeeded, as this is what opens the relation to lookups.
    relation->m_dataSet = &m_dataSet;
    m_relations.push_back(relation);
}

void DataRelationCollection::Remove(std::string_view name) {
    DataRelation* relation = Find(name);
    if (relation == nullptr) throw ArgumentException("Cannot find relation " + std::string(name) + ".", "name");
    Remove(*relation);
}

void DataRelationCollection::Remove(DataRelation& relation) {
    for (std::size_t i = 0; i < m_relations.size(); ++i) {
        // Found by identity rather than by name, so a relation of the same name from another data
        // set is refused.
        if (m_relations[i].get() == &relation) {
            RemoveAt(i);
            return;
        }
    }
    throw ArgumentException("The relation '" + relation.RelationName() + "' does not belong to this DataSet.", "relation");
}

void DataRelationCollection::RemoveAt(std::size_t index) noexcept {
    // Keeps the relation alive through the clean-up, as the list may have held the last reference.
    // The index must be below the number of relations; it is not checked here.
    const std::shared_ptr<DataRelation> relation = m_relations[index];
    m_relations.erase(m_relations.begin() + static_cast<std::ptrdiff_t>(index));
    if (DataTable* parent = relation->ParentTable()) parent->ReleaseIndex(relation->m_parentIndex, false);
    if (DataTable* child = relation->ChildTable()) child->ReleaseIndex(relation->m_childIndex, false);
    relation->m_parentIndex = relation->m_childIndex = nullptr;
    // Lets go of the relation's own reference only. The foreign key stays among the child table's
    // constraints until it is removed there.
    relation->m_childKey.reset();
    relation->m_dataSet = nullptr;
}

// Removes from the end, so no remaining entry has to move.
void DataRelationCollection::Clear() {
    while (!m_relations.empty()) RemoveAt(m_relations.size() - 1);
}

}  // namespace Veltrane::Oristal::Data
