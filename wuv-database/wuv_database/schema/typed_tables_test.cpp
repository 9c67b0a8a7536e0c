#include "wuv_database/schema/typed_tables.hpp"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "wuv/testing/panic.hpp"
#include "wuv_database/migrations.hpp"
#include "wuv_database/schema/tables.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/testing_backends.hpp"

namespace wuv_database::schema {
namespace {

namespace sql = wuv_database_core::sql;
using wuv_database_core::sql_value::SqlType;

TEST(TypedTables, NumberPrecisionsBindAsTheirIntegerWidths) {
  struct Case {
    const char* table;
    const char* column;
    SqlType type;
    bool nullable;
  };
  const Case cases[] = {
      {"bounding_boxes", "id", SqlType::BigInt, false},
      {"bounding_boxes", "o1", SqlType::Double, false},
      {"element_rights", "access_level", SqlType::SmallInt, false},
      {"users", "id", SqlType::Integer, false},
      {"feature_classes", "tags", SqlType::Integer, false},
      {"locks", "comment", SqlType::Text, true},
      {"geometry_hulls", "created_at", SqlType::Timestamp, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    const sql::Column column = sql::column(table_def(c.table), c.column);
    EXPECT_EQ(column.def().type, c.type);
    EXPECT_EQ(column.def().nullable, c.nullable);
  }
}

TEST(TypedTables, AnUnknownTableIsAProgramDefect) {
  EXPECT_THROW((void)table_def("no_such_table"), wuv::Panic);
}

class MigratedSchema : public wuv_database_core::testing::BackendTest {};

// Every typed definition reads from the migrated schema, and names every column it has.
TEST_P(MigratedSchema, TypedDefinitionsMatchTheMigratedTables) {
  auto c = open_connection();
  std::ostringstream progress;
  migrations::RunOptions options;
  options.progress = &progress;
  ASSERT_TRUE(migrations::run(c, "/srv/store", options));
  const auto dialect = c.dialect();
  for (const TableSpec& spec : metadata_tables()) {
    SCOPED_TRACE(spec.name);
    const sql::TableDef& def = table_def(spec.name);
    const auto rendered =
        sql::render(sql::select(sql::all_columns(def)).from(sql::table(def)).first(), dialect);
    ASSERT_TRUE(rendered) << rendered.error().display();
    const auto rows = c.load(*rendered);
    ASSERT_TRUE(rows) << rows.error().display();
    const std::string catalogue =
        postgres() ? "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = "
                     "current_schema() AND table_name = '" + spec.name + "'"
                   : "SELECT COUNT(*) FROM pragma_table_info('" + spec.name + "')";
    const auto columns = c.load_one(statement(catalogue));
    ASSERT_TRUE(columns);
    EXPECT_EQ(*wuv_database_core::sql_value::int_at(*columns, 0),
              static_cast<std::int64_t>(def.columns.size()));
  }
}

WUV_INSTANTIATE_BACKEND_TESTS(MigratedSchema);

} // namespace
} // namespace wuv_database::schema
