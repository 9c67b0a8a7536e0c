#include "wuv_database/core/data_tables.hpp"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database/testing/migrated.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::core::data_tables {
namespace {

namespace dv = data_value;
using T = DataTableColumnType;

template <class V>
V ok(wuv::Result<V> r) {
  if (!r) throw std::runtime_error(r.error().full());
  return std::move(*r);
}

template <class V>
std::string failure(const wuv::Result<V>& r) {
  return r ? "succeeded" : r.error().display();
}

class DataTablesTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c = std::make_unique<DatabaseConnection>(migrated_connection());
    owner = postgres() ? schema : "main";
    sql("CREATE TABLE samples (id INTEGER PRIMARY KEY, name TEXT, depth " +
        std::string(postgres() ? "DOUBLE PRECISION" : "REAL") + ", amount INTEGER)");
    samples = DataTable{"samples", owner};
  }
  void sql(const std::string& text) { ASSERT_TRUE(c->execute_raw(text)); }
  DataColumnValue value(std::string column, DataValue v) {
    return DataColumnValue{DataColumn{std::move(column), column_type_of(v)}, std::move(v)};
  }
  void fill() {
    sql("INSERT INTO samples (id, name, depth, amount) VALUES (3, 'c', 1.5, NULL), "
        "(1, 'a', NULL, 10), (2, NULL, 2.25, 20)");
  }

  std::unique_ptr<DatabaseConnection> c;
  std::string owner;
  DataTable samples;
};

TEST_P(DataTablesTest, ReadsAllColumnsKeyFirstOrderedByKey) {
  EXPECT_EQ(ok(get_table_values(*c, samples, std::nullopt)),
            (TableValues{samples, {"id", T::DbInt},
                         {{"id", T::DbInt}, {"name", T::DbString}, {"depth", T::DbFloat64}, {"amount", T::DbInt}},
                         {}, 0}));
  fill();
  const TableValues read = ok(get_table_values(*c, samples, std::vector<DataColumn>{}));
  EXPECT_EQ(read.row_count, 3u);
  EXPECT_EQ(read.values,
            (std::vector<DataValue>{dv::Int{1}, dv::String{"a"}, dv::Float64{}, dv::Int{10},
                                    dv::Int{2}, dv::String{}, dv::Float64{2.25}, dv::Int{20},
                                    dv::Int{3}, dv::String{"c"}, dv::Float64{1.5}, dv::Int{}}));
}

TEST_P(DataTablesTest, RequestedColumnsComeAsRequestedWithTheirTypesForNulls) {
  fill();
  const std::vector<DataColumn> requested{{"amount", column_type_from_number(7)},
                                          {"name", T::DbString}};
  const TableValues read = ok(get_table_values(*c, samples, requested));
  EXPECT_EQ(read.primary_key, (DataColumn{"id", T::DbInt}));
  EXPECT_EQ(read.columns, requested);
  EXPECT_EQ(read.values, (std::vector<DataValue>{dv::Int{10}, dv::String{"a"}, dv::Int{20},
                                                 dv::String{}, dv::Int{}, dv::String{"c"}}));
}

TEST_P(DataTablesTest, AKeyOnlyTableGivesOneValuePerRow) {
  sql("CREATE TABLE keys_only (k TEXT PRIMARY KEY)");
  sql("INSERT INTO keys_only (k) VALUES ('b'), ('a')");
  const TableValues read = ok(get_table_values(*c, DataTable{"keys_only", owner}, std::nullopt));
  EXPECT_EQ(read.columns, (std::vector<DataColumn>{{"k", T::DbString}}));
  EXPECT_EQ(read.values, (std::vector<DataValue>{dv::String{"a"}, dv::String{"b"}}));
}

TEST_P(DataTablesTest, ATableMustBeFoundWithAKey) {
  sql("CREATE TABLE no_key (a INTEGER)");
  for (const DataTable& t : {DataTable{"no_key", owner}, DataTable{"missing", owner},
                             DataTable{"SAMPLES", owner}, DataTable{"samples", owner + "x"},
                             DataTable{"samples\"; DROP TABLE samples; --", owner}})
    EXPECT_EQ(failure(get_table_values(*c, t, std::nullopt)), "DataTable must have a primary key")
        << t.table_name;
  EXPECT_TRUE(get_table_values(*c, samples, std::nullopt));
}

TEST_P(DataTablesTest, UnknownRequestedColumnsAreRefusedBeforeReading) {
  EXPECT_EQ(failure(get_table_values(*c, samples, std::vector<DataColumn>{{"name", T::DbString},
                                                                          {"nope", T::DbInt}})),
            fmt::format("No column \"nope\" in \"{}\".\"samples\"", owner));
}

TEST_P(DataTablesTest, ANameHoldingADoubleQuoteStaysOneIdentifier) {
  sql(R"(CREATE TABLE "odd""name" ("k""ey" INTEGER PRIMARY KEY, "v" TEXT))");
  const DataTable odd{"odd\"name", owner};
  EXPECT_EQ(ok(insert_record(*c, odd, {value("k\"ey", dv::Int{5}), value("v", dv::String{"x"})})), 1u);
  const TableValues read = ok(get_table_values(*c, odd, std::nullopt));
  EXPECT_EQ(read.primary_key, (DataColumn{"k\"ey", T::DbInt}));
  EXPECT_EQ(read.values, (std::vector<DataValue>{dv::Int{5}, dv::String{"x"}}));
}

TEST_P(DataTablesTest, ChangesBindTheirValuesAndReportRowCounts) {
  EXPECT_EQ(ok(insert_record(*c, samples, {value("id", dv::Int{1}), value("name", dv::String{"it's"}),
                                           value("amount", dv::Int{7})})), 1u);
  EXPECT_EQ(ok(insert_record(*c, samples, {value("id", dv::Int{2}), value("amount", dv::Int{7}),
                                           value("depth", dv::Float64{})})), 1u);
  // Every row whose key column matches changes.
  EXPECT_EQ(ok(update_table_values(*c, samples, {value("depth", dv::Float64{4.5}), value("name", dv::String{})},
                                   value("amount", dv::Int{7}))), 2u);
  // NULL matches no row.
  EXPECT_EQ(ok(update_table_values(*c, samples, {value("depth", dv::Float64{1})}, value("amount", dv::Int{}))), 0u);
  EXPECT_EQ(ok(get_table_values(*c, samples, std::nullopt)).values,
            (std::vector<DataValue>{dv::Int{1}, dv::String{}, dv::Float64{4.5}, dv::Int{7},
                                    dv::Int{2}, dv::String{}, dv::Float64{4.5}, dv::Int{7}}));
  EXPECT_EQ(ok(delete_record(*c, samples, value("name", dv::String{}))), 0u);
  EXPECT_EQ(ok(delete_record(*c, samples, value("id", dv::Int{1}))), 1u);
  EXPECT_EQ(ok(get_table_values(*c, samples, std::nullopt)).row_count, 1u);
}

TEST_P(DataTablesTest, TheServersOwnTablesAreNeverReached) {
  const auto refused = [](std::string_view name) {
    return fmt::format("The table {:?} belongs to the server and cannot be reached as a data table", name);
  };
  for (const std::string name : {"users", "USERS", "webusers", "constrained_urls", "fc_rights",
                                 "wuv_schema_migrations", "sqlite_schema"}) {
    const DataTable table{name, owner};
    EXPECT_EQ(failure(get_table_values(*c, table, std::nullopt)), refused(name));
    EXPECT_EQ(failure(update_table_values(*c, table, {value("access_level", dv::Int{8})},
                                          value("id", dv::Int{1}))),
              refused(name));
    EXPECT_EQ(failure(insert_record(*c, table, {value("id", dv::Int{99})})), refused(name));
    EXPECT_EQ(failure(delete_record(*c, table, value("id", dv::Int{1}))), refused(name));
  }
  EXPECT_EQ(failure(get_table_values(*c, DataTable{"tables", "information_schema"}, std::nullopt)),
            refused("tables"));
  EXPECT_EQ(failure(get_table_values(*c, DataTable{"pg_class", "PG_CATALOG"}, std::nullopt)),
            refused("pg_class"));
}

TEST_P(DataTablesTest, RefusedChangesSendNothing) {
  fill();
  const std::string where = fmt::format("\"{}\".\"samples\"", owner);
  const struct {
    std::string name;
    wuv::Result<std::uint64_t> result;
    std::string error;
  } cases[] = {
      {"UnknownColumn", insert_record(*c, samples, {value("id", dv::Int{9}), value("x; DROP TABLE samples", dv::Int{1})}),
       "No column \"x; DROP TABLE samples\" in " + where},
      {"UnknownKeyColumn", delete_record(*c, samples, value("nope", dv::Int{1})), "No column \"nope\" in " + where},
      {"UnknownTable", delete_record(*c, DataTable{"samples2", owner}, value("id", dv::Int{1})),
       fmt::format("No table or view \"samples2\" in schema \"{}\"", owner)},
      {"EmptyInsert", insert_record(*c, samples, {}), "A record to insert needs at least one value"},
      {"EmptyUpdate", update_table_values(*c, samples, {}, value("id", dv::Int{1})), "An update needs at least one value"},
      {"KindMismatch",
       update_table_values(*c, samples, {DataColumnValue{{"name", T::DbString}, dv::Int{1}}}, value("id", dv::Int{1})),
       "The value of column \"name\" is not of its column type DbString"},
  };
  for (const auto& k : cases) EXPECT_EQ(failure(k.result), k.error) << k.name;
  EXPECT_EQ(count(*c, "samples"), 3);
  EXPECT_EQ(ok(get_table_values(*c, samples, std::nullopt)).values.at(1), DataValue{dv::String{"a"}});
}

TEST_P(DataTablesTest, TheDatabaseDecidesOnValuesItRefuses) {
  fill();
  const auto duplicate = insert_record(*c, samples, {value("id", dv::Int{1})});
  ASSERT_FALSE(duplicate);
  const auto* db = duplicate.error().root_as<wuv_database_core::sql_value::DbError>();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->kind, wuv_database_core::sql_value::DbErrorKind::UniqueViolation);
}

TEST_P(DataTablesTest, TimestampsCannotBeRead) {
  if (!postgres()) {
    // SQLite stores timestamps as text: a column declared as one is refused before reading.
    sql("CREATE TABLE events (id INTEGER PRIMARY KEY, at TIMESTAMP)");
    EXPECT_EQ(failure(get_table_values(*c, DataTable{"events", owner}, std::nullopt)),
              "The column \"at\" has a type that cannot be read");
    return;
  }
  sql("CREATE TABLE events (id INTEGER PRIMARY KEY, at TIMESTAMP, weight REAL)");
  const DataTable events{"events", owner};
  EXPECT_EQ(failure(get_table_values(*c, events, std::nullopt)), "The column \"at\" has a type that cannot be read");
  sql("INSERT INTO events (id, at, weight) VALUES (1, NULL, NULL), (2, '2024-01-01 00:00:00', 0.5)");
  // A 32-bit float column: NULL keeps its type, a value travels widened.
  const std::vector<DataColumn> weight{{"weight", T::DbFloat32}};
  EXPECT_EQ(ok(get_table_values(*c, events, weight)).values,
            (std::vector<DataValue>{dv::Float32{}, dv::Float64{0.5}}));
  EXPECT_EQ(failure(get_table_values(*c, events, std::vector<DataColumn>{{"at", T::DbString}})),
            "Timestamps are not supported yet");
}

TEST_P(DataTablesTest, VacuumRunsOnlyOutsideATransaction) {
  EXPECT_TRUE(vacuum_database(*c));
  const auto inside = c->run_in_transaction([](DatabaseConnection& t) { return vacuum_database(t); });
  EXPECT_EQ(failure(inside), "\"VACUUM\" cannot run inside a transaction");
}

TEST(DataTableColumnTypes, NumbersOutsideTheListAreInt) {
  EXPECT_EQ(column_type_from_number(3), T::DbString);
  EXPECT_EQ(column_type_from_number(4), T::DbFloat32);
  EXPECT_EQ(column_type_from_number(5), T::DbInt);
  EXPECT_EQ(column_type_from_number(-1), T::DbInt);
}

WUV_INSTANTIATE_BACKEND_TESTS(DataTablesTest);

} // namespace
} // namespace wuv_database::core::data_tables
