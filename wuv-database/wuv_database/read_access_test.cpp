#include "wuv_database/read_access.hpp"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::read_access {
namespace {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
using sv::Dialect;
using sv::SqlValue;
using Ids = std::vector<std::int64_t>;

std::vector<SqlValue> bind_values(const sv::Statement& s) {
  std::vector<SqlValue> out;
  for (const auto& b : s.binds) out.push_back(b.value);
  return out;
}

// The rights rule over one kind of object, as the notation writes it.
std::string readable_text(const std::string& objects, const std::string& owner, const std::string& rights,
                          const std::string& rights_object) {
  const std::string groups_join =
      "(groups INNER JOIN user_is_member_of_group ON (user_is_member_of_group.group_id = groups.id))";
  return "SELECT " + objects + ".id FROM (" + objects + " LEFT OUTER JOIN " + rights + " ON (" + rights + "." +
         rights_object + " = " + objects + ".id)) WHERE ((((" + rights + ".access_level IN (?, ?, ?)) AND ((" +
         rights + ".user_id = ?) OR (" + rights + ".group_id IN (SELECT groups.id FROM " + groups_join +
         " WHERE ((user_is_member_of_group.user_id = ?) OR (groups.mapped_user_id = ?)))))) OR (" + objects + "." +
         owner + " = ?)) OR (" + objects + "." + owner + " IN (SELECT groups.mapped_user_id FROM " + groups_join +
         " WHERE (user_is_member_of_group.user_id = ?))))";
}

std::string main_geometries_text() {
  return "SELECT geometries.id FROM (geometries LEFT OUTER JOIN subgeometry_versions ON "
         "(subgeometry_versions.subgeometry_id = geometries.id)) WHERE ((geometries.feature_class IN (" +
         readable_text("feature_classes", "owner", "fc_rights", "fc_id") +
         ")) AND (subgeometry_versions.subgeometry_id IS NULL))";
}

std::vector<SqlValue> rule_binds(std::int32_t user) {
  return {std::int16_t{2}, std::int16_t{4}, std::int16_t{8}, user, user, user, user, user};
}

TEST(ReadAccessStatements, ReadableMainGeometryIds) {
  auto s = sql::render(readable_main_geometry_ids(17), Dialect::Notation);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->sql, main_geometries_text());
  EXPECT_EQ(bind_values(*s), rule_binds(17));
}

TEST(ReadAccessStatements, VisibleNodeLinks) {
  auto s = sql::render(visible_node_links(17), Dialect::Notation);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->sql,
            "SELECT node_links.id, node_links.ref_id, node_links.target_type, node_links.parent_id, "
            "node_links.owner_id, node_links.sibling_rank FROM node_links WHERE (node_links.id IN (SELECT "
            "nl2el.id FROM node_links nl2el WHERE ((((nl2el.target_type = ?) AND (nl2el.ref_id IN (" +
                readable_text("elements", "owner_id", "element_rights", "element_id") +
                "))) OR ((nl2el.target_type = ?) AND (nl2el.ref_id IN (" + main_geometries_text() +
                ")))) AND (nl2el.ref_id != ?))))");
  std::vector<SqlValue> expected{std::int16_t{0}};
  for (auto& v : rule_binds(17)) expected.push_back(v);
  expected.push_back(std::int16_t{1});
  for (auto& v : rule_binds(17)) expected.push_back(v);
  expected.push_back(std::int64_t{-1});
  EXPECT_EQ(bind_values(*s), expected);
}

// Two users and one group: `a` is the group's only member, `b` its mapped user.
class ReadAccessTest : public testing::MigratedBackendTest {
protected:
  static constexpr std::int16_t kBlacklist = 1, kRead = 2, kAdmin = 8;
  using Null = sv::Null;

  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    rows.emplace(*c, postgres());
    a = rows->user("a");
    b = rows->user("b");
    group = rows->group("team", b);
    rows->member(a, group);
    const Null no_group{sv::SqlType::Integer}, no_user{sv::SqlType::Integer};

    auto fc = [&](const std::string& name, std::int32_t owner) {
      const auto id = rows->feature_class(owner, name);
      geometry[name] = rows->geometry(id, name);
      rows->version(geometry[name]);
      return id;
    };
    fc("own_a", a);
    fc("own_b", b);
    rows->fc_right(fc("blacklisted_a", kAdminUser), no_group, a, kBlacklist);
    rows->fc_right(fc("own_a_blacklisted", a), no_group, a, kBlacklist);
    rows->fc_right(fc("group_read", kAdminUser), group, no_user, kRead);
    rows->fc_right(fc("b_admin", kAdminUser), no_group, b, kAdmin);
    fc("nobody", kAdminUser);
    // A subgeometry in a class `a` owns.
    geometry["sub"] = rows->geometry(rows->feature_class(a, "subs"), "sub");
    rows->subgeometry(geometry["sub"], geometry["own_a"], rows->version(geometry["own_a"]));

    const auto element_a = rows->element(a, "ea");
    const auto element_group = rows->element(kAdminUser, "eg");
    rows->element_right(element_group, group, no_user, kRead);
    const auto element_none = rows->element(kAdminUser, "en");
    rows->element_right(element_none, no_group, a, kBlacklist);
    link["ea"] = rows->node_link(element_a, 0);
    link["eg"] = rows->node_link(element_group, 0);
    link["en"] = rows->node_link(element_none, 0);
    for (const char* g : {"own_a", "own_b", "sub", "nobody"}) link[g] = rows->node_link(geometry[g], 1);
  }

  Ids ids_of(const sql::Fragment& query) {
    auto s = sql::render(query, c->dialect());
    if (!s) throw std::runtime_error(s.error().display());
    auto loaded = c->load(*s);
    if (!loaded) throw std::runtime_error(loaded.error().full());
    Ids out;
    for (const auto& row : *loaded) out.push_back(*sv::int_at(row, 0));
    std::sort(out.begin(), out.end());
    return out;
  }
  Ids sorted(std::map<std::string, std::int64_t>& ids, std::vector<std::string> names) {
    Ids out;
    for (const auto& n : names) out.push_back(ids.at(n));
    std::sort(out.begin(), out.end());
    return out;
  }

  static constexpr std::int32_t kAdminUser = 1; // seeded
  std::optional<wuv_database_core::connection::DatabaseConnection> c;
  std::optional<helper::test_rows::TestRows> rows;
  std::int32_t a = 0, b = 0, group = 0;
  std::map<std::string, std::int64_t> geometry, link;
};

TEST_P(ReadAccessTest, MainGeometriesFollowOwnershipRightsAndGroups) {
  // `a` reads its own classes (a blacklist row does not hide what it owns), those of `b` as
  // the mapped user of its group, and the group's class; never a subgeometry.
  EXPECT_EQ(ids_of(readable_main_geometry_ids(a)),
            sorted(geometry, {"own_a", "own_b", "own_a_blacklisted", "group_read"}));
  // `b` reads the group's class as its mapped user, since the group has a member.
  EXPECT_EQ(ids_of(readable_main_geometry_ids(b)), sorted(geometry, {"own_b", "group_read", "b_admin"}));

  // Without members the group counts for nobody, its mapped user included.
  rows->run("DELETE FROM user_is_member_of_group WHERE group_id = $1", {group});
  EXPECT_EQ(ids_of(readable_main_geometry_ids(a)), sorted(geometry, {"own_a", "own_a_blacklisted"}));
  EXPECT_EQ(ids_of(readable_main_geometry_ids(b)), sorted(geometry, {"own_b", "b_admin"}));
}

TEST_P(ReadAccessTest, NodeLinksPointAtReadableElementsAndMainGeometries) {
  EXPECT_EQ(ids_of(visible_node_links(a)), sorted(link, {"ea", "eg", "own_a", "own_b"}));
  EXPECT_EQ(ids_of(visible_node_links(b)), sorted(link, {"eg", "own_b"}));
  // The tree root (reference -1) is never visible, not even to the administrator who owns it.
  EXPECT_EQ(ids_of(visible_node_links(kAdminUser)), sorted(link, {"eg", "en", "nobody"}));
}

WUV_INSTANTIATE_BACKEND_TESTS(ReadAccessTest);

} // namespace
} // namespace wuv_database::read_access
