#include "wuv_database/statements/users.hpp"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::users {
namespace {

namespace sql = wuv_database_core::sql;
using wuv_database_core::sql_value::Bind;
using wuv_database_core::sql_value::Dialect;
using wuv_database_core::sql_value::SqlValue;

using namespace testing::values;

const std::string kWebUserColumns =
    "webusers.id, webusers.login, webusers.secret, webusers.accesslvl, webusers.linked_user_id, "
    "webusers.allowed_actions";
const std::string kUserColumns = "users.id, users.username, users.password, users.access_level";
const std::string kW =
    "(webusers INNER JOIN users ON (webusers.linked_user_id = users.id))";
const std::string kG =
    "SELECT groups.id FROM (groups INNER JOIN user_is_member_of_group ON "
    "(user_is_member_of_group.group_id = groups.id)) WHERE (user_is_member_of_group.user_id = ?)";

std::string rights_text(const std::string& t, const std::string& object) {
  return fmt::format("SELECT {0}.id, {0}.{1}, {0}.group_id, {0}.user_id, {0}.access_level FROM "
                     "{0} WHERE ((({0}.user_id = ?) OR ({0}.group_id IN ({2}))) AND ({0}.{1} = "
                     "?)) ORDER BY {0}.access_level DESC",
                     t, object, kG);
}

using Case = testing::StatementCase;

std::vector<Case> cases() {
  WebUserChange all{"ann", R"({"allow_upload":true})", Bytes{7}, WebAccessLevel::Partner, 3};
  WebUserChange secret_only;
  secret_only.secret = Bytes{1, 2};
  return {
      {"GroupsOfUser", groups_of_user(5), kG, {i32(5)}, true},
      {"MappedGroupOfUser", mapped_group_of_user(4),
       "SELECT groups.id, groups.group_name, groups.mapped_user_id FROM groups WHERE "
       "(groups.mapped_user_id = ?) FETCH FIRST ? ROWS ONLY ",
       {i32(4), i64(1)}, true},
      {"UserByName", user_by_name("ann"),
       "SELECT " + kUserColumns + " FROM users WHERE (users.username = ?) FETCH FIRST ? ROWS ONLY ",
       {text("ann"), i64(1)}, true},
      {"ChangePassword", change_password(3, Bytes{9, 9}),
       "UPDATE users SET password = ? WHERE (users.id = ?)", {bytes({9, 9}), i32(3)}, false},
      {"FcRightsOfUser", fc_rights_of_user(3, 10), rights_text("fc_rights", "fc_id"),
       {i32(3), i32(3), i64(10)}, true},
      {"ElementRightsOfUser", element_rights_of_user(3, 11),
       rights_text("element_rights", "element_id"), {i32(3), i32(3), i64(11)}, true},
      {"ElementPropertyRightsOfUser", element_property_rights_of_user(3, 12),
       rights_text("element_property_rights", "element_property_id"),
       {i32(3), i32(3), i64(12)}, true},
      {"FcRightsOnObject", rights_on_object(RightsTable::FeatureClass, 10),
       "SELECT fc_rights.id, fc_rights.fc_id, fc_rights.group_id, fc_rights.user_id, "
       "fc_rights.access_level FROM fc_rights WHERE (fc_rights.fc_id = ?)",
       {i64(10)}, true},
      {"DeleteUserRight", delete_user_right(RightsTable::Element, 3, 11),
       "DELETE FROM element_rights WHERE ((element_rights.user_id = ?) AND "
       "(element_rights.element_id = ?))",
       {i32(3), i64(11)}, true},
      {"DeleteGroupRight", delete_group_right(RightsTable::ElementProperty, 4, 12),
       "DELETE FROM element_property_rights WHERE ((element_property_rights.group_id = ?) AND "
       "(element_property_rights.element_property_id = ?))",
       {i32(4), i64(12)}, true},
      {"DeleteGroupRights", delete_group_rights(RightsTable::Element, 4),
       "DELETE FROM element_rights WHERE (element_rights.group_id = ?)", {i32(4)}, true},
      {"DeleteRightsOnObject", delete_rights_on_object(RightsTable::FeatureClass, 10),
       "DELETE FROM fc_rights WHERE (fc_rights.fc_id = ?)", {i64(10)}, true},
      {"UserById", user_by_id(3),
       "SELECT " + kUserColumns + " FROM users WHERE (users.id = ?) FETCH FIRST ? ROWS ONLY ",
       {i32(3), i64(1)}, true},
      {"GroupById", group_by_id(4),
       "SELECT groups.id, groups.group_name, groups.mapped_user_id FROM groups WHERE "
       "(groups.id = ?) FETCH FIRST ? ROWS ONLY ",
       {i32(4), i64(1)}, true},
      {"DeleteUser", delete_user(3), "DELETE FROM users WHERE (users.id = ?)", {i32(3)}, true},
      {"ChangeAccessLevel", change_access_level(3, AccessLevel::BlackList),
       "UPDATE users SET access_level = ? WHERE (users.id = ?)", {i16(1), i32(3)}, false},
      {"MembershipsThroughMappedUser", memberships_through_mapped_user(4, 3),
       "SELECT COUNT(*) FROM (groups INNER JOIN user_is_member_of_group ON "
       "(user_is_member_of_group.group_id = groups.id)) WHERE ((groups.mapped_user_id = ?) AND "
       "(user_is_member_of_group.user_id = ?))",
       {i32(4), i32(3)}, true},
      {"WebUserByLogin", web_user_by_login("ann"),
       "SELECT " + kWebUserColumns +
           " FROM webusers WHERE (webusers.login = ?) FETCH FIRST ? ROWS ONLY ",
       {text("ann"), i64(1)}, true},
      {"LowestWebAccessLevelOfUser", lowest_web_access_level_of_user(30),
       "SELECT webusers.accesslvl FROM webusers WHERE ((webusers.linked_user_id = ?) AND "
       "(webusers.accesslvl IS NOT NULL)) ORDER BY webusers.accesslvl ASC FETCH FIRST ? ROWS ONLY ",
       {i32(30), i64(1)}, true},
      {"WebUserWithUserByLogin", web_user_with_user_by_login("ann"),
       "SELECT " + kWebUserColumns + ", " + kUserColumns + " FROM " + kW +
           " WHERE (webusers.login = ?)",
       {text("ann")}, true},
      {"AllWebUsersWithUserNames", all_web_users_with_user_names(),
       "SELECT " + kWebUserColumns + ", users.username FROM " + kW, {}, true},
      {"UpdateWebUserAllFields", update_web_user(6, all),
       "UPDATE webusers SET login = ?, allowed_actions = ?, secret = ?, accesslvl = ?, "
       "linked_user_id = ? WHERE (webusers.id = ?)",
       {text("ann"), text(R"({"allow_upload":true})"), bytes({7}), i16(1), i32(3), i32(6)},
       false},
      {"UpdateWebUserSecretOnly", update_web_user(6, secret_only),
       "UPDATE webusers SET secret = ? WHERE (webusers.id = ?)", {bytes({1, 2}), i32(6)}, false},
      {"ChangeWebUserSecret", change_web_user_secret(6, Bytes{5}),
       "UPDATE webusers SET secret = ? WHERE (webusers.id = ?)", {bytes({5}), i32(6)}, false},
  };
}

class UserStatementTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(UserStatementTextTest, NotationTextBindsAndCacheDecision) {
  const Case& k = GetParam();
  testing::expect_renders(k);
}

INSTANTIATE_TEST_SUITE_P(Users, UserStatementTextTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(UserStatements, UpdateOfWebUserWithoutChangesIsNotBuilt) {
  auto rendered = sql::render(update_web_user(6, {}), Dialect::Notation);
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error().display(), "There are no changes to save. This query cannot be built");
}

// Hashes and secrets reach logs only as "***".
TEST(UserStatements, PasswordHashesAndSecretsAreLoggedMasked) {
  WebUserChange change;
  change.login = "ann";
  change.secret = Bytes{0xAB};
  const std::vector<std::pair<Fragment, std::string>> cases{
      {change_password(3, Bytes{0xAB}), "[\"***\", 3]"},
      {change_web_user_secret(6, Bytes{0xAB}), "[\"***\", 6]"},
      {update_web_user(6, change), "[\"ann\", \"***\", 6]"},
  };
  for (const auto& [statement, binds] : cases) {
    auto rendered = sql::render(statement, Dialect::Notation);
    ASSERT_TRUE(rendered) << rendered.error().full();
    EXPECT_EQ(wuv_database_core::sql_value::binds_text(rendered->binds), binds);
  }
}

TEST(UserStatements, AccessLevelAndWebAccessLevelForms) {
  EXPECT_EQ(fmt::format("{}", wuv::dbg(WebAccessLevel::Public)), "Public");
  EXPECT_EQ(fmt::format("{}", wuv::dbg(WebAccessLevel::Partner)), "Partner");
  EXPECT_EQ(fmt::format("{}", wuv::dbg(WebAccessLevel::Private)), "Private");
  EXPECT_EQ(description(WebAccessLevel::Partner), "public partner access");
  EXPECT_EQ(description(WebAccessLevel::Private), "partner access");
  EXPECT_EQ(web_access_level_from_code(3), std::nullopt);
  EXPECT_EQ(web_access_level_from_code(-1), std::nullopt);
  EXPECT_EQ(access_level_from_code(4), AccessLevel::Modeler);
  EXPECT_EQ(access_level_from_code(3), std::nullopt);
  EXPECT_EQ(fmt::format("{}", wuv::dbg(AccessLevel::Modeler)), "Modeler");
  EXPECT_EQ(wuv_geometry::enums::display_name(AccessLevel::Modeler), "Read/Write");
}

TEST(UserStatements, WebUserTextNeverShowsTheSecret) {
  WebUser user{5, "ann", Bytes{1, 2, 3}, WebAccessLevel::Private, 3, "{}"};
  EXPECT_EQ(fmt::format("{}", wuv::dbg(user)),
            "WebUser { id: 5, login: \"ann\", secret: \"***\", accesslvl: Private, "
            "linked_user_id: 3, allowed_actions: \"{}\" }");
}

TEST(UserStatements, WebUserRowReading) {
  using wuv_database_core::sql_value::Null;
  const auto row = [](SqlValue level, std::string actions) {
    return Row{{i64(5), text("ann"), bytes({1}), std::move(level), i64(3), text(actions)}};
  };
  auto read = read_web_user(row(i64(2), "{ \"allow_upload\": true }\n\t"));
  ASSERT_TRUE(read) << read.error().full();
  EXPECT_EQ(read->accesslvl, WebAccessLevel::Private);
  EXPECT_EQ(read->allowed_actions, R"({"allow_upload":true})");
  EXPECT_FALSE(read_web_user(row(Null{}, "{}")));
  auto unknown_level = read_web_user(row(i64(7), "{}"));
  ASSERT_FALSE(unknown_level);
  EXPECT_EQ(unknown_level.error().display(), "Invalid enum value 7");
  EXPECT_FALSE(read_web_user(row(i64(1), "{} {}")));
  EXPECT_FALSE(read_web_user(row(i64(1), "{} x")));
}

// ---- Against the migrated schema -------------------------------------------------------------

using Connection = wuv_database_core::connection::DatabaseConnection;

class UserStatementsOnSchemaTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    seed();
  }

  std::vector<Row> load(const Fragment& statement) { return testing::load(*c, statement); }

  void execute(const Fragment& statement) {
    auto rendered = sql::render(statement, c->dialect());
    if (!rendered) throw std::runtime_error(rendered.error().full());
    if (auto done = c->execute(*rendered); !done) throw std::runtime_error(done.error().full());
  }

  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }

  // Users 30 (ann, member of group 30) and 31 (stands for group 30) and 32 (no group);
  // feature class 40 owned by 31, with a direct Reader right of ann and a Modeler right of
  // group 30; element 50 with a right of group 30 only; web user 60 (login "web") acting as ann.
  void seed() {
    for (const auto& [id, name] : {std::pair{30, "ann"}, {31, "geo"}, {32, "bob"}}) {
      auto added = c->execute(statement(
          "INSERT INTO users (id, username, password, access_level) VALUES ($1, $2, $3, 4)",
          {i32(id), text(name), Bytes{1, 2}}));
      if (!added) throw std::runtime_error(added.error().full());
    }
    run("INSERT INTO groups (id, group_name, mapped_user_id) VALUES (30, 'geo', 31)");
    run("INSERT INTO user_is_member_of_group (user_id, group_id) VALUES (30, 30)");
    run("INSERT INTO feature_classes (id, name, geometry_type, owner, coordinatesystem_id, "
        "crs_code_type, crs_code_name) VALUES (40, 'wells', 1, 31, 1, 'EPSG', '1')");
    run("INSERT INTO fc_rights (id, fc_id, group_id, user_id, access_level) VALUES "
        "(1, 40, NULL, 30, 2), (2, 40, 30, NULL, 4), (3, 40, NULL, 32, 8)");
    run("INSERT INTO elements (id, label, owner_id) VALUES (50, 'top', 31)");
    run("INSERT INTO element_rights (id, element_id, group_id, user_id, access_level) VALUES "
        "(100, 50, 30, NULL, 2)");
    run("INSERT INTO element_properties (id, property_type, name, owner_id) VALUES "
        "(51, 0, 'p', 31)");
    run("INSERT INTO element_property_rights (id, element_property_id, group_id, user_id, "
        "access_level) VALUES (100, 51, NULL, 30, 8)");
    auto added = c->execute(statement(
        "INSERT INTO webusers (id, login, secret, accesslvl, linked_user_id, allowed_actions) "
        "VALUES (60, 'web', $1, 1, 30, $2)",
        {Bytes{9}, text(R"({"allow_upload": true, "allow_shpsection": false})")}));
    if (!added) throw std::runtime_error(added.error().full());
  }

  std::vector<RightsRow> rights(const Fragment& statement) {
    std::vector<RightsRow> out;
    for (const Row& r : load(statement)) out.push_back(read_rights_row(r).value());
    return out;
  }

  std::optional<Connection> c;
};

TEST_P(UserStatementsOnSchemaTest, UsersAndGroupsAreFound) {
  auto users = load(user_by_name("ann"));
  ASSERT_EQ(users.size(), 1u);
  auto ann = read_user(users[0]).value();
  EXPECT_EQ(ann.id, 30);
  EXPECT_EQ(ann.access_level, AccessLevel::Modeler);
  EXPECT_EQ(fmt::format("{}", wuv::dbg(ann)), "UserLibraryRemote { id: 30, username: \"ann\", password: \"xxx\", "
                           "access_level: Modeler }");
  EXPECT_TRUE(load(user_by_name("nobody")).empty());
  auto group = load(mapped_group_of_user(31));
  ASSERT_EQ(group.size(), 1u);
  EXPECT_EQ(wuv_database_core::sql_value::int_at(group[0], 0).value(), 30);
  EXPECT_TRUE(load(mapped_group_of_user(30)).empty());
  EXPECT_EQ(load(groups_of_user(30)).size(), 1u);
}

TEST_P(UserStatementsOnSchemaTest, PasswordChangeStoresTheNewHash) {
  execute(change_password(30, Bytes{7, 7, 7}));
  auto ann = read_user(load(user_by_name("ann")).at(0)).value();
  EXPECT_EQ(ann.password, std::string("\x07\x07\x07"));
}

TEST_P(UserStatementsOnSchemaTest, RightsComeDirectAndThroughGroupsHighestFirst) {
  auto fc = rights(fc_rights_of_user(30, 40));
  ASSERT_EQ(fc.size(), 2u);
  EXPECT_EQ(fc[0].access_level, AccessLevel::Modeler); // the group's
  EXPECT_EQ(fc[0].group_id, 30);
  EXPECT_EQ(fc[0].user_id, std::nullopt);
  EXPECT_EQ(fc[1].access_level, AccessLevel::Reader); // ann's own
  EXPECT_EQ(fc[1].user_id, 30);
  // bob is in no group: only his own right.
  auto bob = rights(fc_rights_of_user(32, 40));
  ASSERT_EQ(bob.size(), 1u);
  EXPECT_EQ(bob[0].access_level, AccessLevel::Admin);
  EXPECT_TRUE(rights(fc_rights_of_user(31, 40)).empty());
  auto element = rights(element_rights_of_user(30, 50));
  ASSERT_EQ(element.size(), 1u);
  EXPECT_EQ(element[0].group_id, 30);
  auto property = rights(element_property_rights_of_user(30, 51));
  ASSERT_EQ(property.size(), 1u);
  EXPECT_EQ(property[0].object_id, 51);
  EXPECT_TRUE(rights(element_property_rights_of_user(32, 51)).empty());
}

TEST_P(UserStatementsOnSchemaTest, WebUsersWithTheirUsers) {
  auto by_login = load(web_user_by_login("web"));
  ASSERT_EQ(by_login.size(), 1u);
  auto web = read_web_user(by_login[0]).value();
  EXPECT_EQ(web.accesslvl, WebAccessLevel::Partner);
  EXPECT_EQ(web.allowed_actions, R"({"allow_shpsection":false,"allow_upload":true})");
  EXPECT_TRUE(load(web_user_by_login("nobody")).empty());
  EXPECT_TRUE(load(web_user_with_user_by_login("nobody")).empty());

  auto joined = load(web_user_with_user_by_login("web"));
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(read_user(joined[0], 6).value().username, "ann");
  auto listed = load(all_web_users_with_user_names());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(wuv_database_core::sql_value::text_at(listed[0], 6).value(), "ann");
}

TEST_P(UserStatementsOnSchemaTest, WebUserChangesOnlyTheGivenFields) {
  WebUserChange change;
  change.secret = Bytes{4};
  change.accesslvl = WebAccessLevel::Private;
  execute(update_web_user(60, change));
  auto web = read_web_user(load(web_user_by_login("web")).at(0)).value();
  EXPECT_EQ(web.secret, Bytes{4});
  EXPECT_EQ(web.accesslvl, WebAccessLevel::Private);
  EXPECT_EQ(web.login, "web");

  execute(update_web_user(60, WebUserChange{"web2", R"({"allow_upload":false})", std::nullopt,
                                            std::nullopt, 32}));
  execute(change_web_user_secret(60, Bytes{8}));
  web = read_web_user(load(web_user_by_login("web2")).at(0)).value();
  EXPECT_EQ(web.allowed_actions, R"({"allow_upload":false})");
  EXPECT_EQ(web.linked_user_id, 32);
  EXPECT_EQ(web.secret, Bytes{8});
}

WUV_INSTANTIATE_BACKEND_TESTS(UserStatementsOnSchemaTest);

} // namespace
} // namespace wuv_database::statements::users
