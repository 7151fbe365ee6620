// Helpers to open SQLite connections to a file in a fresh temporary directory of the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbDataReader.h>

#include "sqlite/driver/SqliteConnection.h"
#include "support/KivTempDir.h"

namespace Veltrane::Oristal::Data::Client::Sqlite {

class SqliteTest : public testing::Test {
protected:
    // The path is the same for the whole test, so every connection opened by Connect works on one
    // shared database.
    std::string DatabaseFile() const { return m_dir.File("test.db").string(); }

    // Text in extra is appended right after the quoted path, so it must begin with a semicolon, as
    // in ";Busy Timeout=0". Each call opens a connection of its own.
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

    // Returns the affected row count; the command is gone once the call ends.
    static std::int64_t Execute(const std::shared_ptr<SqliteConnection>& connection, const std::string& text) {
        return Command(connection, text)->ExecuteNonQuery();
    }

    static Value Scalar(const std::shared_ptr<SqliteConnection>& connection, const std::string& text) {
        return Command(connection, text)->ExecuteScalar();
    }

    // As a base class member it outlives the connections that derived fixtures hold.
    KivTest::TempDir m_dir;
};

}  // namespace Veltrane::Oristal::Data::Client::Sqlite
