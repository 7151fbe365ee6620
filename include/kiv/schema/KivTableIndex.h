// A plain record of an index declared on a class: its name, the class and the column names in
// order. Indexes are created and dropped through the database (KivDatabase::CreateIndex).
#pragma once

#include <string>
#include <vector>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::DataObjects {

// A plain record of an index declared on a class.
class KIV_API KivTableIndex {
public:
    KivTableIndex(std::string name, std::string tableName, std::vector<std::string> columns)
        : m_name(std::move(name)), m_tableName(std::move(tableName)), m_columns(std::move(columns)) {}

    const std::string& Name() const noexcept { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    const std::string& TableName() const noexcept { return m_tableName; }
    void SetTableName(std::string name) { m_tableName = std::move(name); }
    const std::vector<std::string>& Columns() const noexcept { return m_columns; }
    void SetColumns(std::vector<std::string> columns) { m_columns = std::move(columns); }

private:
    std::string m_name;
    std::string m_tableName;
    std::vector<std::string> m_columns;
};

}  // namespace Veltrane::Oristal::DataObjects
