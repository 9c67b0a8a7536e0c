#include "wuv_server/helper/constrained_column_check.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_server::helper::constrained_column_check {
namespace {

namespace fa = wuv_database::core::feature_attribute;
namespace sv = wuv_database_core::sql_value;
using D = ConstrainedDatatype;

TEST(ConstrainedColumnFit, AttributeTypesAcceptTheirColumnTypes) {
  const std::vector<std::pair<AttributeType, std::vector<D>>> accepted = {
      {AttributeType::Int, {D::Int2, D::Int4, D::Int8}},
      {AttributeType::Float, {D::Float, D::Double}},
      {AttributeType::String, {D::Text}},
      {AttributeType::Bool, {D::Bool}},
      {AttributeType::Color, {}},
      {AttributeType::TimeStamp, {}},
      {AttributeType::Constrained,
       {D::Text, D::Int2, D::Int4, D::Int8, D::Float,
        D::Double, D::Bool, D::ColorHex, D::ColorRed, D::ColorGreen, D::ColorBlue, D::ColorAlpha,
        D::Timestamp}},
  };
  for (const auto& [type, columns] : accepted)
    for (const D column : wuv_database::statements::constrained::kConstrainedDatatypes)
      EXPECT_EQ(column_fits(type, column), std::ranges::count(columns, column) == 1)
          << fa::type_name(type) << " " << wuv::text::to_readable(column);
}

TEST(ConstrainedColumnFit, PropertyTypesAcceptTheirColumnTypes) {
  const std::vector<std::pair<PropertyType, std::vector<D>>> accepted = {
      {PropertyType::Bool, {D::Bool}},
      {PropertyType::Int, {D::Int2, D::Int4, D::Int8}},
      {PropertyType::Double, {D::Float, D::Double}},
      {PropertyType::Text, {D::Text}},
  };
  for (const auto& [type, columns] : accepted)
    for (const D column : wuv_database::statements::constrained::kConstrainedDatatypes)
      EXPECT_EQ(column_fits(type, column), std::ranges::count(columns, column) == 1)
          << wuv::text::to_readable(type) << " " << wuv::text::to_readable(column);
  for (const D column : wuv_database::statements::constrained::kConstrainedDatatypes)
    EXPECT_TRUE(column_fits(PropertyType::Constrained, column));
}

class ConstrainedColumnCheckTest : public wuv_database::testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    rows.emplace(*c, postgres());
    owner = rows->user("owner");
    fc = rows->feature_class(owner, "wells");
  }

  std::int64_t attribute(AttributeType type) {
    return fa::insert_returning(*c, {fmt::format("a{}", static_cast<int>(type)), type, fc,
                                     std::nullopt, 0})
        .value()
        .id;
  }
  std::int64_t property(std::int16_t type) {
    return rows->insert(
        "INSERT INTO element_properties (property_type, name, owner_id) VALUES ($1, 'p', $2)",
        {type, owner});
  }
  ConstrainedFieldDescription description(std::optional<std::int64_t> attribute_id,
                                          std::optional<std::int64_t> property_id, D type) {
    return {attribute_id, property_id, "col", true, type};
  }
  std::string failure(const ConstrainedFieldDescription& d) {
    const auto checked = check_constraint_field_type(d, *c);
    return checked ? std::string("passed") : checked.error().display();
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
  std::optional<wuv_database::helper::test_rows::TestRows> rows;
  std::int32_t owner = 0;
  std::int64_t fc = 0;
};

TEST_P(ConstrainedColumnCheckTest, NamesTheColumnTypeThenTheExpectedType) {
  const auto int_attribute = attribute(AttributeType::Int);
  const auto color = attribute(AttributeType::Color);
  const auto timestamp = attribute(AttributeType::TimeStamp);
  const auto constrained = attribute(AttributeType::Constrained);
  const auto text_property = property(3);
  const auto bool_property = property(0);
  const struct {
    ConstrainedFieldDescription description;
    std::string result;
  } cases[] = {
      {description(int_attribute, std::nullopt, D::Int8), "passed"},
      {description(int_attribute, std::nullopt, D::Double),
       "Incompatible column types for constraint attribute: Got Double, Expect Int"},
      {description(color, std::nullopt, D::ColorHex),
       "Incompatible column types for constraint attribute: Got ColorHex, Expect Color"},
      {description(constrained, std::nullopt, D::Timestamp), "passed"},
      {description(timestamp, std::nullopt, D::Timestamp),
       "Incompatible column types for constraint attribute: Got Timestamp, Expect TimeStamp"},
      {description(std::nullopt, text_property, D::Text), "passed"},
      {description(std::nullopt, bool_property, D::Int2),
       "Incompatible column types for constraint attribute: Got Int2, Expect BOOL"},
      {description(int_attribute, bool_property, D::Int4),
       "Incompatible column types for constraint attribute: Got Int4, Expect BOOL"},
      {description(int_attribute, property(1), D::Int4), "passed"},
      {description(42424242, bool_property, D::Text), "No feature attribute with id 42424242 found"},
      {description(std::nullopt, 42424242, D::Text), "No element property with id 42424242 found"},
  };
  for (const auto& k : cases) EXPECT_EQ(failure(k.description), k.result) << k.result;
}

TEST_P(ConstrainedColumnCheckTest, HandsTheDescriptionBack) {
  const auto d = description(attribute(AttributeType::String), std::nullopt, D::Text);
  EXPECT_EQ(check_constraint_field_type(d, *c).value(), d);
}

TEST_P(ConstrainedColumnCheckTest, WithoutKeysNothingIsRead) {
  {
    std::lock_guard guard(log->mutex);
    log->lines.clear();
  }
  const auto d = description(std::nullopt, std::nullopt, D::ColorAlpha);
  EXPECT_EQ(check_constraint_field_type(d, *c).value(), d);
  std::lock_guard guard(log->mutex);
  EXPECT_TRUE(log->lines.empty());
}

WUV_INSTANTIATE_BACKEND_TESTS(ConstrainedColumnCheckTest);

} // namespace
} // namespace wuv_server::helper::constrained_column_check
