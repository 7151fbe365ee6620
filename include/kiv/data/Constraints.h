// Constraints of an in-memory table: unique constraints (one of which may be the primary key) and
// foreign keys with their delete and update rules.
//
// A unique constraint keeps a hash index of the table's current rows over its columns; texts
// compare ordinally without regard to case and a null equals a null, so a unique column holds at
// most one null. A foreign key lives in the child table; each child row whose key is not null
// must have a current parent row with an equal key. When a parent row is deleted or its key is
// changed, the rule says what happens to the child rows (when the data set's cascading is on):
// Cascade deletes or updates them, SetNull and SetDefault write null or the column defaults into
// their key columns, None leaves them (which fails when constraints are enforced and child rows
// would be stranded).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/Value.h>

namespace Veltrane::Oristal::Data {

class DataColumn;
class DataTable;
namespace Detail {
class KeyIndex;
}

enum class Rule : std::int32_t {
    None = 0,
    Cascade = 1,
    SetNull = 2,
    SetDefault = 3,
};

// A constraint of an in-memory table.
class KIV_API Constraint {
public:
    virtual ~Constraint();
    Constraint(const Constraint&) = delete;
    Constraint& operator=(const Constraint&) = delete;

    const std::string& ConstraintName() const noexcept { return m_name; }
    // DuplicateNameException when the table has another constraint of that name.
    void SetConstraintName(std::string name);
    // The table whose rows the constraint checks (the child table of a foreign key); null until added.
    DataTable* Table() const noexcept { return m_table; }

protected:
    Constraint(std::string name, bool unique) : m_name(std::move(name)), m_unique(unique) {}

private:
    friend class ConstraintCollection;
    friend class DataTable;

    std::string m_name;
    DataTable* m_table = nullptr;
    // Added while checks were deferred: the whole table is checked when they are enforced.
    bool m_unverified = false;
    // A UniqueConstraint: told apart without a cast on every checked write.
    bool m_unique;
};

// A unique (or primary-key) constraint over columns of one in-memory table.
class KIV_API UniqueConstraint final : public Constraint {
public:
    UniqueConstraint(std::string name, std::vector<std::shared_ptr<DataColumn>> columns, bool isPrimaryKey = false);
    ~UniqueConstraint() override;

    const std::vector<std::shared_ptr<DataColumn>>& Columns() const noexcept { return m_columns; }
    bool IsPrimaryKey() const noexcept { return m_isPrimaryKey; }

private:
    friend class ConstraintCollection;
    friend class DataTable;
    friend class DataRelation;

    std::vector<std::shared_ptr<DataColumn>> m_columns;
    bool m_isPrimaryKey;
    Detail::KeyIndex* m_index = nullptr;
};

// A foreign-key constraint from columns of one in-memory table to the key of another.
class KIV_API ForeignKeyConstraint final : public Constraint {
public:
    // Parent (related) columns first, then the child columns, as many of each and of equal types.
    ForeignKeyConstraint(std::string name, std::vector<std::shared_ptr<DataColumn>> parentColumns,
                         std::vector<std::shared_ptr<DataColumn>> childColumns);
    ~ForeignKeyConstraint() override;

    const std::vector<std::shared_ptr<DataColumn>>& Columns() const noexcept { return m_childColumns; }
    const std::vector<std::shared_ptr<DataColumn>>& RelatedColumns() const noexcept { return m_parentColumns; }
    DataTable* RelatedTable() const noexcept;

    Rule DeleteRule() const noexcept { return m_deleteRule; }
    void SetDeleteRule(Rule rule) noexcept { m_deleteRule = rule; }
    Rule UpdateRule() const noexcept { return m_updateRule; }
    void SetUpdateRule(Rule rule) noexcept { m_updateRule = rule; }

private:
    friend class ConstraintCollection;
    friend class DataTable;

    std::vector<std::shared_ptr<DataColumn>> m_parentColumns;
    std::vector<std::shared_ptr<DataColumn>> m_childColumns;
    Rule m_deleteRule = Rule::Cascade;
    Rule m_updateRule = Rule::Cascade;
    UniqueConstraint* m_parentKey = nullptr;       // the parent table's unique constraint over the parent columns
    Detail::KeyIndex* m_childIndex = nullptr;      // the child table's index over the child columns
    // Parent keys that left the parent table while checks were deferred; checked for orphans later.
    std::vector<std::vector<Value>> m_departedKeys;
};

// The constraints of one in-memory table.
class KIV_API ConstraintCollection {
public:
    using Iterator = std::vector<std::shared_ptr<Constraint>>::const_iterator;

    ConstraintCollection(const ConstraintCollection&) = delete;
    ConstraintCollection& operator=(const ConstraintCollection&) = delete;

    std::size_t Count() const noexcept { return m_constraints.size(); }
    Constraint& operator[](std::size_t index) const;
    // Exact name first, then without regard to case; nullptr when absent.
    Constraint* Find(std::string_view name) const noexcept;
    bool Contains(std::string_view name) const noexcept { return Find(name) != nullptr; }

    // Adding checks the existing rows unless the checks are deferred (ConstraintException).
    // A foreign key needs a unique constraint over the parent columns and makes one when absent.
    // DuplicateNameException for a name already used in the table; InvalidConstraintException for
    // columns of the wrong tables.
    void Add(const std::shared_ptr<Constraint>& constraint);
    std::shared_ptr<UniqueConstraint> Add(std::string name, std::vector<std::shared_ptr<DataColumn>> columns,
                                          bool primaryKey);
    std::shared_ptr<ForeignKeyConstraint> Add(std::string name, std::vector<std::shared_ptr<DataColumn>> parentColumns,
                                              std::vector<std::shared_ptr<DataColumn>> childColumns);
    // ArgumentException when a foreign key of another table still needs this unique constraint.
    void Remove(std::string_view name);
    void Remove(Constraint& constraint);
    // Removes every constraint of the table, and the foreign keys of other tables that refer to it.
    void Clear();

    Iterator begin() const noexcept { return m_constraints.begin(); }
    Iterator end() const noexcept { return m_constraints.end(); }

private:
    friend class DataTable;
    explicit ConstraintCollection(DataTable& table) noexcept : m_table(table) {}

    DataTable& m_table;
    std::vector<std::shared_ptr<Constraint>> m_constraints;
};

}  // namespace Veltrane::Oristal::Data
