// Arguments of the events a relationship type raises, and the event member types.
//
// Every relationship event is a Common::KivEvent<KivRelationshipType, Args>: the sender is the
// type whose relationship was added or deleted. Relationships are passed as shared objects, so a
// handler may keep them. Argument objects are only built when the event has subscribers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivEvent.h>
#include <kiv/foundation/KivForward.h>

namespace Veltrane::Oristal::DataObjects {

class KivRelationship;

enum class KivRelationshipAction : std::int32_t {
    Add = 0,
    Change = 1,
    Delete = 2,
};

// A relationship was added to its type's collection.
class KIV_API KivNewRelationshipEventArgs {
public:
    explicit KivNewRelationshipEventArgs(std::shared_ptr<KivRelationship> relationship) noexcept
        : m_relationship(std::move(relationship)) {}
    const std::shared_ptr<KivRelationship>& Relationship() const noexcept { return m_relationship; }
    void Dispose() noexcept {}

private:
    std::shared_ptr<KivRelationship> m_relationship;
};

// A relationship is about to be deleted, or was deleted.
class KIV_API KivRelationshipChangeEventArgs {
public:
    KivRelationshipChangeEventArgs(KivRelationshipAction action, std::shared_ptr<KivRelationship> relationship,
                                   std::string relationshipTypeName, std::int32_t relId) noexcept
        : m_action(action),
          m_relationship(std::move(relationship)),
          m_relationshipTypeName(std::move(relationshipTypeName)),
          m_relId(relId) {}
    KivRelationshipAction Action() const noexcept { return m_action; }
    const std::shared_ptr<KivRelationship>& Relationship() const noexcept { return m_relationship; }
    const std::string& RelationshipTypeName() const noexcept { return m_relationshipTypeName; }
    std::int32_t RelId() const noexcept { return m_relId; }
    void Dispose() noexcept {}

private:
    KivRelationshipAction m_action;
    std::shared_ptr<KivRelationship> m_relationship;
    std::string m_relationshipTypeName;
    std::int32_t m_relId;
};

using KivNewRelationshipEvent = Common::KivEvent<KivRelationshipType, KivNewRelationshipEventArgs>;
using KivRelationshipChangeEvent = Common::KivEvent<KivRelationshipType, KivRelationshipChangeEventArgs>;

}  // namespace Veltrane::Oristal::DataObjects
