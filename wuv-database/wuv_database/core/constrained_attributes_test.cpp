#include "wuv_database/core/constrained_attributes.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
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

// ---- Keys and value conversions ----------------------------------------------------------------

TEST(ConstrainedKeys, FromStoredValues) {
  using wuv_geometry::types::NotSet;
  const std::vector<std::pair<TypedAttributeValue, std::optional<ConstrainedValue>>> keys{
      {NotSet{}, std::nullopt},
      {std::int64_t{-4}, Integer{-4}},
      {2.5, Float{2.5}},
      {std::string("north"), String{"north"}},
      {true, Bool{true}},
  };
  for (const auto& [stored, key] : keys) {
    auto derived = constrained_key_from_value(stored);
    ASSERT_TRUE(derived) << derived.error().full();
    EXPECT_EQ(*derived, key);
    // And back to the stored form.
    EXPECT_EQ(to_stored_value(key), stored);
  }
  EXPECT_EQ(to_stored_value(ConstrainedValue(Timestamp{wuv::Timestamp{5, 0}})),
            TypedAttributeValue(wuv::Timestamp{5, 0}));

  auto colour = constrained_key_from_value(Color{1.0F, 0.5F, 0.0F, 0.25F});
  ASSERT_FALSE(colour);
  EXPECT_EQ(colour.error().display(),
            "Invalid key for a constrained attribute: Color(Color { a: 1.0, r: 0.5, g: 0.0, b: 0.25 })");
  auto time = constrained_key_from_value(wuv::Timestamp{5, 0});
  ASSERT_FALSE(time);
  EXPECT_EQ(time.error().display(),
            "Invalid key for a constrained attribute: TimeStamp(1970-01-01T00:00:05Z)");
}

TEST(ConstrainedKeys, RowsPairWithFieldsUpToTheShorterList) {
  using Row = std::vector<std::optional<ConstrainedValue>>;
  const std::vector<ConstrainedAttributeField> two{field(1, "a", T::Text), field(2, "b", T::Int8)};
  const std::vector<ConstrainedAttributeField> three{two[0], two[1], field(3, "c", T::Double)};
  const std::vector<Row> rows{Row{String{"x"}, std::nullopt, String{"k1"}}, Row{},
                              Row{Integer{7}, Integer{8}, std::nullopt}};
  for (const std::vector<ConstrainedAttributeField>* fields : {&two, &three}) {
    const std::vector<KeyedValues> paired = pair_rows_with_fields(rows, *fields);
    // The empty row has no key and is left out.
    ASSERT_EQ(paired.size(), 2U);
    EXPECT_EQ(paired[0].key, ConstrainedValue(String{"k1"}));
    ASSERT_EQ(paired[0].values.size(), 2U);
    EXPECT_EQ(paired[0].values[0].first.id, 1);
    EXPECT_EQ(paired[0].values[0].second, ConstrainedValue(String{"x"}));
    EXPECT_EQ(paired[0].values[1].first.id, 2);
    EXPECT_FALSE(paired[0].values[1].second);
    EXPECT_FALSE(paired[1].key);
    EXPECT_EQ(paired[1].values[1].second, ConstrainedValue(Integer{8}));
  }
  const std::vector<KeyedValues> one = pair_rows_with_fields(rows, {field(1, "a", T::Text)});
  EXPECT_EQ(one[0].values.size(), 1U);
}

TEST(ValueConversions, NumbersAndColourComponents) {
  EXPECT_EQ(value_as_f64(Integer{-3}), -3.0);
  EXPECT_EQ(value_as_f64(Float{0.5}), 0.5);
  EXPECT_EQ(value_as_i64(Integer{9'007'199'254'740'993}), 9'007'199'254'740'993);
  EXPECT_EQ(color_component_from_value(Integer{128}), 128.0F / 255.0F);
  EXPECT_EQ(color_component_from_value(Integer{300}), 300.0F / 255.0F);
  EXPECT_EQ(color_component_from_value(Float{0.25}), 0.25F);
  for (const ConstrainedValue& v : {ConstrainedValue(Bool{true}), ConstrainedValue(String{"1"}),
                                    ConstrainedValue(Timestamp{})}) {
    const std::string name = fmt::format("{}", wuv::dbg(v));
    EXPECT_EQ(value_as_f64(v).error().display(), "Unsupported value type") << name;
    EXPECT_EQ(value_as_i64(v).error().display(), "Unsupported value type") << name;
    EXPECT_EQ(color_component_from_value(v).error().display(), "Unsupported color type") << name;
  }
  EXPECT_EQ(value_as_i64(Float{2.0}).error().display(), "Unsupported value type");
}

TEST(ValueConversions, Texts) {
  const std::vector<std::pair<ConstrainedValue, std::string>> cases{
      {Integer{5}, "5"},
      {Integer{-12}, "-12"},
      {Float{5.0}, "5"},
      {Float{0.25}, "0.25"},
      {Float{-1.5}, "-1.5"},
      {Float{0.1}, "0.1"},
      {Float{1e21}, "1000000000000000000000"},
      {Float{1.5e-7}, "0.00000015"},
      {Float{std::nan("")}, "NaN"},
      {Float{std::numeric_limits<double>::infinity()}, "inf"},
      {Float{-std::numeric_limits<double>::infinity()}, "-inf"},
      {Bool{true}, "true"},
      {Bool{false}, "false"},
      {String{"granite"}, "granite"},
      {Timestamp{wuv::Timestamp{1'714'566'600, 0}}, "2024-05-01T12:30:00+00:00"},
      {Timestamp{wuv::Timestamp{1'714'566'600, 250'000'000}}, "2024-05-01T12:30:00.250+00:00"},
      {Timestamp{wuv::Timestamp{0, 1'500}}, "1970-01-01T00:00:00.000001500+00:00"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value_to_text(value), text) << text;
}

// ---- Colour table rows ---------------------------------------------------------------------------

TEST(ColourTableRows, ScaleQuantaInBothForms) {
  std::vector<ScaleQuantumRow> rows{
      {"low", Integer{5}, Integer{255}, Float{0.5}, Integer{0}, Float{1.0}, Integer{2}},
      {std::nullopt, Timestamp{wuv::Timestamp{0, 0}}, Integer{0}, Integer{0}, Integer{0},
       Integer{51}, Integer{-1}},
  };
  auto quanta = scale_quanta_from_rows(rows, 77);
  ASSERT_TRUE(quanta) << quanta.error().full();
  EXPECT_EQ(*quanta, (std::vector<DynamicColorValueQuantum>{
                         {0, 77, "low", 1.0F, 0.5F, 0.0F, 1.0F, "5", 2},
                         {0, 77, std::nullopt, 0.0F, 0.0F, 0.0F, 0.2F,
                          "1970-01-01T00:00:00+00:00", -1}}));

  auto hex = scale_quanta_from_rows(
      std::vector<ScaleQuantumHexRow>{{"#FF0000", "red", Float{5.0}, Integer{1}}}, 3);
  ASSERT_TRUE(hex) << hex.error().full();
  EXPECT_EQ(*hex, (std::vector<DynamicColorValueQuantum>{
                      {0, 3, "red", 1.0F, 0.0F, 0.0F, 1.0F, "5", 1}}));

  // A float ordering fails all rows; a text colour component too, before the ordering.
  rows[0].order = Float{2.0};
  EXPECT_EQ(scale_quanta_from_rows(rows, 77).error().display(), "Unsupported value type");
  rows[0].green = String{"x"};
  EXPECT_EQ(scale_quanta_from_rows(rows, 77).error().display(), "Unsupported color type");
  EXPECT_EQ(scale_quanta_from_rows(std::vector<ScaleQuantumHexRow>{{"#GG0000", "", Integer{1},
                                                                      Integer{1}}},
                                   3)
                .error()
                .display(),
            "Invalid hex code: #GG0000");
}

TEST(ColourTableRows, IntervalsQuantaAndSegments) {
  auto intervals = scale_intervals_from_rows(
      std::vector<ScaleIntervalRow>{{"a", Integer{10}, Integer{0}, Integer{255}, Float{0.5},
                                     Float{0.25}}},
      4);
  ASSERT_TRUE(intervals) << intervals.error().full();
  EXPECT_EQ(*intervals, (std::vector<DynamicColorValueInterval>{
                            {0, 4, "a", 0.0F, 1.0F, 0.5F, 0.25F, 10.0}}));
  auto hex_intervals = scale_intervals_from_rows(
      std::vector<ScaleIntervalHexRow>{{"b", Float{2.5}, "#0000ff"}}, 4);
  ASSERT_TRUE(hex_intervals);
  EXPECT_EQ(*hex_intervals, (std::vector<DynamicColorValueInterval>{
                                {0, 4, "b", 0.0F, 0.0F, 1.0F, 1.0F, 2.5}}));
  EXPECT_EQ(scale_intervals_from_rows(
                std::vector<ScaleIntervalHexRow>{{"b", String{"2.5"}, "#0000ff"}}, 4)
                .error()
                .display(),
            "Unsupported value type");

  auto quanta = colormap_quanta_from_rows(
      std::vector<MapQuantumRow>{{"q", Bool{true}, Integer{0}, Integer{0}, Integer{255}, Integer{3}}},
      9);
  ASSERT_TRUE(quanta) << quanta.error().full();
  EXPECT_EQ(*quanta, (std::vector<ColormapQuantum>{{0, 9, "q", "true", 0.0F, 0.0F, 1.0F, 3}}));
  auto hex_quanta = colormap_quanta_from_rows(
      std::vector<MapQuantumHexRow>{{"#00FF00", std::nullopt, String{"sand"}, Integer{0}}}, 9);
  ASSERT_TRUE(hex_quanta);
  EXPECT_EQ(*hex_quanta,
            (std::vector<ColormapQuantum>{{0, 9, std::nullopt, "sand", 0.0F, 1.0F, 0.0F, 0}}));

  auto segments = colormap_segments_from_rows(
      std::vector<MapSegmentRow>{{"s", Integer{7}, Float{0.1}, Float{0.2}, Float{0.3}}}, 9);
  ASSERT_TRUE(segments) << segments.error().full();
  EXPECT_EQ(*segments, (std::vector<ColormapSegment>{{0, 9, 7.0, 0.1F, 0.2F, 0.3F, "s"}}));
  auto hex_segments = colormap_segments_from_rows(
      std::vector<MapSegmentHexRow>{{"t", Float{-1.0}, "#FFFFFF"}, {"u", Integer{1}, "FFFFFF"}}, 9);
  ASSERT_FALSE(hex_segments);
  EXPECT_EQ(hex_segments.error().display(), "Invalid hex code: FFFFFF");
}

// The query layer's failure for a statement that must yield a row and yields none.
bool not_found(const wuv::Report& report) {
  const auto* e = report.root_as<sv::DbError>();
  return e != nullptr && e->kind == sv::DbErrorKind::NotFound;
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

  template <class T>
  T await(asio::awaitable<T> task) {
    std::optional<T> out;
    auto body = [](asio::awaitable<T> t, std::optional<T>& o) -> asio::awaitable<void> {
      o.emplace(co_await std::move(t));
    };
    asio::co_spawn(io_->get_executor(), body(std::move(task), out), asio::detached);
    for (int i = 0; i < 20'000 && !out; ++i) {
      io_->restart();
      io_->run_one_for(5ms);
    }
    if (!out) throw std::runtime_error("the call did not finish");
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

TEST_P(ConstrainedAttributesTest, KeyCheck) {
  const context::Context context = external_context();
  ConstrainedData data{rocks(), {field(1, "name", T::Text), field(2, "density", T::Double)}};
  EXPECT_TRUE(await(check_key_exists(context, Integer{1}, data)));
  // A row of NULLs still is a row.
  EXPECT_TRUE(await(check_key_exists(context, Integer{2}, data)));

  auto missing = await(check_key_exists(context, Integer{5}, data));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(not_found(missing.error())) << missing.error().full();
  auto mismatch = await(check_key_exists(context, String{"1"}, data));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().display(),
            "A constrained property key/value does not match the actual type");

  // Without value columns nothing can be found for a key.
  data.constrained_fields.clear();
  auto no_fields = await(check_key_exists(context, Integer{1}, data));
  ASSERT_FALSE(no_fields);
  EXPECT_EQ(no_fields.error().display(), "Missing constrained attribute value for key Integer(1)");
  auto no_key = await(check_key_exists(context, std::nullopt, data));
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().display(), "Missing constrained attribute value for key NotSet");
}

TEST_P(ConstrainedAttributesTest, WholeTableWithKeys) {
  ConstrainedTable elsewhere = rocks();
  elsewhere.connection_url = "other-db";
  auto no_pool = await(load_values_of_fields(context_, elsewhere, {field(1, "name", T::Text)}));
  ASSERT_FALSE(no_pool);
  EXPECT_EQ(no_pool.error().display(), "No database connection for other-db found");

  const context::Context context = external_context();
  auto rows = await(load_values_of_fields(context, rocks(),
                                          {field(1, "name", T::Text), field(2, "density", T::Double)}));
  ASSERT_TRUE(rows) << rows.error().full();
  ASSERT_EQ(rows->size(), 2U);
  std::sort(rows->begin(), rows->end(), [](const KeyedValues& a, const KeyedValues& b) {
    return std::get<Integer>(*a.key).value < std::get<Integer>(*b.key).value;
  });
  EXPECT_EQ((*rows)[0].key, ConstrainedValue(Integer{1}));
  ASSERT_EQ((*rows)[0].values.size(), 2U);
  EXPECT_EQ((*rows)[0].values[0].second, ConstrainedValue(String{"granite"}));
  EXPECT_EQ((*rows)[0].values[1].second, ConstrainedValue(Float{2.75}));
  EXPECT_EQ((*rows)[1].key, ConstrainedValue(Integer{2}));
  EXPECT_FALSE((*rows)[1].values[0].second);

  // One unreadable column fails the whole read.
  run("UPDATE ext_rocks SET raw = " + std::string(postgres() ? "'\\x01'::bytea" : "x'01'") +
      " WHERE code = 2");
  auto binary = await(load_values_of_fields(context, rocks(), {field(1, "raw", T::Text)}));
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error().display(), "Unsupported datatype: Binary");
}

TEST_P(ConstrainedAttributesTest, ExistingColourColumnsOfTheClass) {
  // 22 and 23 belong to subfeature kind 3 of the same class.
  run("INSERT INTO feature_attributes (id, name, property_type, feature_class, "
      "for_subfeature_kind) VALUES (22, 'part', 5, 10, 3), (23, 'part2', 5, 10, 3)");
  const auto check = [&](Key attribute) {
    auto found = check_if_color_exists(*c, attribute);
    if (!found) throw std::runtime_error(found.error().full());
    return *found;
  };
  EXPECT_FALSE(check(20));
  // Blue alone makes no colour.
  run("INSERT INTO constrained_attribute_fields (id, feature_attribute_id, constrained_table, "
      "value_column_name, value_datatype, value_is_nullable) VALUES (43, 21, 9, 'b', 11, 1)");
  EXPECT_FALSE(check(20));
  // Red on another attribute of the class counts for every main attribute.
  run("INSERT INTO constrained_attribute_fields (id, feature_attribute_id, constrained_table, "
      "value_column_name, value_datatype, value_is_nullable) VALUES (44, 21, 9, 'r', 9, 1)");
  EXPECT_TRUE(check(20));
  EXPECT_FALSE(check(22));
  run("INSERT INTO constrained_attribute_fields (id, feature_attribute_id, constrained_table, "
      "value_column_name, value_datatype, value_is_nullable) VALUES (45, 23, 9, 'h', 8, 1)");
  EXPECT_TRUE(check(22));

  auto unknown = check_if_color_exists(*c, 999);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(not_found(unknown.error())) << unknown.error().full();
}

WUV_INSTANTIATE_BACKEND_TESTS(ConstrainedAttributesTest);

} // namespace
} // namespace wuv_database::core::constrained_attributes
