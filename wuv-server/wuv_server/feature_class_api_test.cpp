#include "wuv_server/feature_class_api.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database/testing/migrated.hpp"
#include "wuv_server/api_error.hpp"

namespace wuv_server::feature_class_api {
namespace {

namespace sv = wuv_database_core::sql_value;
using wuv_geometry::enums::AccessLevel;

std::optional<api_error::ApiError> api_error_of(const wuv::Report& report) {
  if (const auto* e = report.root_as<api_error::ApiError>()) return *e;
  return std::nullopt;
}
std::optional<api_error::CallStatus> status_of(const wuv::Report& report) {
  if (const auto* s = report.root_as<api_error::CallStatus>()) return *s;
  return std::nullopt;
}

// Users 30 ann (Read/Write), 32 bob (Read), 33 root (Admin); class 40 is ann's, 41 bob's; bob
// has a web login of level Partner. Geometry 400 of class 40 is linked into the tree.
class FeatureClassApiTest : public wuv_database::testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    for (const auto& [id, name, level] :
         {std::tuple{30, "ann", 4}, {32, "bob", 2}, {33, "root", 8}}) {
      auto added = c->execute(statement(
          "INSERT INTO users (id, username, password, access_level) VALUES ($1, $2, $3, $4)",
          {std::int32_t{id}, std::string(name), sv::Bytes{1}, std::int16_t(level)}));
      if (!added) throw std::runtime_error(added.error().full());
    }
    for (const auto& [fc, owner] : {std::pair{40, 30}, {41, 32}})
      run(fmt::format("INSERT INTO feature_classes (id, name, geometry_type, owner, "
                      "coordinatesystem_id, crs_code_type, crs_code_name) VALUES ({0}, 'fc{0}', "
                      "1, {1}, 1, 'EPSG', '4326')",
                      fc, owner));
    auto web = c->execute(statement(
        "INSERT INTO webusers (id, login, secret, accesslvl, linked_user_id, allowed_actions) "
        "VALUES (1, 'bob-web', $1, 1, 32, '{}')",
        {sv::Bytes{1}}));
    if (!web) throw std::runtime_error(web.error().full());
    run("INSERT INTO bounding_boxes (id) VALUES (1)");
    run("INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
        "(400, 'a', 1, 1, 40)");
    run("INSERT INTO node_links (id, ref_id, target_type, parent_id, owner_id) VALUES "
        "(1, 400, 1, 0, 30)");
  }

  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }
  std::int64_t scalar(const std::string& text) {
    auto row = c->load_one(statement(text));
    if (!row) throw std::runtime_error(text + ": " + row.error().full());
    return sv::int_at(*row, 0).value();
  }

  static AuthenticatedUser caller(int id, const char* name, AccessLevel level,
                                  std::optional<WebAccessLevel> web = std::nullopt) {
    UserLibraryRemote user;
    user.id = id;
    user.username = name;
    user.access_level = level;
    return authenticated_user::make_authenticated_user(user, web);
  }

  std::optional<DatabaseConnection> c;
};

TEST_P(FeatureClassApiTest, ProtectNeedsTheAdminRightOnTheClass) {
  const auto ann = caller(30, "ann", AccessLevel::Modeler);
  auto unknown = protect_feature_class({999}, ann, *c);
  ASSERT_FALSE(unknown);
  ASSERT_TRUE(api_error_of(unknown.error())) << unknown.error().full();
  EXPECT_EQ(*api_error_of(unknown.error()),
            (api_error::ApiError{api_error::ApiErrorKind::FeatureClassNotFound,
                                 "Feature class not found"}));
  EXPECT_FALSE(ann.rights_were_checked());

  const auto bob = caller(32, "bob", AccessLevel::Reader);
  auto refused = protect_feature_class({40}, bob, *c);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(status_of(refused.error())) << refused.error().full();
  EXPECT_EQ(status_of(refused.error())->code, wuv_grpc::StatusCode::PermissionDenied);
  EXPECT_TRUE(bob.rights_were_checked());
  EXPECT_EQ(scalar("SELECT is_protected FROM feature_classes WHERE id = 40"), 0);

  auto done = protect_feature_class({40}, ann, *c);
  ASSERT_TRUE(done) << done.error().full();
  EXPECT_TRUE(ann.rights_were_checked());
  EXPECT_EQ(scalar("SELECT is_protected FROM feature_classes WHERE id = 40"), 1);
}

TEST_P(FeatureClassApiTest, DeprotectAdmitsAdministratorsOnly) {
  run("UPDATE feature_classes SET is_protected = 1 WHERE id = 40");
  const auto ann = caller(30, "ann", AccessLevel::Modeler);
  auto refused = assert_deprotect_rights({40}, ann);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(status_of(refused.error()));
  EXPECT_EQ(status_of(refused.error())->code, wuv_grpc::StatusCode::PermissionDenied);
  EXPECT_TRUE(ann.rights_were_checked());

  const auto root = caller(33, "root", AccessLevel::Admin);
  ASSERT_TRUE(assert_deprotect_rights({40}, root));
  auto unknown = deprotect_feature_class({999}, *c);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(api_error_of(unknown.error())->kind, api_error::ApiErrorKind::FeatureClassNotFound);
  ASSERT_TRUE(deprotect_feature_class({40}, *c));
  EXPECT_EQ(scalar("SELECT is_protected FROM feature_classes WHERE id = 40"), 0);
}

TEST_P(FeatureClassApiTest, ChangeTagKeepsOrderAndRefusesUnknownCodes) {
  const auto ann = caller(30, "ann", AccessLevel::Modeler);
  auto done = change_feature_class_tag({40, {3, 3, 5}}, ann, *c);
  ASSERT_TRUE(done) << done.error().full();
  EXPECT_EQ(scalar("SELECT tags FROM feature_classes WHERE id = 40"), 1283);

  for (std::int32_t code : {0, 1, 4, 6, -3}) {
    auto refused = change_feature_class_tag({40, {5, code}}, ann, *c);
    ASSERT_FALSE(refused) << code;
    ASSERT_TRUE(status_of(refused.error())) << refused.error().full();
    EXPECT_EQ(*status_of(refused.error()),
              (api_error::CallStatus{wuv_grpc::StatusCode::InvalidArgument,
                                     fmt::format("Invalid feature class tag {}", code)}));
  }
  EXPECT_EQ(scalar("SELECT tags FROM feature_classes WHERE id = 40"), 1283);

  const auto bob = caller(32, "bob", AccessLevel::Reader);
  auto not_his = change_feature_class_tag({40, {}}, bob, *c);
  ASSERT_FALSE(not_his);
  EXPECT_EQ(status_of(not_his.error())->code, wuv_grpc::StatusCode::PermissionDenied);
  EXPECT_EQ(scalar("SELECT tags FROM feature_classes WHERE id = 40"), 1283);

  auto nine = change_feature_class_tag({40, std::vector<std::int32_t>(9, 5)}, ann, *c);
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error().display(), "This combination of tags is not allowed.");
}

TEST_P(FeatureClassApiTest, AttributeByNameNeedsReadRightAndTheExactName) {
  run("INSERT INTO feature_attributes (id, name, property_type, feature_class, ordering) VALUES "
      "(80, 'depth', 0, 40, 0), (81, 'Depth', 1, 40, 1), (82, 'age', 0, 41, 0)");
  const auto ann = caller(30, "ann", AccessLevel::Modeler);
  auto depth = resolve_feature_attribute_by_name({"fc40", "ann", "Depth"}, ann, *c);
  ASSERT_TRUE(depth) << depth.error().full();
  EXPECT_EQ(depth->id, 81);
  EXPECT_TRUE(ann.rights_were_checked());

  auto missing = resolve_feature_attribute_by_name({"fc40", "ann", "DEPTH"}, ann, *c);
  ASSERT_FALSE(missing);
  EXPECT_EQ(*api_error_of(missing.error()),
            (api_error::ApiError{api_error::ApiErrorKind::AttributeNotFound,
                                 "Feature Attribute with name DEPTH not found"}));

  // ann has no right on bob's class.
  auto refused = resolve_feature_attribute_by_name({"fc41", "bob", "age"}, ann, *c);
  ASSERT_FALSE(refused);
  EXPECT_EQ(status_of(refused.error())->code, wuv_grpc::StatusCode::PermissionDenied);

  auto no_class = resolve_feature_attribute_by_name({"fc40", "bob", "depth"}, ann, *c);
  ASSERT_FALSE(no_class);
  const auto* db = no_class.error().root_as<sv::DbError>();
  ASSERT_NE(db, nullptr) << no_class.error().full();
  EXPECT_EQ(db->kind, sv::DbErrorKind::NotFound);
}

TEST_P(FeatureClassApiTest, ModelResetOfTheCallersOwnTree) {
  const auto ann = caller(30, "ann", AccessLevel::Modeler);
  auto start = model_reset_start({}, ann, *c);
  ASSERT_TRUE(start) << start.error().full();
  EXPECT_TRUE(ann.rights_were_checked());
  EXPECT_EQ(start->user.id, 30);
  EXPECT_EQ(start->web_access_level, WebAccessLevel::Public);
  ASSERT_EQ(start->feature_classes.size(), 1u);
  EXPECT_EQ(start->feature_classes[0].id, 40);

  auto named_self = model_reset_start({"ann"}, ann, *c);
  ASSERT_TRUE(named_self) << named_self.error().full();
  EXPECT_EQ(named_self->user.id, 30);

  // A web login brings its own level when no user is named.
  const auto bob_web = caller(32, "bob", AccessLevel::Reader, WebAccessLevel::Private);
  auto web = model_reset_start({}, bob_web, *c);
  ASSERT_TRUE(web) << web.error().full();
  EXPECT_EQ(web->web_access_level, WebAccessLevel::Private);
  EXPECT_TRUE(web->feature_classes.empty());
}

TEST_P(FeatureClassApiTest, ModelResetOfAnotherUsersTreeNeedsTheAdminLevel) {
  const auto root = caller(33, "root", AccessLevel::Admin);
  auto bob = model_reset_start({"bob"}, root, *c);
  ASSERT_TRUE(bob) << bob.error().full();
  EXPECT_EQ(bob->user.username, "bob");
  EXPECT_EQ(bob->web_access_level, WebAccessLevel::Partner);

  auto unknown = model_reset_start({"nobody"}, root, *c);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(*api_error_of(unknown.error()),
            (api_error::ApiError{api_error::ApiErrorKind::InvalidLogin, "Invalid login"}));

  // Without the Admin level a name is refused before it is looked up, known or not.
  const auto ann = caller(30, "ann", AccessLevel::Modeler);
  for (const char* name : {"bob", "nobody"}) {
    auto refused = model_reset_start({name}, ann, *c);
    ASSERT_FALSE(refused) << name;
    ASSERT_TRUE(status_of(refused.error())) << refused.error().full();
    EXPECT_EQ(status_of(refused.error())->code, wuv_grpc::StatusCode::PermissionDenied);
  }
}

TEST_P(FeatureClassApiTest, ModelResetListingFailureCarriesItsMessage) {
  run("UPDATE feature_classes SET tags = 4 WHERE id = 40");
  auto failed = model_reset_start({}, caller(30, "ann", AccessLevel::Modeler), *c);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Error getting features classes");
  EXPECT_EQ(failed.error().root_display(), "Invalid enum value 4");
}

WUV_INSTANTIATE_BACKEND_TESTS(FeatureClassApiTest);

} // namespace
} // namespace wuv_server::feature_class_api
