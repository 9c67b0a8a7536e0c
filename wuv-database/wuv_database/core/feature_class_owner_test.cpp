#include "wuv_database/core/feature_class_owner.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::core::feature_class {
namespace {

namespace sv = wuv_database_core::sql_value;
using helper::test_rows::TestRows;
using Null = sv::Null;

// fc, group, user, level: one row of fc_rights.
using Right = std::tuple<std::int64_t, std::optional<std::int64_t>, std::optional<std::int64_t>,
                         std::int64_t>;

class FeatureClassOwnerTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    conn_.emplace(migrated_connection());
    rows_.emplace(*conn_, postgres());
  }

  DatabaseConnection& conn() { return *conn_; }
  TestRows& r() { return *rows_; }

  // A user standing for a new group of the same name.
  std::pair<std::int32_t, GroupRecord> group_user(const std::string& name) {
    const auto user = r().user(name);
    return {user, GroupRecord{r().group(name, user), name, user}};
  }
  void group_right(std::int64_t fc, const GroupRecord& group, std::int16_t level = 8) {
    r().fc_right(fc, group.id, Null{sv::SqlType::Integer}, level);
  }
  void user_right(std::int64_t fc, std::int32_t user, std::int16_t level = 4) {
    r().fc_right(fc, Null{sv::SqlType::Integer}, user, level);
  }

  std::vector<Right> rights() {
    auto rows = conn().load(sv::Statement{
        "SELECT fc_id, group_id, user_id, access_level FROM fc_rights",
        {}, false});
    if (!rows) throw std::runtime_error(rows.error().full());
    std::vector<Right> out;
    for (const auto& row : *rows)
      out.emplace_back(*sv::int_at(row, 0), *sv::opt_int_at(row, 1), *sv::opt_int_at(row, 2),
                       *sv::int_at(row, 3));
    // Sorted here: the backends place NULLs differently in an ORDER BY.
    std::sort(out.begin(), out.end());
    return out;
  }
  // owner and name of the class
  std::pair<std::int64_t, std::string> owner_and_name(std::int64_t fc) {
    auto row = conn().load_one(sv::Statement{
        postgres() ? "SELECT owner, name FROM feature_classes WHERE id = $1"
                   : "SELECT owner, name FROM feature_classes WHERE id = ?",
        {sv::Bind{sv::SqlValue{fc}}}, false});
    if (!row) throw std::runtime_error(row.error().full());
    return {*sv::int_at(*row, 0), *sv::text_at(*row, 1)};
  }
  records::FeatureClassDescription description(std::int64_t fc) {
    records::FeatureClassDescription d;
    d.id = fc;
    auto [owner, name] = owner_and_name(fc);
    d.owner.id = static_cast<std::int32_t>(owner);
    d.name = name;
    return d;
  }
  // transfer_owner inside a transaction, as the user drop runs it.
  wuv::Result<void> transfer(std::int32_t from, std::int32_t to) {
    return conn().run_in_transaction(
        [&](DatabaseConnection& c) { return transfer_owner(from, to, c); });
  }
  wuv::Result<void> change_owner(std::int64_t fc, std::int32_t to, const std::string& name,
                                 const std::optional<GroupRecord>& group_of_new) {
    const auto d = description(fc);
    return chown_feature_class_in_transaction(group_of_new, d, name, to, d.owner.id, conn());
  }

  std::optional<DatabaseConnection> conn_;
  std::optional<TestRows> rows_;
};

TEST_P(FeatureClassOwnerTest, TransferBetweenUsersWithoutGroupsMovesOnlyOwnership) {
  const auto nobody = r().user("nobody");
  const auto heir = r().user("heir");
  const auto owner = r().user("owner");
  const auto fc = r().feature_class(owner, "a");
  user_right(fc, nobody);
  ASSERT_TRUE(transfer(nobody, heir));
  EXPECT_EQ(owner_and_name(fc), (std::pair<std::int64_t, std::string>{owner, "a"}));

  ASSERT_TRUE(transfer(owner, heir));
  EXPECT_EQ(owner_and_name(fc), (std::pair<std::int64_t, std::string>{heir, "a"}));
  // A right held by a user directly stays.
  EXPECT_EQ(rights(), (std::vector<Right>{{fc, std::nullopt, nobody, 4}}));
}

TEST_P(FeatureClassOwnerTest, TransferMovesTheGroupAdminRightsWithTheClasses) {
  const auto [old_owner, old_group] = group_user("old");
  const auto [new_owner, new_group] = group_user("new");
  const auto stranger = r().user("stranger");
  const auto a = r().feature_class(old_owner, "a");
  const auto b = r().feature_class(old_owner, "b");
  const auto kept = r().feature_class(new_owner, "kept");
  const auto foreign = r().feature_class(stranger, "foreign");
  group_right(a, old_group);
  group_right(b, old_group);
  group_right(foreign, old_group, 2); // on a class of another owner: goes as well
  user_right(a, old_owner);
  ASSERT_TRUE(transfer(old_owner, new_owner));
  EXPECT_EQ(owner_and_name(a).first, new_owner);
  EXPECT_EQ(owner_and_name(b).first, new_owner);
  EXPECT_EQ(rights(), (std::vector<Right>{{a, std::nullopt, old_owner, 4},
                                          {a, new_group.id, std::nullopt, 8},
                                          {b, new_group.id, std::nullopt, 8},
                                          {kept, new_group.id, std::nullopt, 8}}));
}

TEST_P(FeatureClassOwnerTest, TransferToItselfRegrantsExactlyTheOwnClasses) {
  const auto [user, group] = group_user("self");
  const auto other = r().user("other");
  const auto own = r().feature_class(user, "own");
  const auto foreign = r().feature_class(other, "foreign");
  group_right(foreign, group, 4);
  ASSERT_TRUE(transfer(user, user));
  EXPECT_EQ(rights(), (std::vector<Right>{{own, group.id, std::nullopt, 8}}));
}

TEST_P(FeatureClassOwnerTest, TransferFailuresLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    bool same_name;        // the heir already has a class named like the old owner's
    bool heir_group_right; // the heir's group already holds a right on one of its classes
  };
  for (const Case& c : {Case{"name taken", true, false}, Case{"right exists", false, true}}) {
    SCOPED_TRACE(c.name);
    const std::string suffix = c.same_name ? "1" : "2";
    const auto [old_owner, old_group] = group_user("old" + suffix);
    const auto [heir, heir_group] = group_user("heir" + suffix);
    const auto moved = r().feature_class(old_owner, "shared");
    const auto owned = r().feature_class(heir, c.same_name ? "shared" : "own");
    group_right(moved, old_group);
    if (c.heir_group_right) group_right(owned, heir_group, 2);
    const auto before = rights();

    auto failed = transfer(old_owner, heir);
    ASSERT_FALSE(failed);
    EXPECT_EQ(owner_and_name(moved).first, old_owner);
    EXPECT_EQ(rights(), before);
  }
}

TEST_P(FeatureClassOwnerTest, ChangeToAGroupUserLeavesOnlyThatGroupsAdminRight) {
  const auto [old_owner, old_group] = group_user("old");
  const auto [new_owner, new_group] = group_user("new");
  const auto reader = r().user("reader");
  const auto fc = r().feature_class(old_owner, "fc");
  const auto other = r().feature_class(old_owner, "other");
  group_right(fc, old_group);
  group_right(other, old_group);
  user_right(fc, reader);
  ASSERT_TRUE(change_owner(fc, new_owner, "", new_group));
  EXPECT_EQ(owner_and_name(fc), (std::pair<std::int64_t, std::string>{new_owner, "fc"}));
  EXPECT_EQ(rights(), (std::vector<Right>{{fc, new_group.id, std::nullopt, 8},
                                          {other, old_group.id, std::nullopt, 8}}));
}

TEST_P(FeatureClassOwnerTest, ChangeToAPlainUserRevokesOnlyTheOldGroupsRight) {
  const auto [old_owner, old_group] = group_user("old");
  const auto [bystander, bystander_group] = group_user("bystander");
  const auto new_owner = r().user("new");
  const auto reader = r().user("reader");
  const auto fc = r().feature_class(old_owner, "fc");
  const auto other = r().feature_class(old_owner, "other");
  group_right(fc, old_group);
  group_right(other, old_group);
  group_right(fc, bystander_group, 2);
  user_right(fc, reader);
  ASSERT_TRUE(change_owner(fc, new_owner, "renamed", std::nullopt));
  EXPECT_EQ(owner_and_name(fc), (std::pair<std::int64_t, std::string>{new_owner, "renamed"}));
  EXPECT_EQ(rights(), (std::vector<Right>{{fc, std::nullopt, reader, 4},
                                          {fc, bystander_group.id, std::nullopt, 2},
                                          {other, old_group.id, std::nullopt, 8}}));
}

TEST_P(FeatureClassOwnerTest, ChangeToTheCurrentGroupOwnerRevokesEveryOtherRight) {
  const auto [owner, group] = group_user("owner");
  const auto reader = r().user("reader");
  const auto fc = r().feature_class(owner, "fc");
  group_right(fc, group);
  user_right(fc, reader);
  ASSERT_TRUE(change_owner(fc, owner, "", group));
  EXPECT_EQ(rights(), (std::vector<Right>{{fc, group.id, std::nullopt, 8}}));
}

TEST_P(FeatureClassOwnerTest, FailedChangesLeaveOwnerNameAndRights) {
  const auto [old_owner, old_group] = group_user("old");
  const auto [new_owner, new_group] = group_user("new");
  const auto reader = r().user("reader");
  const auto fc = r().feature_class(old_owner, "fc");
  r().feature_class(new_owner, "taken");
  group_right(fc, old_group);
  user_right(fc, reader);
  const auto before = rights();
  struct Case {
    const char* name;
    std::int32_t to;
    std::string new_name;
    std::optional<GroupRecord> group;
  };
  for (const Case& c : {Case{"no such user", 999'999, "", std::nullopt},
                        Case{"name taken", new_owner, "taken", new_group}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(change_owner(fc, c.to, c.new_name, c.group));
    EXPECT_EQ(owner_and_name(fc), (std::pair<std::int64_t, std::string>{old_owner, "fc"}));
    EXPECT_EQ(rights(), before);
  }
}

WUV_INSTANTIATE_BACKEND_TESTS(FeatureClassOwnerTest);

} // namespace
} // namespace wuv_database::core::feature_class
