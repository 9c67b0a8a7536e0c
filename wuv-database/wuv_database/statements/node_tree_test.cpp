#include "wuv_database/statements/node_tree.hpp"

#include <algorithm>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::node_tree {
namespace {

namespace sql = wuv_database_core::sql;
using moma_visibility::TargetType;
using wuv_database_core::sql_value::Bind;
using wuv_database_core::sql_value::binds_text;
using wuv_database_core::sql_value::SqlValue;

using namespace testing::values;

std::string notation(const Fragment& f) {
  auto r = sql::render(f, Dialect::Notation);
  return r ? r->sql : "<" + r.error().display() + ">";
}

const std::string kUserGroups =
    "SELECT groups.id FROM (groups INNER JOIN user_is_member_of_group ON "
    "(user_is_member_of_group.group_id = groups.id)) WHERE ((user_is_member_of_group.user_id = "
    "?) OR (groups.mapped_user_id = ?))";
const std::string kGroupOwners =
    "SELECT groups.mapped_user_id FROM (groups INNER JOIN user_is_member_of_group ON "
    "(user_is_member_of_group.group_id = groups.id)) WHERE (user_is_member_of_group.user_id = ?)";
const std::string kGrantedElement =
    "elements.id IN (SELECT element_rights.element_id FROM element_rights WHERE "
    "(((element_rights.user_id = ?) OR (element_rights.group_id IN (" + kUserGroups +
    "))) AND (element_rights.access_level IN (?, ?, ?))))";

// The statement as written out, {J} being the visible node link subquery (checked against
// its full text in the visibility tests).
std::string expected_text() {
  const std::string j = notation(moma_visibility::visible_node_link_ids(
      moma_visibility::visible_node_links_for(7)));
  return "WITH  node_tree(id, ref_id, target_type, parent_id, owner_id, sibling_rank) AS( SELECT "
         "node_links.id, node_links.ref_id, node_links.target_type, node_links.parent_id, "
         "node_links.owner_id, node_links.sibling_rank    FROM node_links WHERE "
         "(((node_links.ref_id = ?) AND (node_links.target_type = ?))) AND (? = 1 OR "
         "node_links.id IN (" + j + ")) UNION ALL SELECT node_links.id, node_links.ref_id, "
         "node_links.target_type, node_links.parent_id, node_links.owner_id, "
         "node_links.sibling_rank FROM node_links INNER JOIN node_tree ON node_tree.parent_id = "
         "node_links.id WHERE node_links.id != 0 AND (? = 1 OR node_links.id IN (" + j +
         ")))SELECT node_links.id, node_links.ref_id, node_links.target_type, "
         "node_links.parent_id, node_links.owner_id, node_links.sibling_rank, elements.id, "
         "elements.label, elements.owner_id, (SELECT COUNT(*) FROM node_links "
         "node_link_count_alias WHERE (node_links.id = node_link_count_alias.parent_id) FETCH "
         "FIRST ? ROWS ONLY ), element_property_values.element_link_id, "
         "element_property_values.element_property_id, element_property_values.value, "
         "element_properties.id, element_properties.property_type, element_properties.name, "
         "element_properties.owner_id, element_properties.ordering FROM "
         "((element_property_values INNER JOIN (node_links INNER JOIN elements ON "
         "(node_links.ref_id = elements.id)) ON (element_property_values.element_link_id = "
         "node_links.id)) INNER JOIN element_properties ON (element_properties.id = "
         "element_property_values.element_property_id)) WHERE ((((((" + kGrantedElement +
         ") OR (? = ?)) OR (elements.owner_id = ?)) OR (elements.owner_id IN (" + kGroupOwners +
         "))) AND ((((element_properties.id IN (SELECT "
         "element_property_rights.element_property_id FROM element_property_rights WHERE "
         "(((element_property_rights.user_id = ?) OR (element_property_rights.group_id IN (" +
         kUserGroups + "))) AND (element_property_rights.access_level IN (?, ?, ?))))) OR (? = "
         "?)) OR (element_properties.owner_id = ?)) OR (element_properties.owner_id IN (" +
         kGroupOwners + ")))) AND element_property_values.element_link_id IN(SELECT "
         "node_tree.id FROM node_tree WHERE node_tree.target_type = 0))";
}

std::vector<SqlValue> expected_binds(std::int32_t user, bool admin, std::int64_t geometry) {
  std::vector<SqlValue> j{i16(0)};
  for (std::int16_t level : {2, 4, 8}) j.push_back(i16(level));
  for (int k = 0; k < 5; ++k) j.push_back(i32(user));
  j.push_back(i16(1));
  for (std::int16_t level : {2, 4, 8}) j.push_back(i16(level));
  for (int k = 0; k < 5; ++k) j.push_back(i32(user));
  j.push_back(i64(-1));

  std::vector<SqlValue> out{i64(geometry), i16(1), SqlValue{admin}};
  out.insert(out.end(), j.begin(), j.end());
  out.push_back(SqlValue{admin});
  out.insert(out.end(), j.begin(), j.end());
  out.push_back(i64(1));
  for (int part = 0; part < 2; ++part) {
    out.insert(out.end(), {i32(user), i32(user), i32(user), i16(2), i16(4), i16(8),
                           SqlValue{admin}, SqlValue{true}, i32(user), i32(user)});
  }
  return out;
}

TEST(NodeTree, NotationTextBindsAndCacheDecision) {
  for (const bool admin : {false, true}) {
    auto rendered = render(property_values_of_feature_parents(7, admin, 500), Dialect::Notation);
    ASSERT_TRUE(rendered) << rendered.error().display();
    EXPECT_EQ(rendered->sql, expected_text());
    ASSERT_EQ(rendered->binds.size(), 63u);
    EXPECT_TRUE(testing::bind_values(rendered->binds) == expected_binds(7, admin, 500))
        << binds_text(rendered->binds);
    EXPECT_FALSE(rendered->cacheable);
  }
}

TEST(NodeTree, AnchorIsTheGivenCondition) {
  EXPECT_EQ(notation(geometry_links_anchor(3)),
            "((node_links.ref_id = ?) AND (node_links.target_type = ?))");
  PropertyValuesOfParents q = property_values_of_feature_parents(7, false, 500);
  q.anchor = moma::link_references(-1);
  auto rendered = render(q, Dialect::Notation);
  ASSERT_TRUE(rendered);
  EXPECT_NE(rendered->sql.find("    FROM node_links WHERE ((node_links.ref_id = ?)) AND (? = 1"),
            std::string::npos);
  EXPECT_EQ(rendered->binds.size(), 62u);
  EXPECT_TRUE(rendered->binds.front().value == i64(-1));
}

// The backends' texts number every placeholder in order across raw and typed pieces.
TEST(NodeTree, ExecutedDialectsNumberPlaceholdersAcrossPieces) {
  const struct {
    Dialect dialect;
    std::string head;
    std::regex placeholder;
  } table[] = {
      {Dialect::Postgres, "WITH RECURSIVE  node_tree(", std::regex(R"(\$(\d+))")},
      {Dialect::Sqlite, "WITH  node_tree(", std::regex(R"(:in(\d+))")},
      {Dialect::Oracle, "WITH  node_tree(", std::regex(R"(:in(\d+))")},
  };
  for (const auto& t : table) {
    auto rendered = render(property_values_of_feature_parents(7, false, 500), t.dialect);
    ASSERT_TRUE(rendered) << rendered.error().display();
    EXPECT_TRUE(rendered->sql.starts_with(t.head)) << rendered->sql.substr(0, 40);
    std::vector<int> numbers;
    for (auto it = std::sregex_iterator(rendered->sql.begin(), rendered->sql.end(),
                                        t.placeholder);
         it != std::sregex_iterator(); ++it) {
      numbers.push_back(std::stoi((*it)[1]));
    }
    const int first = t.dialect == Dialect::Postgres ? 1 : 0;
    std::vector<int> expected(63);
    for (int k = 0; k < 63; ++k) expected[k] = first + k;
    EXPECT_EQ(numbers, expected) << fmt::format("{}", wuv::dbg(t.dialect));
    EXPECT_TRUE(testing::bind_values(rendered->binds) == expected_binds(7, false, 500));
  }
}

TEST(NodeTree, ReadsEighteenColumnsIntoOneRecord) {
  using wuv_database_core::sql_value::Row;
  const Row row{{i64(3), i64(30), i64(0), i64(2), i64(10), i64(1), i64(30), SqlValue{"e"},
                 i64(10), i64(2), i64(3), i64(20), SqlValue{"v"}, i64(20), i64(3),
                 SqlValue{"p"}, i64(10), i64(0)}};
  auto read = read_parent_property_value(row);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, (ParentPropertyValue{{3, 30, TargetType::Element, 2, 10, 1},
                                        {30, "e", 10},
                                        2,
                                        {3, 20, "v"},
                                        {20, moma::PropertyType::Text, "p", 10, 0}}));
  Row short_row = row;
  short_row.values.pop_back();
  EXPECT_FALSE(read_parent_property_value(short_row));
}

// ---- The climb on a small tree, both backends ---------------------------------------------------

class NodeTreeDb : public testing::MigratedBackendTest {
protected:
  using Connection = wuv_database_core::connection::DatabaseConnection;

  void exec(Connection& c, const std::string& sql) {
    auto done = c.execute_raw(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().display();
  }

  // Password hashes are bytes; each backend writes a byte literal its own way.
  void add_user(wuv_database_core::connection::DatabaseConnection& c, int id) {
    exec(c, fmt::format("INSERT INTO users (id, username, password, access_level) VALUES ({}, "
                        "'u{}', {}, 2)",
                        id, id, postgres() ? "'\\x78'::bytea" : "X'78'"));
  }

  // root 0
  //  ├ 1 -> element 31 (owner 11)
  //  │  └ 2 -> element 32 (owner 10)
  //  │     ├ 3 -> element 33 (owner 10)
  //  │     │  └ 5 -> geometry 500
  //  │     └ 4 -> element 34 (owner 10)
  //  │        └ 6 -> geometry 500 (the same feature filed twice)
  //  └ 7 -> geometry 600 (filed under the root)
  // Geometry 700 is not filed. Property 20 belongs to user 10, property 21 to user 11.
  // Values: property 20 on links 1, 2, 3, 4 and on geometry links 5 and 7; property 21 on 2.
  void fill(Connection& c) {
    add_user(c, 10);
    add_user(c, 11);
    for (const char* sql : {

             "INSERT INTO groups (id, group_name, mapped_user_id) VALUES (5, 'g5', 11)",
             "INSERT INTO elements (id, label, owner_id) VALUES (31, 'e31', 11)",
             "INSERT INTO elements (id, label, owner_id) VALUES (32, 'e32', 10)",
             "INSERT INTO elements (id, label, owner_id) VALUES (33, 'e33', 10)",
             "INSERT INTO elements (id, label, owner_id) VALUES (34, 'e34', 10)",
             "INSERT INTO feature_classes (id, name, geometry_type, owner, coordinatesystem_id, "
             "crs_code_type, crs_code_name) VALUES (50, 'fc', 0, 10, 1, 't', 'n')",
             "INSERT INTO bounding_boxes (id) VALUES (1)",
             "INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
             "(500, 'g500', 0, 1, 50)",
             "INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
             "(600, 'g600', 0, 1, 50)",
             "INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
             "(700, 'g700', 0, 1, 50)",
             "INSERT INTO element_properties (id, property_type, name, owner_id, ordering) VALUES "
             "(20, 3, 'p20', 10, 0)",
             "INSERT INTO element_properties (id, property_type, name, owner_id, ordering) VALUES "
             "(21, 1, 'p21', 11, 1)",
         }) {
      exec(c, sql);
    }
    const int links[][4] = {{1, 31, 0, 0}, {2, 32, 0, 1}, {3, 33, 0, 2}, {4, 34, 0, 2},
                            {5, 500, 1, 3}, {6, 500, 1, 4}, {7, 600, 1, 0}};
    for (const auto& l : links) {
      exec(c, fmt::format("INSERT INTO node_links (id, ref_id, target_type, parent_id, owner_id, "
                          "sibling_rank) VALUES ({}, {}, {}, {}, 10, {})",
                          l[0], l[1], l[2], l[3], l[0]));
    }
    const std::tuple<int, int, const char*> values[] = {
        {1, 20, "v1"}, {2, 20, "v2"}, {3, 20, "v3"}, {4, 20, "v4"},
        {5, 20, "g5"}, {7, 20, "g7"}, {2, 21, "w2"}};
    for (const auto& [link, property, value] : values) {
      exec(c, fmt::format("INSERT INTO element_property_values (element_link_id, "
                          "element_property_id, value) VALUES ({}, {}, '{}')",
                          link, property, value));
    }
  }

  // "link/property=value#children" per row, sorted (the statement has no order).
  std::vector<std::string> run(Connection& c, UserId user, bool admin, Key geometry) {
    std::vector<std::string> out;
    auto statement = render(property_values_of_feature_parents(user, admin, geometry),
                            c.dialect());
    EXPECT_TRUE(statement) << statement.error().display();
    if (!statement) return out;
    auto rows = c.load(*statement);
    EXPECT_TRUE(rows) << rows.error().display();
    if (!rows) return out;
    for (const auto& row : *rows) {
      auto r = read_parent_property_value(row);
      EXPECT_TRUE(r) << r.error().display();
      if (!r) continue;
      EXPECT_EQ(r->link.id, r->value.element_link_id);
      EXPECT_EQ(r->link.ref_id, r->element.id);
      EXPECT_EQ(r->description.id, r->value.element_property_id);
      out.push_back(fmt::format("{}/{}={}#{}", r->link.id, r->description.id, r->value.value,
                                r->child_count));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

using Lines = std::vector<std::string>;

TEST_P(NodeTreeDb, AdminSeesEveryAncestorOnce) {
  auto c = migrated_connection();
  ASSERT_NO_FATAL_FAILURE(fill(c));
  // Both links of the feature reach 2 and 1: their values still come once each; values on
  // geometry links are never returned.
  EXPECT_EQ(run(c, 1, true, 500),
            (Lines{"1/20=v1#1", "2/20=v2#2", "2/21=w2#2", "3/20=v3#1", "4/20=v4#1"}));
}

TEST_P(NodeTreeDb, ClimbStopsBelowAnInvisibleParent) {
  auto c = migrated_connection();
  ASSERT_NO_FATAL_FAILURE(fill(c));
  // Element 31 and property 21 belong to user 11: neither shows, nor anything above 31.
  EXPECT_EQ(run(c, 10, false, 500), (Lines{"2/20=v2#2", "3/20=v3#1", "4/20=v4#1"}));
  // As a member of the group user 11 stands for, user 10 sees 11's element and property.
  exec(c, "INSERT INTO user_is_member_of_group (user_id, group_id) VALUES (10, 5)");
  EXPECT_EQ(run(c, 10, false, 500),
            (Lines{"1/20=v1#1", "2/20=v2#2", "2/21=w2#2", "3/20=v3#1", "4/20=v4#1"}));
}

TEST_P(NodeTreeDb, RightsOpenWhatOwnershipDoesNot) {
  auto c = migrated_connection();
  ASSERT_NO_FATAL_FAILURE(fill(c));
  // User 11 cannot see the feature's class, so the climb has no start.
  EXPECT_EQ(run(c, 11, false, 500), Lines{});
  exec(c, "INSERT INTO fc_rights (id, fc_id, group_id, user_id, access_level) VALUES "
          "(1, 50, NULL, 11, 2)");
  // The feature's links are visible now, but their parents 33 and 34 (user 10's) are not.
  EXPECT_EQ(run(c, 11, false, 500), Lines{});
  exec(c, "INSERT INTO element_rights (id, element_id, group_id, user_id, access_level) VALUES "
          "(1, 33, NULL, 11, 4)");
  // Element 33 is granted; property 20 is not visible to 11 yet.
  EXPECT_EQ(run(c, 11, false, 500), Lines{});
  exec(c, "INSERT INTO element_property_rights (id, element_property_id, group_id, user_id, "
          "access_level) VALUES (2, 20, NULL, 11, 2)");
  EXPECT_EQ(run(c, 11, false, 500), (Lines{"3/20=v3#1"}));
  // A BlackList right grants nothing.
  exec(c, "INSERT INTO element_rights (id, element_id, group_id, user_id, access_level) VALUES "
          "(2, 34, NULL, 11, 1)");
  EXPECT_EQ(run(c, 11, false, 500), (Lines{"3/20=v3#1"}));
}

TEST_P(NodeTreeDb, FeaturesUnderTheRootOrNotFiledGiveNothing) {
  auto c = migrated_connection();
  ASSERT_NO_FATAL_FAILURE(fill(c));
  EXPECT_EQ(run(c, 1, true, 600), Lines{});
  EXPECT_EQ(run(c, 1, true, 700), Lines{});
  EXPECT_EQ(run(c, 10, false, 700), Lines{});
}

WUV_INSTANTIATE_BACKEND_TESTS(NodeTreeDb);

} // namespace
} // namespace wuv_database::statements::node_tree
