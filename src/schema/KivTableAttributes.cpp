// Class and column attributes: named texts stored in "KivTableAttributes" and
// "KivColumnAttributes", inherited along the base chain, cached per class.
#include <algorithm>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>
#include <kiv/data/Utf8.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivTable.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRow;
using Data::DataRowState;
using Data::DataTable;
using Data::Value;
using IS = KivInformationSchema;
using TA = IS::TABLEATTRIBUTES_TABLE;
using CA = IS::COLUMNATTRIBUTES_TABLE;

namespace {

// Null and other values that are not strings read as empty text, so the callers need no type
// check.
std::string TextOf(const Value& value) { return value.IsString() ? std::string(value.GetString()) : std::string(); }

// A row that was found may be detached or marked as deleted; both count as not there.
bool IsLive(const std::shared_ptr<DataRow>& row) {
    return row && row->Table() != nullptr && row->RowState() != DataRowState::Deleted;
}

// Writes the values in one edit, so that a value the store refuses leaves the row as it was.
void Overwrite(DataRow& row, std::initializer_list<std::pair<std::string_view, Value>> values) {
    // On a refused value the edit is cancelled and the exception passed on, so the caller does not
    // go on to raise the revision.
    row.BeginEdit();
    try {
        for (const auto& [column, value] : values) row.SetItem(column, value);
        row.EndEdit();
    } catch (...) {
        row.CancelEdit();
        throw;
    }
}

}  // namespace

// The common entry check: an empty name is treated as a missing argument, and the class must
// belong to a database.
void KivTable::CheckAttributeAccess(std::string_view name) const {
    if (name.empty()) throw Common::ArgumentNullException("name");
    RequireDatabase();
}

// May be null when the database has no such table. Readers take that as no attributes, while
// SetTableAttribute throws.
DataTable* KivTable::TableAttributes() const {
    return KivDatabaseAccess::GetDataTable(RequireDatabase(), IS::TABLEATTRIBUTES);
}

DataTable* KivTable::ColumnAttributes() const {
    return KivDatabaseAccess::GetColumnAttributesTable(RequireDatabase());
}

// Looks at the row of this class alone; walking the bases is left to the callers.
std::shared_ptr<DataRow> KivTable::FindTableAttributeRow(std::string_view name) const {
    DataTable* attributes = TableAttributes();
    if (attributes == nullptr) return nullptr;
    auto row = attributes->Rows().Find(m_name, name);
    return IsLive(row) ? row : nullptr;
}

// The attribute name is upper-cased because SetColumnAttribute stores it that way. Callers may
// therefore pass any casing.
std::shared_ptr<DataRow> KivTable::FindColumnAttributeRow(std::string_view column, std::string_view name) const {
    DataTable* attributes = ColumnAttributes();
    if (attributes == nullptr) return nullptr;
    auto row = attributes->Rows().Find(m_name, column, Common::ToUpperInvariant(name));
    return IsLive(row) ? row : nullptr;
}

// Without a database the default text is the answer.
std::string KivTable::DisplayName(std::string_view resourceId, std::string_view defaultText) const {
    return m_db != nullptr ? KivDatabaseAccess::GetDisplayName(*m_db, resourceId, defaultText)
                           : std::string(defaultText);
}

// ---- Class attributes ----------------------------------------------------------------------------------------------

std::vector<std::string> KivTable::GetTableAttributeNamesLocal() {
    RequireDatabase();
    std::vector<std::string> names;
    DataTable* attributes = TableAttributes();
    if (attributes == nullptr) return names;
    for (const auto& row : attributes->Rows()) {
        // Deleted rows stay in the collection until they are accepted, so they are skipped before
        // their fields are read.
        if (row->RowState() == DataRowState::Deleted) continue;
        if (KivDatabase::CompareIdentifiers(TextOf((*row)[TA::TABLENAME]), m_name) != 0) continue;
        std::string name = TextOf((*row)[TA::ATTRIBUTENAME]);
        // The class name is matched with CompareIdentifiers, but duplicates are found by exact
        // text, so two casings of one name would both be listed.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return names;
}

// Puts the inherited names first and then the own ones not yet listed: a base with A and B and a
// class with B and C give A, B, C. The result is kept until InvalidateAttributes.
std::vector<std::string> KivTable::GetTableAttributeNames() {
    RequireDatabase();
    if (!m_tableattrnames) {
        std::vector<std::string> names = m_basetable ? m_basetable->GetTableAttributeNames() : std::vector<std::string>();
        for (std::string& own : GetTableAttributeNamesLocal())
            if (std::find(names.begin(), names.end(), own) == names.end()) names.push_back(std::move(own));
        m_tableattrnames = std::move(names);
    }
    return *m_tableattrnames;
}

// Searches from this class upwards and takes the first value that is not null. The answer is
// cached under the exact spelling of the name.
std::string KivTable::GetTableAttributeValue(std::string_view name) {
    CheckAttributeAccess(name);
    if (auto cached = m_tableattributes.find(std::string(name)); cached != m_tableattributes.end()) return cached->second;
    std::string value;
    bool found = false;
    for (KivTable* table = this; table != nullptr && !found; table = table->BaseTable()) {
        auto row = table->FindTableAttributeRow(name);
        // A row with a null value does not end the search, but an empty text does, so a class can
        // hide an inherited value with an empty one.
        if (row && !(*row)[TA::ATTRIBUTEVALUE].IsNull()) {
            value = TextOf((*row)[TA::ATTRIBUTEVALUE]);
            found = true;
        }
    }
    // The display name falls back to a text looked up by class name. This happens only when no row
    // gave a value, so a stored empty text stays empty.
    if (!found && KivDatabase::CompareIdentifiers(name, KivDatabase::DisplayNameAttribute) == 0)
        value = DisplayName(m_name, m_name);
    // A missing attribute is cached as empty text too, which saves the walk next time.
    m_tableattributes[std::string(name)] = value;
    return value;
}

// Reads this class alone and leaves the cache out, because the cache holds inherited values as
// well.
std::string KivTable::GetTableAttributeValueLocal(std::string_view name) {
    CheckAttributeAccess(name);
    auto row = FindTableAttributeRow(name);
    if (row && !(*row)[TA::ATTRIBUTEVALUE].IsNull()) return TextOf((*row)[TA::ATTRIBUTEVALUE]);
    if (KivDatabase::CompareIdentifiers(name, KivDatabase::DisplayNameAttribute) == 0) return DisplayName(m_name, m_name);
    return {};
}

// The nearest row decides, even one whose value is null, whereas GetTableAttributeValue goes on
// past such a row.
std::string KivTable::GetTableAttributeType(std::string_view name) {
    CheckAttributeAccess(name);
    for (KivTable* table = this; table != nullptr; table = table->BaseTable())
        if (auto row = table->FindTableAttributeRow(name)) return TextOf((*row)[TA::ATTRIBUTETYPE]);
    return {};
}

std::string KivTable::GetTableAttributeTypeLocal(std::string_view name) {
    CheckAttributeAccess(name);
    auto row = FindTableAttributeRow(name);
    return row ? TextOf((*row)[TA::ATTRIBUTETYPE]) : std::string();
}

// Starts at the base, so a row of this class itself does not count.
bool KivTable::TableAttributeDefinedUp(std::string_view name) {
    for (KivTable* table = BaseTable(); table != nullptr; table = table->BaseTable())
        if (table->FindTableAttributeRow(name)) return true;
    return false;
}

// Adds, overwrites or deletes this class's own row; rows of the bases are not touched. Limits are
// counted in code points.
void KivTable::SetTableAttribute(std::string_view name, std::optional<std::string_view> value, std::string_view type) {
    if (name.empty()) throw Common::ArgumentNullException("name");
    if (Data::Utf8::CountCodePoints(name) > static_cast<std::size_t>(KivDatabase::MaxAttributeNameLength))
        throw KivExceptionAccess::Create(KivCompletionStatus::NameIsTooLong, m_name, "");
    if (value && Data::Utf8::CountCodePoints(*value) > static_cast<std::size_t>(KivDatabase::MaxAttributeValueLength))
        throw KivExceptionAccess::Create(KivCompletionStatus::StringValueIsTooLong, m_name, "");
    RequireDatabase();
    DataTable* attributes = TableAttributes();
    if (attributes == nullptr)
        throw KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, std::string(IS::TABLEATTRIBUTES), "");
    auto row = FindTableAttributeRow(name);
    if (!row) {
        // Without a row and without a value there is nothing to store. An empty text is a value
        // here and does get a row, which then hides an inherited one.
        if (value) {
            auto added = attributes->NewRow();
            added->SetItem(TA::TABLENAME, Value(m_name));
            added->SetItem(TA::ATTRIBUTENAME, Value(name));
            added->SetItem(TA::ATTRIBUTEVALUE, Value(*value));
            added->SetItem(TA::ATTRIBUTETYPE, Value(type));
            attributes->Rows().Add(added);
            IncrementRevision();
        }
    } else if ((!value || value->empty()) && TableAttributeDefinedUp(name)) {
        // Dropping the own row lets the inherited value show again. If Party has Caption "Party"
        // and Person has "Person", setting an empty text on Person makes it read "Party".
        row->Delete();
    } else {
        // With nothing to inherit the row stays, and a missing value is stored as empty text.
        Overwrite(*row, {{TA::ATTRIBUTEVALUE, Value(value.value_or(std::string_view()))}, {TA::ATTRIBUTETYPE, Value(type)}});
        IncrementRevision();
    }
    InvalidateAttributes();
}

// Raises the revision even when there was no row to delete. The overload with synching does not
// raise it.
void KivTable::DeleteTableAttribute(std::string_view name) {
    CheckAttributeAccess(name);
    if (auto row = FindTableAttributeRow(name)) row->Delete();
    InvalidateAttributes();
    IncrementRevision();
}

void KivTable::DeleteTableAttribute(std::string_view name, bool synching) {
    CheckAttributeAccess(name);
    if (auto row = FindTableAttributeRow(name)) {
        row->Delete();
        // While synching, the deletion is accepted at once so that it does not remain as a pending
        // change. A row that Delete has already detached has nothing to accept.
        if (synching && row->Table() != nullptr) row->AcceptChanges();
    }
    InvalidateAttributes();
}

// ---- Column attributes ---------------------------------------------------------------------------------------------

std::vector<std::string> KivTable::GetColumnAttributeNamesLocal(std::string_view column) {
    // Lists the names as stored, which means in upper case for those written by
    // SetColumnAttribute.
    CheckAttributeAccess(column);
    std::vector<std::string> names;
    DataTable* attributes = ColumnAttributes();
    if (attributes == nullptr) return names;
    for (const auto& row : attributes->Rows()) {
        if (row->RowState() == DataRowState::Deleted) continue;
        if (KivDatabase::CompareIdentifiers(TextOf((*row)[CA::TABLENAME]), m_name) != 0 ||
            KivDatabase::CompareIdentifiers(TextOf((*row)[CA::COLUMNNAME]), column) != 0)
            continue;
        std::string name = TextOf((*row)[CA::ATTRIBUTENAME]);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> KivTable::GetColumnAttributeNames(std::string_view column) {
    CheckAttributeAccess(column);
    std::vector<std::string> names;
    // The base is asked only if it knows the column; for a column that begins in this class there
    // is nothing to inherit. The call recurses, so names from the top of the chain come first.
    if (m_basetable && m_basetable->ContainsColumn(column)) names = m_basetable->GetColumnAttributeNames(column);
    for (std::string& own : GetColumnAttributeNamesLocal(column))
        if (std::find(names.begin(), names.end(), own) == names.end()) names.push_back(std::move(own));
    return names;
}

// Unlike a class attribute, an empty stored value also leads to the fallback for the display name.
// Column Email of class Person is then looked up as Person_Email, with Email as the default text.
std::string KivTable::GetColumnAttribute(std::string_view column, std::string_view name) {
    if (column.empty() || name.empty()) throw Common::ArgumentNullException(column.empty() ? "column" : "name");
    if (!ContainsColumn(column))
        throw KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist, m_name, column);
    RequireDatabase();
    std::string value = StoredColumnAttribute(column, name);
    if (value.empty() && KivDatabase::CompareIdentifiers(name, KivDatabase::DisplayNameAttribute) == 0)
        return DisplayName(m_name + "_" + std::string(column), column);
    return value;
}

// Takes the own value if it is not null, otherwise asks the base, provided the base has the
// column. Each class on the way caches its answer, so a change in a base must also clear the
// caches below it.
std::string KivTable::StoredColumnAttribute(std::string_view column, std::string_view name) {
    // The key joins column and name as given, for example Email$Caption. Another casing makes a
    // second entry with the same value.
    const std::string key = std::string(column) + "$" + std::string(name);
    if (auto cached = m_columnattributes.find(key); cached != m_columnattributes.end()) return cached->second;
    std::string value;
    auto row = FindColumnAttributeRow(column, name);
    if (row && !(*row)[CA::ATTRIBUTEVALUE].IsNull())
        value = TextOf((*row)[CA::ATTRIBUTEVALUE]);
    else if (m_basetable && m_basetable->ContainsColumn(column))
        value = m_basetable->StoredColumnAttribute(column, name);
    m_columnattributes[key] = value;
    return value;
}

// Tells SetColumnAttribute whether deleting the own row would uncover a row in a base.
bool KivTable::ColumnAttributeListedUp(std::string_view column, std::string_view upperName) {
    for (KivTable* table = BaseTable(); table != nullptr; table = table->BaseTable())
        if (table->FindColumnAttributeRow(column, upperName)) return true;
    return false;
}

// Works like SetTableAttribute on this class's own row, except that an empty text without an
// existing row stores nothing.
void KivTable::SetColumnAttribute(std::string_view column, std::string_view name, std::optional<std::string_view> value) {
    if (column.empty() || name.empty()) throw Common::ArgumentNullException(column.empty() ? "column" : "name");
    if (Data::Utf8::CountCodePoints(name) > static_cast<std::size_t>(KivDatabase::MaxAttributeNameLength))
        throw KivExceptionAccess::Create(KivCompletionStatus::NameIsTooLong, m_name, column);
    if (value && Data::Utf8::CountCodePoints(*value) > static_cast<std::size_t>(KivDatabase::MaxAttributeValueLength))
        throw KivExceptionAccess::Create(KivCompletionStatus::StringValueIsTooLong, m_name, column);
    if (!ContainsColumn(column))
        throw KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist, m_name, column);
    RequireDatabase();
    DataTable* attributes = ColumnAttributes();
    if (attributes == nullptr)
        throw KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, std::string(IS::COLUMNATTRIBUTES), "");
    // The name is stored in upper case because FindColumnAttributeRow searches for it in that
    // form; a row stored otherwise might not be found again.
    const std::string upperName = Common::ToUpperInvariant(name);
    auto row = FindColumnAttributeRow(column, name);
    const bool empty = !value || value->empty();
    if (!row) {
        if (!empty) {
            auto added = attributes->NewRow();
            added->SetItem(CA::TABLENAME, Value(m_name));
            added->SetItem(CA::COLUMNNAME, Value(column));
            added->SetItem(CA::ATTRIBUTENAME, Value(upperName));
            added->SetItem(CA::ATTRIBUTEVALUE, Value(*value));
            attributes->Rows().Add(added);
            IncrementRevision();
        }
    } else if (empty && ColumnAttributeListedUp(column, upperName)) {
        // Deletes the own row so that the value from the base applies again.
        row->Delete();
    } else {
        // No base has a row for this attribute, or the new value is not empty, so the row is kept
        // and rewritten.
        Overwrite(*row, {{CA::ATTRIBUTEVALUE, Value(value.value_or(std::string_view()))}});
        IncrementRevision();
    }
    InvalidateAttributes();
}

// Raises the revision whether or not a row was found, as the class attribute version does.
void KivTable::DeleteColumnAttribute(std::string_view column, std::string_view name) {
    if (column.empty() || name.empty()) throw Common::ArgumentNullException(column.empty() ? "column" : "name");
    RequireDatabase();
    if (auto row = FindColumnAttributeRow(column, name)) row->Delete();
    InvalidateAttributes();
    IncrementRevision();
}

void KivTable::DeleteColumnAttribute(std::string_view column, std::string_view name, bool synching) {
    if (column.empty() || name.empty()) throw Common::ArgumentNullException(column.empty() ? "column" : "name");
    RequireDatabase();
    if (auto row = FindColumnAttributeRow(column, name)) {
        row->Delete();
        // Accepts the deletion at once when synching, unless the row has already left its table.
        if (synching && row->Table() != nullptr) row->AcceptChanges();
    }
    InvalidateAttributes();
}

// The caches of derived classes hold values inherited from here, so they are cleared down the
// tree. Without a database the derived classes cannot be found, and just the own caches are
// cleared.
void KivTable::InvalidateAttributes() {
    m_columnattributes.clear();
    m_tableattributes.clear();
    m_tableattrnames.reset();
    if (m_db == nullptr) return;
    for (const std::string& name : std::vector<std::string>(DerivedTables()))
        if (KivTable* derived = m_db->Tables().Find(name)) derived->InvalidateAttributes();
}

}  // namespace Veltrane::Oristal::DataObjects
