#include "wuv_database/statements/moma_visibility.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::moma_visibility {
namespace {

namespace sql = wuv_database_core::sql;
using wuv_database_core::sql_value::Bind;
using wuv_database_core::sql_value::binds_text;
using wuv_database_core::sql_value::Dialect;
using wuv_database_core::sql_value::SqlValue;

using namespace testing::values;

std::vector<SqlValue> join(std::vector<std::vector<SqlValue>> parts) {
  std::vector<SqlValue> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::vector<SqlValue> kLevels = {i16(2), i16(4), i16(8)};

// The fragments as the statements embed them, pieced together as the rule composes them.
const std::string kUserGroups =
    "SELECT groups.id FROM (groups INNER JOIN user_is_member_of_group ON "
    "(user_is_member_of_group.group_id = groups.id)) WHERE ((user_is_member_of_group.user_id = "
    "?) OR (groups.mapped_user_id = ?))";
const std::string kGroupOwners =
    "SELECT groups.mapped_user_id FROM (groups INNER JOIN user_is_member_of_group ON "
    "(user_is_member_of_group.group_id = groups.id)) WHERE (user_is_member_of_group.user_id = ?)";
const std::string kElementLevels = "(element_rights.access_level IN (?, ?, ?))";
const std::string kFcLevels = "(fc_rights.access_level IN (?, ?, ?))";
const std::string kElementHolder = "((element_rights.user_id = ?) OR (element_rights.group_id IN (" +
                                   kUserGroups + ")))";
const std::string kFcHolder =
    "((fc_rights.user_id = ?) OR (fc_rights.group_id IN (" + kUserGroups + ")))";
const std::string kVisibleFeatureClass =
    "(geometries.feature_class IN (SELECT feature_classes.id FROM (feature_classes LEFT OUTER "
    "JOIN fc_rights ON (fc_rights.fc_id = feature_classes.id)) WHERE (((" + kFcLevels + " AND " +
    kFcHolder + ") OR (feature_classes.owner = ?)) OR (feature_classes.owner IN (" + kGroupOwners +
    ")))))";
const std::string kVisibleGeometries =
    "SELECT geometries.id FROM (geometries LEFT OUTER JOIN subgeometry_versions ON "
    "(subgeometry_versions.subgeometry_id = geometries.id)) WHERE (" + kVisibleFeatureClass +
    " AND (subgeometry_versions.subgeometry_id IS NULL))";

// The visible node link subquery exactly as written out, level lists full.
const std::string kVisibleLinks =
    "SELECT node_links_alias.id FROM node_links node_links_alias WHERE ((((node_links_alias.target_type = ?) AND (node_links_alias.ref_id IN (SELECT elements.id FROM (elements LEFT OUTER JOIN element_rights ON (element_rights.element_id = elements.id)) WHERE ((((element_rights.access_level IN (?, ?, ?)) AND ((element_rights.user_id = ?) OR (element_rights.group_id IN (SELECT groups.id FROM (groups INNER JOIN user_is_member_of_group ON (user_is_member_of_group.group_id = groups.id)) WHERE ((user_is_member_of_group.user_id = ?) OR (groups.mapped_user_id = ?)))))) OR (elements.owner_id = ?)) OR (elements.owner_id IN (SELECT groups.mapped_user_id FROM (groups INNER JOIN user_is_member_of_group ON (user_is_member_of_group.group_id = groups.id)) WHERE (user_is_member_of_group.user_id = ?))))))) OR ((node_links_alias.target_type = ?) AND (node_links_alias.ref_id IN (SELECT geometries.id FROM (geometries LEFT OUTER JOIN subgeometry_versions ON (subgeometry_versions.subgeometry_id = geometries.id)) WHERE ((geometries.feature_class IN (SELECT feature_classes.id FROM (feature_classes LEFT OUTER JOIN fc_rights ON (fc_rights.fc_id = feature_classes.id)) WHERE ((((fc_rights.access_level IN (?, ?, ?)) AND ((fc_rights.user_id = ?) OR (fc_rights.group_id IN (SELECT groups.id FROM (groups INNER JOIN user_is_member_of_group ON (user_is_member_of_group.group_id = groups.id)) WHERE ((user_is_member_of_group.user_id = ?) OR (groups.mapped_user_id = ?)))))) OR (feature_classes.owner = ?)) OR (feature_classes.owner IN (SELECT groups.mapped_user_id FROM (groups INNER JOIN user_is_member_of_group ON (user_is_member_of_group.group_id = groups.id)) WHERE (user_is_member_of_group.user_id = ?)))))) AND (subgeometry_versions.subgeometry_id IS NULL)))))) AND (node_links_alias.ref_id != ?))";

// Distinct ids per field, so that a bind in the wrong place shows.
VisibilityHalf half(TargetType type, std::int32_t base) {
  return VisibilityHalf{granting_levels(), base + 1, base + 2, base + 3, base + 4, base + 5, type};
}
// levels, holder, member, mapped, owner, group owner
std::vector<SqlValue> half_binds(std::int32_t base) {
  return join({kLevels, {i32(base + 3), i32(base + 1), i32(base + 2), i32(base + 4),
                         i32(base + 5)}});
}

using Case = testing::StatementCase;

std::vector<Case> cases() {
  const VisibleNodeLinks links{half(TargetType::Element, 10), half(TargetType::Geometry, 20), -1};
  return {
      {"UserGroups", user_groups(5, 6), kUserGroups, {i32(5), i32(6)}, true},
      {"GroupOwners", group_owners(5), kGroupOwners, {i32(5)}, true},
      {"ElementLevels", granting_level(Rights::Element, granting_levels()), kElementLevels,
       kLevels, false},
      {"FeatureClassLevels", granting_level(Rights::FeatureClass, {AccessLevel::Modeler}),
       "(fc_rights.access_level IN (?))", {i16(4)}, false},
      {"ElementHolder", right_holder(Rights::Element, 7, 8, 9), kElementHolder,
       {i32(7), i32(8), i32(9)}, true},
      {"FeatureClassHolder", right_holder(Rights::FeatureClass, 7, 8, 9), kFcHolder,
       {i32(7), i32(8), i32(9)}, true},
      {"OwnedThroughGroup", owned_through_group(Rights::Element, 5),
       "(elements.owner_id IN (" + kGroupOwners + "))", {i32(5)}, true},
      {"VisibleElement", visible_element(half(TargetType::Element, 10)),
       "(node_links_alias.ref_id IN (SELECT elements.id FROM (elements LEFT OUTER JOIN "
       "element_rights ON (element_rights.element_id = elements.id)) WHERE (((" + kElementLevels +
           " AND " + kElementHolder + ") OR (elements.owner_id = ?)) OR (elements.owner_id IN (" +
           kGroupOwners + ")))))",
       half_binds(10), false},
      {"VisibleFeatureClass", visible_feature_class(half(TargetType::Geometry, 20)),
       kVisibleFeatureClass, half_binds(20), false},
      {"VisibleGeometries", visible_geometries(half(TargetType::Geometry, 20)),
       kVisibleGeometries, half_binds(20), false},
      {"VisibleGeometry", visible_geometry(half(TargetType::Geometry, 20)),
       "(node_links_alias.ref_id IN (" + kVisibleGeometries + "))", half_binds(20), false},
      {"AliasTargetType", alias_target_type_is(TargetType::Geometry),
       "(node_links_alias.target_type = ?)", {i16(1)}, true},
      {"VisibleNodeLinkIds", visible_node_link_ids(links), kVisibleLinks,
       join({{i16(0)}, half_binds(10), {i16(1)}, half_binds(20), {i64(-1)}}), false},
      {"NodeLinkIsVisible", node_link_is_visible(visible_node_links_for(3)),
       "(node_links.id IN (" + kVisibleLinks + "))",
       join({{i16(0)}, kLevels, std::vector<SqlValue>(5, i32(3)), {i16(1)}, kLevels,
             std::vector<SqlValue>(5, i32(3)), {i64(-1)}}),
       false},
      {"GrantedElement", granted_element(3, granting_levels()),
       "(elements.id IN (SELECT element_rights.element_id FROM element_rights WHERE (" +
           kElementHolder + " AND " + kElementLevels + ")))",
       join({{i32(3), i32(3), i32(3)}, kLevels}), false},
      {"GrantedElementPropertyHolderFirst",
       granted(Rights::ElementProperty, 7, 8, 9, {AccessLevel::Reader}),
       "(element_properties.id IN (SELECT element_property_rights.element_property_id FROM "
       "element_property_rights WHERE (((element_property_rights.user_id = ?) OR "
       "(element_property_rights.group_id IN (" + kUserGroups +
           "))) AND (element_property_rights.access_level IN (?)))))",
       {i32(7), i32(8), i32(9), i16(2)}, false},
      {"GrantedFeatureClasses", granted_feature_classes(3, granting_levels()),
       "SELECT fc_rights.fc_id FROM fc_rights WHERE (" + kFcHolder + " AND " + kFcLevels + ")",
       join({{i32(3), i32(3), i32(3)}, kLevels}), false},
      {"ElementOwner", element_owner_is(4), "(elements.owner_id = ?)", {i32(4)}, true},
      {"FeatureClassOwner", feature_class_owner_is(4), "(feature_classes.owner = ?)", {i32(4)},
       true},
  };
}

class MomaVisibilityNotation : public ::testing::TestWithParam<Case> {};

TEST_P(MomaVisibilityNotation, RendersTextBindsAndCacheDecision) {
  const Case& c = GetParam();
  testing::expect_renders(c);
}

INSTANTIATE_TEST_SUITE_P(Fragments, MomaVisibilityNotation, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(MomaVisibility, EmptyLevelListLeavesOnlyOwnership) {
  VisibilityHalf h = half(TargetType::Element, 10);
  h.levels.clear();
  auto rendered = sql::render(visible_element(h), Dialect::Notation);
  ASSERT_TRUE(rendered);
  EXPECT_TRUE(rendered->sql.starts_with(
      "(node_links_alias.ref_id IN (SELECT elements.id FROM (elements LEFT OUTER JOIN "
      "element_rights ON (element_rights.element_id = elements.id)) WHERE ((((1=0) AND "
      "((element_rights.user_id = ?)"))
      << rendered->sql;
  EXPECT_TRUE(testing::bind_values(rendered->binds) ==
              (std::vector<SqlValue>{i32(13), i32(11), i32(12), i32(14), i32(15)}));
  EXPECT_TRUE(rendered->cacheable);
}

TEST(MomaVisibility, SharedValueFillsEveryField) {
  const VisibleNodeLinks v = visible_node_links_for(42);
  for (const VisibilityHalf* h : {&v.element, &v.geometry}) {
    EXPECT_EQ(h->levels, granting_levels());
    EXPECT_EQ(h->member, 42);
    EXPECT_EQ(h->mapped, 42);
    EXPECT_EQ(h->holder, 42);
    EXPECT_EQ(h->owner, 42);
    EXPECT_EQ(h->group_owner, 42);
  }
  EXPECT_EQ(v.element.target_type, TargetType::Element);
  EXPECT_EQ(v.geometry.target_type, TargetType::Geometry);
  EXPECT_EQ(v.excluded_ref_id, -1);
  EXPECT_EQ(fmt::format("{}", wuv::dbg(TargetType::Geometry)), "GEOMETRY");
}

// ---- Against the migrated schema --------------------------------------------------------------

class MomaVisibilityDb : public testing::MigratedBackendTest {
protected:
  void exec(wuv_database_core::connection::DatabaseConnection& c, const std::string& sql) {
    auto done = c.execute_raw(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().display();
  }

  // Password hashes are bytes; each backend writes a byte literal its own way.
  void add_user(wuv_database_core::connection::DatabaseConnection& c, int id) {
    exec(c, fmt::format("INSERT INTO users (id, username, password, access_level) VALUES ({}, "
                        "'u{}', {}, 2)",
                        id, id, postgres() ? "'\\x78'::bytea" : "X'78'"));
  }

  // Users 10 (a member of group 5), 11 (group 5's mapped user), 12 (outsider). Elements:
  // 100 owned by 10; 101 owned by 11 (visible to 10 through the group); 102 owned by 12 with
  // a Reader right for group 5; 103 owned by 12 with a BlackList right for user 10; 104 owned
  // by 12, no rights. Feature class 50 of user 10 with geometry 500 and its subgeometry 501;
  // links: 1 -> element 100, 2 -> 101, 3 -> 102, 4 -> 103, 5 -> 104, 6 -> geometry 500,
  // 7 -> geometry 501.
  void fill(wuv_database_core::connection::DatabaseConnection& c) {
    add_user(c, 10);
    add_user(c, 11);
    add_user(c, 12);
    for (const char* sql : {


             "INSERT INTO groups (id, group_name, mapped_user_id) VALUES (5, 'g5', 11)",
             "INSERT INTO user_is_member_of_group (user_id, group_id) VALUES (10, 5)",
             "INSERT INTO elements (id, label, owner_id) VALUES (100, 'e100', 10)",
             "INSERT INTO elements (id, label, owner_id) VALUES (101, 'e101', 11)",
             "INSERT INTO elements (id, label, owner_id) VALUES (102, 'e102', 12)",
             "INSERT INTO elements (id, label, owner_id) VALUES (103, 'e103', 12)",
             "INSERT INTO elements (id, label, owner_id) VALUES (104, 'e104', 12)",
             "INSERT INTO element_rights (id, element_id, group_id, user_id, access_level) "
             "VALUES (1, 102, 5, NULL, 2)",
             "INSERT INTO element_rights (id, element_id, group_id, user_id, access_level) "
             "VALUES (2, 103, NULL, 10, 1)",
             "INSERT INTO feature_classes (id, name, geometry_type, owner, coordinatesystem_id, "
             "crs_code_type, crs_code_name) VALUES (50, 'fc', 0, 10, 1, 't', 'n')",
             "INSERT INTO bounding_boxes (id, o1, o2, o3, u1, u2, u3, v1, v2, v3, w1, w2, w3) "
             "VALUES (1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1)",
             "INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
             "(500, 'g500', 0, 1, 50)",
             "INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
             "(501, 'g501', 0, 1, 50)",
             "INSERT INTO commits (id, commit_message) VALUES (1, 'c')",
             "INSERT INTO versions (id, geometry_id, commit_id) VALUES (1, 500, 1)",
             "INSERT INTO subgeometry_versions (subgeometry_id, parent_geometry_id, version) "
             "VALUES (501, 500, 1)",
         }) {
      exec(c, sql);
    }
    const int links[][3] = {{1, 100, 0}, {2, 101, 0}, {3, 102, 0}, {4, 103, 0},
                            {5, 104, 0}, {6, 500, 1}, {7, 501, 1}};
    for (const auto& l : links) {
      exec(c, fmt::format("INSERT INTO node_links (id, ref_id, target_type, parent_id, owner_id, "
                          "sibling_rank) VALUES ({}, {}, {}, 0, 1, 0)",
                          l[0], l[1], l[2]));
    }
  }

  std::vector<std::int64_t> ids(wuv_database_core::connection::DatabaseConnection& c,
                                const Fragment& query) {
    auto statement = sql::render(query, c.dialect());
    EXPECT_TRUE(statement) << statement.error().display();
    if (!statement) return {};
    auto rows = c.load(*statement);
    EXPECT_TRUE(rows) << statement->sql << ": " << rows.error().display();
    std::vector<std::int64_t> out;
    if (!rows) return out;
    for (const auto& row : *rows) out.push_back(*wuv_database_core::sql_value::int_at(row, 0));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_P(MomaVisibilityDb, VisibleLinksFollowRightsOwnershipAndGroups) {
  auto c = migrated_connection();
  ASSERT_NO_FATAL_FAILURE(fill(c));
  // Own element, group owner's element, group right, own main geometry; not the BlackList
  // right, the stranger's element, the subgeometry or the root.
  EXPECT_EQ(ids(c, visible_node_link_ids(visible_node_links_for(10))),
            (std::vector<std::int64_t>{1, 2, 3, 6}));
  EXPECT_EQ(ids(c, visible_node_link_ids(visible_node_links_for(12))),
            (std::vector<std::int64_t>{3, 4, 5}));
  // Through the embedding form over node_links.
  const auto& links = schema::table_def("node_links");
  EXPECT_EQ(ids(c, sql::select(sql::select_list({sql::column(links, "id")}))
                       .from(sql::table(links))
                       .where(node_link_is_visible(visible_node_links_for(11)))),
            (std::vector<std::int64_t>{2, 3}));
}

TEST_P(MomaVisibilityDb, GrantedAndOwnedConditionsRun) {
  auto c = migrated_connection();
  ASSERT_NO_FATAL_FAILURE(fill(c));
  const auto& elements = schema::table_def("elements");
  const auto element_ids = [&](Fragment condition) {
    return ids(c, sql::select(sql::select_list({sql::column(elements, "id")}))
                      .from(sql::table(elements))
                      .where(std::move(condition)));
  };
  EXPECT_EQ(element_ids(granted_element(10, granting_levels())),
            (std::vector<std::int64_t>{102}));
  EXPECT_EQ(element_ids(owned_through_group(Rights::Element, 10)),
            (std::vector<std::int64_t>{101}));
  EXPECT_EQ(element_ids(element_owner_is(12)), (std::vector<std::int64_t>{102, 103, 104}));
  EXPECT_EQ(ids(c, granted_feature_classes(10, granting_levels())), std::vector<std::int64_t>{});
  EXPECT_EQ(ids(c, visible_geometries(visible_node_links_for(10).geometry)),
            (std::vector<std::int64_t>{500}));
  EXPECT_EQ(ids(c, user_groups(11, 11)), (std::vector<std::int64_t>{5}));
  EXPECT_EQ(ids(c, user_groups(12, 12)), (std::vector<std::int64_t>{}));
  EXPECT_EQ(ids(c, group_owners(10)), (std::vector<std::int64_t>{11}));

  const auto& classes = schema::table_def("feature_classes");
  EXPECT_EQ(ids(c, sql::select(sql::select_list({sql::column(classes, "id")}))
                       .from(sql::table(classes))
                       .where(feature_class_owner_is(10))),
            (std::vector<std::int64_t>{50}));
}

WUV_INSTANTIATE_BACKEND_TESTS(MomaVisibilityDb);

} // namespace
} // namespace wuv_database::statements::moma_visibility
