#include "wuv_database/user_management.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/moma/moma.hpp"
#include "wuv_database/statements/moma.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::user_management {
namespace {

using L = AccessLevel;

UserLibraryRemote user(std::int32_t id, AccessLevel level) {
  return UserLibraryRemote{id, "u" + std::to_string(id), "hash", level};
}

// The display text of a failed check, or "ok".
std::string outcome(const wuv::Result<void>& checked) {
  return checked ? std::string("ok") : checked.error().display();
}

struct OwnLevelCase {
  AccessLevel held;
  AccessLevel required;
  std::string expected;
};

TEST(AssertRights, ComparesTheOwnLevelOnly) {
  const std::vector<OwnLevelCase> cases{
      {L::Admin, L::Admin, "ok"},
      {L::Admin, L::BlackList, "ok"},
      {L::Modeler, L::Modeler, "ok"},
      {L::Reader, L::Reader, "ok"},
      {L::BlackList, L::BlackList, "ok"},
      {L::Reader, L::Modeler,
       "Access denied . You need Read/Write access, but have Read (user-based) access."},
      {L::BlackList, L::Reader,
       "Access denied . You need Read access, but have Blacklist (user-based) access."},
      {L::Modeler, L::Admin,
       "Access denied . You need Admin access, but have Read/Write (user-based) access."},
  };
  for (const OwnLevelCase& k : cases) {
    const auto checked = assert_rights(user(7, k.held), k.required);
    EXPECT_EQ(outcome(checked), k.expected)
        << fmt::format("{} for {}", k.held, k.required);
    if (!checked) {
      const auto* e = checked.error().root_as<error::DatabaseError>();
      ASSERT_NE(e, nullptr);
      const auto* denied = std::get_if<error::AccessDenied>(e);
      ASSERT_NE(denied, nullptr);
      EXPECT_EQ(denied->details, "");
      EXPECT_TRUE(std::holds_alternative<error::UserLevel>(denied->access_info));
    }
  }
}

// ---- Against the migrated schema -------------------------------------------------------------

using Connection = wuv_database_core::connection::DatabaseConnection;

class UserManagementTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    // Users: 30 owner, 31 member of group 30 (which user 32 stands for), 33 in no group,
    // 34 Modeler without any right, 35 Admin. Class 40 (open) and 41 (protected) owned by 30.
    run(fmt::format("INSERT INTO users (id, username, password, access_level) VALUES "
                    "(30, 'owner', {0}, 2), (31, 'ann', {0}, 2), (32, 'geo', {0}, 2), "
                    "(33, 'bob', {0}, 2), (34, 'mod', {0}, 4), (35, 'boss', {0}, 8), "
                    "(36, 'zoe', {0}, 2)",
                    postgres() ? "'\\x78'::bytea" : "X'78'"));
    run("INSERT INTO groups (id, group_name, mapped_user_id) VALUES (30, 'geo', 32)");
    run("INSERT INTO user_is_member_of_group (user_id, group_id) VALUES (31, 30), (36, 30)");
    for (const char* values : {"(40, 'wells', 1, 30, 1, 'EPSG', '1', 0)",
                               "(41, 'locked', 1, 30, 1, 'EPSG', '2', 1)"})
      run(std::string("INSERT INTO feature_classes (id, name, geometry_type, owner, "
                      "coordinatesystem_id, crs_code_type, crs_code_name, is_protected) VALUES ") +
          values);
    // ann: her own Read and the group's Read/Write; bob: his own Blacklist;
    // zoe: the group's Read/Write only (on 41 too).
    run("INSERT INTO fc_rights (id, fc_id, group_id, user_id, access_level) VALUES "
        "(1, 40, NULL, 31, 2), (2, 40, 30, NULL, 4), (3, 40, NULL, 33, 1), (4, 41, 30, NULL, 4)");
  }

  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }

  FeatureClassDescription feature_class(std::int64_t id, std::string name, bool is_protected) {
    FeatureClassDescription fc;
    fc.id = id;
    fc.name = std::move(name);
    fc.owner = user(30, L::Reader);
    fc.is_protected = is_protected;
    return fc;
  }

  std::optional<Connection> c;
};

struct FcCase {
  std::string name;
  UserLibraryRemote caller;
  AccessLevel required;
  bool is_protected;
  std::string expected;
};

TEST_P(UserManagementTest, RightsOnAFeatureClass) {
  const std::string wells = "Access denied for feature class \"wells\" (40). ";
  const std::string locked = "Write access denied to write-protected feature class.";
  const std::vector<FcCase> cases{
      {"owner without rows", user(30, L::Reader), L::Admin, false, "ok"},
      {"global admin", user(35, L::Admin), L::Admin, false, "ok"},
      {"own and group rights count together", user(31, L::Reader), L::Modeler, false, "ok"},
      {"group right below the need", user(36, L::Reader), L::Admin, false,
       wells + "You need Admin access, but have Read/Write (group-based) access."},
      {"the highest of own and group rights decides", user(31, L::Reader), L::Admin, false,
       wells + "You need Admin access, but have Read/Write (group-based) access."},
      {"own blacklist right", user(33, L::Reader), L::Reader, false,
       wells + "You need Read access, but have Blacklist (user-based) access."},
      {"no right at all", user(32, L::Reader), L::Reader, false,
       wells + "You need Read access, but have no access."},
      {"a global Read/Write level counts for nothing", user(34, L::Modeler), L::Reader, false,
       wells + "You need Read access, but have no access."},
      {"protected: owner may not write", user(30, L::Reader), L::Modeler, true, locked},
      {"protected: admin may not administer", user(35, L::Admin), L::Admin, true, locked},
      {"protected: group writer may not write", user(36, L::Reader), L::Modeler, true, locked},
      {"protected: reading stays open", user(36, L::Reader), L::Reader, true, "ok"},
      {"protected: owner reads", user(30, L::Reader), L::Reader, true, "ok"},
  };
  for (const FcCase& k : cases) {
    const FeatureClassDescription fc =
        k.is_protected ? feature_class(41, "locked", true) : feature_class(40, "wells", false);
    EXPECT_EQ(outcome(assert_right_for_fc(k.caller, k.required, fc, *c)), k.expected) << k.name;
  }
}

TEST_P(UserManagementTest, ProtectedRefusalIsItsOwnKind) {
  auto refused = assert_right_for_fc(user(30, L::Reader), L::Modeler,
                                     feature_class(41, "locked", true), *c);
  ASSERT_FALSE(refused);
  const auto* e = refused.error().root_as<error::DatabaseError>();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(std::holds_alternative<error::ProtectedFCAccessDenied>(*e));
}

TEST_P(UserManagementTest, UsersByName) {
  wuv::testing::TraceRecorder recorder("error");
  auto ann = get_by_username("ann", *c);
  ASSERT_TRUE(ann) << ann.error().full();
  ASSERT_TRUE(ann->has_value());
  EXPECT_EQ((*ann)->id, 31);
  EXPECT_EQ((*ann)->access_level, L::Reader);

  // The seeded administrator.
  auto admin = get_by_username("admin", *c);
  ASSERT_TRUE(admin && admin->has_value());
  EXPECT_EQ((*admin)->id, 1);
  EXPECT_EQ((*admin)->access_level, L::Admin);

  // Exact comparison, and no row is no failure.
  for (const char* name : {"nobody", "ANN", "ann "}) {
    auto missing = get_by_username(name, *c);
    ASSERT_TRUE(missing) << missing.error().full();
    EXPECT_FALSE(missing->has_value()) << name;
  }
  EXPECT_TRUE(recorder.events().empty());
}

TEST_P(UserManagementTest, FailedLookupIsLoggedOnceAndReturned) {
  run("ALTER TABLE users RENAME TO users_gone");
  wuv::testing::TraceRecorder recorder("error");
  auto failed = get_by_username("ann", *c);
  ASSERT_FALSE(failed);
  const auto events = recorder.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "wuv_database::user_management");
  EXPECT_EQ(events[0].message, "");
  EXPECT_EQ(events[0].fields.rfind("error=", 0), 0u) << events[0].fields;
}

// ---- Elements, element properties, groups ----------------------------------------------------

TEST_P(UserManagementTest, RightsOnElementsAndElementProperties) {
  run("INSERT INTO elements (id, label, owner_id) VALUES (500, 'Faults', 30)");
  run("INSERT INTO element_properties (id, property_type, name, owner_id, ordering) VALUES "
      "(501, 3, 'dip', 30, 0), (502, 3, NULL, 30, 1)");
  run("INSERT INTO element_rights (element_id, group_id, user_id, access_level) VALUES "
      "(500, NULL, 31, 1), (500, 30, NULL, 4)");
  run("INSERT INTO element_property_rights (element_property_id, group_id, user_id, "
      "access_level) VALUES (501, 30, NULL, 2), (502, NULL, 33, 4)");
  const statements::moma::Element element{500, "Faults", 30};
  moma::moma::ElementProperty dip;
  dip.id = 501;
  dip.name = "dip";
  dip.owner_id = 30;
  moma::moma::ElementProperty unnamed = dip;
  unnamed.id = 502;
  unnamed.name.reset();

  const std::string faults = "Access denied for MoMa element \"Faults\" (500). ";
  EXPECT_EQ(outcome(assert_right_for_element(user(30, L::Reader), L::Admin, element, *c)), "ok");
  EXPECT_EQ(outcome(assert_right_for_element(user(35, L::Admin), L::Admin, element, *c)), "ok");
  // A Blacklist right of the user's own does not hide the group's Read/Write.
  EXPECT_EQ(outcome(assert_right_for_element(user(31, L::Reader), L::Modeler, element, *c)), "ok");
  EXPECT_EQ(outcome(assert_right_for_element(user(31, L::Reader), L::Admin, element, *c)),
            faults + "You need Admin access, but have Read/Write (group-based) access.");
  EXPECT_EQ(outcome(assert_right_for_element(user(33, L::Reader), L::Reader, element, *c)),
            faults + "You need Read access, but have no access.");

  EXPECT_EQ(outcome(assert_right_for_element_property(user(36, L::Reader), L::Reader, dip, *c)),
            "ok");
  EXPECT_EQ(outcome(assert_right_for_element_property(user(36, L::Reader), L::Modeler, dip, *c)),
            "Access denied for MoMa element property \"dip\" (501). You need Read/Write access, "
            "but have Read (group-based) access.");
  EXPECT_EQ(outcome(assert_right_for_element_property(user(33, L::Reader), L::Admin, unnamed, *c)),
            "Access denied for MoMa element property \"\" (502). You need Admin access, but have "
            "Read/Write (user-based) access.");
}

TEST_P(UserManagementTest, AStoredLevelThatIsNoLevelFailsTheCheckNotAsARefusal) {
  run("INSERT INTO fc_rights (id, fc_id, group_id, user_id, access_level) VALUES "
      "(5, 40, NULL, 32, 3)");
  wuv::testing::TraceRecorder recorder("error");
  auto failed = assert_right_for_fc(user(32, L::Reader), L::Reader, feature_class(40, "wells", false), *c);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().root_as<error::DatabaseError>(), nullptr);
  const auto* invalid = failed.error().root_as<wuv_geometry::enums::InvalidEnumValueError>();
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->value, 3);
  const auto events = recorder.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "wuv_database::user_management");
  EXPECT_EQ(events[0].message, "Invalid value for access level found: 3");
}

TEST_P(UserManagementTest, GroupAccessNeedsMembershipAndNothingElse) {
  const UserLibraryRemote geo = user(32, L::Reader); // stands for group 30
  const std::string refused = "Access denied . You need Read access, but have no access.";
  EXPECT_EQ(outcome(assert_group_access(user(31, L::Reader), geo, *c)), "ok");
  EXPECT_EQ(outcome(assert_group_access(user(33, L::Reader), geo, *c)), refused);
  EXPECT_EQ(outcome(assert_group_access(user(35, L::Admin), geo, *c)), refused);
  EXPECT_EQ(outcome(assert_group_access(geo, geo, *c)), refused);
  // A member of group 30 has no access through a user who stands for no group.
  EXPECT_EQ(outcome(assert_group_access(user(31, L::Reader), user(33, L::Reader), *c)), refused);
}

TEST_P(UserManagementTest, MappedGroups) {
  auto geo = get_optional_mapped_group(user(32, L::Reader), *c);
  ASSERT_TRUE(geo) << geo.error().full();
  EXPECT_EQ(*geo, (GroupRecord{30, "geo", 32}));
  auto by_id = get_optional_mapped_group_by_id(32, *c);
  ASSERT_TRUE(by_id) << by_id.error().full();
  EXPECT_EQ(*by_id, *geo);
  auto none = get_optional_mapped_group(user(31, L::Reader), *c);
  ASSERT_TRUE(none) << none.error().full();
  EXPECT_EQ(*none, std::nullopt);
}

WUV_INSTANTIATE_BACKEND_TESTS(UserManagementTest);

} // namespace
} // namespace wuv_database::user_management
