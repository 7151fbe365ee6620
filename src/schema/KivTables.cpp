/*
 * Keeps the classes of a database in two containers that share ownership: a list for access by
 * position and a map for lookup by name, changed together by AddItem and RemoveItem. Adding and
 * removing go to the database first, so a failure there leaves the collection as it was.
 * Initialize fills the collection from the stored class definitions, walking from each class
 * without a base to those derived from it. Dispose ends the classes and empties both containers.
 */
#include <kiv/schema/KivTables.h>

#include <algorithm>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataTable.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivTable.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "rows/KivRowsAccess.h"
#include "schema/KivColumnsAccess.h"
#include "schema/KivDefinitionNames.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRowState;
using Data::Value;
using IS = KivInformationSchema;

// Dispose leaves both containers empty, so it does no harm if it has already been called.
KivTables::~KivTables() { Dispose(); }

void KivTables::Add(const std::shared_ptr<KivTable>& table) {
    if (!table) throw Common::ArgumentNullException("table");
    if (table->Database() != nullptr || table->IsDisposed())
        throw Common::ArgumentException("The class '" + table->Name() + "' belongs to a database already.", "table");
    // The principal base is the one class that carries a name of the library's own.
    if (table->BaseTable() != nullptr || KivDatabase::CompareIdentifiers(table->Name(), KivDatabase::KivBase) != 0)
        DefinitionNames::Check(table->Name(), DefinitionNames::Kind::Table);
    KivDatabaseAccess::CreateTable(*m_db, *table);
    AddItem(table);
}

bool KivTables::Remove(KivTable& table) {
    // Removing the item drops the collection's shares, and the table is still disposed afterwards,
    // so one share is held here. The comparison below refuses a different object that merely has
    // the same name.
    std::shared_ptr<KivTable> keep = Share(table.Name());
    if (keep.get() != &table)
        throw KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, table.Name(), "");
    KivDatabaseAccess::DropTable(*m_db, table, false);
    RemoveItem(table);
    table.Dispose();
    return true;
}

// An unknown name fails with TableDoesNotExist in the lookup; it does not return false.
bool KivTables::Remove(std::string_view name) { return Remove((*this)[name]); }

void KivTables::Clear() { throw Common::NotSupportedException("Not supported by the Tables collection"); }

bool KivTables::Contains(const KivTable& table) const noexcept { return Contains(table.Name()); }

KivTable& KivTables::operator[](std::string_view name) const {
    if (KivTable* table = Find(name)) return *table;
    throw KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, name, "");
}

KivTable& KivTables::operator[](std::int32_t position) const {
    if (position < 0 || position >= Count()) throw Common::ArgumentOutOfRangeException("index", "Index was out of range.");
    return *m_tables[static_cast<std::size_t>(position)];
}

// Gives null for an unknown name where the index operator throws. The pointer does not own the
// class; Share gives a pointer that keeps it alive after its removal.
KivTable* KivTables::Find(std::string_view name) const noexcept {
    auto found = m_tabmap.find(name);
    return found != m_tabmap.end() ? found->second.get() : nullptr;
}

std::shared_ptr<KivTable> KivTables::Share(std::string_view name) const noexcept {
    auto found = m_tabmap.find(name);
    return found != m_tabmap.end() ? found->second : nullptr;
}

// The pointers copied do not own the classes. With three classes and start 2, entries 2 to 4 are
// written, so the array needs at least five.
void KivTables::CopyTo(std::span<KivTable*> array, std::int32_t start) const {
    Common::CheckCopyTarget(array.data(), array.size(), start, Count());
    for (std::int32_t i = 0; i < Count(); ++i) array[static_cast<std::size_t>(start + i)] = m_tables[static_cast<std::size_t>(i)].get();
}

void KivTables::AddItem(const std::shared_ptr<KivTable>& table) {
    m_tables.push_back(table);
    m_tabmap[table->Name()] = table;
}

void KivTables::RemoveItem(const KivTable& table) noexcept {
    auto found = m_tabmap.find(table.Name());
    // The entry goes only if it holds this very table, so another class under the same name keeps
    // its place in the map.
    if (found != m_tabmap.end() && found->second.get() == &table) m_tabmap.erase(found);
    std::erase_if(m_tables, [&](const std::shared_ptr<KivTable>& item) { return item.get() == &table; });
}

void KivTables::Disconnecting() noexcept {
    for (const auto& table : m_tables) table->Disconnecting();
}

void KivTables::Dispose() noexcept {
    for (const auto& table : m_tables) {
        // A class that fails to dispose is traced so that the others still get their turn; an
        // exception leaving this noexcept method would end the program.
        try {
            table->Dispose();
        } catch (...) {
            Common::TraceSwallowedException();
        }
    }
    m_tables.clear();
    m_tabmap.clear();
}

// With clear set, the known classes are dropped without being disposed and made anew; otherwise
// they stay and only their columns are initialized again. Only classes without a base are started
// from here.
void KivTables::Initialize(bool clear, bool synching) {
    if (clear) {
        m_tables.clear();
        m_tabmap.clear();
    }
    Data::DataTable* tables = KivDatabaseAccess::GetDataTable(*m_db, IS::TABLES);
    if (tables == nullptr) return;
    std::vector<std::string> visited;
    for (const auto& row : tables->Rows()) {
        if (row->RowState() == DataRowState::Deleted) continue;
        const Value base = (*row)[IS::TABLES_TABLE::BASETABLE];
        // A class is reached from its base; one whose base is not stored is left out (the open
        // traces it, the audit reports it).
        if (base.IsString() && !base.GetString().empty()) continue;
        InitializeClass((*row)[IS::TABLES_TABLE::TABLENAME].GetString(), synching, visited);
    }
}

// Goes depth first, so a base is in the collection before the classes derived from it. With B
// based on A and C on B, the order is A, B, C however the rows of TABLES are arranged.
void KivTables::InitializeClass(std::string_view name, bool synching, std::vector<std::string>& visited) {
    // A stored class tree is a tree; a damaged one that loops is walked once per class.
    for (const std::string& seen : visited)
        if (KivDatabase::CompareIdentifiers(seen, name) == 0) return;
    visited.emplace_back(name);
    Data::DataTable* tables = KivDatabaseAccess::GetDataTable(*m_db, IS::TABLES);
    auto definition = tables->Rows().Find(name);
    if (!definition) return;
    const Value physical = (*definition)[IS::TABLES_TABLE::PHYSICALNAME];
    // A definition without a physical name uses the class name for its data table.
    const std::string physicalName = physical.IsString() ? std::string(physical.GetString()) : std::string(name);
    Data::DataTable* internals = KivDatabaseAccess::GetDataTable(*m_db, physicalName);
    if (internals == nullptr) throw KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, name, "");
    // A known class keeps its object, so pointers to it stay valid through a synchronization.
    if (KivTable* existing = Find(name)) {
        KivColumnsAccess::Initialize(existing->Columns(), synching);
    } else {
        auto table = std::shared_ptr<KivTable>(
            new KivTable(m_db, KivDatabaseAccess::GetDataSet(*m_db)->Tables().Share(*internals), definition));
        KivRowsAccess::Initialize(*table->m_rowscoll);
        AddItem(table);
        // Classes found in a plain load are not announced. While synchronizing, the event comes
        // once the class can be found by name, but before its derived classes are reached.
        if (synching) {
            KivSchemaChangedEventArgs args(KivDatabaseAction::TableAdded, table.get());
            KivDatabaseAccess::RaiseSchemaChanged(*m_db, args);
        }
    }
    // Definitions name their base and not their derived classes, so the whole table is searched
    // again for each class visited.
    for (const auto& row : tables->Rows()) {
        if (row->RowState() == DataRowState::Deleted) continue;
        const Value base = (*row)[IS::TABLES_TABLE::BASETABLE];
        if (base.IsString() && KivDatabase::CompareIdentifiers(base.GetString(), name) == 0)
            InitializeClass((*row)[IS::TABLES_TABLE::TABLENAME].GetString(), synching, visited);
    }
}

}  // namespace Veltrane::Oristal::DataObjects
