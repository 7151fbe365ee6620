#include <kiv/schema/KivColumns.h>

#include <algorithm>

#include <kiv/common/KivErrors.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivTable.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "schema/KivColumnAccess.h"
#include "schema/KivColumnsAccess.h"
#include "schema/KivExtensionSource.h"

namespace Veltrane::Oristal::DataObjects {

namespace {

std::string TableNameOf(const KivTable* table) { return table != nullptr ? table->Name() : std::string(); }

}  // namespace

KivColumns::~KivColumns() = default;

void KivColumns::Add(const std::shared_ptr<KivColumn>& column) {
    if (!column) throw Common::ArgumentNullException("column");
    m_tab->AddColumn(column);
}

bool KivColumns::Remove(std::string_view name) {
    m_tab->RemoveColumn(name, false);
    return true;
}

// The name is copied first because a view into the column's own text would dangle if the removal
// released the column.
bool KivColumns::Remove(const KivColumn& column) { return Remove(std::string(column.Name())); }

void KivColumns::Clear() { throw Common::NotSupportedException("Not supported by KivColumns collection"); }

bool KivColumns::Contains(std::string_view name) const { return m_colmap.find(name) != m_colmap.end(); }

bool KivColumns::Contains(const KivColumn& column) const { return Contains(column.Name()); }

KivColumn& KivColumns::operator[](std::string_view name) const {
    auto found = m_colmap.find(name);
    if (found == m_colmap.end())
        throw KivExceptionAccess::Create(KivCompletionStatus::IndexOutOfRange, TableNameOf(m_tab), name);
    return *found->second;
}

KivColumn& KivColumns::operator[](std::int32_t position) const {
    if (position < 0 || position >= static_cast<std::int32_t>(m_columns.size()))
        throw KivExceptionAccess::Create(KivCompletionStatus::IndexOutOfRange, TableNameOf(m_tab), "");
    return *m_columns[static_cast<std::size_t>(position)];
}

KivColumn* KivColumns::Find(std::string_view name) const noexcept {
    auto found = m_colmap.find(name);
    return found != m_colmap.end() ? found->second : nullptr;
}

// The map holds raw pointers, so the owning pointer is found by walking the list and comparing
// addresses. Naming the class in the Find call skips overrides, which keeps the lookup to this
// object's own map.
std::shared_ptr<KivColumn> KivColumns::Share(std::string_view name) const noexcept {
    KivColumn* column = KivColumns::Find(name);
    if (column == nullptr) return nullptr;
    for (const auto& item : m_columns)
        if (item.get() == column) return item;
    return nullptr;
}

void KivColumns::CopyTo(std::span<KivColumn*> array, std::int32_t start) const {
    const std::int32_t count = Count();
    Common::CheckCopyTarget(array.data(), array.size(), start, count);
    for (std::int32_t i = 0; i < count; ++i) array[static_cast<std::size_t>(start + i)] = &(*this)[i];
}

// Callers must rule out duplicates first, as Initialize and AddExtensionColumns do: a second
// column of the same name would stay in the list beside the first, and the map would point to the
// newer one.
void KivColumns::AddItem(const std::shared_ptr<KivColumn>& column) {
    m_columns.push_back(column);
    m_colmap[column->Name()] = column.get();
    KivTable::ColumnsChanged();
    if (m_tab != nullptr) m_tab->m_systemColumnsResolved = false;
}

// The map entry goes first, while the column is surely alive; erasing from the list may release
// the last reference, after which only the address is compared. The identity test spares an entry
// that belongs to another column of the same name.
void KivColumns::RemoveItem(const KivColumn& column) {
    auto found = m_colmap.find(column.Name());
    if (found != m_colmap.end() && found->second == &column) m_colmap.erase(found);
    std::erase_if(m_columns, [&](const std::shared_ptr<KivColumn>& item) { return item.get() == &column; });
    KivTable::ColumnsChanged();
    if (m_tab != nullptr) m_tab->m_systemColumnsResolved = false;
}

void KivColumns::Initialize(bool synching) {
    if (!synching) {
        for (const auto& column : m_columns) KivColumnAccess::Unbind(*column);
        m_columns.clear();
        m_colmap.clear();
        KivTable::ColumnsChanged();
        m_tab->m_systemColumnsResolved = false;
    }
    KivDatabase* db = m_tab->Database();
    Data::DataTable* properties =
        db != nullptr ? KivDatabaseAccess::GetDataTable(*db, KivInformationSchema::PROPERTIES) : nullptr;
    if (properties == nullptr)
        throw KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, m_tab->Name(), "");
    Data::DataTable& internals = m_tab->GetInternals();
    std::vector<std::shared_ptr<Data::DataColumn>> expressionColumns;
    for (const auto& platformColumn : internals.Columns()) {
        if (m_tab->IsHiddenColumn(*platformColumn) || Contains(platformColumn->ColumnName())) continue;
        auto definition = properties->Rows().Find(m_tab->Name(), platformColumn->ColumnName());
        auto column = KivColumnAccess::MakeLoaded(platformColumn, definition);
        AddItem(column);
        KivColumnAccess::Bind(*column, m_tab, definition);
        if (column->IsExpression()) expressionColumns.push_back(platformColumn);
        if (synching && m_tab->TableChanged().HasSubscribers()) {
            KivTableDefinitionChangeEventArgs args(column.get(), KivTableAction::ColumnAdded);
            m_tab->TableChanged().Raise(*m_tab, args);
        }
    }
    for (const auto& platformColumn : expressionColumns) internals.Columns().Remove(*platformColumn);
}

// ---- Extension columns -------------------------------------------------------------------------------------

KivExtensionColumns::~KivExtensionColumns() = default;

void KivExtensionColumns::Add(const std::shared_ptr<KivColumn>&) { throw Common::NotSupportedException(""); }
bool KivExtensionColumns::Remove(std::string_view) { throw Common::NotSupportedException(""); }
bool KivExtensionColumns::Remove(const KivColumn&) { throw Common::NotSupportedException(""); }
void KivExtensionColumns::Clear() { throw Common::NotSupportedException(""); }

namespace {

KivExtensionSource& ValidatedSource(KivTable& table, std::string_view referenceName) {
    KivDatabase* db = table.Database();
    KivExtensionSource* source = db != nullptr ? KivDatabaseAccess::FindExtensionSource(*db, referenceName) : nullptr;
    if (source == nullptr)
        throw KivExceptionAccess::Create(KivCompletionStatus::XReferenceDoesNotExist, table.Name(), "");
    const std::string referencing = source->ReferencingTableName();
    if (KivDatabase::CompareIdentifiers(referencing, table.Name()) != 0)
        throw KivExceptionAccess::Create(KivCompletionStatus::WrongReferencingTableName, referencing, "");
    if (source->Validate() != KivCompletionStatus::Success)
        throw KivExceptionAccess::Create(KivCompletionStatus::TableExtendingFailed, table.Name(), "");
    return *source;
}

}  // namespace

void KivExtensionColumns::AddExtensionColumns(std::string_view referenceName,
                                              std::vector<std::shared_ptr<KivColumn>> columns, bool onlyMissing) {
    for (auto& column : columns) {
        if (!column) continue;
        if (onlyMissing && Contains(column->Name())) continue;
        if (m_tab->ContainsColumn(column->Name()))
            throw KivExceptionAccess::Create(KivCompletionStatus::ColumnAlreadyExists, m_tab->Name(), column->Name());
        KivColumnsAccess::AddItem(*this, column);
        KivColumnAccess::SetExtension(*column, std::string(referenceName));
        KivColumnAccess::Bind(*column, m_tab, nullptr);
        m_tab->DiscardSelectList();
        if (m_tab->TableChanged().HasSubscribers()) {
            KivTableDefinitionChangeEventArgs args(column.get(), KivTableAction::ColumnAdded);
            m_tab->TableChanged().Raise(*m_tab, args);
        }
    }
}

void KivExtensionColumns::RemoveExtensionColumn(const std::shared_ptr<KivColumn>& column) {
    KivColumnsAccess::RemoveItem(*this, *column);
    m_tab->DiscardSelectList();
    if (m_tab->TableChanged().HasSubscribers()) {
        KivTableDefinitionChangeEventArgs args(column.get(), KivTableAction::ColumnDropped);
        m_tab->TableChanged().Raise(*m_tab, args);
    }
    KivColumnAccess::Unbind(*column);
}

void KivExtensionColumns::AddExtension(std::string_view referenceName) {
    KivExtensionSource& source = ValidatedSource(*m_tab, referenceName);
    source.CreateStorage();
    AddExtensionColumns(referenceName, source.GetColumns(), false);
}

void KivExtensionColumns::UpdateExtension(std::string_view referenceName) {
    KivExtensionSource& source = ValidatedSource(*m_tab, referenceName);
    std::vector<std::shared_ptr<KivColumn>> current = source.GetColumns();
    const auto stillThere = [&](const KivColumn& column) {
        return std::any_of(current.begin(), current.end(), [&](const std::shared_ptr<KivColumn>& c) {
            return c && KivDatabase::CompareIdentifiers(c->Name(), column.Name()) == 0;
        });
    };
    for (const auto& column : std::vector<std::shared_ptr<KivColumn>>(m_columns))
        if (KivDatabase::CompareIdentifiers(KivColumnAccess::ExtensionName(*column), referenceName) == 0 &&
            !stillThere(*column))
            RemoveExtensionColumn(column);
    AddExtensionColumns(referenceName, std::move(current), true);
}

void KivExtensionColumns::RemoveExtension(std::string_view referenceName) {
    for (const auto& column : std::vector<std::shared_ptr<KivColumn>>(m_columns))
        if (KivDatabase::CompareIdentifiers(KivColumnAccess::ExtensionName(*column), referenceName) == 0)
            RemoveExtensionColumn(column);
    KivDatabase* db = m_tab->Database();
    if (KivExtensionSource* source =
            db != nullptr ? KivDatabaseAccess::FindExtensionSource(*db, referenceName) : nullptr)
        source->ReleaseStorage();
}

// ---- All columns ---------------------------------------------------------------------------------------------

KivAllColumns::~KivAllColumns() = default;

// The inherited CopyTo, begin and end rely on the virtual Count and positional operator, so
// forwarding those two makes them cover the class's whole column range.
std::int32_t KivAllColumns::Count() const noexcept { return m_tab->ColumnsCount(); }
void KivAllColumns::Add(const std::shared_ptr<KivColumn>&) { throw Common::NotSupportedException(""); }
bool KivAllColumns::Remove(std::string_view) { throw Common::NotSupportedException(""); }
bool KivAllColumns::Remove(const KivColumn&) { throw Common::NotSupportedException(""); }
void KivAllColumns::Clear() { throw Common::NotSupportedException(""); }
bool KivAllColumns::Contains(std::string_view name) const { return m_tab->ContainsColumn(name); }
KivColumn& KivAllColumns::operator[](std::string_view name) const { return m_tab->FindColumn(name); }
KivColumn& KivAllColumns::operator[](std::int32_t position) const { return m_tab->FindColumn(position); }
KivColumn* KivAllColumns::Find(std::string_view name) const noexcept { return m_tab->FindColumnOrNull(name); }

}  // namespace Veltrane::Oristal::DataObjects
