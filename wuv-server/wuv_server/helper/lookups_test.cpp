#include "wuv_server/helper/lookups.hpp"

#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database/testing/migrated.hpp"
#include "wuv_server/api_error.hpp"

namespace wuv_server::helper::lookups {
namespace {

using api_error::ApiError;
using api_error::ApiErrorKind;

class LookupsTest : public wuv_database::testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    run("INSERT INTO feature_classes (id, name, geometry_type, owner, coordinatesystem_id, "
        "crs_code_type, crs_code_name) VALUES (40, 'wells', 1, 1, 1, 'EPSG', '1')");
    run("INSERT INTO feature_attributes (id, name, property_type, feature_class) VALUES "
        "(20, 'depth', 1, 40)");
  }
  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }
  template <class T>
  static std::optional<ApiError> api_error_of(const wuv::Result<T>& result) {
    if (result) return std::nullopt;
    const auto* e = result.error().template root_as<ApiError>();
    return e ? std::optional<ApiError>(*e) : std::nullopt;
  }
  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

TEST_P(LookupsTest, FeatureClasses) {
  auto found = get_feature_class_by_id(*c, 40);
  ASSERT_TRUE(found) << found.error().full();
  EXPECT_EQ(found->name, "wells");
  EXPECT_EQ(api_error_of(get_feature_class_by_id(*c, 41)),
            (ApiError{ApiErrorKind::FeatureClassNotFound, "Feature class not found"}));
  // A failed read keeps its cause to itself.
  run("ALTER TABLE feature_classes RENAME TO feature_classes_gone");
  EXPECT_EQ(api_error_of(get_feature_class_by_id(*c, 40)),
            (ApiError{ApiErrorKind::Internal, "Error getting feature class"}));
}

TEST_P(LookupsTest, FeatureAttributes) {
  auto found = get_feature_attribute_by_id(*c, 20);
  ASSERT_TRUE(found) << found.error().full();
  EXPECT_EQ(found->name, "depth");
  EXPECT_EQ(found->feature_class, 40);
  EXPECT_EQ(api_error_of(get_feature_attribute_by_id(*c, 21)),
            (ApiError{ApiErrorKind::PropertyNotFound, "Feature attribute not found"}));
  run("ALTER TABLE feature_attributes RENAME TO feature_attributes_gone");
  EXPECT_EQ(api_error_of(get_feature_attribute_by_id(*c, 20)),
            (ApiError{ApiErrorKind::Internal, "Error getting feature attribute"}));
}

WUV_INSTANTIATE_BACKEND_TESTS(LookupsTest);

} // namespace
} // namespace wuv_server::helper::lookups
