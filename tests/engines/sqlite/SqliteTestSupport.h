// A fresh temporary directory per test, removed afterwards, and helpers to open SQLite
// connections in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbDataReader.h>

#include "sqlite/driver/SqliteConnection.h"

namespace Veltrane::Oristal::Data::Client::Sqlite {

class TempDirectory {
public:
    TempDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kiv-sqlite-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
        m_path = pattern;
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    ~TempDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& Path() const noexcept { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

class SqliteTest : public testing::Test {
protected:
    std::string DatabaseFile() const { return m_dir.File("test.db"); }

    std::shared_ptr<SqliteConnection> Connect(const std::string& extra = {}) const {
        auto connection = SqliteConnection::Create("Data Source='" + DatabaseFile() + "'" + extra);
        connection->Open();
        return connection;
    }

    static std::unique_ptr<DbCommand> Command(const std::shared_ptr<SqliteConnection>& connection,
                                              const std::string& text) {
        auto command = connection->CreateCommand();
        command->SetCommandText(text);
        return command;
    }

    static std::int64_t Execute(const std::shared_ptr<SqliteConnection>& connection, const std::string& text) {
        return Command(connection, text)->ExecuteNonQuery();
    }

    static Value Scalar(const std::shared_ptr<SqliteConnection>& connection, const std::string& text) {
        return Command(connection, text)->ExecuteScalar();
    }

    TempDirectory m_dir;
};

}  // namespace Veltrane::Oristal::Data::Client::Sqlite
