#include "wuv_database/core/constrained_feature_attribute_alias.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::core::constrained_feature_attribute_alias {
namespace {

using helper::test_rows::TestRows;

template <class T>
T ok(wuv::Result<T> r) {
  if (!r) throw std::runtime_error(r.error().full());
  return std::move(*r);
}

class ConstrainedFeatureAttributeAliasTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c = std::make_unique<DatabaseConnection>(migrated_connection());
    rows = std::make_unique<TestRows>(*c, postgres());
    const auto fc = rows->feature_class(rows->user("u"), "fc");
    attribute = rows->insert(
        "INSERT INTO feature_attributes (name, property_type, feature_class) VALUES ($1, 5, $2)",
        {std::string("rock"), fc});
    field = add_field("colour");
  }
  std::int64_t add_field(const std::string& column) {
    return rows->insert("INSERT INTO constrained_attribute_fields (feature_attribute_id, "
                        "value_column_name, value_datatype, value_is_nullable) VALUES ($1, $2, 1, 0)",
                        {attribute, column});
  }
  void alias(std::int64_t field_id, const std::string& text, std::int16_t level) {
    rows->run("INSERT INTO constrained_feature_attribute_aliases (constrained_feature_attribute_id, "
              "alias, web_access_level) VALUES ($1, $2, $3)",
              {field_id, text, level});
  }
  std::int64_t count_aliases() {
    return *rows->run("SELECT COUNT(*) FROM constrained_feature_attribute_aliases");
  }

  std::unique_ptr<DatabaseConnection> c;
  std::unique_ptr<TestRows> rows;
  std::int64_t attribute = 0;
  std::int64_t field = 0;
};

TEST_P(ConstrainedFeatureAttributeAliasTest, ReadsTheAliasOfAField) {
  alias(field, "Gesteinsfarbe", 2);
  const ConstrainedFeatureAttributeAlias expected{field, "Gesteinsfarbe", WebAccessLevel::Private};
  EXPECT_EQ(ok(get_by_constrained_feature_attribute_id(field, *c)), expected);
  EXPECT_EQ(ok(get_by_id(field, *c)), expected);
}

TEST_P(ConstrainedFeatureAttributeAliasTest, AFieldWithoutAliasIsAbsentOrIdNotFound) {
  const wuv::testing::TraceRecorder recorder("off,wuv_database=error");
  EXPECT_EQ(ok(get_by_constrained_feature_attribute_id(field, *c)), std::nullopt);
  const auto missing = get_by_id(field, *c);
  ASSERT_FALSE(missing);
  const auto* e = missing.error().root_as<error::DatabaseError>();
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(std::holds_alternative<error::IdNotFound>(*e));
  EXPECT_EQ(std::get<error::IdNotFound>(*e).id, field);
  EXPECT_TRUE(recorder.lines().empty());
}

TEST_P(ConstrainedFeatureAttributeAliasTest, AnUnknownStoredLevelFailsTheReadWithItsEvent) {
  rows->run("INSERT INTO webaccesslvls (lvl, description) VALUES (7, 'more')");
  alias(field, "x", 7);
  const wuv::testing::TraceRecorder recorder("off,wuv_database=error");
  EXPECT_FALSE(get_by_id(field, *c));
  const auto lines = recorder.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(
      "ERROR wuv_database::web::webaccesslvl: Invalid value for access level found: 7"));
  EXPECT_TRUE(lines[1].starts_with(
      "ERROR wuv_database::core::constrained_feature_attribute_alias:  error="));
}

TEST_P(ConstrainedFeatureAttributeAliasTest, TheAliasGoesWithItsFieldOrAttribute) {
  const auto second = add_field("grain");
  alias(field, "a", 0);
  alias(second, "b", 0);
  rows->run("DELETE FROM constrained_attribute_fields WHERE id = $1", {field});
  EXPECT_EQ(count_aliases(), 1);
  rows->run("DELETE FROM feature_attributes WHERE id = $1", {attribute});
  EXPECT_EQ(count_aliases(), 0);
}

WUV_INSTANTIATE_BACKEND_TESTS(ConstrainedFeatureAttributeAliasTest);

} // namespace
} // namespace wuv_database::core::constrained_feature_attribute_alias
