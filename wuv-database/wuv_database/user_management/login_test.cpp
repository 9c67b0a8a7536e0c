#include "wuv_database/user_management/login.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/helper/inserts.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/user_management/password.hpp"
#include "wuv_database/user_management/user_tables.hpp"

namespace wuv_database::user_management {
namespace {

namespace sv = wuv_database_core::sql_value;

TEST(Md5Hex, MatchesTheReferenceDigests) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // 55 and 56 bytes: the length still fits into the last block, and no longer does.
      {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
      {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
  };
  for (const auto& [input, digest] : cases) EXPECT_EQ(md5_hex(input), digest) << input.size();
}

// Hashes are slow to make: each one is made once for the whole suite.
struct Hashes {
  std::string bob = must(hash_password("bob's password"));
  std::string anna = must(hash_password("anna's password"));
  std::string anna_md5 = must(hash_password(md5_hex("anna's md5 password")));
  std::string blocked = must(hash_password("blocked password"));
  std::string empty = must(hash_password(""));

  static std::string must(wuv::Result<std::string> hash) {
    if (!hash) throw std::runtime_error(hash.error().full());
    return std::move(*hash);
  }
};
const Hashes& hashes() {
  static const Hashes kHashes;
  return kHashes;
}

class LoginTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    bob = add_user("bob", hashes().bob, AccessLevel::Modeler);
    add_user("blocked", hashes().blocked, AccessLevel::BlackList);
    add_user("web$anna", hashes().anna, AccessLevel::Reader); // a plain name, not a web login
    add_user("nobody", hashes().empty, AccessLevel::Reader);
    add_web_user("anna", hashes().anna, bob.id);
    add_web_user("mdanna", hashes().anna_md5, bob.id);
  }

  UserLibraryRemote add_user(const std::string& name, const std::string& hash, AccessLevel level) {
    auto stored = insert_user(NewUser{name, hash, level}, *c);
    if (!stored) throw std::runtime_error(stored.error().full());
    return *stored;
  }

  void add_web_user(const std::string& login, const std::string& hash, std::int32_t linked) {
    helper::inserts::NewWebUser web;
    web.login = login;
    web.secret = sv::Bytes(hash.begin(), hash.end());
    web.accesslvl = 1;
    web.linked_user_id = linked;
    web.allowed_actions = "{}";
    if (auto done = helper::inserts::insert(*c, web); !done)
      throw std::runtime_error(done.error().full());
  }

  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }

  // "refused", "error: <text>", or "<user name>" with "+web <login>" for a web login.
  std::string login(const std::string& name, const std::string& password) {
    auto checked = check_login_credentials(name, password, *c);
    if (!checked) return "error: " + checked.error().display();
    if (!*checked) return "refused";
    std::string out = (*checked)->user.username;
    if ((*checked)->web_user) out += " +web " + (*checked)->web_user->login;
    return out;
  }

  UserLibraryRemote bob;
  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

TEST_P(LoginTest, PlainAndWebLoginsDecideByTheirOwnSecret) {
  const std::string anna_md5_text = md5_hex("anna's md5 password");
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"bob", "bob's password", "bob"},
      {"bob", "anna's password", "refused"},
      {"bob", "Bob's password", "refused"},
      {"carl", "bob's password", "refused"}, // no such user
      {"blocked", "blocked password", "blocked"}, // the level takes no part here
      {"nobody", "", "nobody"},
      {"nobody", " ", "refused"},
      // Web logins act as the linked user; only the web user's secret counts.
      {"web$$anna", "anna's password", "bob +web anna"},
      {"web$$anna", "bob's password", "refused"},
      {"web$$anna", md5_hex("anna's password"), "refused"}, // secret made from the clear text
      {"web$$mdanna", "anna's md5 password", "bob +web mdanna"},
      {"web$$mdanna", anna_md5_text, "bob +web mdanna"},
      {"web$$mdanna", "anna's password", "refused"},
      {"web$$carl", "anna's password", "refused"}, // no such web user
      {"web$$", "anna's password", "refused"},     // the prefix alone
      // Not the prefix: plain names.
      {"web$anna", "anna's password", "web$anna"},
      {"Web$$anna", "anna's password", "refused"},
  };
  for (const auto& [name, password, expected] : cases)
    EXPECT_EQ(login(name, password), expected) << name << " / " << password;
}

TEST_P(LoginTest, TheWebLoginCarriesTheLinkedUserAndTheWholeWebUser) {
  auto checked = check_login_credentials("web$$anna", "anna's password", *c);
  ASSERT_TRUE(checked && *checked);
  const AcceptedLogin& accepted = **checked;
  EXPECT_EQ(accepted.user.id, bob.id);
  EXPECT_EQ(accepted.user.access_level, AccessLevel::Modeler);
  EXPECT_EQ(accepted.user.password, hashes().bob);
  ASSERT_TRUE(accepted.web_user);
  EXPECT_EQ(accepted.web_user->linked_user_id, bob.id);
  EXPECT_EQ(accepted.web_user->accesslvl, statements::users::WebAccessLevel::Partner);
  EXPECT_EQ(accepted.web_user->secret, sv::Bytes(hashes().anna.begin(), hashes().anna.end()));
}

TEST_P(LoginTest, RefusalsLogNothingAndNoSecretReachesTheLog) {
  wuv::testing::TraceRecorder recorder("trace");
  EXPECT_EQ(login("carl", "pw-carl"), "refused");
  EXPECT_EQ(login("bob", "pw-wrong"), "refused");
  EXPECT_EQ(login("web$$carl", "pw-webcarl"), "refused");
  EXPECT_EQ(login("web$$anna", "pw-webwrong"), "refused");
  EXPECT_EQ(login("bob", "bob's password"), "bob");
  EXPECT_TRUE(recorder.events().empty()) << fmt::format("{}", fmt::join(recorder.lines(), "\n"));

  std::vector<std::string> spans;
  for (const auto& span : recorder.spans()) {
    spans.push_back(span.name + (span.fields.empty() ? "" : " " + span.fields));
    for (const std::string secret : {"pw-", "password", "argon2"})
      EXPECT_EQ(span.fields.find(secret), std::string::npos) << span.fields;
  }
  // The password check opens only once a user was found.
  const std::vector<std::string> expected{
      "wuv_database::user_management::get_by_username",
      "wuv_database::user_management::get_by_username",
      "wuv_database::user_management::check_password",
      "wuv_database::web::webuser::resolve_to_wuv_user web_user=carl",
      "wuv_database::web::webuser::resolve_to_wuv_user web_user=anna",
      "wuv_database::user_management::get_by_username",
      "wuv_database::user_management::check_password",
  };
  EXPECT_EQ(spans, expected);
}

TEST_P(LoginTest, AnUndecodableLinkedUserFailsTheWebLogin) {
  run(fmt::format("UPDATE users SET access_level = 3 WHERE id = {}", bob.id));
  EXPECT_EQ(login("web$$anna", "anna's password").substr(0, 7), "error: ");
  EXPECT_EQ(login("bob", "bob's password").substr(0, 7), "error: ");
}

TEST_P(LoginTest, ALostTableIsAnErrorNotARefusal) {
  run("ALTER TABLE webusers RENAME TO webusers_gone");
  EXPECT_EQ(login("web$$anna", "anna's password").substr(0, 7), "error: ");
  run("ALTER TABLE users RENAME TO users_gone");
  EXPECT_EQ(login("bob", "bob's password").substr(0, 7), "error: ");
}

TEST_P(LoginTest, ADeletedLinkedUserTakesItsWebUsersAlong) {
  run(fmt::format("DELETE FROM users WHERE id = {}", bob.id));
  EXPECT_EQ(login("web$$anna", "anna's password"), "refused");
}

WUV_INSTANTIATE_BACKEND_TESTS(LoginTest);

} // namespace
} // namespace wuv_database::user_management
