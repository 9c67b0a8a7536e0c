#include "wuv_server/user_api.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_server/api_error.hpp"

namespace wuv_server::user_api {
namespace {

namespace sv = wuv_database_core::sql_value;
using api_error::ApiError;
using api_error::ApiErrorKind;
using wuv_database::helper::test_rows::TestRows;

// Stands in for the model-management records' hand-over: moves the elements.
wuv::Result<void> hand_over_elements(std::int32_t from, std::int32_t to, DatabaseConnection& c) {
  const bool pg = c.dialect() == sv::Dialect::Postgres;
  WUV_TRY(c.execute(sv::Statement{pg ? "UPDATE elements SET owner_id = $1 WHERE owner_id = $2"
                                     : "UPDATE elements SET owner_id = ? WHERE owner_id = ?",
                                  {sv::Bind{sv::SqlValue{to}}, sv::Bind{sv::SqlValue{from}}},
                                  false}));
  return {};
}

class UserApiTest : public wuv_database::testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    conn_.emplace(migrated_connection());
    rows_.emplace(*conn_, postgres());
  }
  DatabaseConnection& conn() { return *conn_; }
  TestRows& r() { return *rows_; }

  std::int64_t value(const std::string& sql, std::vector<sv::SqlValue> values) {
    auto v = r().run(sql, std::move(values));
    if (!v) throw std::runtime_error("no row: " + sql);
    return *v;
  }
  template <class T>
  static std::optional<ApiError> api_error_of(const wuv::Result<T>& result) {
    if (result) return std::nullopt;
    const auto* e = result.error().template root_as<ApiError>();
    return e ? std::optional<ApiError>(*e) : std::nullopt;
  }

  // dropped: a user with a feature class, an element and open and closed locks.
  struct Fixture {
    std::int32_t dropped = 0, heir = 0;
    std::int64_t fc = 0, element = 0;
  };
  Fixture fixture() {
    Fixture f;
    f.dropped = r().user("dropped");
    f.heir = r().user("heir");
    f.fc = r().feature_class(f.dropped, "wells");
    f.element = r().element(f.dropped, "node");
    const auto geometry = r().geometry(f.fc, "g");
    const auto version = r().version(geometry);
    for (const char* secret : {"one", "two"})
      r().run("INSERT INTO locks (secret, geometry_id, owner_id, parent_version) VALUES ($1, $2, $3, $4)",
              {std::string(secret), geometry, f.dropped, version});
    return f;
  }
  std::int64_t open_locks_of(std::int32_t user) {
    return value("SELECT COUNT(*) FROM locks WHERE owner_id = $1 AND closed_at IS NULL", {user});
  }
  std::int64_t level_of(std::int32_t user) {
    return value("SELECT access_level FROM users WHERE id = $1", {user});
  }

  std::optional<DatabaseConnection> conn_;
  std::optional<TestRows> rows_;
};

TEST_P(UserApiTest, DroppingAUserHandsOverItsDataAndClosesItsLocks) {
  const auto f = fixture();
  auto dropped = drop_user_keep_data_in_db(conn(), f.dropped, f.heir, &hand_over_elements);
  ASSERT_TRUE(dropped) << dropped.error().full();
  EXPECT_EQ(level_of(f.dropped), 1);
  EXPECT_EQ(value("SELECT owner FROM feature_classes WHERE id = $1", {f.fc}), f.heir);
  EXPECT_EQ(value("SELECT owner_id FROM elements WHERE id = $1", {f.element}), f.heir);
  EXPECT_EQ(open_locks_of(f.dropped), 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM locks WHERE owner_id = $1", {f.dropped}), 2);
  EXPECT_EQ(value("SELECT COUNT(*) FROM locks WHERE owner_id = $1", {f.heir}), 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM users WHERE id = $1", {f.dropped}), 1);
}

TEST_P(UserApiTest, AFailedDropLeavesEveryTableAsItWas) {
  const auto f = fixture();
  // The heir owns a class of the same name: the feature-class hand-over fails after the
  // model-management one went through.
  r().feature_class(f.heir, "wells");
  auto refused = drop_user_keep_data_in_db(conn(), f.dropped, f.heir, &hand_over_elements);
  ASSERT_FALSE(refused);
  EXPECT_EQ(value("SELECT owner_id FROM elements WHERE id = $1", {f.element}), f.dropped);
  EXPECT_EQ(open_locks_of(f.dropped), 2);
  EXPECT_EQ(level_of(f.dropped), 2);

  // Without a model-management hand-over nothing is dropped either.
  auto unavailable = drop_user_keep_data_in_db(conn(), f.dropped, f.heir);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(open_locks_of(f.dropped), 2);
  EXPECT_EQ(level_of(f.dropped), 2);
}

TEST_P(UserApiTest, DroppingAnUnknownUserIsUserNotFound) {
  const auto heir = r().user("heir");
  auto refused = drop_user_keep_data_in_db(conn(), 4711, heir, &hand_over_elements);
  EXPECT_EQ(api_error_of(refused), (ApiError{ApiErrorKind::UserNotFound, "User not found"}));
}

TEST_P(UserApiTest, MembershipMethodsLookUpTheGroupFirst) {
  const auto user = r().user("member");
  const auto mapped = r().user("team_user");
  const auto group = r().group("team", mapped);
  struct Case {
    std::int32_t user, group;
    ApiError expected;
  };
  const std::vector<Case> cases{
      {77, 999, {ApiErrorKind::GroupNotFound, "Group with id 999 not found"}},
      {user, 999, {ApiErrorKind::GroupNotFound, "Group with id 999 not found"}},
      {77, group, {ApiErrorKind::UserNotFound, "User with id 77 not found"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api_error_of(add_user_to_group_in_db(conn(), {c.user, c.group})), c.expected);
    EXPECT_EQ(api_error_of(drop_user_from_group_in_db(conn(), {c.user, c.group})), c.expected);
  }

  ASSERT_TRUE(drop_user_from_group_in_db(conn(), {user, group})); // not a member: no error
  ASSERT_TRUE(add_user_to_group_in_db(conn(), {user, group}));
  EXPECT_FALSE(add_user_to_group_in_db(conn(), {user, group}));
  wuv_database::records::UserLibraryRemote caller;
  caller.id = user;
  auto names = current_user_group_names_in_db(conn(), caller);
  ASSERT_TRUE(names) << names.error().full();
  EXPECT_EQ(*names, std::vector<std::string>{"team"});
  ASSERT_TRUE(drop_user_from_group_in_db(conn(), {user, group}));
  names = current_user_group_names_in_db(conn(), caller);
  ASSERT_TRUE(names) << names.error().full();
  EXPECT_TRUE(names->empty());
}

TEST_P(UserApiTest, GroupsAreFoundByTheirExactName) {
  auto everybody = get_group_by_name_in_db(conn(), {"EVERYBODY"});
  ASSERT_TRUE(everybody) << everybody.error().full();
  EXPECT_EQ(everybody->group_name, "EVERYBODY");
  EXPECT_EQ(api_error_of(get_group_by_name_in_db(conn(), {"everybody"})),
            (ApiError{ApiErrorKind::GroupNotFound, "Group with name everybody not found"}));
}

WUV_INSTANTIATE_BACKEND_TESTS(UserApiTest);

} // namespace
} // namespace wuv_server::user_api
