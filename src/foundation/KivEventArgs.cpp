/*
 * Builds the argument objects that event handlers receive, and checks at compile time that the
 * events and the named handler types agree. The constructors store what they are given; shorter
 * ones delegate to fuller ones, so that fields a caller leaves out get one fixed value. Only the
 * operation arguments check their input, because their length must fit the buffer stored beside
 * it.
 */
#include <kiv/foundation/KivEventArgs.h>

#include <type_traits>
#include <utility>

#include <kiv/common/KivErrors.h>

namespace Veltrane::Oristal::DataObjects {

// These stop the build if an event's own Handler type and the handler type declared under a
// separate name ever drift apart.
static_assert(std::is_same_v<KivSchemaChangedEvent::Handler, KivSchemaChangedEventHandler>);
static_assert(std::is_same_v<KivOperationOccurredEvent::Handler, KivOperationOccurredEventHandler>);
static_assert(std::is_same_v<KivRowConstraintsCheckEvent::Handler, KivRowConstraintsCheckEventHandler>);
static_assert(std::is_same_v<KivDatabasePersistActionEvent::Handler, KivDatabasePersistActionEventHandler>);

// The relationship form: table and column stay null and the table action is Nothing, so a handler
// must test the pointers before using them.
KivSchemaChangedEventArgs::KivSchemaChangedEventArgs(KivDatabaseAction databaseAction,
                                                     KivRelationshipType* relationshipType) noexcept
    : m_databaseAction(databaseAction),
      m_tableAction(KivTableAction::Nothing),
      m_table(nullptr),
      m_column(nullptr),
      m_relationshipType(relationshipType) {}

KivSchemaChangedEventArgs::KivSchemaChangedEventArgs(KivDatabaseAction databaseAction, KivTableAction tableAction,
                                                     KivTable* table, KivColumn* column) noexcept
    : m_databaseAction(databaseAction),
      m_tableAction(tableAction),
      m_table(table),
      m_column(column),
      m_relationshipType(nullptr) {}

KivSchemaChangedEventArgs::KivSchemaChangedEventArgs(KivDatabaseAction databaseAction, KivTable* table) noexcept
    : KivSchemaChangedEventArgs(databaseAction, KivTableAction::Nothing, table, nullptr) {}

// An empty buffer with length 0 passes the range check of the constructor it delegates to.
KivOperationOccurredEventArgs::KivOperationOccurredEventArgs(KivOperationCode operationCode, std::any operationData)
    : KivOperationOccurredEventArgs(operationCode, std::move(operationData), {}, 0) {}

// The check runs after the members are set and measures m_buffer, since the parameter has been
// moved from by then. With a buffer of 8 bytes, lengths 0 to 8 pass, while 9 and -1 throw.
KivOperationOccurredEventArgs::KivOperationOccurredEventArgs(KivOperationCode operationCode, std::any operationData,
                                                             std::vector<std::uint8_t> buffer, std::int32_t length)
    : m_operationCode(operationCode),
      m_operationData(std::move(operationData)),
      m_buffer(std::move(buffer)),
      m_length(length) {
    // A length beyond the buffer would send readers of Length bytes past its end.
    if (length < 0 || static_cast<std::size_t>(length) > m_buffer.size())
        throw Common::ArgumentOutOfRangeException("length", "Length must lie between 0 and the size of the buffer.");
}

// The shared pointer keeps the row alive for as long as these arguments exist.
KivRowConstraintsCheckEventArgs::KivRowConstraintsCheckEventArgs(std::shared_ptr<KivRow> row,
                                                                 KivRowAction action) noexcept
    : m_row(std::move(row)), m_action(action) {}

KivDatabasePersistActionEventArgs::KivDatabasePersistActionEventArgs(KivDatabasePersistAction action,
                                                                     const KivRowIdSet* rowIdsSet,
                                                                     KivDatabase* database) noexcept
    : m_action(action), m_rowIdsSet(rowIdsSet), m_database(database) {}

}  // namespace Veltrane::Oristal::DataObjects
