#include "wuv_database/user_management/lookups.hpp"

#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/user_management/password.hpp"

namespace wuv_database::user_management {
namespace {

using L = AccessLevel;

class UserLookupTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    run(fmt::format("INSERT INTO users (id, username, password, access_level) VALUES "
                    "(60, 'ann', {0}, 4), (61, 'geo', {0}, 2), (62, 'odd', {0}, 3)",
                    postgres() ? "'\\x78'::bytea" : "X'78'"));
    run("INSERT INTO groups (id, group_name, mapped_user_id) VALUES (60, 'geology', 61)");
  }
  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }
  std::int64_t count(const std::string& text) {
    auto rows = c->load(wuv_database_core::sql_value::Statement{text, {}, false});
    if (!rows) throw std::runtime_error(rows.error().full());
    return *wuv_database_core::sql_value::int_at(rows->front(), 0);
  }
  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

TEST_P(UserLookupTest, ByNameAndById) {
  wuv::testing::TraceRecorder recorder("error");
  auto ann = get_by_name("ann", *c);
  ASSERT_TRUE(ann && ann->has_value());
  EXPECT_EQ(fmt::format("{}", wuv::dbg(**ann)),
            R"(UserLibraryRemote { id: 60, username: "ann", password: "xxx", access_level: Modeler })");
  EXPECT_EQ((*ann)->password, "x");
  auto same = get_by_id<UserLibraryRemote>(60, *c);
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)->username, "ann");
  auto admin = get_by_username("admin", *c);
  ASSERT_TRUE(admin && admin->has_value());
  EXPECT_EQ((*admin)->id, 1);
  EXPECT_EQ((*admin)->access_level, L::Admin);
  auto group = get_by_id<GroupRecord>(60, *c);
  ASSERT_TRUE(group);
  EXPECT_EQ(*group, (GroupRecord{60, "geology", 61}));
  // Absent rows are no failure, and nothing is logged.
  EXPECT_EQ(*get_by_id<UserLibraryRemote>(999, *c), std::nullopt);
  EXPECT_EQ(*get_by_id<GroupRecord>(999, *c), std::nullopt);
  EXPECT_EQ(*get_by_name("Ann", *c), std::nullopt);
  EXPECT_TRUE(recorder.events().empty());
}

TEST_P(UserLookupTest, AUserRowWithoutAValidLevelFailsAndIsLoggedByTheLookup) {
  wuv::testing::TraceRecorder recorder("error");
  auto odd = get_by_name("odd", *c);
  ASSERT_FALSE(odd);
  const auto* invalid = odd.error().root_as<wuv_geometry::enums::InvalidEnumValueError>();
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->value, 3);
  const auto events = recorder.events();
  ASSERT_EQ(events.size(), 2u); // the decoder's, then the one of the lookup (not of get_by_name)
  EXPECT_EQ(events[0].message, "Invalid value for access level found: 3");
  EXPECT_EQ(events[1].message, "");
  EXPECT_EQ(events[1].fields, "error=" + odd.error().display());
}

TEST_P(UserLookupTest, DeletingTakesOwnedRowsAlongAndMayBeRepeated) {
  run("INSERT INTO feature_classes (id, name, geometry_type, owner, coordinatesystem_id, "
      "crs_code_type, crs_code_name, is_protected) VALUES (60, 'wells', 1, 60, 1, 'EPSG', '1', 0)");
  const UserLibraryRemote ann{60, "ann", "x", L::Modeler};
  ASSERT_TRUE(delete_user(ann, *c));
  EXPECT_EQ(count("SELECT COUNT(*) FROM feature_classes WHERE id = 60"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE id = 60"), 0);
  EXPECT_TRUE(delete_user(ann, *c));
  // The group of a deleted mapped user goes too.
  ASSERT_TRUE(delete_user(UserLibraryRemote{61, "geo", "x", L::Reader}, *c));
  EXPECT_EQ(count("SELECT COUNT(*) FROM groups WHERE id = 60"), 0);
}

TEST_P(UserLookupTest, BlockingStoresBlacklistThenSetsTheRecord) {
  UserLibraryRemote ann{60, "ann", "x", L::Modeler};
  ASSERT_TRUE(change_access_level(ann, *c));
  EXPECT_EQ(ann.access_level, L::BlackList);
  EXPECT_EQ(count("SELECT access_level FROM users WHERE id = 60"), 1);
  UserLibraryRemote gone{999, "gone", "x", L::Admin};
  ASSERT_TRUE(change_access_level(gone, *c));
  EXPECT_EQ(gone.access_level, L::BlackList);
  // A refused statement leaves the record as it was.
  run("ALTER TABLE users RENAME TO users_gone");
  UserLibraryRemote refused{60, "ann", "x", L::Modeler};
  EXPECT_FALSE(change_access_level(refused, *c));
  EXPECT_EQ(refused.access_level, L::Modeler);
}

TEST_P(UserLookupTest, ChangingThePasswordStoresANewHash) {
  UserLibraryRemote ann{60, "ann", "x", L::Modeler};
  ASSERT_TRUE(change_password(ann, "s3cret", *c));
  EXPECT_TRUE(verify_password("s3cret", ann.password));
  auto stored = get_by_id<UserLibraryRemote>(60, *c);
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ((*stored)->password, ann.password);
  UserLibraryRemote gone{999, "gone", "x", L::Admin};
  ASSERT_TRUE(change_password(gone, "s3cret", *c));
  EXPECT_NE(gone.password, "x");
  run("ALTER TABLE users RENAME TO users_gone");
  UserLibraryRemote refused{60, "ann", "x", L::Modeler};
  EXPECT_FALSE(change_password(refused, "other", *c));
  EXPECT_EQ(refused.password, "x");
}

WUV_INSTANTIATE_BACKEND_TESTS(UserLookupTest);

TEST(NewUser, RefusesOnlyTheExactWebLoginPrefix) {
  const std::vector<std::pair<std::string, bool>> names{
      {"web$$", false},   {"web$$ann", false}, {"web$", true},
      {"Web$$ann", true}, {"ann_web$$", true}, {"ann", true},
  };
  for (const auto& [name, accepted] : names) {
    auto user = new_user(name, "pw", L::Reader);
    EXPECT_EQ(user.has_value(), accepted) << name;
    if (user) {
      EXPECT_EQ(user->username, name);
      EXPECT_EQ(user->access_level, L::Reader);
      EXPECT_TRUE(verify_password("pw", user->password));
    } else {
      EXPECT_EQ(user.error().display(), "`" + name + "` cannot be used as username");
    }
  }
}

TEST(Passwords, HashesAreFreshAndVerify) {
  auto first = hash_password("pw");
  auto second = hash_password("pw");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 97u);
  EXPECT_TRUE(first->starts_with("$argon2id$v=19$"));
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(verify_password("pw", *first));
  EXPECT_TRUE(verify_password("pw", *second));
  EXPECT_FALSE(verify_password("pw ", *first));
}

} // namespace
} // namespace wuv_database::user_management
