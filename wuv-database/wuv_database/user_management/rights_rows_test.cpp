#include "wuv_database/user_management/rights_rows.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/statements/users.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::user_management {
namespace {

namespace sv = wuv_database_core::sql_value;
using L = AccessLevel;

sv::SqlValue opt32(std::optional<std::int32_t> v) {
  return v ? sv::SqlValue{*v} : sv::SqlValue{sv::Null{sv::SqlType::Integer}};
}

// id, object, group_id, user_id, access_level as the database hands them over.
sv::Row row(std::optional<std::int32_t> group, std::optional<std::int32_t> user,
            std::int64_t level, std::int64_t id = 1) {
  return sv::Row{{sv::SqlValue{id}, sv::SqlValue{std::int64_t{40}}, opt32(group), opt32(user),
                  sv::SqlValue{level}}};
}

template <class T>
std::string text(const T& value) {
  return fmt::format("{}", wuv::dbg(value));
}

TEST(RightsRowReaders, ListingNamesTheHolderLastReturnedRowFirst) {
  const std::vector<sv::Row> rows{row(std::nullopt, 5, 4), row(3, std::nullopt, 2),
                                  row(3, 7, 8)};
  auto listed = read_granted_rights(rows);
  ASSERT_TRUE(listed) << listed.error().full();
  const std::vector<GrantedRight> expected{
      {grantee::User{7}, L::Admin}, // both holders set: a right of the user
      {grantee::Group{3}, L::Reader},
      {grantee::User{5}, L::Modeler},
  };
  EXPECT_EQ(*listed, expected);
  EXPECT_TRUE(read_granted_rights({})->empty());
}

TEST(RightsRowReaders, ListingFailsWholeOnARowWithoutHolder) {
  auto listed = read_granted_rights({row(std::nullopt, 5, 4), row(std::nullopt, std::nullopt, 2)});
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().display(),
            "internal error: entered unreachable code: guaranteed by database constraints");
}

TEST(RightsRowReaders, CheckRowsPassEveryHolderOnLowestLevelFirst) {
  // As the rights lookup returns them: highest level first.
  auto checked = read_check_rows(
      {row(std::nullopt, 5, 8), row(3, std::nullopt, 4), row(std::nullopt, std::nullopt, 2)});
  ASSERT_TRUE(checked) << checked.error().full();
  const std::vector<RightsCheckRow> expected{
      {std::nullopt, std::nullopt, L::Reader},
      {3, std::nullopt, L::Modeler},
      {std::nullopt, 5, L::Admin},
  };
  EXPECT_EQ(*checked, expected);
}

TEST(RightsRowReaders, AnUndecodableLevelEndsTheReadAtThatRow) {
  for (const bool listing : {true, false}) {
    wuv::testing::TraceRecorder recorder("error");
    // Read from the back: level 0 fails first, and the row with level 3 is never decoded.
    const std::vector<sv::Row> rows{row(std::nullopt, 5, 3), row(std::nullopt, 6, 4),
                                    row(std::nullopt, 7, 0)};
    const std::string failure = listing ? read_granted_rights(rows).error().display()
                                        : read_check_rows(rows).error().display();
    EXPECT_NE(failure.find("Invalid enum value 0"), std::string::npos) << failure;
    EXPECT_EQ(recorder.messages(),
              std::vector<std::string>{"Invalid value for access level found: 0"});
  }
}

// ---- On the rights lookups of the migrated schema ------------------------------------------------

class RightsRowsTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    const std::string hash = postgres() ? "'\\x78'::bytea" : "X'78'";
    run(fmt::format("INSERT INTO users (id, username, password, access_level) VALUES "
                    "(30, 'ann', {0}, 2), (31, 'geo', {0}, 2), (32, 'eve', {0}, 2)",
                    hash));
    // Group 3 stands for user 31; ann (30) is one of its members, eve (32) is not.
    run("INSERT INTO groups (id, group_name, mapped_user_id) VALUES (3, 'geo', 31)");
    run("INSERT INTO user_is_member_of_group (user_id, group_id) VALUES (30, 3)");
    run("INSERT INTO elements (id, label, owner_id) VALUES (50, 'e50', 31), (51, 'e51', 31)");
  }

  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

TEST_P(RightsRowsTest, TheUsersRightsReachTheCheckLowestFirst) {
  run("INSERT INTO element_rights (element_id, group_id, user_id, access_level) VALUES "
      "(50, NULL, 30, 2), (50, 3, NULL, 8), (51, NULL, 30, 4), (50, NULL, 32, 4)");
  auto checked =
      read_check_rows(testing::load(*c, statements::users::element_rights_of_user(30, 50)));
  ASSERT_TRUE(checked) << checked.error().full();
  const std::vector<RightsCheckRow> expected{{std::nullopt, 30, L::Reader},
                                             {3, std::nullopt, L::Admin}};
  EXPECT_EQ(*checked, expected);
}

TEST_P(RightsRowsTest, AFeatureClassRightOfAnUnknownLevelFailsItsListing) {
  // fc_rights has no check on its level.
  run("INSERT INTO feature_classes (id, name, geometry_type, owner, coordinatesystem_id, "
      "crs_code_type, crs_code_name) VALUES (60, 'fc', 0, 31, 1, 'EPSG', '1')");
  run("INSERT INTO fc_rights (fc_id, group_id, user_id, access_level) VALUES (60, NULL, 30, 3)");
  wuv::testing::TraceRecorder recorder("error");
  auto listed = read_granted_rights(testing::load(*c, statements::users::fc_rights_of_user(30, 60)));
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().display().find("Invalid enum value 3"), std::string::npos);
  EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Invalid value for access level found: 3"});
}

WUV_INSTANTIATE_BACKEND_TESTS(RightsRowsTest);

} // namespace
} // namespace wuv_database::user_management
