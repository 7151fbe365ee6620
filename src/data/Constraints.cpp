/*
 * Checks and attaches unique, primary and foreign key constraints to a table and detaches them
 * again. A constraint is built with only its shape checked; ConstraintCollection::Add then ties it
 * to the table, acquires a KeyIndex over its columns and tests the rows already there, or marks it
 * unverified while the table defers its checks. A foreign key rests on a unique constraint over
 * the parent columns, and Add makes one where none exists. Removal therefore runs the other way:
 * foreign keys first, then the unique constraint they point to.
 */
#include <kiv/data/Constraints.h>

#include <algorithm>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/data/DataSet.h>
#include <kiv/data/DataTable.h>

#include "data/ColumnStore.h"
#include "data/KeyIndex.h"
#include "data/TextCompare.h"

namespace Veltrane::Oristal::Data {

using Common::ArgumentException;
using Common::ArgumentNullException;

// ---- Constraint --------------------------------------------------------------------------------

Constraint::~Constraint() = default;

void Constraint::SetConstraintName(std::string name) {
    if (name == m_name) return;
    if (m_table != nullptr) {
        // Names are compared ignoring case, as the lookup by name falls back to that. The
        // constraint itself is left out, so changing only the case of its own name passes. Outside
        // a table no clash is looked for here; Add does that.
        for (const auto& other : m_table->Constraints())
            if (other.get() != this && EqualsOrdinalIgnoreCase(other->ConstraintName(), name))
                throw DuplicateNameException("A Constraint named '" + name + "' already belongs to this DataTable.");
    }
    m_name = std::move(name);
}

UniqueConstraint::UniqueConstraint(std::string name, std::vector<std::shared_ptr<DataColumn>> columns, bool isPrimaryKey)
    : Constraint(std::move(name), true), m_columns(std::move(columns)), m_isPrimaryKey(isPrimaryKey) {
    // Only the column list is checked here. Whether the columns belong to the table is settled in
    // Add, so a constraint may be built before its columns are in a table.
    if (m_columns.empty()) throw ArgumentException("A unique constraint needs at least one column.", "columns");
    for (const auto& column : m_columns)
        if (!column) throw ArgumentNullException("columns");
}

UniqueConstraint::~UniqueConstraint() = default;

ForeignKeyConstraint::ForeignKeyConstraint(std::string name, std::vector<std::shared_ptr<DataColumn>> parentColumns,
                                           std::vector<std::shared_ptr<DataColumn>> childColumns)
    : Constraint(std::move(name), false), m_parentColumns(std::move(parentColumns)), m_childColumns(std::move(childColumns)) {
    // RelatedTable reads the first parent column without a check, so the list must not be empty
    // from here on.
    if (m_parentColumns.empty() || m_parentColumns.size() != m_childColumns.size())
        throw ArgumentException("Parent and child columns of a foreign key must be as many and at least one.", "columns");
    for (std::size_t i = 0; i < m_parentColumns.size(); ++i) {
        if (!m_parentColumns[i] || !m_childColumns[i]) throw ArgumentNullException("columns");
        // Key values of one side are looked up among those of the other, so each pair of columns
        // must have the same kind; Int32 against Int64 is refused.
        if (m_parentColumns[i]->Kind() != m_childColumns[i]->Kind())
            throw InvalidConstraintException("Parent Columns and Child Columns don't have type-matching columns.");
    }
}

ForeignKeyConstraint::~ForeignKeyConstraint() = default;

// Worked out from the first parent column on each call, so it is null when that column belongs to
// no table.
DataTable* ForeignKeyConstraint::RelatedTable() const noexcept { return m_parentColumns.front()->Table(); }

// ---- ConstraintCollection ----------------------------------------------------------------------

namespace {

void RequireColumnsOf(const std::vector<std::shared_ptr<DataColumn>>& columns, const DataTable* table) {
    // The test for a null table is needed because columns outside a table also report null and
    // would otherwise count as matching.
    for (const auto& column : columns)
        if (column->Table() != table || table == nullptr)
            throw InvalidConstraintException("Column '" + column->ColumnName() + "' does not belong to table " +
                                             (table != nullptr ? table->TableName() : std::string()) + ".");
}

}  // namespace

Constraint& ConstraintCollection::operator[](std::size_t index) const {
    if (index >= m_constraints.size())
        throw Common::ArgumentOutOfRangeException("index", "Cannot find constraint " + std::to_string(index) + ".");
    return *m_constraints[index];
}

// An exact match wins even when it stands behind one that differs only in case. Without an exact
// match the first name equal ignoring case is returned.
Constraint* ConstraintCollection::Find(std::string_view name) const noexcept {
    Constraint* folded = nullptr;
    for (const auto& constraint : m_constraints) {
        if (constraint->ConstraintName() == name) return constraint.get();
        if (folded == nullptr && EqualsOrdinalIgnoreCase(constraint->ConstraintName(), name)) folded = constraint.get();
    }
    return folded;
}

std::shared_ptr<UniqueConstraint> ConstraintCollection::Add(std::string name,
                                                            std::vector<std::shared_ptr<DataColumn>> columns,
                                                            bool primaryKey) {
    auto constraint = std::make_shared<UniqueConstraint>(std::move(name), std::move(columns), primaryKey);
    Add(constraint);
    return constraint;
}

std::shared_ptr<ForeignKeyConstraint> ConstraintCollection::Add(std::string name,
                                                                std::vector<std::shared_ptr<DataColumn>> parentColumns,
                                                                std::vector<std::shared_ptr<DataColumn>> childColumns) {
    auto constraint =
        std::make_shared<ForeignKeyConstraint>(std::move(name), std::move(parentColumns), std::move(childColumns));
    Add(constraint);
    return constraint;
}

void ConstraintCollection::Add(const std::shared_ptr<Constraint>& constraint) {
    if (!constraint) throw ArgumentNullException("constraint");
    // m_table doubles as the mark of membership: a constraint can be in one collection at a time
    // and must be removed before it is added elsewhere.
    if (constraint->m_table != nullptr) throw ArgumentException("Constraint already belongs to a DataTable.", "constraint");
    if (constraint->m_name.empty()) {
        // Takes the first free number. Find also matches ignoring case, so with a constraint named
        // CONSTRAINT1 present the new one becomes Constraint2.
        for (int n = 1;; ++n) {
            std::string candidate = "Constraint" + std::to_string(n);
            if (Find(candidate) == nullptr) {
                constraint->m_name = std::move(candidate);
                break;
            }
        }
    }
    for (const auto& other : m_constraints)
        if (EqualsOrdinalIgnoreCase(other->ConstraintName(), constraint->ConstraintName()))
            throw DuplicateNameException("A Constraint named '" + constraint->ConstraintName() +
                                         "' already belongs to this DataTable.");
    DataTable& table = m_table;
    // Read once, so that the check of the rows and the m_unverified flag set later agree.
    const bool deferred = table.ChecksDeferred();

    if (auto* unique = dynamic_cast<UniqueConstraint*>(constraint.get())) {
        RequireColumnsOf(unique->m_columns, &table);
        if (unique->m_isPrimaryKey && table.m_primaryKey != nullptr)
            throw ArgumentException("This table already has a primary key.", "constraint");
        // The flag given to AcquireIndex must be given again to ReleaseIndex, both in the failure
        // path below and in Remove.
        Detail::KeyIndex& index = table.AcquireIndex(unique->m_columns, true);
        if (!deferred) {
            for (DataRow* row : table.m_rowList) {
                // Entries of the row list can be null, and a row without a current record has no
                // key to test.
                if (row == nullptr || row->m_current < 0) continue;
                // The row under test is passed along so that its own entry does not count; a hit
                // then means a second row with the same key.
                bool violated = index.FindRecord(row->m_current, row) != nullptr;
                // A primary key also refuses nulls in its columns, while a plain unique constraint
                // is tested for duplicates only.
                if (unique->m_isPrimaryKey)
                    for (const auto& column : unique->m_columns)
                        violated = violated || table.m_stores[static_cast<std::size_t>(column->Ordinal())]->IsNull(row->m_current);
                if (violated) {
                    // Nothing but the index has been taken so far, so releasing it leaves the
                    // table and the constraint unattached.
                    table.ReleaseIndex(&index, true);
                    throw ConstraintException("These columns don't currently have unique values.",
                                              unique->ConstraintName(),
                                              DataTable::KeyText(table.KeyOf(unique->m_columns, row->m_current)));
                }
            }
        }
        unique->m_index = &index;
        unique->m_table = &table;
        unique->m_unverified = deferred;
        m_constraints.push_back(constraint);
        if (unique->m_isPrimaryKey) {
            // Key columns stop accepting nulls. With checks deferred the rows were not looked at,
            // so the table is told that nulls are still to be verified.
            for (const auto& column : unique->m_columns) column->m_allowDBNull = false;
            if (deferred) table.m_nullsUnverified = true;
            table.m_primaryKey = unique;
            // Set only for a key of exactly one Int64 column; an Int32 key or a key of two columns
            // leaves it null. It points into the same index as m_index, so Remove clears it along
            // with the primary key.
            table.m_int64Key =
                unique->m_columns.size() == 1 && unique->m_columns[0]->Kind() == ValueKind::Int64 ? &index : nullptr;
            table.RebuildDeletedIndex();
        }
        return;
    }

    auto* foreign = dynamic_cast<ForeignKeyConstraint*>(constraint.get());
    if (foreign == nullptr) throw ArgumentException("Unknown kind of constraint.", "constraint");
    RequireColumnsOf(foreign->m_childColumns, &table);
    DataTable* parent = foreign->m_parentColumns.front()->Table();
    // Besides matching all parent columns to one table, this throws when that table is null, so
    // parent can be dereferenced below.
    RequireColumnsOf(foreign->m_parentColumns, parent);
    // A table may refer to itself without being in a data set. Two different tables must share
    // one, and two tables that are both in none are refused.
    if (parent != &table && (table.DataSet() == nullptr || parent->DataSet() != table.DataSet()))
        throw InvalidConstraintException("Cannot create a constraint based on columns of tables in different data sets.");

    UniqueConstraint* parentKey = nullptr;
    for (const auto& candidate : parent->Constraints()) {
        auto* unique = dynamic_cast<UniqueConstraint*>(candidate.get());
        // Compares the column objects in order, so a unique constraint over (A, B) does not serve
        // a foreign key over (B, A).
        if (unique != nullptr && unique->m_columns == foreign->m_parentColumns) {
            parentKey = unique;
            break;
        }
    }
    std::shared_ptr<UniqueConstraint> madeKey;
    if (parentKey == nullptr) {
        // The empty name makes Add generate one. That call also tests the parent's rows unless the
        // parent defers its checks, so duplicate parent keys throw before the child's index is
        // acquired.
        madeKey = std::make_shared<UniqueConstraint>(std::string(), foreign->m_parentColumns, false);
        parent->Constraints().Add(madeKey);
        parentKey = madeKey.get();
    }
    Detail::KeyIndex& childIndex = table.AcquireIndex(foreign->m_childColumns, false);
    foreign->m_parentKey = parentKey;
    foreign->m_childIndex = &childIndex;
    if (!deferred) {
        try {
            // The constraint is tied to its table, parent key and child index before the existing
            // rows are verified, and untied again if that throws.
            foreign->m_table = &table;
            table.VerifyConstraintFully(*foreign);
        } catch (...) {
            foreign->m_table = nullptr;
            foreign->m_parentKey = nullptr;
            foreign->m_childIndex = nullptr;
            table.ReleaseIndex(&childIndex, false);
            // Only a key made by this call is taken back; one that was already there stays. Remove
            // does not refuse it, because the foreign key enters m_parentOf only after
            // verification has passed.
            if (madeKey) parent->Constraints().Remove(*madeKey);
            throw;
        }
    }
    foreign->m_table = &table;
    foreign->m_unverified = deferred;
    m_constraints.push_back(constraint);
    // Both tables record the link. Remove takes it out of both lists, and the parent's list is
    // what protects its unique constraint from removal.
    table.m_childOf.push_back(foreign);
    parent->m_parentOf.push_back(foreign);
}

void ConstraintCollection::Remove(std::string_view name) {
    Constraint* constraint = Find(name);
    if (constraint == nullptr)
        throw ArgumentException("Cannot remove a constraint that doesn't belong to this table.", "name");
    Remove(*constraint);
}

void ConstraintCollection::Remove(Constraint& constraint) {
    auto it = std::find_if(m_constraints.begin(), m_constraints.end(),
                           [&](const auto& c) { return c.get() == &constraint; });
    if (it == m_constraints.end())
        throw ArgumentException("Cannot remove a constraint that doesn't belong to this table.", "constraint");
    DataTable& table = m_table;
    if (auto* unique = dynamic_cast<UniqueConstraint*>(&constraint)) {
        // Refused while a foreign key rests on this constraint, since its m_parentKey would be
        // left pointing at a constraint outside the table.
        for (const ForeignKeyConstraint* foreign : table.m_parentOf)
            if (foreign->m_parentKey == unique)
                throw ArgumentException("Cannot remove unique constraint '" + unique->ConstraintName() +
                                            "'. Remove foreign key constraint '" + foreign->ConstraintName() + "' first.",
                                        "constraint");
        table.ReleaseIndex(unique->m_index, true);
        unique->m_index = nullptr;
        if (table.m_primaryKey == unique) {
            table.m_primaryKey = nullptr;
            table.m_int64Key = nullptr;
            table.m_deletedIndex.reset();
        }
    } else if (auto* foreign = dynamic_cast<ForeignKeyConstraint*>(&constraint)) {
        table.ReleaseIndex(foreign->m_childIndex, false);
        std::erase(table.m_childOf, foreign);
        // The parent table is found through the parent columns and may be null.
        if (DataTable* parent = foreign->RelatedTable()) std::erase(parent->m_parentOf, foreign);
        foreign->m_childIndex = nullptr;
        foreign->m_parentKey = nullptr;
        foreign->m_departedKeys.clear();
    }
    constraint.m_table = nullptr;
    constraint.m_unverified = false;
    // Erased last, because the collection may hold the last reference and the constraint must not
    // be touched afterwards.
    m_constraints.erase(it);
}

void ConstraintCollection::Clear() {
    // Works on a copy, as each Remove erases from m_parentOf while the loop runs.
    const std::vector<ForeignKeyConstraint*> referring = m_table.m_parentOf;
    for (ForeignKeyConstraint* foreign : referring)
        if (foreign->Table() != &m_table) foreign->Table()->Constraints().Remove(*foreign);
    // Foreign keys go first, since one that refers to this same table would block the removal of
    // its unique constraint. The copy also keeps the constraints alive, so the second pass can
    // read m_table to skip those already gone.
    const std::vector<std::shared_ptr<Constraint>> all = m_constraints;
    for (const auto& constraint : all)
        if (dynamic_cast<ForeignKeyConstraint*>(constraint.get()) != nullptr) Remove(*constraint);
    for (const auto& constraint : all)
        if (constraint->m_table == &m_table) Remove(*constraint);
}

}  // namespace Veltrane::Oristal::Data
