/*
 * Holds tables and the relations between them, and keeps back pointers and cross-table keys
 * consistent as tables come and go. Add links a table to the set; Remove first takes away the
 * relations and foreign keys that tie it to others and then unlinks it, and both Clear and the
 * destructor work through it. Turning enforcement on or ending initialisation verifies the rows
 * unless checks are still deferred, and a failure leaves enforcement off. Swap exchanges the
 * contents of two sets and repairs their back pointers.
 */
#include <kiv/data/DataSet.h>

#include <algorithm>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataExceptions.h>

#include "data/TextCompare.h"

namespace Veltrane::Oristal::Data {

using Common::ArgumentException;
using Common::ArgumentNullException;

// ---- DataTableCollection -----------------------------------------------------------------------

DataTable& DataTableCollection::operator[](std::size_t index) const {
    if (index >= m_tables.size())
        throw Common::ArgumentOutOfRangeException("index", "Cannot find table " + std::to_string(index) + ".");
    return *m_tables[index];
}

DataTable& DataTableCollection::operator[](std::string_view name) const {
    DataTable* table = Find(name);
    if (table == nullptr) throw ArgumentException("Cannot find table " + std::string(name) + ".", "name");
    return *table;
}

// An exact match wins, even after several that differ in case. Without one, a single match that
// ignores case is returned, and two or more give null: with Orders and ORDERS in the set, orders
// finds nothing.
DataTable* DataTableCollection::Find(std::string_view name) const noexcept {
    DataTable* folded = nullptr;
    bool ambiguous = false;
    for (const auto& table : m_tables) {
        if (table->TableName() == name) return table.get();
        if (EqualsOrdinalIgnoreCase(table->TableName(), name)) {
            ambiguous = folded != nullptr;
            folded = table.get();
        }
    }
    return ambiguous ? nullptr : folded;
}

std::shared_ptr<DataTable> DataTableCollection::Share(const DataTable& table) const noexcept {
    for (const auto& candidate : m_tables)
        if (candidate.get() == &table) return candidate;
    return nullptr;
}

std::shared_ptr<DataTable> DataTableCollection::Add(std::string name) {
    auto table = std::make_shared<DataTable>(std::move(name));
    Add(table);
    return table;
}

void DataTableCollection::Add(const std::shared_ptr<DataTable>& table) {
    if (!table) throw ArgumentNullException("table");
    if (table->DataSet() == &m_dataSet) throw ArgumentException("DataTable already belongs to this DataSet.", "table");
    if (table->DataSet() != nullptr) throw ArgumentException("DataTable already belongs to another DataSet.", "table");
    if (table->TableName().empty()) {
        // Tries Table1, Table2 and so on until Find reports none. Find falls back to ignoring
        // case, so a lone table1 also blocks Table1.
        for (int n = 1;; ++n) {
            std::string candidate = "Table" + std::to_string(n);
            if (Find(candidate) == nullptr) {
                table->m_name = std::move(candidate);
                break;
            }
        }
    }
    // Names are compared exactly, so two tables may differ in case alone; Find has to cope with
    // such pairs.
    for (const auto& other : m_tables)
        if (other->TableName() == table->TableName())
            throw DuplicateNameException("A DataTable named '" + table->TableName() + "' already belongs to this DataSet.");
    m_tables.push_back(table);
    table->SetDataSet(&m_dataSet);
}

void DataTableCollection::Remove(std::string_view name) {
    DataTable* table = Find(name);
    if (table == nullptr) throw ArgumentException("Cannot find table " + std::string(name) + ".", "name");
    Remove(*table);
}

void DataTableCollection::Remove(DataTable& table) {
    auto it = std::find_if(m_tables.begin(), m_tables.end(), [&](const auto& t) { return t.get() == &table; });
    if (it == m_tables.end()) throw ArgumentException("Table " + table.TableName() + " does not belong to this DataSet.", "table");
    // Keeps the table alive to the end of the call, since the collection may hold the last
    // reference to it.
    const std::shared_ptr<DataTable> keep = *it;
    auto& relations = m_dataSet.m_relations;
    // Walks backwards, so that removing relation i leaves the indexes still to be visited
    // unchanged.
    for (std::size_t i = relations.Count(); i-- > 0;) {
        DataRelation& relation = relations[i];
        if (relation.ParentTable() == &table || relation.ChildTable() == &table) relations.RemoveAt(i);
    }
    // Foreign keys between this table and the others go with it; those within the table stay.
    for (ForeignKeyConstraint* foreign : std::vector<ForeignKeyConstraint*>(table.m_parentOf))
        if (foreign->Table() != &table) foreign->Table()->Constraints().Remove(*foreign);
    // A copy of the list is walked, because removing a key may change the list it came from.
    for (ForeignKeyConstraint* foreign : std::vector<ForeignKeyConstraint*>(table.m_childOf))
        if (foreign->RelatedTable() != &table) table.Constraints().Remove(*foreign);
    table.SetDataSet(nullptr);
    m_tables.erase(std::find(m_tables.begin(), m_tables.end(), keep));
}

void DataTableCollection::Clear() {
    m_dataSet.m_relations.Clear();
    while (!m_tables.empty()) Remove(*m_tables.back());
}

// ---- DataSet -----------------------------------------------------------------------------------

DataSet::DataSet() : DataSet(std::string("NewDataSet")) {}

DataSet::DataSet(std::string dataSetName) : m_name(std::move(dataSetName)), m_tables(*this), m_relations(*this) {}

DataSet::~DataSet() {
    try {
        // Tables are shared and may outlive the set, so they are removed properly, which also
        // clears their pointer to it.
        m_tables.Clear();
    } catch (...) {
        // Removing the tables' cross keys cannot fail on a consistent set; nothing is left to do.
        Common::TraceSwallowedException();
    }
}

void DataSet::SetEnforceConstraints(bool enforce) {
    if (enforce == m_enforceConstraints) return;
    m_enforceConstraints = enforce;
    // When checks are deferred the flag stays on and the rows are verified later, for example by
    // EndInit.
    if (!enforce || ChecksDeferred()) return;
    try {
        VerifyAll();
    } catch (...) {
        m_enforceConstraints = false;
        throw;
    }
}

void DataSet::EndInit() {
    if (!m_initializing) return;
    // Initialisation counts as ended even if the check below fails; what is given up then is
    // enforcement.
    m_initializing = false;
    if (ChecksDeferred()) return;
    try {
        VerifyAll();
    } catch (...) {
        m_enforceConstraints = false;
        throw;
    }
}

void DataSet::VerifyAll() {
    // A table that is still loading is passed over, as its rows may not be complete.
    for (const auto& table : m_tables)
        if (!table->IsLoading()) table->VerifyDeferred();
}

void DataSet::AcceptChanges() {
    for (const auto& table : m_tables) table->AcceptChanges();
}

void DataSet::RejectChanges() {
    for (const auto& table : m_tables) table->RejectChanges();
}

void DataSet::Swap(DataSet& other) noexcept {
    std::swap(m_name, other.m_name);
    // The collections are bound to their own set, so their inner lists are exchanged rather than
    // the collections themselves.
    std::swap(m_tables.m_tables, other.m_tables.m_tables);
    std::swap(m_relations.m_relations, other.m_relations.m_relations);
    std::swap(m_enforceConstraints, other.m_enforceConstraints);
    std::swap(m_enableCascading, other.m_enableCascading);
    std::swap(m_initializing, other.m_initializing);
    std::swap(m_changedRows, other.m_changedRows);
    // Tables and relations have changed sides but still point to their former set. Without this
    // step a table would report the wrong owner, and Add would misjudge whether it belongs here.
    for (DataSet* set : {this, &other}) {
        for (const auto& table : set->m_tables) table->m_dataSet = set;
        for (const auto& relation : set->m_relations) relation->m_dataSet = set;
    }
}

}  // namespace Veltrane::Oristal::Data
