#include "wuv_database/user_management/group_membership.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/user_management/checks.hpp"

namespace wuv_database::user_management {
namespace {

namespace sv = wuv_database_core::sql_value;
using helper::test_rows::TestRows;

class GroupMembershipTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    conn_.emplace(migrated_connection());
    rows_.emplace(*conn_, postgres());
  }

  DatabaseConnection& conn() { return *conn_; }
  TestRows& r() { return *rows_; }

  UserLibraryRemote user(const std::string& name) {
    UserLibraryRemote u;
    u.id = r().user(name);
    u.username = name;
    return u;
  }
  GroupRecord group(const std::string& name) {
    const auto mapped = r().user(name + "_user");
    return GroupRecord{r().group(name, mapped), name, mapped};
  }
  std::int64_t memberships(const UserLibraryRemote& u, const GroupRecord& g) {
    return *r().run("SELECT COUNT(*) FROM user_is_member_of_group WHERE user_id = $1 AND group_id = $2",
                    {u.id, g.id});
  }
  std::vector<std::string> group_names(const UserLibraryRemote& u) {
    auto groups = list_groups_for_user(u, conn());
    if (!groups) throw std::runtime_error(groups.error().full());
    std::vector<std::string> names;
    for (const auto& g : *groups) names.push_back(g.group_name);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::optional<DatabaseConnection> conn_;
  std::optional<TestRows> rows_;
};

TEST_P(GroupMembershipTest, AddsAMembershipOnceAndRefusesTheSecond) {
  const auto u = user("u");
  const auto g = group("g");
  ASSERT_TRUE(add_user(u, g, conn()));
  EXPECT_EQ(memberships(u, g), 1);
  auto second = add_user(u, g, conn());
  ASSERT_FALSE(second);
  const auto* db_error = second.error().root_as<sv::DbError>();
  ASSERT_NE(db_error, nullptr) << second.error().full();
  EXPECT_EQ(db_error->kind, sv::DbErrorKind::UniqueViolation);
  EXPECT_EQ(memberships(u, g), 1);
  // The failed insert left the connection usable.
  EXPECT_EQ(group_names(u), std::vector<std::string>{"g"});
}

TEST_P(GroupMembershipTest, RemovesAMembershipAndAcceptsANonMember) {
  const auto u = user("u");
  const auto g = group("g");
  ASSERT_TRUE(remove_user(u, g, conn()));
  ASSERT_TRUE(add_user(u, g, conn()));
  ASSERT_TRUE(remove_user(u, g, conn()));
  EXPECT_EQ(memberships(u, g), 0);
}

TEST_P(GroupMembershipTest, MembershipAloneCarriesTheGroupsRights) {
  auto u = user("reader");
  const auto g = group("g");
  const auto fc_owner = r().user("owner");
  const auto fc = r().feature_class(fc_owner, "fc");
  r().fc_right(fc, g.id, sv::Null{sv::SqlType::Integer}, 8);
  records::FeatureClassDescription description;
  description.id = fc;
  description.name = "fc";
  description.owner.id = fc_owner;

  EXPECT_FALSE(assert_right_for_fc(u, AccessLevel::Modeler, description, conn()));
  ASSERT_TRUE(add_user(u, g, conn()));
  EXPECT_TRUE(assert_right_for_fc(u, AccessLevel::Modeler, description, conn()));
  ASSERT_TRUE(remove_user(u, g, conn()));
  EXPECT_FALSE(assert_right_for_fc(u, AccessLevel::Modeler, description, conn()));
  EXPECT_EQ(*r().run("SELECT COUNT(*) FROM fc_rights WHERE group_id = $1", {g.id}), 1);
}

TEST_P(GroupMembershipTest, AMappedUserJoinsAndLeavesGroupsLikeAnyUser) {
  const auto g = group("g");
  const auto other = group("other");
  UserLibraryRemote mapped;
  mapped.id = g.mapped_user_id;
  ASSERT_TRUE(add_user(mapped, g, conn()));
  ASSERT_TRUE(add_user(mapped, other, conn()));
  EXPECT_EQ(group_names(mapped), (std::vector<std::string>{"g", "other"}));
  ASSERT_TRUE(remove_user(mapped, g, conn()));
  EXPECT_EQ(group_names(mapped), std::vector<std::string>{"other"});
}

TEST_P(GroupMembershipTest, ListsEveryGroupOfAUserAndForgetsDeletedGroups) {
  const auto u = user("u");
  const auto loner = user("loner");
  const auto a = group("a");
  const auto b = group("b");
  const auto c = group("c");
  for (const auto& g : {a, b, c}) ASSERT_TRUE(add_user(u, g, conn()));
  EXPECT_EQ(group_names(u), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(group_names(loner).empty());

  r().run("DELETE FROM groups WHERE id = $1", {b.id});
  EXPECT_EQ(group_names(u), (std::vector<std::string>{"a", "c"}));
}

TEST_P(GroupMembershipTest, FindsTheSeededGroupByItsExactName) {
  auto everybody = get_by_group_name("EVERYBODY", conn());
  ASSERT_TRUE(everybody) << everybody.error().full();
  ASSERT_TRUE(*everybody);
  EXPECT_EQ((*everybody)->group_name, "EVERYBODY");
  EXPECT_EQ((*everybody)->mapped_user_id,
            *r().run("SELECT id FROM users WHERE username = 'EVERYBODY_pool'"));

  for (const char* name : {"everybody", "EVERYBODY ", ""}) {
    auto missing = get_by_group_name(name, conn());
    ASSERT_TRUE(missing) << missing.error().full();
    EXPECT_FALSE(*missing) << name;
  }
}

WUV_INSTANTIATE_BACKEND_TESTS(GroupMembershipTest);

} // namespace
} // namespace wuv_database::user_management
