#include "wuv_database/moma/moma.hpp"

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::moma::moma {
namespace {

using core::feature_attribute::ConstrainedDatatype;
using core::feature_attribute::ConstrainedTable;

class ElementPropertyTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    run("INSERT INTO element_properties (id, property_type, name, owner_id, ordering) VALUES "
        "(10, 2, 'depth', 1, 3), (11, 4, 'rock', 1, 0), (12, 4, 'empty', 1, 0)");
    run("INSERT INTO constrained_urls (id, url, database_type) VALUES (5, 'ext-db', 2)");
    run("INSERT INTO constrained_attribute_table (id, connection_url, schema_name, table_name, "
        "key_column_name, key_datatype) VALUES (7, 5, 'geo', 'rocks', 'code', 4)");
    run("INSERT INTO constrained_attribute_fields (id, feature_attribute_id, constrained_table, "
        "value_column_name, value_datatype, value_is_nullable, element_property_id) VALUES "
        "(40, NULL, 7, 'name', 1, 0, 11), (41, NULL, 7, 'hex', 8, 1, 11)");
  }

  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }

  std::optional<ElementProperty> property(Key id) {
    auto found = get_by_id<ElementProperty>(id, *c);
    if (!found) throw std::runtime_error(found.error().full());
    return *found;
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

TEST_P(ElementPropertyTest, PlainPropertiesHaveNoConstrainedData) {
  const auto depth = property(10);
  ASSERT_TRUE(depth);
  EXPECT_EQ(*depth, (ElementProperty{10, PropertyType::Double, "depth", 1, 3, std::nullopt}));
  EXPECT_EQ(fmt::format("{}", wuv::dbg(depth->property_type)), "DOUBLE");
}

TEST_P(ElementPropertyTest, ConstrainedPropertiesCarryTheirTableAndColumns) {
  const auto rock = property(11);
  ASSERT_TRUE(rock);
  ASSERT_TRUE(rock->constrained_data);
  EXPECT_EQ(rock->constrained_data->constrained_table,
            (ConstrainedTable{7, "ext-db", 5, "geo", "rocks", "code", ConstrainedDatatype::Int8}));
  const auto& fields = rock->constrained_data->constrained_fields;
  ASSERT_EQ(fields.size(), 2u);
  std::vector<Key> ids{fields[0].id, fields[1].id};
  std::sort(ids.begin(), ids.end()); // the store delivers them in no fixed order
  EXPECT_EQ(ids, (std::vector<Key>{40, 41}));
  for (const auto& f : fields) {
    EXPECT_EQ(f.element_property_id, 11);
    EXPECT_EQ(f.feature_attribute_id, std::nullopt);
  }
  // A constrained property without columns has no data.
  const auto empty = property(12);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->constrained_data, std::nullopt);
}

TEST_P(ElementPropertyTest, UnknownKeysAndMissingTables) {
  EXPECT_EQ(property(99), std::nullopt);
  // A column whose table has lost its address cannot be completed.
  run("UPDATE constrained_attribute_table SET connection_url = NULL WHERE id = 7");
  auto broken = get_by_id<ElementProperty>(11, *c);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(), "we have a table if we have fields");
}

WUV_INSTANTIATE_BACKEND_TESTS(ElementPropertyTest);

} // namespace
} // namespace wuv_database::moma::moma
