#include "wuv_database/core/constrained_attributes/definitions.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/trace.hpp"
#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::core::constrained_attributes {
namespace {

namespace sv = wuv_database_core::sql_value;
using T = ConstrainedDatatype;

// Collects "LEVEL target: message field=value" lines of the constrained-attribute target.
class EventLines {
public:
  EventLines() {
    struct Layer final : wuv::trace::Layer {
      std::vector<std::string>* lines = nullptr;
      void on_event(const wuv::trace::Event& event, wuv::trace::SpanChain) override {
        std::string line = fmt::format("{} {}: {}", wuv::trace::level_name(event.level()),
                                       event.target(), event.message);
        wuv::trace::append_fields(line, event.fields);
        lines->push_back(std::move(line));
      }
    };
    auto layer = std::make_unique<Layer>();
    layer->lines = &lines;
    std::vector<std::unique_ptr<wuv::trace::Layer>> layers;
    layers.push_back(std::move(layer));
    dispatcher.emplace(
        *wuv::trace::parse_filter("off,wuv_database::core::constrained_attributes=error"),
        std::move(layers));
  }
  std::vector<std::string> lines;
  std::optional<wuv::trace::ScopedDispatcher> dispatcher;
};

sv::Row row_of(std::vector<sv::SqlValue> values) {
  sv::Row row;
  row.values = std::move(values);
  return row;
}

TEST(ReadDatatype, DecodesEveryStoredCodeAndRefusesTheRest) {
  for (std::int16_t code = 1; code <= 13; ++code) {
    auto decoded = read_datatype(row_of({std::int64_t{code}}), 0);
    ASSERT_TRUE(decoded) << code;
    EXPECT_EQ(std::to_underlying(*decoded), code);
  }
  EXPECT_EQ(*read_datatype(row_of({std::int64_t{13}}), 0), T::Timestamp);
  for (const std::int64_t code : {0, 14}) {
    EventLines events;
    auto decoded = read_datatype(row_of({sv::SqlValue{std::string("x")}, code}), 1);
    events.dispatcher.reset();
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().display(), fmt::format("Invalid enum value {}", code));
    ASSERT_EQ(events.lines.size(), 1U) << code;
    EXPECT_THAT(events.lines[0], ::testing::StartsWith("ERROR wuv_database::core::constrained_attributes: "));
    EXPECT_THAT(events.lines[0], ::testing::HasSubstr(fmt::format("value={}", code)));
  }
  EXPECT_FALSE(read_datatype(row_of({sv::Null{}}), 0));
}

ConstrainedTable table(std::int64_t id, std::string name) {
  return ConstrainedTable{id, "ext", 1, "geo", std::move(name), "code", T::Int8};
}

ConstrainedAttributeField field(std::int64_t id, std::int64_t table_id, std::string column) {
  ConstrainedAttributeField f;
  f.id = id;
  f.feature_attribute_id = 3;
  f.constrained_table = table_id;
  f.value_column_name = std::move(column);
  return f;
}

TEST(ConstrainedDataHash, EqualDefinitionsFallIntoOneGroup) {
  const ConstrainedData a{table(1, "rocks"), {field(10, 1, "name"), field(11, 1, "density")}};
  ConstrainedData other_order = a;
  std::swap(other_order.constrained_fields[0], other_order.constrained_fields[1]);
  ConstrainedData other_nullable = a;
  other_nullable.constrained_fields[1].value_is_nullable = true;
  ConstrainedData other_table = a;
  other_table.constrained_table.table_name = "soils";

  std::unordered_set<ConstrainedData, ConstrainedDataHash> groups;
  for (const auto& d : {a, a, other_order, other_nullable, other_table, other_table}) groups.insert(d);
  EXPECT_EQ(groups.size(), 4U);
  EXPECT_EQ(hash_value(a), hash_value(ConstrainedData(a)));
}

class ConstrainedDefinitionsTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    run("INSERT INTO constrained_urls (id, url, database_type) VALUES (5, 'ext-db', 2)");
    run("INSERT INTO constrained_attribute_table (id, connection_url, schema_name, table_name, "
        "key_column_name, key_datatype) VALUES (7, 5, 'geo', 'rocks', 'code', 4)");
    run("INSERT INTO feature_classes (id, name, geometry_type, owner, coordinatesystem_id, "
        "crs_code_type, crs_code_name) VALUES (10, 'wells', 1, 1, 1, 'EPSG', '1')");
    run("INSERT INTO feature_attributes (id, name, property_type, feature_class) VALUES "
        "(20, 'rock', 5, 10)");
    run("INSERT INTO element_properties (id, property_type, name, owner_id) VALUES (30, 4, 'p', 1)");
    run("INSERT INTO constrained_attribute_fields (id, feature_attribute_id, constrained_table, "
        "value_column_name, value_datatype, value_is_nullable, element_property_id) VALUES "
        "(40, 20, 7, 'name', 1, 0, NULL), (41, NULL, 7, 'density', 12, 2, 30), "
        "(42, 20, 7, 'hardness', 6, 1, 30)");
  }

  void TearDown() override {
    c.reset();
    MigratedBackendTest::TearDown();
  }

  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

TEST_P(ConstrainedDefinitionsTest, AFieldReadsWithEveryColumn) {
  ConstrainedAttributeField name{40, 20, 7, "name", T::Text, false, std::nullopt};
  ConstrainedAttributeField density{41, std::nullopt, 7, "density", T::ColorAlpha, true, 30};
  ConstrainedAttributeField hardness{42, 20, 7, "hardness", T::Double, true, 30};
  for (const auto& expected : {name, density, hardness}) {
    auto read = get_field_by_id(*c, expected.id);
    ASSERT_TRUE(read) << read.error().full();
    EXPECT_EQ(*read, expected);
  }
  auto missing = get_field_by_id(*c, 999);
  ASSERT_TRUE(missing) << missing.error().full();
  EXPECT_EQ(*missing, std::nullopt);
}

TEST_P(ConstrainedDefinitionsTest, AnUnknownStoredKindFailsTheFieldRead) {
  if (postgres()) {
    run("ALTER TABLE constrained_attribute_fields DROP CONSTRAINT value_datatype_check");
  } else {
    run("PRAGMA ignore_check_constraints = ON");
  }
  run("UPDATE constrained_attribute_fields SET value_datatype = 14 WHERE id = 40");
  EventLines events;
  auto read = get_field_by_id(*c, 40);
  events.dispatcher.reset();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "Invalid enum value 14");
  EXPECT_EQ(events.lines.size(), 1U);
}

TEST_P(ConstrainedDefinitionsTest, TheAliasOwnerOfAValueColumnIsItsAttribute) {
  struct Case {
    std::int64_t id;
    bool is_constraint;
    std::optional<std::int64_t> owner; // none: fails with `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {40, true, 20, ""},
      {42, true, 20, ""},
      {41, true, std::nullopt, "Constrained field had no id for feature attribute."},
      {999, true, std::nullopt, "Record not found"},
      {999, false, 999, ""},
      {20, false, 20, ""},
  };
  for (const Case& k : cases) {
    auto owner = alias_owner_attribute(*c, k.id, k.is_constraint);
    if (k.owner) {
      ASSERT_TRUE(owner) << k.id << ": " << owner.error().full();
      EXPECT_EQ(*owner, *k.owner) << k.id;
    } else {
      ASSERT_FALSE(owner) << k.id;
      EXPECT_EQ(owner.error().display(), k.error) << k.id;
    }
  }
}

TEST_P(ConstrainedDefinitionsTest, TheSchemaRefusesOwnerlessAndRepeatedColumns) {
  const auto refused = [&](const std::string& text) { return !c->execute_raw(text).has_value(); };
  EXPECT_TRUE(refused("INSERT INTO constrained_attribute_fields (feature_attribute_id, "
                      "constrained_table, value_column_name, value_datatype, value_is_nullable, "
                      "element_property_id) VALUES (NULL, 7, 'x', 1, 0, NULL)"));
  EXPECT_TRUE(refused("INSERT INTO constrained_attribute_fields (feature_attribute_id, "
                      "constrained_table, value_column_name, value_datatype, value_is_nullable, "
                      "element_property_id) VALUES (20, 7, 'name', 1, 0, NULL)"));
  EXPECT_TRUE(refused("DELETE FROM constrained_urls WHERE id = 5"));
  EXPECT_TRUE(refused("INSERT INTO constrained_attribute_table (connection_url, schema_name, "
                      "table_name, key_column_name, key_datatype) VALUES (5, 's', 't', 'k', 8)"));
}

WUV_INSTANTIATE_BACKEND_TESTS(ConstrainedDefinitionsTest);

} // namespace
} // namespace wuv_database::core::constrained_attributes
