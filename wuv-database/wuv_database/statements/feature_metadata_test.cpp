#include "wuv_database/statements/feature_metadata.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::feature_metadata {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sql::Dialect;
using sv::SqlValue;
using wuv_database_core::connection::DatabaseConnection;

using namespace testing::values;

struct Expected {
  std::string notation;
  std::vector<SqlValue> binds;
  bool cacheable;
};

void expect_statement(const wuv::Result<sv::Statement>& s, const Expected& e) {
  testing::expect_statement(s, e.notation, e.binds, e.cacheable);
}

const std::string kSelectHead =
    "SELECT additional_feature_metadata.id, additional_feature_metadata.geometry_id, "
    "additional_feature_metadata.up_to_date, additional_feature_metadata.vertex_count FROM "
    "additional_feature_metadata WHERE ";

TEST(FeatureMetadataStatements, RenderAsWrittenInTheCatalogue) {
  struct Case {
    std::string name;
    sql::Fragment statement;
    Expected expected;
  };
  for (const Case& k : std::vector<Case>{
           {"OfGeometries", of_geometries({4, 5}),
            {kSelectHead + "(additional_feature_metadata.geometry_id IN (?, ?))", {i64(4), i64(5)},
             false}},
           {"OfNoGeometry", of_geometries({}), {kSelectHead + "(1=0)", {}, true}},
           {"OfGeometry", of_geometry(4),
            {"SELECT additional_feature_metadata.id, additional_feature_metadata.geometry_id, "
             "additional_feature_metadata.up_to_date, additional_feature_metadata.vertex_count "
             "FROM additional_feature_metadata WHERE (additional_feature_metadata.geometry_id = "
             "?) FETCH FIRST ? ROWS ONLY ",
             {i64(4), i64(1)}, true}},
           {"Invalidate", invalidate(4),
            {"UPDATE additional_feature_metadata SET up_to_date = ? WHERE "
             "(additional_feature_metadata.geometry_id = ?)",
             {i16(0), i64(4)}, false}},
           {"DeleteOfGeometries", delete_of_geometries({6}),
            {"DELETE FROM additional_feature_metadata WHERE "
             "(additional_feature_metadata.geometry_id IN (?))",
             {i64(6)}, false}},
           {"DeleteOfNoGeometry", delete_of_geometries({}),
            {"DELETE FROM additional_feature_metadata WHERE (1=0)", {}, true}},
       }) {
    SCOPED_TRACE(k.name);
    expect_statement(sql::render(k.statement, Dialect::Notation), k.expected);
  }
}

TEST(FeatureMetadataStatements, InsertNamesNoIdAndIsNeverCached) {
  struct Case {
    std::string name;
    NewAdditionalFeatureMetadata row;
    Expected expected;
  };
  // The flag column is a one-digit number, so the flag binds as 1 or 0.
  for (const Case& k : std::vector<Case>{
           {"AllValues", {7, 1200, true},
            {"INSERT INTO additional_feature_metadata (geometry_id, vertex_count, up_to_date) "
             "VALUES (?, ?, ?)",
             {i64(7), i64(1200), i16(1)}, false}},
           {"AbsentCount", {7, std::nullopt, false},
            {"INSERT INTO additional_feature_metadata (geometry_id, vertex_count, up_to_date) "
             "VALUES (?, DEFAULT, ?)",
             {i64(7), i16(0)}, false}},
       }) {
    SCOPED_TRACE(k.name);
    expect_statement(sql::render(insert(k.row), Dialect::Notation), k.expected);
  }
}

class FeatureMetadataStatementsOnBackends : public testing::MigratedBackendTest {
protected:
  void run(DatabaseConnection& c, const wuv::Result<sv::Statement>& s) {
    if (!s) throw std::runtime_error(s.error().display());
    auto done = c.execute(*s);
    if (!done) throw std::runtime_error(done.error().display() + " in " + s->sql);
  }
  std::vector<AdditionalFeatureMetadata> read(DatabaseConnection& c, const std::vector<Key>& ids) {
    auto s = sql::render(of_geometries(ids), c.dialect());
    if (!s) throw std::runtime_error(s.error().display());
    auto rows = c.load(*s);
    if (!rows) throw std::runtime_error(rows.error().display());
    std::vector<AdditionalFeatureMetadata> out;
    for (const auto& row : *rows) out.push_back(*read_metadata(row));
    return out;
  }
};

TEST_P(FeatureMetadataStatementsOnBackends, ReplacingLeavesExactlyTheNewRow) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto fc = rows.feature_class(rows.user("u"), "fc");
  const auto g = rows.geometry(fc, "g");
  const auto h = rows.geometry(fc, "h");
  run(c, sql::render(insert({g, 10, false}), c.dialect()));
  run(c, sql::render(insert({h, 20, true}), c.dialect()));
  const auto before = read(c, {g});
  ASSERT_EQ(before.size(), 1u);

  run(c, sql::render(delete_of_geometries({}), c.dialect()));
  run(c, sql::render(delete_of_geometries({g}), c.dialect()));
  run(c, sql::render(insert({g, 12, true}), c.dialect()));
  const auto after = read(c, {g, h + 100});
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0].id, before[0].id);
  EXPECT_EQ(after[0], (AdditionalFeatureMetadata{after[0].id, g, true, 12}));
  EXPECT_EQ(read(c, {h}).at(0).vertex_count, 20);
  EXPECT_TRUE(read(c, {}).empty());
}

WUV_INSTANTIATE_BACKEND_TESTS(FeatureMetadataStatementsOnBackends);

} // namespace
} // namespace wuv_database::statements::feature_metadata
