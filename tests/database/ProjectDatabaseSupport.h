// Project databases on SQLite files in a fresh temporary directory, for the database tests.
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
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
    // A link to the SQLite file of that name in the directory.
    DO::DbEngine::KivDatabaseLink Link(const std::string& name = "project.kdb") const {
        return SQLiteFileLink(File(name), DO::KivDatabase::SQLiteEngineClass);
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
    TempDir m_dir;
};

}  // namespace KivTest
