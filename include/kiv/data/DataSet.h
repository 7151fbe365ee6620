// The in-memory data set: named tables, the relations between them, and the switches that govern
// their constraints.
//
// EnforceConstraints: while off (or while the set is initialising, between BeginInit and
// EndInit), writes to its tables are not checked against their constraints; what they might have
// violated is remembered per row. Turning it on checks only those rows and keys (constant work
// when nothing was changed), and fails with a ConstraintException naming the constraint and the
// key; EnforceConstraints then stays off, so that the caller can repair the rows and turn it on
// again. EnableCascading is separate: while off, the foreign keys' delete and update rules are not
// applied (a parent change that would strand child rows fails when constraints are enforced).
//
// HasChanges is constant time: the tables keep count of their changed rows.
//
// XML. WriteXml writes the whole set, schema and rows, as one document of our own form (see
// DataSetXml.cpp for its grammar); ReadXml reads such a document into a fresh data set and, only
// when all of it was read, replaces this set's tables and relations with it. Reading refuses
// document type declarations and entities and never touches the network; a malformed or
// truncated document fails with XmlException and leaves this data set as it was.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/DataRelation.h>
#include <kiv/data/DataTable.h>

namespace Veltrane::Oristal::Data {

// The tables of one data set, by position and by name.
class KIV_API DataTableCollection {
public:
    using Iterator = std::vector<std::shared_ptr<DataTable>>::const_iterator;

    DataTableCollection(const DataTableCollection&) = delete;
    DataTableCollection& operator=(const DataTableCollection&) = delete;

    std::size_t Count() const noexcept { return m_tables.size(); }
    DataTable& operator[](std::size_t index) const;
    // ArgumentException when absent.
    DataTable& operator[](std::string_view name) const;
    // Exact name first, then without regard to case; nullptr when absent or ambiguous.
    DataTable* Find(std::string_view name) const noexcept;
    bool Contains(std::string_view name) const noexcept { return Find(name) != nullptr; }
    std::shared_ptr<DataTable> Share(const DataTable& table) const noexcept;

    // ArgumentException for a table of another data set; DuplicateNameException for a name used
    // exactly. A table without a name is named "Table1", "Table2", ...
    void Add(const std::shared_ptr<DataTable>& table);
    std::shared_ptr<DataTable> Add(std::string name);
    // Removes the relations and the foreign keys between this table and the others too.
    void Remove(std::string_view name);
    void Remove(DataTable& table);
    void Clear();

    Iterator begin() const noexcept { return m_tables.begin(); }
    Iterator end() const noexcept { return m_tables.end(); }

private:
    friend class DataSet;
    explicit DataTableCollection(Data::DataSet& dataSet) noexcept : m_dataSet(dataSet) {}

    Data::DataSet& m_dataSet;
    std::vector<std::shared_ptr<DataTable>> m_tables;
};

// An in-memory data set: tables, relations and constraints, read and written as a whole as XML.
class KIV_API DataSet {
public:
    DataSet();
    explicit DataSet(std::string dataSetName);
    ~DataSet();
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;

    const std::string& DataSetName() const noexcept { return m_name; }
    void SetDataSetName(std::string name) { m_name = std::move(name); }

    DataTableCollection& Tables() noexcept { return m_tables; }
    const DataTableCollection& Tables() const noexcept { return m_tables; }
    DataRelationCollection& Relations() noexcept { return m_relations; }
    const DataRelationCollection& Relations() const noexcept { return m_relations; }

    bool EnforceConstraints() const noexcept { return m_enforceConstraints; }
    void SetEnforceConstraints(bool enforce);
    bool EnableCascading() const noexcept { return m_enableCascading; }
    void SetEnableCascading(bool enable) noexcept { m_enableCascading = enable; }

    bool HasChanges() const noexcept { return m_changedRows != 0; }
    void AcceptChanges();
    void RejectChanges();

    // While initialising, constraint checks are deferred as if EnforceConstraints were off.
    // EndInit checks them when EnforceConstraints is on; on failure EnforceConstraints is off.
    void BeginInit() noexcept { m_initializing = true; }
    void EndInit();
    bool IsInitializing() const noexcept { return m_initializing; }
    bool ChecksDeferred() const noexcept { return !m_enforceConstraints || m_initializing; }

    void WriteXml(std::ostream& out) const;
    void WriteXml(const std::string& path) const;
    void ReadXml(std::istream& in);
    void ReadXml(const std::string& path);

private:
    friend class DataTable;
    friend class DataTableCollection;
    friend class DataRelationCollection;

    void VerifyAll();
    void Swap(DataSet& other) noexcept;

    std::string m_name;
    DataTableCollection m_tables;
    DataRelationCollection m_relations;
    bool m_enforceConstraints = true;
    bool m_enableCascading = true;
    bool m_initializing = false;
    std::size_t m_changedRows = 0;
};

}  // namespace Veltrane::Oristal::Data
