// Project databases for the database tests: SQLite files in a fresh temporary directory, or
// databases of another engine of the list.
#pragma once

#include <cctype>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <kiv/database/KivDatabase.h>
#include <kiv/dbengine/KivDatabaseLink.h>
#include <kiv/foundation/KivException.h>

#include "support/KivEngineList.h"
#include "support/KivTempDir.h"

namespace KivTest {

namespace DO = Veltrane::Oristal::DataObjects;

// The failure and its inner failures, one per line, for test messages.
inline std::string Describe(const std::exception_ptr& failure) {
    std::string text;
    for (std::exception_ptr current = failure; current;) {
        try {
            std::rethrow_exception(current);
        } catch (const DO::KivException& kiv) {
            text += std::string(kiv.what()) + "\n";
            current = kiv.InnerException();
        } catch (const std::exception& other) {
            text += std::string(other.what()) + "\n";
            current = nullptr;
        }
    }
    return text;
}

class ProjectFiles {
public:
    // Project databases on SQLite files in a temporary directory, or, with another engine of the
    // list, databases of that engine (one per name, the same one for every link to it).
    explicit ProjectFiles(const EngineUnderTest* engine = nullptr) : m_engine(engine) {}

    // Whether the engine can run here (SQLite always can).
    bool Available() const { return Parameters("probe").has_value(); }
    // A link to the database of that name.
    DO::DbEngine::KivDatabaseLink Link(const std::string& name = "project.kdb") const {
        if (m_engine == nullptr || m_engine->ClassName == DO::KivDatabase::SQLiteEngineClass)
            return SQLiteFileLink(File(name), DO::KivDatabase::SQLiteEngineClass);
        auto found = m_databases.find(name);
        if (found == m_databases.end()) {
            auto parameters = Parameters(name);
            if (!parameters) throw std::runtime_error(m_engine->Name + " cannot run here");
            found = m_databases.emplace(name, std::move(*parameters)).first;
        }
        DO::DbEngine::KivDatabaseLink link(name);
        link.SetDatabaseEngine(m_engine->ClassName);
        for (const auto& [key, value] : found->second) link.Add(key, value);
        return link;
    }
    std::filesystem::path File(const std::string& name = "project.kdb") const { return m_dir.Path() / name; }
    std::unique_ptr<DO::KivDatabase> Create(const std::string& name = "project.kdb") const {
        const auto link = Link(name);
        return DO::KivDatabase::Create(&link);
    }
    std::unique_ptr<DO::KivDatabase> Open(const std::string& name = "project.kdb") const {
        const auto link = Link(name);
        return DO::KivDatabase::Open(&link);
    }
    const TempDir& Dir() const noexcept { return m_dir; }

private:
    std::optional<DO::DbEngine::KivConnectionParameters> Parameters(const std::string& name) const {
        if (m_engine == nullptr) return DO::DbEngine::KivConnectionParameters();
        std::string database;
        for (const char c : name) database += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return m_engine->Database(m_dir.Path(), database);
    }

    TempDir m_dir;
    const EngineUnderTest* m_engine;
    mutable std::map<std::string, DO::DbEngine::KivConnectionParameters> m_databases;
};

}  // namespace KivTest
