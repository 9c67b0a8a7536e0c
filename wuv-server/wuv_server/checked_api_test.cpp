#include "wuv_server/checked_api.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_server/api_error.hpp"

namespace wuv_server::checked_api {
namespace {

using L = AccessLevel;
using authenticated_user::make_authenticated_user;
using wuv_database::records::UserLibraryRemote;

struct Request {
  std::string name;
};
void write_readable(wuv::text::Formatter& f, const Request& r) {
  wuv::text::RecordText(f, "Request").field("name", r.name).finish();
}

// A protocol message without a printer: only its type name may reach the log.
struct SecretMessage {
  std::string password = "hunter2";
  std::string GetTypeName() const { return "wuv.ChangePasswordRequest"; }
};

std::string outcome(const wuv::Result<void>& checked) {
  if (checked) return "ok";
  const auto* status = checked.error().root_as<api_error::CallStatus>();
  if (status == nullptr) return "not a call status: " + checked.error().display();
  return fmt::format("{}: {}", wuv_grpc::status_code_name(status->code), status->message);
}

struct Case {
  AccessLevel held;
  AccessLevel required;
  std::string expected;
};

TEST(AssertRequestRights, OwnLevelAgainstTheMethodsLevel) {
  const std::vector<Case> cases{
      {L::Reader, L::Reader, "ok"},
      {L::Admin, L::Admin, "ok"},
      {L::Modeler, L::Reader, "ok"},
      {L::Reader, L::Modeler,
       "PermissionDenied: Access denied . You need Read/Write access, but have Read (user-based) "
       "access."},
      {L::BlackList, L::Reader,
       "PermissionDenied: Access denied . You need Read access, but have Blacklist (user-based) "
       "access."},
  };
  for (const Case& k : cases) {
    const auto caller = make_authenticated_user(UserLibraryRemote{7, "ann", "hash", k.held});
    EXPECT_FALSE(caller.rights_were_checked());
    EXPECT_EQ(outcome(assert_request_rights(Request{"x"}, caller, k.required)), k.expected);
    // Refused calls count as checked too; copies share the one flag.
    EXPECT_TRUE(caller.rights_were_checked());
  }
}

TEST(AssertRequestRights, LogsTheRequestAndTheCaller) {
  wuv::testing::TraceRecorder recorder("off,wuv_server::checked_api=info");
  const auto caller = make_authenticated_user(UserLibraryRemote{7, "ann", "hash", L::Admin});
  ASSERT_TRUE(assert_request_rights(Request{"wells"}, caller, L::Admin));
  ASSERT_TRUE(assert_request_rights(SecretMessage{}, caller, L::Admin));
  EXPECT_EQ(recorder.lines(),
            (std::vector<std::string>{
                "INFO wuv_server::checked_api:  body=Request { name: \"wells\" } user_id=7",
                "INFO wuv_server::checked_api:  body=wuv.ChangePasswordRequest user_id=7"}));
}

TEST(AssertRequestRights, WithoutTheEventNoBodyIsMade) {
  wuv::testing::TraceRecorder recorder("off");
  int printed = 0;
  log_call([&printed] { ++printed; return std::string("body"); }, 7);
  EXPECT_EQ(printed, 0);
}

// ---- Rights on a feature class -----------------------------------------------------------------

class FeatureClassRightsTest : public wuv_database::testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    run(fmt::format("INSERT INTO users (id, username, password, access_level) VALUES "
                    "(30, 'owner', {0}, 2), (31, 'ann', {0}, 2)",
                    postgres() ? "'\\x78'::bytea" : "X'78'"));
    run("INSERT INTO feature_classes (id, name, geometry_type, owner, coordinatesystem_id, "
        "crs_code_type, crs_code_name) VALUES (40, 'wells', 1, 30, 1, 'EPSG', '1')");
    run("INSERT INTO fc_rights (id, fc_id, group_id, user_id, access_level) VALUES "
        "(1, 40, NULL, 31, 2)");
  }
  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }
  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

TEST_P(FeatureClassRightsTest, RefusalsBecomePermissionDenied) {
  FeatureClassDescription wells;
  wells.id = 40;
  wells.name = "wells";
  wells.owner.id = 30;
  const auto ann = make_authenticated_user(UserLibraryRemote{31, "ann", "hash", L::Reader});
  EXPECT_EQ(outcome(assert_feature_class_rights(Request{}, ann, wells, L::Reader, *c)), "ok");
  EXPECT_TRUE(ann.rights_were_checked());
  EXPECT_EQ(outcome(assert_feature_class_rights(Request{}, ann, wells, L::Modeler, *c)),
            "PermissionDenied: Access denied for feature class \"wells\" (40). You need "
            "Read/Write access, but have Read (user-based) access.");
  wells.is_protected = true;
  const auto owner = make_authenticated_user(UserLibraryRemote{30, "owner", "hash", L::Reader});
  EXPECT_EQ(outcome(assert_feature_class_rights(Request{}, owner, wells, L::Admin, *c)),
            "PermissionDenied: Write access denied to write-protected feature class.");
  EXPECT_TRUE(owner.rights_were_checked());
}

WUV_INSTANTIATE_BACKEND_TESTS(FeatureClassRightsTest);

} // namespace
} // namespace wuv_server::checked_api
