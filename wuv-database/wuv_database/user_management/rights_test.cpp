#include "wuv_database/user_management/rights.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database/moma/moma.hpp"
#include "wuv_database/statements/moma.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::user_management {
namespace {

using L = AccessLevel;
namespace sv = wuv_database_core::sql_value;

class RightsTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    // 70 stands for group 70; 71 owns other things; 5 is a user whose id is also a group's.
    run(fmt::format("INSERT INTO users (id, username, password, access_level) VALUES "
                    "(70, 'geo', {0}, 2), (71, 'ann', {0}, 2), (5, 'five', {0}, 2), "
                    "(72, 'mapped5', {0}, 2)",
                    postgres() ? "'\\x78'::bytea" : "X'78'"));
    run("INSERT INTO groups (id, group_name, mapped_user_id) VALUES (70, 'geology', 70), "
        "(5, 'five', 72)");
    run("INSERT INTO elements (id, label, owner_id) VALUES (700, 'a', 70), (701, 'b', 70), "
        "(702, 'c', 70), (703, 'd', 71)");
    run("INSERT INTO element_properties (id, property_type, name, owner_id, ordering) VALUES "
        "(710, 3, 'p', 70, 0), (711, 3, 'q', 71, 1)");
    run("INSERT INTO feature_classes (id, name, geometry_type, owner, coordinatesystem_id, "
        "crs_code_type, crs_code_name, is_protected) VALUES (720, 'wells', 1, 70, 1, 'EPSG', '1', 0)");
  }
  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }
  // "object group user level" per row of this test's objects (not the seeded ones), sorted.
  std::vector<std::string> rows(const std::string& table, const std::string& object_column) {
    auto loaded = c->load(sv::Statement{
        fmt::format("SELECT {0}, group_id, user_id, access_level FROM {1} WHERE {0} >= 700",
                    object_column, table),
        {}, false});
    if (!loaded) throw std::runtime_error(loaded.error().full());
    std::vector<std::string> out;
    for (const sv::Row& r : *loaded) {
      std::string line;
      for (std::size_t i = 0; i < 4; ++i) {
        auto v = *sv::opt_int_at(r, i);
        line += (i ? " " : "") + (v ? std::to_string(*v) : std::string("-"));
      }
      out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

using Rows = std::vector<std::string>;

TEST_P(RightsTest, GrantsNameOneGranteeAndNeverReplaceARight) {
  ASSERT_TRUE(element_rights::add_right_for_group(700, 70, L::Reader, *c));
  EXPECT_EQ(rows("element_rights", "element_id"), (Rows{"700 70 - 2"}));
  auto second = element_rights::add_right_for_group(700, 70, L::Admin, *c);
  ASSERT_FALSE(second);
  EXPECT_EQ(rows("element_rights", "element_id"), (Rows{"700 70 - 2"}));
  ASSERT_TRUE(element_rights::delete_right_for_group(700, 70, *c));
  ASSERT_TRUE(element_rights::add_right_for_group(700, 70, L::Admin, *c));
  // A user and a group of the same id are different grantees.
  ASSERT_TRUE(element_rights::add_right_for_user(700, 5, L::Reader, *c));
  ASSERT_TRUE(element_rights::add_right_for_group(700, 5, L::Modeler, *c));
  EXPECT_EQ(rows("element_rights", "element_id"), (Rows{"700 - 5 2", "700 5 - 4", "700 70 - 8"}));
  // Revoking a user's right where only groups hold one changes nothing.
  ASSERT_TRUE(element_rights::delete_right_for_user(700, 70, *c));
  ASSERT_TRUE(element_rights::delete_right_for_user(700, 5, *c));
  EXPECT_EQ(rows("element_rights", "element_id"), (Rows{"700 5 - 4", "700 70 - 8"}));
  // A missing object is refused by the database.
  EXPECT_FALSE(element_rights::add_right_for_user(9999, 5, L::Reader, *c));
}

TEST_P(RightsTest, ListingOfAnObject) {
  auto empty = fc_rights::list_granted_rights(720, *c);
  ASSERT_TRUE(empty) << empty.error().full();
  EXPECT_TRUE(empty->empty());
  ASSERT_TRUE(fc_rights::add_right_for_user(720, 71, L::Modeler, *c));
  ASSERT_TRUE(fc_rights::add_right_for_group(720, 70, L::Admin, *c));
  auto listed = fc_rights::list_granted_rights(720, *c);
  ASSERT_TRUE(listed) << listed.error().full();
  std::vector<GrantedRight> expected{{grantee::User{71}, L::Modeler},
                                     {grantee::Group{70}, L::Admin}};
  EXPECT_TRUE(std::is_permutation(listed->begin(), listed->end(), expected.begin(), expected.end()));
  // A stored level that is no level fails the listing (fc_rights has no check constraint).
  run("INSERT INTO fc_rights (fc_id, group_id, user_id, access_level) VALUES (720, NULL, 5, 3)");
  auto broken = fc_rights::list_granted_rights(720, *c);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().root_as<wuv_geometry::enums::InvalidEnumValueError>(), nullptr);
}

TEST_P(RightsTest, GroupAdminOnEverythingItsMappedUserOwns) {
  const GroupRecord geology{70, "geology", 70};
  const GroupRecord five{5, "five", 72}; // its mapped user owns nothing
  ASSERT_TRUE(element_rights::add_rights_for_all_in_group(five, *c));
  EXPECT_TRUE(rows("element_rights", "element_id").empty());
  ASSERT_TRUE(element_rights::add_rights_for_all_in_group(geology, *c));
  EXPECT_EQ(rows("element_rights", "element_id"),
            (Rows{"700 70 - 8", "701 70 - 8", "702 70 - 8"}));
  ASSERT_TRUE(element_property_rights::add_rights_for_all_in_group(geology, *c));
  EXPECT_EQ(rows("element_property_rights", "element_property_id"), (Rows{"710 70 - 8"}));

  // A right the group holds already refuses the whole statement.
  ASSERT_TRUE(element_rights::delete_all_rights_for_group_by_id(70, *c));
  ASSERT_TRUE(element_rights::add_right_for_group(701, 70, L::Reader, *c));
  EXPECT_FALSE(element_rights::add_rights_for_all_in_group(geology, *c));
  EXPECT_EQ(rows("element_rights", "element_id"), (Rows{"701 70 - 2"}));
}

TEST_P(RightsTest, RevokingAllOfAGroupOrAllOnAnObject) {
  ASSERT_TRUE(element_rights::add_right_for_group(703, 70, L::Reader, *c)); // owned by 71
  ASSERT_TRUE(element_rights::add_right_for_group(700, 70, L::Reader, *c));
  ASSERT_TRUE(element_rights::add_right_for_group(700, 5, L::Reader, *c));
  ASSERT_TRUE(element_rights::add_right_for_user(700, 71, L::Reader, *c));
  ASSERT_TRUE(element_rights::delete_all_rights_for_group_by_id(70, *c));
  EXPECT_EQ(rows("element_rights", "element_id"), (Rows{"700 - 71 2", "700 5 - 2"}));
  ASSERT_TRUE(revoke_granted_rights_for_element(700, *c));
  EXPECT_TRUE(rows("element_rights", "element_id").empty());

  ASSERT_TRUE(fc_rights::add_right_for_group(720, 70, L::Reader, *c));
  ASSERT_TRUE(fc_rights::add_right_for_user(720, 71, L::Reader, *c));
  ASSERT_TRUE(revoke_granted_rights_for_feature_class(720, *c));
  EXPECT_TRUE(rows("fc_rights", "fc_id").empty());
}

TEST_P(RightsTest, FixedAdminRightsOfAGroupOnOneObject) {
  const GroupRecord geology{70, "geology", 70};
  const statements::moma::Element element{700, "a", 70};
  moma::moma::ElementProperty property;
  property.id = 710;
  records::FeatureClassDescription fc;
  fc.id = 720;
  ASSERT_TRUE(add_element_right(geology, element, *c));
  ASSERT_TRUE(add_element_property_right(geology, property, *c));
  ASSERT_TRUE(add_fc_right(geology, fc, *c));
  EXPECT_EQ(rows("element_rights", "element_id"), (Rows{"700 70 - 8"}));
  EXPECT_EQ(rows("element_property_rights", "element_property_id"), (Rows{"710 70 - 8"}));
  EXPECT_EQ(rows("fc_rights", "fc_id"), (Rows{"720 70 - 8"}));
  ASSERT_TRUE(delete_element_right(geology, element, *c));
  ASSERT_TRUE(delete_element_right(geology, element, *c)); // nothing left: no error
  EXPECT_TRUE(rows("element_rights", "element_id").empty());
}

TEST_P(RightsTest, AGrantRefusedInsideATransactionLeavesTheRestOfIt) {
  auto outcome = c->run_in_transaction([&](auto& tx) -> wuv::Result<void> {
    WUV_TRY(element_rights::add_right_for_group(700, 70, L::Reader, tx));
    EXPECT_FALSE(element_rights::add_right_for_group(700, 70, L::Admin, tx));
    return element_rights::add_right_for_group(701, 70, L::Reader, tx);
  });
  ASSERT_TRUE(outcome) << outcome.error().full();
  EXPECT_EQ(rows("element_rights", "element_id"), (Rows{"700 70 - 2", "701 70 - 2"}));
}

WUV_INSTANTIATE_BACKEND_TESTS(RightsTest);

} // namespace
} // namespace wuv_database::user_management
