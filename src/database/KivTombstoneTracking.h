// The tombstone tracking of a database (library-internal): whether saves create tombstones, the
// class names whose deleted objects get one (compared without regard to case; a name tracks the
// class and every class derived from it), and the prepared command that looks a stored tombstone
// up by GUID.
//
// The database owns one for its lifetime and writes the tombstones itself; this only keeps the
// state. The prepared command belongs to the connection it was made on, so the database releases
// it whenever that connection goes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/dbengine/KivDbSelectCommand.h>

namespace Veltrane::Oristal::DataObjects {

class KivTombstoneTracking {
public:
    using Names = std::unordered_set<std::string, Common::KivCIHash, Common::KivCIEqual>;

    bool Creating() const noexcept { return m_bWriteTombstones; }
    void SetCreating(bool creating) noexcept { m_bWriteTombstones = creating; }

    void Track(std::string_view name) { m_tableTombstone.emplace(name); }
    void Untrack(std::string_view name) noexcept {
        if (auto found = m_tableTombstone.find(name); found != m_tableTombstone.end()) m_tableTombstone.erase(found);
    }
    bool IsTracked(std::string_view name) const noexcept { return m_tableTombstone.find(name) != m_tableTombstone.end(); }
    const Names& TrackedNames() const noexcept { return m_tableTombstone; }

    // The prepared select of a tombstone by GUID; null until one is kept.
    DbEngine::KivDbSelectCommand* SelectCommand() const noexcept { return m_tombstoneSelectCmd.get(); }
    DbEngine::KivDbSelectCommand& KeepSelectCommand(std::unique_ptr<DbEngine::KivDbSelectCommand> command) noexcept {
        m_tombstoneSelectCmd = std::move(command);
        return *m_tombstoneSelectCmd;
    }
    void ReleaseSelectCommand() noexcept { m_tombstoneSelectCmd.reset(); }

private:
    bool m_bWriteTombstones = false;
    Names m_tableTombstone;
    std::unique_ptr<DbEngine::KivDbSelectCommand> m_tombstoneSelectCmd;
};

}  // namespace Veltrane::Oristal::DataObjects
