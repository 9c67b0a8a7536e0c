#include "wuv_database/web/webuser.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::web::webuser {
namespace {

class WebUserTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    run(std::string("INSERT INTO users (id, username, password, access_level) VALUES ") +
        "(30, 'ann', " + hash() + ", 2), (31, 'bob', " + hash() + ", 2), (32, 'cat', " + hash() +
        ", 2)");
  }

  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }

  std::string hash() const { return postgres() ? "'\\x78'::bytea" : "X'78'"; }

  void web_user(int id, const char* level, int linked) {
    run("INSERT INTO webusers (id, login, secret, accesslvl, linked_user_id, allowed_actions) "
        "VALUES (" + std::to_string(id) + ", 'w" + std::to_string(id) + "', " + hash() + ", " + level +
        ", " + std::to_string(linked) + ", '{}')");
  }

  std::optional<WebAccessLevel> level_of(std::int32_t user_id) {
    auto level = get_accesslvl_for_wuv_user(records::UserLibraryRemote{user_id, "", "secret"}, *c);
    if (!level) throw std::runtime_error(level.error().full());
    return *level;
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

TEST_P(WebUserTest, TheLowestLevelOfTheLinkedWebUsers) {
  web_user(1, "2", 30);
  web_user(2, "1", 30);
  web_user(3, "NULL", 30);
  web_user(4, "0", 31);
  web_user(5, "NULL", 32);
  EXPECT_EQ(level_of(30), WebAccessLevel::Partner);
  EXPECT_EQ(level_of(31), WebAccessLevel::Public);
  // Web users without a level do not count; nor does a user without web users.
  EXPECT_EQ(level_of(32), std::nullopt);
  EXPECT_EQ(level_of(99), std::nullopt);
}

TEST_P(WebUserTest, TheSpanNamesTheUserWithoutItsHash) {
  wuv::testing::TraceRecorder recorder("info");
  EXPECT_EQ(level_of(30), std::nullopt);
  bool found = false;
  for (const auto& span : recorder.spans()) {
    if (span.name != "wuv_database::web::webuser::get_accesslvl_for_wuv_user") continue;
    found = true;
    EXPECT_EQ(span.fields, "wuv_user=UserLibraryRemote { id: 30, username: \"\", password: "
                           "\"xxx\", access_level: Reader }");
  }
  EXPECT_TRUE(found);
}

TEST_P(WebUserTest, ResolvesAWebLoginWithItsLinkedUserInOneLookup) {
  web_user(1, "2", 31);
  auto found = resolve_to_wuv_user("w1", *c);
  ASSERT_TRUE(found) << found.error().full();
  ASSERT_TRUE(*found);
  const auto& [web, user] = **found;
  EXPECT_EQ(fmt::format("{}", wuv::dbg(web)),
            "WebUser { id: 1, login: \"w1\", secret: \"***\", accesslvl: Private, "
            "linked_user_id: 31, allowed_actions: \"{}\" }");
  EXPECT_EQ(fmt::format("{}", wuv::dbg(user)),
            "UserLibraryRemote { id: 31, username: \"bob\", password: \"xxx\", access_level: "
            "Reader }");
  EXPECT_EQ(user.password, "x");

  auto missing = resolve_to_wuv_user("W1", *c);
  ASSERT_TRUE(missing) << missing.error().full();
  EXPECT_FALSE(*missing);
}

TEST_P(WebUserTest, AnUndecodableLinkedUserFailsTheLookup) {
  web_user(1, "1", 31);
  run("UPDATE users SET access_level = 5 WHERE id = 31");
  wuv::testing::TraceRecorder recorder("error");
  auto found = resolve_to_wuv_user("w1", *c);
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().display().find("Invalid enum value 5"), std::string::npos)
      << found.error().display();
  EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Invalid value for access level found: 5"});
}

WUV_INSTANTIATE_BACKEND_TESTS(WebUserTest);

} // namespace
} // namespace wuv_database::web::webuser
