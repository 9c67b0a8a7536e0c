#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "wuv/blocking.hpp"
#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/core/feature_attribute_value.hpp"
#include "wuv_database/error.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database_core/pool.hpp"

namespace wuv_database::core::feature_attribute_value {
namespace {

using namespace std::chrono_literals;
namespace cv = constrained_attributes;
namespace names = wuv_geometry::common::attribute_name;
using feature_attribute::ConstrainedAttributeField;
using feature_attribute::ConstrainedData;
using feature_attribute::ConstrainedDatatype;

// Runs a coroutine to its end on `io` (blocking work finishes meanwhile). The io_context must
// outlive the pools the coroutine used, which may still hand work to it.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> out;
  auto body = [](asio::awaitable<T> t, std::optional<T>& o) -> asio::awaitable<void> {
    o.emplace(co_await std::move(t));
  };
  asio::co_spawn(io, body(std::move(task), out), asio::detached);
  for (int i = 0; i < 20'000 && !out; ++i) {
    io.restart();
    io.run_one_for(5ms);
  }
  if (!out) throw std::runtime_error("the call did not finish");
  return std::move(*out);
}

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  return run(io, std::move(task));
}

// ---- Resolving constrained values ---------------------------------------------------------------

ConstrainedAttributeField field(Key id, std::string column, ConstrainedDatatype type) {
  ConstrainedAttributeField f;
  f.id = id;
  f.feature_attribute_id = 1;
  f.constrained_table = 7;
  f.value_column_name = std::move(column);
  f.value_datatype = type;
  return f;
}

FeatureAttribute attribute(Key id, std::string name,
                           std::optional<std::vector<ConstrainedAttributeField>> fields = {}) {
  FeatureAttribute a;
  a.id = id;
  a.name = std::move(name);
  a.tpe = fields ? AttributeType::Constrained : AttributeType::String;
  if (fields) {
    a.constrained_data = ConstrainedData{};
    a.constrained_data->constrained_table.id = 7;
    a.constrained_data->constrained_fields = std::move(*fields);
  }
  return a;
}

// Answers every lookup with `values` for the definition's fields (absent without a key) and
// records the keys asked for.
struct FakeLookup {
  std::vector<std::optional<cv::ConstrainedValue>> values;
  std::vector<std::string> calls;
  std::optional<wuv::Report> failure;

  static asio::awaitable<wuv::Result<std::vector<cv::FieldValue>>> answer(
      wuv::Result<std::vector<cv::FieldValue>> result) {
    co_return result;
  }

  KeyLookup lookup() {
    return [this](const ConstrainedData& data, std::optional<cv::ConstrainedValue> key) {
      calls.push_back(key ? wuv::text::to_readable(*key) : "None");
      if (failure) return answer(std::unexpected(*failure));
      std::vector<cv::FieldValue> out;
      for (std::size_t i = 0; i < data.constrained_fields.size(); ++i)
        out.emplace_back(data.constrained_fields[i],
                         key && i < values.size() ? values[i] : std::nullopt);
      return answer(out);
    };
  }
};

// "row:name=value(from_constraint)" per entry.
std::vector<std::string> texts(const std::vector<ResolvedValue>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.push_back(std::to_string(e.row) + ":" + e.attribute.name + "=" + diagnostic_text(e.value) +
                  (e.from_constraint ? "*" : ""));
  return out;
}

TEST(ResolveConstrainedValues, StoredValuesFirstThenLookedUpColumns) {
  FakeLookup fake;
  fake.values = {cv::Integer{40}, std::nullopt};
  const auto fields = std::vector{field(1, "depth", ConstrainedDatatype::Int8),
                                  field(2, "label", ConstrainedDatatype::Text)};
  std::vector<LoadedValueRow> rows = {
      {attribute(1, "plain"), std::nullopt},
      {attribute(2, "unset"), std::nullopt},
      {attribute(3, "keyed", fields), AttributeData{std::int64_t{5}}},
      {attribute(4, "empty key", fields), AttributeData{NotSet{}}},
      {attribute(5, "colour", std::nullopt), AttributeData{Color{1, 0, 0, 0}}},
      {attribute(6, "time", std::nullopt), AttributeData{wuv::Timestamp{5, 0}}},
  };
  rows[1].attribute = attribute(2, "unset", fields);
  const auto resolved = run(resolve_constrained_values(rows, fake.lookup()));
  ASSERT_TRUE(resolved) << resolved.error().display();
  EXPECT_EQ(texts(*resolved),
            (std::vector<std::string>{
                "0:plain=NotSet", "1:unset=NotSet", "2:keyed=Integer(5)", "3:empty key=NotSet",
                "4:colour=Color(Color { a: 1.0, r: 0.0, g: 0.0, b: 0.0 })",
                "5:time=TimeStamp(1970-01-01T00:00:05Z)", "2:keyed=Integer(40)*", "2:keyed=NotSet*",
                "3:empty key=NotSet*", "3:empty key=NotSet*"}));
  // One lookup per stored value of a constrained attribute.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"Integer(5)", "None"}));
  EXPECT_EQ((*resolved)[6].attribute, rows[2].attribute);
}

TEST(ResolveConstrainedValues, ColourColumnsFoldIntoOneColourAfterTheOthers) {
  FakeLookup fake;
  fake.values = {cv::String{"#FF0000"}, cv::String{"north"}};
  const auto fields = std::vector{field(1, "hex", ConstrainedDatatype::ColorHex),
                                  field(2, "label", ConstrainedDatatype::Text)};
  const auto resolved = run(resolve_constrained_values(
      {{attribute(1, "a", fields), AttributeData{std::string("k")}}}, fake.lookup()));
  ASSERT_TRUE(resolved) << resolved.error().display();
  EXPECT_EQ(texts(*resolved),
            (std::vector<std::string>{"0:a=String(\"k\")", "0:a=String(\"north\")*",
                                      "0:a=Color(Color { a: 1.0, r: 1.0, g: 0.0, b: 0.0 })*"}));
}

TEST(ResolveConstrainedValues, FailuresEndTheWholeCall) {
  const auto fields = std::vector{field(1, "hex", ConstrainedDatatype::ColorHex)};
  FakeLookup fake;
  const auto colour_key = run(resolve_constrained_values(
      {{attribute(1, "a", fields), AttributeData{Color{1, 0.5F, 0, 0.25F}}}}, fake.lookup()));
  ASSERT_FALSE(colour_key);
  EXPECT_EQ(colour_key.error().display(),
            "Invalid key for a constrained attribute: Color(Color { a: 1.0, r: 0.5, g: 0.0, b: "
            "0.25 })");
  EXPECT_TRUE(fake.calls.empty());

  fake.values = {cv::String{"not a colour"}};
  EXPECT_FALSE(run(resolve_constrained_values(
      {{attribute(1, "a", fields), AttributeData{std::string("k")}}}, fake.lookup())));

  fake.failure = wuv::Report::message("lookup failed");
  const auto failed =
      run(resolve_constrained_values({{attribute(2, "b"), std::nullopt},
                                      {attribute(1, "a", fields), AttributeData{std::int64_t{1}}}},
                                     fake.lookup()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "lookup failed");
}

// ---- Listings on the database
// ---------------------------------------------------------------------

class AttributeValueListings : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    connection_.emplace(migrated_connection());
    rows_.emplace(*connection_, postgres());
    user_ = rows_->user("owner");
    blocking_ = std::make_shared<wuv::blocking::BlockingPool>();
    auto pool = wuv_database_core::connection::build_pool(url, {}, blocking_);
    if (!pool) throw std::runtime_error(pool.error().display());
    context_.pool = *pool;
  }
  void TearDown() override {
    context_.pool.reset();
    blocking_.reset();
    rows_.reset();
    connection_.reset();
    MigratedBackendTest::TearDown();
  }

  Key feature_class(const std::string& name, std::int16_t geometry_type = 0) {
    const Key fc = rows_->feature_class(user_, name);
    rows_->run("UPDATE feature_classes SET geometry_type = $1 WHERE id = $2", {geometry_type, fc});
    return fc;
  }
  Key attribute(Key fc, const std::string& name, std::int32_t ordering,
                std::optional<std::int32_t> kind = std::nullopt, std::int16_t type = 2) {
    return rows_->insert(
        "INSERT INTO feature_attributes (name, property_type, feature_class, "
        "for_subfeature_kind, ordering) VALUES ($1, $2, $3, $4, $5)",
        {name, type, fc,
         kind ? helper::test_rows::TestRows::Value{*kind}
              : helper::test_rows::TestRows::Value{helper::test_rows::TestRows::Null{
                    helper::test_rows::TestRows::SqlType::Integer}},
         ordering});
  }
  std::int32_t kind(Key fc, const std::string& name) {
    return static_cast<std::int32_t>(
        rows_->insert("INSERT INTO subfeature_kinds_for_feature_class (name, fc_id, geometry_type, "
                      "is_position_line, is_required) VALUES ($1, $2, 0, 0, 0)",
                      {name, fc}));
  }
  void value(Key attribute, Key geometry, Key version, const AttributeData& v) {
    rows_->run(
        "INSERT INTO feature_attribute_values (feature_attribute, geometry, value, version) "
        "VALUES ($1, $2, $3, $4)",
        {attribute, geometry, stored_text(v), version});
  }
  DbGeometry geometry(Key id, Key fc, records::GeometryType type = records::GeometryType::PointSet,
                      std::optional<Key> parent = std::nullopt,
                      std::vector<records::FeatureClassTag> tags = {}) {
    DbGeometry g;
    g.geom.id = id;
    g.geom.feature_class = fc;
    g.geom.subgeometry_of = parent;
    g.feature_class.id = fc;
    g.feature_class.geometry_type = type;
    g.feature_class.tags.tags = std::move(tags);
    return g;
  }

  static std::string text(const AttributeData& v) { return diagnostic_text(v); }
  static std::vector<std::string> texts(const std::vector<NamedAttributeValue>& values) {
    std::vector<std::string> out;
    for (const auto& [name, v] : values)
      out.push_back(names::diagnostic_text(name) + "=" + text(v));
    return out;
  }
  static std::vector<std::string> texts(const std::vector<AttributeValueEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
      out.push_back(e.attribute.name + "=" + text(e.value) + (e.from_constraint ? "*" : ""));
    return out;
  }
  static std::vector<std::string> texts(
      const std::vector<SubgeometryAttributeValueEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
      out.push_back(std::to_string(e.geometry_id) + ":" + e.attribute.name + "=" + text(e.value));
    return out;
  }
  static std::vector<std::string> texts(const std::vector<FeatureAttributeValueEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
      out.push_back(e.geometry_name + ":" + e.attribute.name + "=" + text(e.value) +
                    (e.from_constraint ? "*" : ""));
    return out;
  }

  asio::io_context io_;
  std::optional<DatabaseConnection> connection_;
  std::optional<helper::test_rows::TestRows> rows_;
  std::shared_ptr<wuv::blocking::BlockingPool> blocking_;
  context::Context context_;
  std::int32_t user_ = 0;
};

TEST_P(AttributeValueListings, ValuesOfGeometriesComeInInputOrderAndChunks) {
  const Key fc = feature_class("fc");
  const Key g = rows_->geometry(fc, "g");
  const Key h = rows_->geometry(fc, "h");
  const Key v1 = rows_->version(g);
  const Key v2 = rows_->version(g);
  const Key hv = rows_->version(h);
  const Key b = attribute(fc, "b", 1);
  const Key a = attribute(fc, "a", 1);
  const Key kind_attribute = attribute(fc, "m_subfeature_kind", 0);
  const Key first = attribute(fc, "z", -5);
  value(b, g, v1, std::string("b1"));
  value(b, g, v2, std::string("b2"));
  value(a, g, v2, std::int64_t{2});
  value(kind_attribute, g, v1, std::string("k"));
  value(first, h, hv, true);

  auto& c = *connection_;
  EXPECT_TRUE(load_values_for_geometries({}, c, version_filter(v1))->empty());

  const auto at_v1 =
      load_values_for_geometries({geometry(h, fc), geometry(g, fc)}, c, version_filter(v1));
  ASSERT_TRUE(at_v1) << at_v1.error().display();
  ASSERT_EQ(at_v1->size(), 2u);
  EXPECT_TRUE((*at_v1)[0].empty());
  EXPECT_EQ(texts((*at_v1)[1]), (std::vector<std::string>{"SubfeatureKind=String(\"k\")",
                                                          "Custom(\"b\")=String(\"b1\")"}));

  const auto latest =
      load_values_for_geometries({geometry(g, fc), geometry(h, fc)}, c, latest_version_filter());
  ASSERT_TRUE(latest) << latest.error().display();
  EXPECT_EQ(texts((*latest)[0]),
            (std::vector<std::string>{"SubfeatureKind=String(\"k\")", "Custom(\"a\")=Integer(2)",
                                      "Custom(\"b\")=String(\"b2\")"}));
  EXPECT_EQ(texts((*latest)[1]), (std::vector<std::string>{"Custom(\"z\")=Bool(true)"}));

  // 901 positions make two statements: g at 0 and 899 in the first chunk (the later position
  // gets the values), at 900 in the second.
  std::vector<DbGeometry> many(901, geometry(h + g + 1000, fc));
  many[0] = many[899] = many[900] = geometry(g, fc);
  const auto chunked = load_values_for_geometries(many, c, version_filter(v2));
  ASSERT_TRUE(chunked) << chunked.error().display();
  ASSERT_EQ(chunked->size(), 901u);
  const std::vector<std::string> at_v2 = {"Custom(\"a\")=Integer(2)",
                                          "Custom(\"b\")=String(\"b2\")"};
  EXPECT_TRUE((*chunked)[0].empty());
  EXPECT_EQ(texts((*chunked)[899]), at_v2);
  EXPECT_EQ(texts((*chunked)[900]), at_v2);
  EXPECT_TRUE((*chunked)[1].empty());
}

TEST_P(AttributeValueListings, OneGeometryListsItsAttributesWithValuesOrNotSet) {
  const Key fc = feature_class("fc");
  const Key g = rows_->geometry(fc, "g");
  const Key v4 = rows_->version(g);
  const Key v5 = rows_->version(g);
  const std::int32_t k = kind(fc, "part");
  const Key depth = attribute(fc, "depth", 2);
  const Key age = attribute(fc, "age", 1);
  attribute(fc, "zone", 1);
  attribute(fc, "of a kind", 0, k);
  value(depth, g, v5, 2.5);
  value(age, g, v5, std::int64_t{7});
  value(age, g, v4, std::int64_t{4});
  const Key other = attribute(fc, "other", 3);
  value(other, g, v4, std::string("only at 4"));

  const auto listed = run(io_, get_all_values_for_geometry(geometry(g, fc), v5, context_));
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(texts(*listed), (std::vector<std::string>{"age=Integer(7)", "zone=NotSet",
                                                      "depth=Float(2.5)", "other=NotSet"}));
  EXPECT_EQ(listed->front().attribute.id, age);
}

TEST_P(AttributeValueListings, SubfeaturesListTheAttributesOfTheirKind) {
  const Key profile = feature_class("profile", 7);
  const Key parent = rows_->geometry(profile, "parent");
  const Key sub = rows_->geometry(profile, "sub");
  const Key lone = rows_->geometry(profile, "lone");
  const Key v = rows_->version(parent);
  const std::int32_t walls = kind(profile, "walls");
  const std::int32_t roofs = kind(profile, "roofs");
  const Key kind_attribute = attribute(profile, "m_subfeature_kind", 0, roofs);
  attribute(profile, "height", 1, walls);
  attribute(profile, "slope", 1, roofs);
  attribute(profile, "main", 1);
  attribute(profile, "shp", 1, -1);
  value(kind_attribute, sub, v, std::string("walls"));
  value(kind_attribute, lone, v, std::string("cellars"));

  const auto main =
      run(io_, get_all_values_for_geometry(
                   geometry(parent, profile, records::GeometryType::Profile), v, context_));
  ASSERT_TRUE(main) << main.error().display();
  EXPECT_EQ(texts(*main), (std::vector<std::string>{"main=NotSet"}));

  const auto part = run(
      io_, get_all_values_for_geometry(geometry(sub, profile, records::GeometryType::Profile,
                                                parent, {records::FeatureClassTag::SHPCollection}),
                                       v, context_));
  ASSERT_TRUE(part) << part.error().display();
  EXPECT_EQ(texts(*part),
            (std::vector<std::string>{"m_subfeature_kind=String(\"walls\")", "height=NotSet"}));

  const auto unknown_kind =
      run(io_, get_all_values_for_geometry(
                   geometry(lone, profile, records::GeometryType::Profile, parent), v, context_));
  ASSERT_TRUE(unknown_kind) << unknown_kind.error().display();
  EXPECT_EQ(texts(*unknown_kind),
            (std::vector<std::string>{"m_subfeature_kind=String(\"cellars\")"}));

  // A collection's part lists the attributes of kind -1.
  const auto shp_part = run(
      io_, get_all_values_for_geometry(geometry(sub, profile, records::GeometryType::PointSet,
                                                parent, {records::FeatureClassTag::SHPCollection}),
                                       v, context_));
  ASSERT_TRUE(shp_part) << shp_part.error().display();
  EXPECT_EQ(texts(*shp_part), (std::vector<std::string>{"shp=NotSet"}));
}

TEST_P(AttributeValueListings, SubfeaturesWithoutKindFailOrListNothing) {
  const Key profile = feature_class("profile", 7);
  const Key parent = rows_->geometry(profile, "parent");
  const Key sub = rows_->geometry(profile, "sub");
  const Key v = rows_->version(parent);
  const Key kind_attribute = attribute(profile, "m_subfeature_kind", 0);
  attribute(profile, "main", 1);
  value(kind_attribute, sub, v, std::int64_t{3});  // not a text

  wuv::testing::TraceRecorder recorder("off,wuv_database::core::feature_attribute_value=warn");
  const auto no_kind =
      run(io_, get_all_values_for_geometry(
                   geometry(sub, profile, records::GeometryType::Profile, parent), v, context_));
  ASSERT_FALSE(no_kind);
  EXPECT_EQ(no_kind.error().display(),
            "Geological profile subfeature without profile kind attribute");

  const auto plain =
      run(io_, get_all_values_for_geometry(
                   geometry(sub, profile, records::GeometryType::PointSet, parent), v, context_));
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_TRUE(plain->empty());
  EXPECT_EQ(recorder.lines(),
            (std::vector<std::string>{
                "ERROR wuv_database::core::feature_attribute_value: Geological profile subfeature "
                "without profile kind attribute id=" +
                    std::to_string(sub) + " attributes=[(SubfeatureKind, Integer(3))]",
                "WARN wuv_database::core::feature_attribute_value: Requested feature attribute "
                "values for a subfeature without values id=" +
                    std::to_string(sub) + " subgeom_of=" + std::to_string(parent)}));
}

TEST_P(AttributeValueListings, GeometryWithPartsListsNewestValuesOfEveryPart) {
  const Key fc = feature_class("fc");
  const Key g = rows_->geometry(fc, "g");
  const Key s1 = rows_->geometry(fc, "s1");
  const Key s2 = rows_->geometry(fc, "s2");
  const Key gv1 = rows_->version(g);
  const Key gv2 = rows_->version(g);
  const Key gv3 = rows_->version(g);
  rows_->subgeometry(s1, g, gv1);
  rows_->subgeometry(s2, g, gv1);
  const std::int32_t k = kind(fc, "part");
  const Key a = attribute(fc, "a", 1);
  attribute(fc, "b", 2, k);
  value(a, g, gv1, std::int64_t{1});
  value(a, g, gv3, std::int64_t{3});
  value(a, g, gv2, std::int64_t{2});
  value(a, s2, gv1, std::int64_t{20});

  auto listed = run(io_, get_all_values_for_geometry_with_subs(geometry(g, fc), context_));
  ASSERT_TRUE(listed) << listed.error().display();
  auto lines = texts(*listed);
  std::sort(lines.begin(), lines.end());
  const auto id = [](Key k) { return std::to_string(k) + ":"; };
  std::vector<std::string> expected = {id(g) + "a=Integer(3)",   id(g) + "b=NotSet",
                                       id(s1) + "a=NotSet",      id(s1) + "b=NotSet",
                                       id(s2) + "a=Integer(20)", id(s2) + "b=NotSet"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);

  // Recorded for a second version of its parent, a part is listed twice.
  rows_->subgeometry(s1, g, gv2);
  listed = run(io_, get_all_values_for_geometry_with_subs(geometry(g, fc), context_));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 8u);
}

TEST_P(AttributeValueListings, SelectionsListNewestValuesPerGeometryAndKind) {
  const Key fc = feature_class("fc");
  const Key g1 = rows_->geometry(fc, "g1");
  const Key g2 = rows_->geometry(fc, "g2");
  const Key part = rows_->geometry(fc, "part");
  const Key v1 = rows_->version(g1);
  const Key v2 = rows_->version(g1);
  const Key pv = rows_->version(g2);
  rows_->subgeometry(part, g2, pv);
  const Key a = attribute(fc, "a", 1);
  const Key kinded = attribute(fc, "kinded", 1, 7);
  attribute(fc, "shp", 1, -1);
  value(a, g1, v1, std::int64_t{1});
  value(a, g1, v2, std::int64_t{2});
  value(kinded, part, pv, std::string("p"));

  const auto whole = run(io_, get_all_values_for_feature_class(context_, fc));
  ASSERT_TRUE(whole) << whole.error().display();
  EXPECT_EQ(texts(*whole), (std::vector<std::string>{"g1:a=Integer(2)", "g2:a=NotSet"}));

  const auto of_kind = run(io_, get_attributes_for_features(7, {part, g1}, context_));
  ASSERT_TRUE(of_kind) << of_kind.error().display();
  EXPECT_EQ(texts(*of_kind),
            (std::vector<std::string>{"g1:kinded=NotSet", "part:kinded=String(\"p\")"}));

  EXPECT_TRUE(run(io_, get_attributes_for_features(std::nullopt, {}, context_))->empty());
  EXPECT_TRUE(run(io_, get_attributes_for_features(3, {g1}, context_))->empty());

  // 1001 keys: the second chunk's entries follow the first's, whatever their keys.
  std::vector<Key> keys(1001, part + 1000);
  keys[0] = g2;
  keys[1000] = g1;
  const auto chunked = run(io_, get_attributes_for_features(std::nullopt, keys, context_));
  ASSERT_TRUE(chunked) << chunked.error().display();
  EXPECT_EQ(texts(*chunked), (std::vector<std::string>{"g2:a=NotSet", "g1:a=Integer(2)"}));
}

TEST_P(AttributeValueListings, ConstrainedFieldsOfSelectionsMergeIntoOneAttribute) {
  const Key fc = feature_class("fc");
  const Key g = rows_->geometry(fc, "g");
  const Key v = rows_->version(g);
  const Key a = attribute(fc, "rock", 1);
  const Key database =
      rows_->insert("INSERT INTO constrained_urls (url, database_type) VALUES ($1, 1)",
                    {std::string("sqlite://x")});
  const Key table = rows_->insert(
      "INSERT INTO constrained_attribute_table (connection_url, schema_name, table_name, "
      "key_column_name, key_datatype) VALUES ($1, 's', 't', 'k', 1)",
      {database});
  for (const std::string column : {"c1", "c2", "c3"})
    rows_->run(
        "INSERT INTO constrained_attribute_fields (feature_attribute_id, constrained_table, "
        "value_column_name, value_datatype, value_is_nullable) VALUES ($1, $2, $3, 1, 1)",
        {a, table, column});
  value(a, g, v, NotSet{});  // no key: the columns are absent, nothing is read

  const auto listed = run(io_, get_attributes_for_features(std::nullopt, {g}, context_));
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(texts(*listed), (std::vector<std::string>{"g:rock=NotSet", "g:rock=NotSet*",
                                                      "g:rock=NotSet*", "g:rock=NotSet*"}));
  const auto& data = listed->front().attribute.constrained_data;
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->constrained_table.id, table);
  EXPECT_EQ(data->constrained_table.connection_url, "sqlite://x");
  ASSERT_EQ(data->constrained_fields.size(), 3u);
  EXPECT_EQ(data->constrained_fields[2].value_column_name, "c3");
}

WUV_INSTANTIATE_BACKEND_TESTS(AttributeValueListings);

}  // namespace
}  // namespace wuv_database::core::feature_attribute_value
