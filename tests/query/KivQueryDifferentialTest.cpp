// Queries against SQLite: generated rows (nulls included) in a database without engine and in a
// SQLite in-memory database with the same row ids, and random definitions (table filters, inner
// and left outer joins, relationship joins, unions, group-by with every aggregate, order-by,
// result filters) compared with SQLite's result for the equivalent SQL, where the two agree by
// definition: right join keys are never null, union columns are unique within a side, Avg is
// TOTAL over COUNT(*), Sum is TOTAL and Count is COUNT(*) (both count and add as the query does).
// Results are compared as multisets; an ordered query must also come out in its order.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/rows/KivRelationship.h>
#include <kiv/rows/KivRelationships.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivRelationshipTypes.h>
#include <kiv/schema/KivRoleType.h>

#include "query/KivQuerySupport.h"

using namespace KivQueryTest;
using namespace Veltrane::Oristal::DataObjects;
using Veltrane::Oristal::Data::Value;
using Veltrane::Oristal::Data::ValueKind;

namespace {

using Strings = std::vector<std::string>;
using TextRow = std::vector<std::string>;

// Nine significant digits hide the last-bit differences two engines may get when adding in another
// order. Negative zero becomes plain zero, and a whole number prints without a decimal point, so
// 12.0 and the integer 12 both give "12".
std::string Text(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.9g", value == 0.0 ? 0.0 : value);
    return buffer;
}

// Must produce the same text as Sqlite::Query for equal values, null included. The generated
// strings are g0 to g4, so none of them can be mistaken for the NULL marker.
std::string Text(const Value& value) {
    if (value.IsNull()) return "NULL";
    if (value.Kind() == ValueKind::Double) return Text(value.GetDouble());
    if (value.IsInteger()) return std::to_string(value.GetInteger());
    return std::string(value.GetString());
}

// Owns one connection to a private in-memory database, which disappears when the destructor closes
// it. Errors become exceptions that carry the SQL text. An instance must not be copied, because
// both copies would close the same handle.
class Sqlite {
public:
    Sqlite() {
        if (sqlite3_open(":memory:", &m_db) != SQLITE_OK) throw std::runtime_error("cannot open SQLite");
    }
    ~Sqlite() { sqlite3_close(m_db); }
    void Exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // The message is copied before sqlite3_free releases SQLite's buffer, since the
            // exception is built after that.
            const std::string message = error != nullptr ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in " + sql);
        }
    }
    std::vector<TextRow> Query(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(m_db)) + " in " + sql);
        std::vector<TextRow> rows;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            TextRow row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                // The choice follows the type of each single value, not the column's declaration.
                // TOTAL therefore goes through the floating-point text, while an integer keeps all
                // its digits.
                switch (sqlite3_column_type(statement, i)) {
                    case SQLITE_NULL: row.push_back("NULL"); break;
                    case SQLITE_INTEGER: row.push_back(std::to_string(sqlite3_column_int64(statement, i))); break;
                    case SQLITE_FLOAT: row.push_back(Text(sqlite3_column_double(statement, i))); break;
                    // SQLite's text pointer is valid only until the next step, so the row stores a
                    // copy.
                    default: row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
                }
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return rows;
    }

private:
    sqlite3* m_db = nullptr;
};

// The classes A and B (K: 32-bit in A, 64-bit in B; G: text; V: 32-bit; U: 32-bit, unique within
// its class) and the type R (From: A, To: B), with the same rows in SQLite.
class World {
public:
    explicit World(std::uint32_t seed) : m_random(seed) {
        KivTable* base = &m_db->Tables()[KivDatabase::KivBase];
        for (const char* name : {"A", "B"}) {
            auto table = std::make_shared<KivTable>(name, base, false);
            // The key is 32-bit in one class and 64-bit in the other, so a join on K has to match
            // equal numbers across two integer types.
            table->Columns().Add(KivTest::Column("K", name == std::string("A") ? ValueKind::Int32 : ValueKind::Int64));
            table->Columns().Add(KivTest::Column("G", ValueKind::String, 10));
            table->Columns().Add(KivTest::Column("V", ValueKind::Int32));
            table->Columns().Add(KivTest::Column("U", ValueKind::Int32));
            m_db->Tables().Add(table);
            // An integer primary key is SQLite's row id, so Fill can insert the ids the other
            // database handed out.
            m_sqlite.Exec(std::string("create table ") + name + " (id integer primary key, K integer, G text, V integer, U integer)");
        }
        auto type = std::make_shared<KivRelationshipType>("R");
        // Both roles allow many, because the random pairs below can use the same row of A or B
        // several times.
        type->RoleTypes().Add(std::make_shared<KivRoleType>("From", "A", RoleCardinality::Many));
        type->RoleTypes().Add(std::make_shared<KivRoleType>("To", "B", RoleCardinality::Many));
        m_db->RelationshipTypes().Add(type);
        m_db->AcceptChanges();
        m_sqlite.Exec("create table R (f integer, t integer)");
        m_sqlite.Exec("create index R_f on R (f)");
        // The two calls run from left to right and draw from the same generator, so swapping them
        // would change the data behind a seed.
        const std::vector<std::int32_t> a = Fill("A"), b = Fill("B");
        KivRelationshipType& r = m_db->RelationshipTypes()["R"];
        // The set drops repeated pairs, so each relationship exists once on both sides. With 20
        // rows in A there are 30 draws and at most 30 pairs.
        std::set<std::pair<std::int32_t, std::int32_t>> pairs;
        const std::size_t count = a.size() + a.size() / 2;
        for (std::size_t i = 0; i < count; ++i) pairs.emplace(a[Pick(a.size())], b[Pick(b.size())]);
        for (const auto& [from, to] : pairs) {
            r.Relationships().Add(r.CreateRelationship({{"From", from}, {"To", to}}));
            m_sqlite.Exec("insert into R values (" + std::to_string(from) + "," + std::to_string(to) + ")");
        }
    }

    KivDatabase& Db() { return *m_db; }
    Sqlite& Lite() { return m_sqlite; }
    // Needs n to be at least 1: with 0 the unsigned upper bound would wrap around. The callers
    // pass the size of an id list, which has at least 5 entries, or of a non-empty select list.
    std::size_t Pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random); }
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    // Draws from 1 to 100 with both ends included, so Chance(30) is true for 1 to 30.
    bool Chance(int percent) { return Between(1, 100) <= percent; }

private:
    // Adds the same random rows to both databases and returns their ids, which the constructor
    // needs to build the relationships.
    std::vector<std::int32_t> Fill(const std::string& name) {
        KivTable& table = m_db->Tables()[name];
        const int count = Between(5, 40);
        // A shuffled list of 0 to 199. Row i takes entry i, so with at most 40 rows the index
        // stays in range and no number repeats within the class.
        std::vector<int> unique(200);
        for (int i = 0; i < 200; ++i) unique[static_cast<std::size_t>(i)] = i;
        std::shuffle(unique.begin(), unique.end(), m_random);
        std::vector<std::int32_t> ids;
        for (int i = 0; i < count; ++i) {
            // The value is built with the column's own integer type, int for A and long long for
            // B.
            const Value k = Chance(10) ? Null()
                            : name == "A" ? Value(Between(0, 7))
                                          : Value(static_cast<long long>(Between(0, 7)));
            const Value g = Chance(10) ? Null() : Value("g" + std::to_string(Between(0, 4)));
            const Value v = Chance(15) ? Null() : Value(Between(-5, 20));
            // Only the first row may have a null, so null too occurs at most once per side and the
            // union column stays unique.
            const Value u = i == 0 && Chance(30) ? Null() : Value(unique[static_cast<std::size_t>(i)]);
            // The id comes from the database under test and is reused in SQLite. The relationship
            // rows and the join on b.id depend on both sides using the same numbers.
            const std::int32_t id = JoinDatabase::Add(table, {"K", "G", "V", "U"}, {k, g, v, u});
            ids.push_back(id);
            // Strings are put in quotes without escaping, which is enough for the generated values
            // g0 to g4.
            const auto sql = [](const Value& value) { return value.IsNull() ? std::string("NULL") : value.IsString() ? "'" + Text(value) + "'" : Text(value); };
            m_sqlite.Exec("insert into " + name + " values (" + std::to_string(id) + "," + sql(k) + "," + sql(g) + "," + sql(v) +
                          "," + sql(u) + ")");
        }
        return ids;
    }

    std::mt19937 m_random;
    std::unique_ptr<KivDatabase> m_db = KivDatabase::CreateInMemory("differential");
    Sqlite m_sqlite;
};

struct Generated {
    std::string Kind;
    KivQueryDefinition Definition;
    std::string Sql;
    // The result columns the order runs on and their directions; empty when unordered.
    std::vector<std::pair<std::size_t, ListSortDirection>> Order;
};

// A condition over one table's columns, the same text in both languages.
// With a qualifier the condition is over a join's result columns, which hold no K.
std::string Condition(World& world, const std::string& qualifier = {}) {
    const auto term = [&] {
        const std::string v = qualifier + "V", g = qualifier + "G", k = qualifier + "K";
        // A qualified condition draws from cases 0 to 3, which leaves out the IS NULL test at the
        // end as well as the one on K. With the qualifier "a." case 0 gives, for example, "a.V >
        // 7".
        switch (world.Between(0, qualifier.empty() ? 5 : 3)) {
            case 0: return v + " > " + std::to_string(world.Between(-5, 20));
            case 1: return v + " <= " + std::to_string(world.Between(-5, 20));
            case 2: return g + " = 'g" + std::to_string(world.Between(0, 4)) + "'";
            case 3: return g + " IS NOT NULL";
            case 4: return k + " <> " + std::to_string(world.Between(0, 7));
            default: return v + " IS NULL";
        }
    };
    switch (world.Between(0, 3)) {
        // An empty text means no condition. Where then adds nothing, And returns its other side,
        // and Generate passes null as the result filter.
        case 0: return "";
        case 1: return term();
        case 2: return term() + " AND " + term();
        default: return "(" + term() + " OR " + term() + ")";
    }
}

std::string Where(const std::string& condition) { return condition.empty() ? "" : " WHERE " + condition; }

// Both sides get parentheses, so an OR inside one of them cannot regroup with the AND.
std::string And(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return "(" + a + ") AND (" + b + ")";
}

// Builds one random definition together with the SQL that must give the same rows. The columns in
// the SQL have to be in the order of the select list, because results are compared by position.
Generated Generate(World& world) {
    const std::string fa = Condition(world), fb = Condition(world);
    // Table filters go into subqueries so that they act before the join. In a WHERE after a left
    // join, a condition on B would also remove the rows of A that found no partner.
    const std::string subA = "(SELECT * FROM A" + Where(fa) + ")", subB = "(SELECT * FROM B" + Where(fb) + ")";
    Generated g{"", KivQueryDefinition(), "", {}};
    switch (world.Between(0, 5)) {
        case 0: {
            g.Kind = "table";
            const std::string result = Condition(world);
            // The table's own filter and the result filter are kept apart: the first is in the
            // subquery, the second in the outer WHERE.
            g.Definition = KivQueryDefinition({{"K", "G", "V"}}, TableSpec("A", "", fa), result.empty() ? std::nullopt : KivOptionalString(result));
            g.Sql = "SELECT K, G, V FROM " + subA + Where(result);
            break;
        }
        // Two of the six values lead here, so joins on columns come up twice as often as each
        // other kind.
        case 1:
        case 2: {
            const bool inner = world.Chance(50);
            const bool twoColumns = world.Chance(30);
            g.Kind = inner ? "inner join" : "left outer join";
            // Keeps null keys out of the right side, for both columns when the join uses two. Null
            // keys on the left remain and must find no match.
            const std::string right = And(fb, twoColumns ? "K IS NOT NULL AND G IS NOT NULL" : "K IS NOT NULL");
            const std::string result = Condition(world, "a.");
            const Strings keys = twoColumns ? Strings{"G", "K"} : Strings{"K"};
            g.Definition = KivQueryDefinition(
                {{"a.G", "a.V", "b.G", "b.V"}},
                Join(inner ? JoinType::Inner : JoinType::LeftOuter, keys, keys, TableSpec("A", "a", fa), TableSpec("B", "b", right)),
                result.empty() ? std::nullopt : KivOptionalString(result));
            g.Sql = "SELECT a.G, a.V, b.G, b.V FROM " + subA + " a " + (inner ? "JOIN " : "LEFT JOIN ") + "(SELECT * FROM B" +
                    Where(right) + ") b ON a.K = b.K" + (twoColumns ? " AND a.G = b.G" : "") + Where(result);
            break;
        }
        case 3: {
            g.Kind = "relationship join";
            g.Definition = KivQueryDefinition(
                {{"a.G", "a.V", "b.G", "b.V"}},
                std::make_shared<KivRelationshipQuerySpecification>(Strings{"R"}, std::string("From"), std::string("To"),
                                                                    TableSpec("A", "a", fa), TableSpec("B", "b", fb)));
            // B is filtered inside the parentheses, so a row of A whose partners are all filtered
            // out still appears once, with nulls for B.
            g.Sql = "SELECT a.G, a.V, x.G, x.V FROM " + subA + " a LEFT JOIN (SELECT R.f, b.* FROM R JOIN " + subB +
                    " b ON b.id = R.t) x ON x.f = a.id";
            break;
        }
        case 4: {
            g.Kind = "union";
            g.Definition = KivQueryDefinition(
                {{"U"}}, std::make_shared<KivSetQuerySpecification>(TableSpec("A", "", fa), TableSpec("B", "", fb), SetOpType::Union,
                                                                    false, Strings{"U"}, Strings{"U"}));
            // UNION without ALL removes duplicates across the sides: A with 3 and 7 and B with 7
            // and 9 give 3, 7 and 9.
            g.Sql = "SELECT U FROM A" + Where(fa) + " UNION SELECT U FROM B" + Where(fb);
            break;
        }
        default: {
            g.Kind = "group by";
            std::vector<KivDerivedProperty> derived;
            for (const auto& [name, type] : std::vector<std::pair<const char*, AggregateType>>{
                     {"avg", AggregateType::Avg}, {"sum", AggregateType::Sum}, {"min", AggregateType::Min},
                     {"max", AggregateType::Max}, {"count", AggregateType::Count}})
                derived.emplace_back(std::string(name), std::make_shared<KivAggregateFunction>(type, std::string("V")));
            // A default aggregate is a count without a property name, so it is compared with the
            // second COUNT(*).
            derived.emplace_back(std::string("rows"), std::make_shared<KivAggregateFunction>());
            const bool grouped = world.Chance(80);
            Strings select{"avg", "sum", "min", "max", "count", "rows"};
            if (grouped) select.insert(select.begin(), "G");
            g.Definition = KivQueryDefinition(select, TableSpec("A", "", fa), derived, std::nullopt,
                                              grouped ? KivStringList(Strings{"G"}) : std::nullopt, std::nullopt);
            // Without GROUP BY, SQL returns one row even for an empty input. The HAVING clause
            // removes it, as the expected result for no input rows is no row.
            g.Sql = std::string("SELECT ") + (grouped ? "G, " : "") +
                    "TOTAL(V) / COUNT(*), TOTAL(V), MIN(V), MAX(V), COUNT(*), COUNT(*) FROM A" + Where(fa) +
                    (grouped ? " GROUP BY G" : " HAVING COUNT(*) > 0");
            break;
        }
    }
    if (world.Chance(40)) {
        const ListSortDirection direction = world.Chance(50) ? ListSortDirection::Ascending : ListSortDirection::Descending;
        // The index into the select list is also the index of the result column, which InOrder
        // uses later. The SQL gets no ORDER BY, because its rows are sorted as text before the
        // comparison.
        const std::size_t column = world.Pick(g.Definition.SelectList()->size());
        g.Definition.SetOrderBy(std::vector<KivSortItem>{{(*g.Definition.SelectList())[column], direction}});
        g.Order.emplace_back(column, direction);
    }
    return g;
}

// Whether the column's values come in the order (nulls first ascending, last descending).
bool InOrder(const Rows& rows, std::size_t column, ListSortDirection direction) {
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const Value& a = rows[i - 1][column];
        const Value& b = rows[i][column];
        // Negative when a comes before b in ascending order, zero for a tie. Null counts as
        // smaller than any value, and two nulls are equal.
        int order;
        if (a.IsNull() || b.IsNull()) order = a.IsNull() == b.IsNull() ? 0 : a.IsNull() ? -1 : 1;
        else if (a.IsString()) order = a.GetString() < b.GetString() ? -1 : a.GetString() == b.GetString() ? 0 : 1;
        else {
            const double x = a.Kind() == ValueKind::Double ? a.GetDouble() : static_cast<double>(a.GetInteger());
            const double y = b.Kind() == ValueKind::Double ? b.GetDouble() : static_cast<double>(b.GetInteger());
            order = x < y ? -1 : x == y ? 0 : 1;
        }
        // Turning the sign also moves nulls to the end. Only a positive result is a violation, so
        // ties pass in either direction, as do results with fewer than two rows.
        if (direction == ListSortDirection::Descending) order = -order;
        if (order > 0) return false;
    }
    return true;
}

void Compare(std::uint32_t seed) {
    World world(seed);
    // The twelve definitions run on the same rows, since the world is filled once per seed and
    // only its generator moves on.
    for (int round = 0; round < 12; ++round) {
        Generated g = Generate(world);
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + " (" + g.Kind + "): " + g.Sql + "\n" +
                     g.Definition.ToXmlString());
        const Rows ours = RunQuery(world.Db(), g.Definition);
        std::vector<TextRow> oursText;
        for (const Row& row : ours) {
            TextRow text;
            for (const Value& value : row) text.push_back(Text(value));
            oursText.push_back(std::move(text));
        }
        std::vector<TextRow> theirs = world.Lite().Query(g.Sql);
        // Sorting both text lists makes this a multiset comparison: row order is ignored but
        // repeated rows still count. The unsorted result in ours is kept for the order check
        // below.
        std::sort(oursText.begin(), oursText.end());
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(oursText, theirs);
        for (const auto& [column, direction] : g.Order) EXPECT_TRUE(InOrder(ours, column, direction)) << "not in order";
    }
}

}  // namespace

TEST(QueryDifferentialTest, RandomDefinitionsAgreeWithSqlite) {
    // At 12 definitions each, the 150 seeds make 1800 comparisons. The loop stops after the first
    // seed with a failure, whose number is in the trace, so Compare can be run with it alone.
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
        Compare(seed);
        if (HasFailure()) break;
    }
}
