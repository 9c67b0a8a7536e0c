#include "wuv_database/core/constrained_attributes.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/blocking.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database_core/pool.hpp"

namespace wuv_database::core::constrained_attributes {
namespace {

using namespace std::chrono_literals;
using T = ConstrainedDatatype;
namespace sv = wuv_database_core::sql_value;

ConstrainedAttributeField field(Key id, std::string column, ConstrainedDatatype type) {
  ConstrainedAttributeField f;
  f.id = id;
  f.constrained_table = 7;
  f.value_column_name = std::move(column);
  f.value_datatype = type;
  f.feature_attribute_id = 1;
  return f;
}

// ---- Colours ---------------------------------------------------------------------------------

struct ColorCase {
  std::string name;
  std::vector<FieldValue> values;
  std::optional<MergedColor> expected; // none: no colour
  std::vector<Key> left;               // ids of the entries that stay, in order
};

FieldValue entry(Key id, ConstrainedDatatype type, std::optional<ConstrainedValue> value) {
  return {field(id, "c" + std::to_string(id), type), std::move(value)};
}

TEST(MergeColorValues, FoldsTheColourColumnsInOrder) {
  const auto rgba = [](float r, float g, float b, float a) { return Color{.a = a, .r = r, .g = g, .b = b}; };
  const std::vector<ColorCase> cases{
      {"no colour columns",
       {entry(1, T::Text, String{"a"}), entry(2, T::Int8, Integer{3})},
       std::nullopt,
       {1, 2}},
      {"alpha alone",
       {entry(1, T::Text, String{"a"}), entry(2, T::ColorAlpha, Integer{128})},
       MergedColor{2, rgba(0.8F, 0.8F, 0.8F, 128.0F / 255.0F)},
       {1}},
      {"integer and float components",
       {entry(3, T::ColorRed, Integer{255}), entry(4, T::ColorGreen, Float{0.5}),
        entry(5, T::Double, Float{2.0})},
       MergedColor{4, rgba(1.0F, 0.5F, 0.8F, 1.0F)},
       {5}},
      {"alpha after hex",
       {entry(1, T::ColorHex, String{"#FF0000"}), entry(2, T::ColorAlpha, Float{0.25})},
       MergedColor{2, rgba(1.0F, 0.0F, 0.0F, 0.25F)},
       {}},
      {"hex after alpha resets it",
       {entry(2, T::ColorAlpha, Float{0.25}), entry(1, T::ColorHex, String{"#ff0000"})},
       MergedColor{1, rgba(1.0F, 0.0F, 0.0F, 1.0F)},
       {}},
      {"absent and odd values change nothing but count as last",
       {entry(1, T::ColorBlue, Integer{0}), entry(2, T::ColorRed, std::nullopt),
        entry(3, T::ColorGreen, Bool{true}), entry(4, T::ColorHex, Integer{5})},
       MergedColor{4, rgba(0.8F, 0.8F, 0.0F, 1.0F)},
       {}},
      {"no clamping",
       {entry(1, T::ColorRed, Integer{300})},
       MergedColor{1, rgba(300.0F / 255.0F, 0.8F, 0.8F, 1.0F)},
       {}},
  };
  for (ColorCase k : cases) {
    auto merged = merge_color_values(k.values);
    ASSERT_TRUE(merged) << k.name << ": " << merged.error().full();
    EXPECT_EQ(*merged, k.expected) << k.name;
    std::vector<Key> left;
    for (const auto& [f, v] : k.values) left.push_back(f.id);
    EXPECT_EQ(left, k.left) << k.name;
  }
}

TEST(MergeColorValues, UnreadableHexFailsAndKeepsTheList) {
  for (const char* hex : {"FF0000", "#FF00", "#GG0000"}) {
    std::vector<FieldValue> values{entry(1, T::ColorRed, Integer{1}), entry(2, T::ColorHex, String{hex}),
                                   entry(3, T::Text, String{"x"})};
    auto merged = merge_color_values(values);
    ASSERT_FALSE(merged) << hex;
    EXPECT_EQ(merged.error().display(), std::string("Invalid hex code: ") + hex);
    EXPECT_EQ(values.size(), 3u);
  }
}

TEST(ConstrainedValues, ReadableForms) {
  EXPECT_EQ(fmt::format("{}", wuv::dbg(ConstrainedValue(Integer{-3}))), "Integer(-3)");
  EXPECT_EQ(fmt::format("{}", wuv::dbg(ConstrainedValue(String{"north"}))), "String(\"north\")");
  EXPECT_EQ(fmt::format("{}", wuv::dbg(ConstrainedValue(Bool{true}))), "Bool(true)");
}

// ---- Against the migrated schema -------------------------------------------------------------

class ConstrainedAttributesTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    run("INSERT INTO constrained_urls (id, url, database_type) VALUES (5, 'ext-db', 2), "
        "(6, 'other-db', 2)");
    run("INSERT INTO constrained_attribute_table (id, connection_url, schema_name, table_name, "
        "key_column_name, key_datatype) VALUES (7, 5, 'geo', 'rocks', 'code', 4), "
        "(8, NULL, 'geo', 'lost', 'code', 1), (9, 6, 'geo', 'soils', 'name', 1)");
    run("INSERT INTO feature_classes (id, name, geometry_type, owner, coordinatesystem_id, "
        "crs_code_type, crs_code_name) VALUES (10, 'wells', 1, 1, 1, 'EPSG', '1')");
    run("INSERT INTO feature_attributes (id, name, property_type, feature_class) VALUES "
        "(20, 'rock', 5, 10), (21, 'soil', 5, 10)");
    run("INSERT INTO element_properties (id, property_type, name, owner_id) VALUES (30, 4, 'p', 1)");
    run("INSERT INTO constrained_attribute_fields (id, feature_attribute_id, constrained_table, "
        "value_column_name, value_datatype, value_is_nullable, element_property_id) VALUES "
        "(40, 20, 7, 'name', 1, 0, NULL), (41, NULL, 7, 'density', 6, 2, 30), "
        "(42, 21, 9, 'name', 1, 1, NULL)");
    run("INSERT INTO constrained_feature_attribute_aliases (constrained_feature_attribute_id, "
        "alias, web_access_level) VALUES (40, 'Rock name', 0), (42, 'Soil', 0)");
  }

  void TearDown() override {
    context_.pool.reset();
    context_.constrained_connections.reset();
    blocking_.reset();
    io_.reset();
    c.reset();
    MigratedBackendTest::TearDown();
  }

  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }

  std::int64_t count(const std::string& table) {
    auto rows = c->load(sv::Statement{"SELECT COUNT(*) FROM " + table, {}, false});
    if (!rows) throw std::runtime_error(rows.error().full());
    return sv::int_at(rows->at(0), 0).value();
  }

  // The external database: a table in the test's own database, reached through a pool of
  // its own under the stored URL "ext-db".
  context::Context external_context() {
    run(postgres() ? "CREATE TABLE ext_rocks (code BIGINT, name TEXT, density DOUBLE PRECISION, "
                     "hard BOOLEAN, raw BYTEA)"
                   : "CREATE TABLE ext_rocks (code INTEGER, name TEXT, density REAL, hard INTEGER, "
                     "raw BLOB)");
    run(std::string("INSERT INTO ext_rocks (code, name, density, hard, raw) VALUES "
                    "(1, 'granite', 2.75, ") +
        (postgres() ? "TRUE" : "1") + ", NULL), (2, NULL, NULL, NULL, NULL)");
    auto pool = wuv_database_core::connection::build_pool(url, {}, blocking_);
    if (!pool) throw std::runtime_error(pool.error().full());
    context_.constrained_connections = std::make_shared<const std::vector<context::ConstrainedConnection>>(
        std::vector<context::ConstrainedConnection>{{"ext-db", 5, *pool}});
    return context_;
  }

  static ConstrainedTable rocks(ConstrainedDatatype key_type = T::Int8) {
    return ConstrainedTable{7, "ext-db", 5, "", "ext_rocks", "code", key_type};
  }

  wuv::Result<std::vector<FieldValue>> load(const context::Context& context,
                                            std::optional<ConstrainedValue> key,
                                            ConstrainedTable table,
                                            std::vector<ConstrainedAttributeField> fields) {
    std::optional<wuv::Result<std::vector<FieldValue>>> out;
    auto body = [](asio::awaitable<wuv::Result<std::vector<FieldValue>>> task,
                   std::optional<wuv::Result<std::vector<FieldValue>>>& o) -> asio::awaitable<void> {
      o.emplace(co_await std::move(task));
    };
    asio::co_spawn(io_->get_executor(),
                   body(load_values_for_key(context, std::move(key), std::move(table), std::move(fields)), out),
                   asio::detached);
    for (int i = 0; i < 20'000 && !out; ++i) {
      io_->restart();
      io_->run_one_for(5ms);
    }
    if (!out) throw std::runtime_error("the load did not finish");
    return std::move(*out);
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
  std::optional<asio::io_context> io_{std::in_place};
  std::shared_ptr<wuv::blocking::BlockingPool> blocking_ =
      std::make_shared<wuv::blocking::BlockingPool>();
  context::Context context_;
};

TEST_P(ConstrainedAttributesTest, TableDefinitionsWithTheirAddress) {
  auto table = get_by_id(7, *c);
  ASSERT_TRUE(table) << table.error().full();
  ASSERT_TRUE(table->has_value());
  EXPECT_EQ(**table, (ConstrainedTable{7, "ext-db", 5, "geo", "rocks", "code", T::Int8}));
  // Unknown, and without an address row.
  for (Key id : {99, 8}) {
    auto none = get_by_id(id, *c);
    ASSERT_TRUE(none) << none.error().full();
    EXPECT_FALSE(none->has_value()) << id;
  }
}

TEST_P(ConstrainedAttributesTest, DeletingADefinitionTakesItsColumnsOfEveryOwner) {
  ConstrainedData data{rocks(), {field(40, "name", T::Text)}};
  ASSERT_TRUE(delete_definition(*c, data));
  EXPECT_EQ(count("constrained_attribute_table WHERE id = 7"), 0);
  // Both columns of table 7 (an attribute's and a property's) and the alias went with it.
  EXPECT_EQ(count("constrained_attribute_fields"), 1);
  EXPECT_EQ(count("constrained_feature_attribute_aliases"), 1);
  // The owners and the address row stay.
  EXPECT_EQ(count("feature_attributes"), 2);
  EXPECT_EQ(count("element_properties WHERE id = 30"), 1);
  EXPECT_EQ(count("constrained_urls WHERE id = 5"), 1);
  // Unknown: nothing to do.
  EXPECT_TRUE(delete_table_definition(*c, 99));
}

TEST_P(ConstrainedAttributesTest, WithoutAKeyNothingIsRead) {
  // No constrained connection at all: still every field comes back without a value.
  auto loaded = load(context_, std::nullopt, rocks(),
                     {field(1, "name", T::Text), field(2, "density", T::Double),
                      field(3, "hard", T::Bool)});
  ASSERT_TRUE(loaded) << loaded.error().full();
  ASSERT_EQ(loaded->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*loaded)[i].first.id, static_cast<Key>(i + 1));
    EXPECT_FALSE((*loaded)[i].second);
  }
}

TEST_P(ConstrainedAttributesTest, ValuesOfTheKeysRowInFieldOrder) {
  const context::Context context = external_context();
  auto loaded = load(context, Integer{1}, rocks(),
                     {field(1, "density", T::Double), field(2, "name", T::Text),
                      field(3, "raw", T::Text)});
  ASSERT_TRUE(loaded) << loaded.error().full();
  ASSERT_EQ(loaded->size(), 3u);
  EXPECT_EQ((*loaded)[0].first.value_column_name, "density");
  EXPECT_EQ((*loaded)[0].second, ConstrainedValue(Float{2.75}));
  EXPECT_EQ((*loaded)[1].second, ConstrainedValue(String{"granite"}));
  EXPECT_FALSE((*loaded)[2].second); // NULL

  // A row of NULLs gives absent values only.
  auto empty = load(context, Integer{2}, rocks(T::Int2), {field(1, "name", T::Text)});
  ASSERT_TRUE(empty) << empty.error().full();
  EXPECT_FALSE(empty->at(0).second);
}

TEST_P(ConstrainedAttributesTest, TextKeysAndBoolColumns) {
  const context::Context context = external_context();
  ConstrainedTable by_name{7, "ext-db", 5, "", "ext_rocks", "name", T::Text};
  auto loaded = load(context, String{"granite"}, by_name, {field(1, "code", T::Int8), field(2, "hard", T::Bool)});
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(loaded->at(0).second, ConstrainedValue(Integer{1}));
  // Both backends hand Boolean columns over as integers.
  EXPECT_EQ(loaded->at(1).second, ConstrainedValue(Integer{1}));
}

TEST_P(ConstrainedAttributesTest, RefusedBeforeAnyStatement) {
  // No pool for the table's address.
  ConstrainedTable elsewhere = rocks();
  elsewhere.connection_url = "other-db";
  auto missing = load(context_, Integer{1}, elsewhere, {field(1, "name", T::Text)});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "No database connection for other-db found");

  const context::Context context = external_context();
  const std::string mismatch = "A constrained property key/value does not match the actual type";
  const std::vector<std::pair<ConstrainedValue, ConstrainedDatatype>> refused{
      {String{"1"}, T::Int8}, {Float{1.0}, T::Int8}, {Integer{1}, T::Double},
      {Bool{true}, T::Text},  {Timestamp{}, T::Text}};
  for (const auto& [key, type] : refused) {
    auto loaded = load(context, key, rocks(type), {field(1, "name", T::Text)});
    ASSERT_FALSE(loaded) << fmt::format("{}", wuv::dbg(key));
    EXPECT_EQ(loaded.error().display(), mismatch) << fmt::format("{}", wuv::dbg(key));
  }
}

TEST_P(ConstrainedAttributesTest, FailuresOfTheRead) {
  const context::Context context = external_context();
  auto no_row = load(context, Integer{5}, rocks(), {field(1, "name", T::Text)});
  ASSERT_FALSE(no_row);
  const auto* e = no_row.error().root_as<sv::DbError>();
  ASSERT_NE(e, nullptr) << no_row.error().full();
  EXPECT_EQ(e->kind, sv::DbErrorKind::NotFound);

  run("UPDATE ext_rocks SET raw = " + std::string(postgres() ? "'\\x0102'::bytea" : "x'0102'") +
      " WHERE code = 1");
  auto binary = load(context, Integer{1}, rocks(), {field(1, "raw", T::Text)});
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error().display(), "Unsupported datatype: Binary");

  auto no_column = load(context, Integer{1}, rocks(), {field(1, "nothing", T::Text)});
  EXPECT_FALSE(no_column);
}

WUV_INSTANTIATE_BACKEND_TESTS(ConstrainedAttributesTest);

} // namespace
} // namespace wuv_database::core::constrained_attributes
