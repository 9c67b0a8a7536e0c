#include "wuv_database/statements/query_filters.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::query_filters {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sv::SqlValue;

constexpr wuv::Timestamp kNoon{1'767'268'800, 0}; // 2026-01-01 12:00:00 UTC

SpatialFilter take_all() {
  return SpatialFilter{wuv_geometry::spatial_selection::selection::TakeAll{},
                       {wuv_geometryhelper::types::srs_params::Current{}, std::nullopt},
                       wuv_geometry::spatial_selection::LoadThreshold::Intersected,
                       std::nullopt,
                       false};
}

TEST(QueryFilterLogForms, TheSpatialPartShowsTheFilterItHolds) {
  const auto statement = rewrite({.name = "f", .owner_id = 3, .updated_at = kNoon,
                                  .attribute_filter = std::nullopt, .fc_filter = std::nullopt,
                                  .spatial_filter = take_all(), .version_filter = std::nullopt,
                                  .id = 8});
  const auto rendered =
      wuv_database_core::sql::render(statement, wuv_database_core::sql_value::Dialect::Notation);
  ASSERT_TRUE(rendered) << rendered.error().full();
  const std::string binds = wuv_database_core::sql_value::binds_text(rendered->binds);
  EXPECT_NE(binds.find("JsonWrapper(SpatialFilter {"), std::string::npos) << binds;
  EXPECT_EQ(binds.find("{\"selection\""), std::string::npos) << binds;
}

TEST(QueryFilterStatements, NotationTextBindsAndCacheDecision) {
  struct Case {
    const char* name;
    std::function<sql::Fragment()> build;
    const char* text;
    std::vector<SqlValue> binds;
    bool cacheable;
  };
  const std::vector<Key> three = {5, 6, 7};
  const std::vector<Case> cases = {
      {"1 visible filters", [] { return visible_to_user(17, false); },
       "SELECT query_filters.id, query_filters.name, query_filters.owner_id, "
       "query_filters.created_at, query_filters.updated_at, CASE WHEN ((query_filters.attribute_filter "
       "IS NOT NULL)) THEN (?) ELSE (?) END, CASE WHEN ((query_filters.fc_filter IS NOT NULL)) THEN "
       "(?) ELSE (?) END, CASE WHEN ((query_filters.spatial_filter IS NOT NULL)) THEN (?) ELSE (?) "
       "END, CASE WHEN ((query_filters.version_filter IS NOT NULL)) THEN (?) ELSE (?) END FROM "
       "query_filters WHERE ((? = ?) OR ((query_filters.owner_id = ?) OR (query_filters.owner_id IN "
       "(SELECT groups.mapped_user_id FROM groups WHERE (groups.id IN (SELECT "
       "user_is_member_of_group.group_id FROM user_is_member_of_group WHERE "
       "(user_is_member_of_group.user_id = ?)))))))",
       {true, false, true, false, true, false, true, false, false, true, std::int32_t{17},
        std::int32_t{17}},
       true},
      {"2 rewrite", [] {
         return rewrite({.name = "f", .owner_id = 3, .updated_at = kNoon,
                         .attribute_filter = "a", .fc_filter = std::nullopt,
                         .spatial_filter = take_all(), .version_filter = std::nullopt, .id = 8});
       },
       "UPDATE query_filters SET name = ?, owner_id = ?, updated_at = ?, attribute_filter = ?, "
       "fc_filter = ?, spatial_filter = ?, version_filter = ? WHERE (query_filters.id = ?)",
       {std::string("f"), std::int32_t{3}, kNoon, std::string("a"), sv::Null{sv::SqlType::Text},
        std::string(R"({"selection":"TakeAll","srs":{"variant":"Current","axis_mapping":null},)"
                    R"("load_threshold":"Intersected","safe_area_width":null,)"
                    R"("load_primitives_touching_selection":false})"),
        sv::Null{sv::SqlType::Text}, std::int64_t{8}},
       false},
      {"by id", [] { return filter_by_id(42); },
       "SELECT query_filters.id, query_filters.name, query_filters.owner_id, "
       "query_filters.created_at, query_filters.updated_at, query_filters.attribute_filter, "
       "query_filters.fc_filter, query_filters.spatial_filter, query_filters.version_filter FROM "
       "query_filters WHERE (query_filters.id = ?) FETCH FIRST ? ROWS ONLY ",
       {std::int64_t{42}, std::int64_t{1}}, true},
      {"owners of a chunk", [&] { return owners_of(three); },
       "SELECT query_filters.owner_id FROM query_filters WHERE (query_filters.id IN (?, ?, ?))",
       {std::int64_t{5}, std::int64_t{6}, std::int64_t{7}}, false},
      {"delete a chunk", [&] { return delete_filters(three); },
       "DELETE FROM query_filters WHERE (query_filters.id IN (?, ?, ?))",
       {std::int64_t{5}, std::int64_t{6}, std::int64_t{7}}, false},
      {"transfer", [] { return transfer_owner(4, 9); },
       "UPDATE query_filters SET owner_id = ? WHERE (query_filters.owner_id = ?)",
       {std::int32_t{9}, std::int32_t{4}}, false},
      {"chown", [] { return change_owner(8, 9); },
       "UPDATE query_filters SET owner_id = ? WHERE (query_filters.id = ?)",
       {std::int32_t{9}, std::int64_t{8}}, false},
      {"3 main geometries", [] { return main_geometries_condition(); },
       "(subgeometry_versions.parent_geometry_id IS NULL)", {}, true},
      {"3 id chunk", [&] { return geometry_ids_condition(three); },
       "(geometries.id IN (?, ?, ?))", {std::int64_t{5}, std::int64_t{6}, std::int64_t{7}}, false},
      {"3 empty chunk", [] { return geometry_ids_condition({}); }, "(1=0)", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::expect_rendered(c.build(), sv::Dialect::Notation, c.text, c.binds, c.cacheable);
  }
}

class QueryFilterStatementsDb : public wuv_database::testing::MigratedBackendTest {};

TEST_P(QueryFilterStatementsDb, VisibilityAndRewrite) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto render = [&](const sql::Fragment& f) {
    auto s = sql::render(f, c.dialect());
    if (!s) throw std::runtime_error(s.error().display());
    return *s;
  };
  const auto member = rows.user("member");
  const auto other_member = rows.user("other_member");
  const auto mapped = rows.user("mapped");
  const auto loner = rows.user("loner");
  const auto group = rows.group("team", mapped);
  rows.member(member, group);
  rows.member(other_member, group);
  const auto filter = [&](std::int32_t owner, const std::string& name, const char* parts) {
    return rows.insert(fmt::format("INSERT INTO query_filters (name, owner_id, {}) VALUES ($1, $2, "
                                   "'x')", parts),
                       {name, owner});
  };
  const auto own = filter(member, "own", "spatial_filter");
  const auto of_group = filter(mapped, "group", "attribute_filter");
  filter(other_member, "colleague", "fc_filter");

  const auto visible = [&](std::int32_t user, bool admin) {
    auto loaded = c.load(render(visible_to_user(user, admin)));
    if (!loaded) throw std::runtime_error(loaded.error().display());
    std::vector<QueryFilterSummary> out;
    for (const auto& r : *loaded) {
      auto s = read_summary(r);
      if (!s) throw std::runtime_error(s.error().display());
      out.push_back(*s);
    }
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.id < b.id; });
    return out;
  };
  // Own filters and those of the group's mapped user, not those of fellow members.
  const auto seen = visible(member, false);
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].id, own);
  EXPECT_EQ(seen[0].name, "own");
  EXPECT_EQ(seen[0].owner_id, member);
  EXPECT_EQ((std::array{seen[0].has_attribute_filter, seen[0].has_fc_filter,
                        seen[0].has_spatial_filter, seen[0].has_version_filter}),
            (std::array{false, false, true, false}));
  EXPECT_EQ(seen[1].id, of_group);
  EXPECT_TRUE(seen[1].has_attribute_filter);
  EXPECT_TRUE(visible(loner, false).empty());
  EXPECT_EQ(visible(loner, true).size(), 3U);

  // A rewrite without a part sets it to NULL; the spatial part is stored as its text.
  auto changed = c.execute(render(rewrite({.name = "renamed", .owner_id = member,
                                           .updated_at = kNoon, .attribute_filter = "attr",
                                           .fc_filter = std::nullopt,
                                           .spatial_filter = take_all(),
                                           .version_filter = std::nullopt, .id = own})));
  ASSERT_TRUE(changed) << changed.error().display();
  EXPECT_EQ(*changed, 1U);
  const auto after = visible(member, false);
  EXPECT_EQ(after[0].name, "renamed");
  EXPECT_EQ(after[0].updated_at, kNoon);
  EXPECT_TRUE(after[0].has_attribute_filter);
  EXPECT_TRUE(after[0].has_spatial_filter);
  EXPECT_EQ(rows.run("SELECT COUNT(*) FROM query_filters WHERE id = $1 AND spatial_filter LIKE "
                     "'{\"selection\":\"TakeAll\"%'", {own}),
            1);

  // The two geometry conditions, under the join they are written for.
  const auto fc = rows.feature_class(member, "fc");
  const auto g = rows.geometry(fc, "g");
  const auto sub = rows.geometry(fc, "sub");
  rows.subgeometry(sub, g, rows.version(g));
  const auto ids_where = [&](const sql::Fragment& condition) {
    const auto& geometries = schema::table_def("geometries");
    const auto& links = schema::table_def("subgeometry_versions");
    auto loaded = c.load(render(
        sql::select(sql::column(geometries, "id"))
            .from(sql::left_outer_join(sql::table(geometries), sql::table(links),
                                       sql::eq(sql::column(geometries, "id"),
                                               sql::column(links, "subgeometry_id"))))
            .where(condition)));
    if (!loaded) throw std::runtime_error(loaded.error().display());
    std::vector<std::int64_t> out;
    for (const auto& r : *loaded) out.push_back(*sv::int_at(r, 0));
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(ids_where(main_geometries_condition()), std::vector<std::int64_t>{g});
  const std::vector<Key> both = {sub, g + 1000};
  EXPECT_EQ(ids_where(geometry_ids_condition(both)), std::vector<std::int64_t>{sub});
  EXPECT_TRUE(ids_where(geometry_ids_condition({})).empty());
}

WUV_INSTANTIATE_BACKEND_TESTS(QueryFilterStatementsDb);

} // namespace
} // namespace wuv_database::statements::query_filters
