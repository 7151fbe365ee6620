// Arguments of the database-level events and their handler types.
//
// Every database-level event is raised by a KivDatabase, so each is a
// Common::KivEvent<KivDatabase, Args> and its handler is std::function<void(KivDatabase&, Args&)>:
// the sender is the database that raised it, the arguments are passed by reference so that a
// handler can answer through them (KivRowConstraintsCheckEventArgs::SetCancel).
//
// Pointers to tables, columns, relationship types and the database are non-owning: they stay
// valid while the event is being raised; a handler that keeps one must not use it after the
// object is dropped or the database closed.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivEvent.h>
#include <kiv/foundation/KivForward.h>

namespace Veltrane::Oristal::DataObjects {

enum class KivDatabaseAction : std::int32_t {
    Nothing = 0,
    TableAdded = 1,
    TableDropped = 2,
    TableAltered = 3,
    RelationshipTypeAdded = 4,
    RelationshipTypeDropped = 5,
};

enum class KivTableAction : std::int32_t {
    Nothing = 0,
    ColumnAdded = 1,
    ColumnDropped = 2,
};

enum class KivDatabasePersistAction : std::int32_t {
    Accepting = 0,
    Accepted = 1,
    Rejecting = 2,
    Rejected = 3,
    Connected = 4,
    Disconnecting = 5,
    Disconnected = 6,
};

enum class KivRowAction : std::int32_t {
    Add = 0,
    Change = 1,
    Delete = 2,
    Commit = 3,
    Rollback = 4,
    Cached = 5,
    UncachingDeleted = 6,
    UncachingRelease = 7,
    Uncached = 8,
};

enum class KivOperationCode : std::int32_t {
    NoOp = 0,
    ColumnUpdated = 1,
    RowDeleted = 2,
    NewRow = 3,
    RowUpdated = 4,
    RelationshipDeleted = 5,
    NewRelationship = 6,
    RelationshipAfterDeleted = 7,
};

// A change of the class model: a class or relationship type added, dropped or altered, or a
// column added to or dropped from a class.
class KIV_API KivSchemaChangedEventArgs {
public:
    // Table and column null, table action Nothing.
    KivSchemaChangedEventArgs(KivDatabaseAction databaseAction, KivRelationshipType* relationshipType) noexcept;
    // Relationship type null.
    KivSchemaChangedEventArgs(KivDatabaseAction databaseAction, KivTableAction tableAction, KivTable* table,
                              KivColumn* column) noexcept;
    // Column and relationship type null, table action Nothing.
    KivSchemaChangedEventArgs(KivDatabaseAction databaseAction, KivTable* table) noexcept;

    KivDatabaseAction DatabaseAction() const noexcept { return m_databaseAction; }
    KivTableAction TableAction() const noexcept { return m_tableAction; }
    KivTable* Table() const noexcept { return m_table; }
    KivColumn* Column() const noexcept { return m_column; }
    KivRelationshipType* RelationshipType() const noexcept { return m_relationshipType; }

    // Kept for hosts that dispose every disposable object; there is nothing to release.
    void Dispose() noexcept {}

private:
    KivDatabaseAction m_databaseAction;
    KivTableAction m_tableAction;
    KivTable* m_table;
    KivColumn* m_column;
    KivRelationshipType* m_relationshipType;
};

// One recorded change. Buffer holds the serialized operation record the database writes when it
// records an operation; Length counts its valid bytes.
class KIV_API KivOperationOccurredEventArgs {
public:
    // Empty buffer, length 0.
    KivOperationOccurredEventArgs(KivOperationCode operationCode, std::any operationData);

    KivOperationCode OperationCode() const noexcept { return m_operationCode; }
    const std::any& OperationData() const noexcept { return m_operationData; }
    const std::vector<std::uint8_t>& Buffer() const noexcept { return m_buffer; }
    std::int32_t Length() const noexcept { return m_length; }

    void Dispose() noexcept {}

private:
    // The database takes the buffer back after the event to build its next record in.
    friend class KivDatabase;
    // The library makes the arguments of a recorded or reverted operation, buffer included,
    // through KivOperationOccurredEventArgsAccess (src/foundation).
    friend class KivOperationOccurredEventArgsAccess;

    // ArgumentOutOfRangeException when the length is negative or larger than the buffer.
    KivOperationOccurredEventArgs(KivOperationCode operationCode, std::any operationData,
                                  std::vector<std::uint8_t> buffer, std::int32_t length);

    KivOperationCode m_operationCode;
    std::any m_operationData;
    std::vector<std::uint8_t> m_buffer;
    std::int32_t m_length;
};

// Asks the host whether a row change may go ahead; a handler refuses it with SetCancel(true).
class KIV_API KivRowConstraintsCheckEventArgs {
public:
    KivRowConstraintsCheckEventArgs(std::shared_ptr<KivRow> row, KivRowAction action) noexcept;

    const std::shared_ptr<KivRow>& Row() const noexcept { return m_row; }
    KivRowAction Action() const noexcept { return m_action; }
    bool Cancel() const noexcept { return m_cancel; }
    void SetCancel(bool cancel) noexcept { m_cancel = cancel; }

    void Dispose() noexcept {}

private:
    std::shared_ptr<KivRow> m_row;
    KivRowAction m_action;
    bool m_cancel = false;
};

// Row ids used as a set: the keys are the row ids.
using KivRowIdSet = std::unordered_map<std::int32_t, std::int32_t>;

// Accepting, rejecting, connecting or disconnecting a database. RowIdsSet names the rows
// concerned where the database knows them, else it is null; it is owned by the database and
// valid while the event is being raised.
class KIV_API KivDatabasePersistActionEventArgs {
public:
    KivDatabasePersistActionEventArgs(KivDatabasePersistAction action, const KivRowIdSet* rowIdsSet,
                                      KivDatabase* database) noexcept;

    KivDatabasePersistAction Action() const noexcept { return m_action; }
    const KivRowIdSet* RowIdsSet() const noexcept { return m_rowIdsSet; }
    KivDatabase* Database() const noexcept { return m_database; }

    void Dispose() noexcept {}

private:
    KivDatabasePersistAction m_action;
    const KivRowIdSet* m_rowIdsSet;
    KivDatabase* m_database;
};

using KivSchemaChangedEventHandler = std::function<void(KivDatabase&, KivSchemaChangedEventArgs&)>;
using KivOperationOccurredEventHandler = std::function<void(KivDatabase&, KivOperationOccurredEventArgs&)>;
using KivRowConstraintsCheckEventHandler = std::function<void(KivDatabase&, KivRowConstraintsCheckEventArgs&)>;
using KivDatabasePersistActionEventHandler =
    std::function<void(KivDatabase&, KivDatabasePersistActionEventArgs&)>;

// The event members a KivDatabase carries; their Handler is the handler type above.
using KivSchemaChangedEvent = Common::KivEvent<KivDatabase, KivSchemaChangedEventArgs>;
using KivOperationOccurredEvent = Common::KivEvent<KivDatabase, KivOperationOccurredEventArgs>;
using KivRowConstraintsCheckEvent = Common::KivEvent<KivDatabase, KivRowConstraintsCheckEventArgs>;
using KivDatabasePersistActionEvent = Common::KivEvent<KivDatabase, KivDatabasePersistActionEventArgs>;

}  // namespace Veltrane::Oristal::DataObjects
