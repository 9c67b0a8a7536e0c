#include "wuv_database/core/property.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::core::property {
namespace {

namespace sv = wuv_database_core::sql_value;
using wuv_database::helper::test_rows::TestRows;
using wuv_geometry::enums::InvalidEnumValueError;

std::vector<std::string> names_of(const std::vector<Property>& properties) {
  std::vector<std::string> out;
  for (const Property& p : properties) out.push_back(p.name);
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(PropertyTypeCodes, StoredAndProtocolNumbersDifferOnlyForTheVectorKinds) {
  const std::vector<std::tuple<std::int16_t, PropertyType, std::int32_t>> table{
      {0, PropertyType::Int, 0},         {1, PropertyType::Float64, 1},
      {2, PropertyType::Bool, 2},        {3, PropertyType::String, 3},
      {4, PropertyType::Float32, 4},     {5, PropertyType::VecInt, 5},
      {6, PropertyType::VecFloat64, 6},  {7, PropertyType::VecFloat32, 8},
      {8, PropertyType::VecBool, 7},     {9, PropertyType::Timestamp, 9},
  };
  for (const auto& [stored, type, wire] : table) {
    auto decoded = property_type_from_stored(stored);
    ASSERT_TRUE(decoded) << stored;
    EXPECT_EQ(*decoded, type) << stored;
    EXPECT_EQ(to_protocol_value_type(type), wire) << stored;
    EXPECT_EQ(from_protocol_value_type(wire), type) << wire;
  }
  EXPECT_EQ(from_protocol_value_type(10), std::nullopt);
  EXPECT_EQ(from_protocol_value_type(-1), std::nullopt);
}

TEST(PropertyTypeCodes, UnknownStoredCodeLogsAndFails) {
  for (std::int16_t code : {10, -1}) {
    const wuv::testing::TraceRecorder recorder("off,wuv_database::core=error");
    auto got = property_type_from_stored(code);
    ASSERT_FALSE(got);
    ASSERT_NE(got.error().root_as<InvalidEnumValueError>(), nullptr);
    EXPECT_EQ(got.error().root_as<InvalidEnumValueError>()->value, code);
    EXPECT_EQ(got.error().display(), fmt::format("Invalid enum value {}", code));
    EXPECT_EQ(recorder.lines(),
              std::vector<std::string>{fmt::format(
                  "ERROR wuv_database::core::property: Invalid property type found: {} value={}",
                  code, code)});
  }
}

TEST(PropertyRow, DecodesFlagsKindsAndRefusesNullsAndWideValues) {
  const sv::SqlValue stamp = std::string("2024-01-02 03:04:05");
  const sv::SqlValue no_kind = sv::Null{sv::SqlType::Integer};
  auto row = [&](sv::SqlValue flag, sv::SqlValue type, sv::SqlValue kind) {
    return sv::Row{{std::int64_t{1}, std::string("p"), std::move(flag), std::move(type), stamp,
                    stamp, std::int64_t{3}, std::move(kind)}};
  };
  auto read = read_property(row(std::int64_t{2}, std::int64_t{7}, std::int64_t{4}));
  ASSERT_TRUE(read) << read.error().full();
  EXPECT_TRUE(read->is_vertex_based);
  EXPECT_EQ(read->property_type, PropertyType::VecFloat32);
  EXPECT_EQ(read->for_subgeometry_kind, 4);
  auto own = read_property(row(std::int64_t{0}, std::int64_t{8}, no_kind));
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->is_vertex_based);
  EXPECT_EQ(own->property_type, PropertyType::VecBool);
  EXPECT_EQ(own->for_subgeometry_kind, std::nullopt);

  auto bad = read_property(row(std::int64_t{0}, std::int64_t{10}, no_kind));
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().root_as<InvalidEnumValueError>(), nullptr);
  EXPECT_EQ(bad.error().display(),
            "error deserializing field `property_type`: Invalid enum value 10");
  auto wide = read_property(row(std::int64_t{70000}, std::int64_t{0}, no_kind));
  ASSERT_FALSE(wide);
  EXPECT_NE(wide.error().display().find("is_vertex_based"), std::string::npos);
  EXPECT_FALSE(read_property(row(sv::Null{sv::SqlType::SmallInt}, std::int64_t{0}, no_kind)));
  EXPECT_FALSE(read_property(row(std::int64_t{0}, std::int64_t{0}, std::int64_t{1} << 40)));
}

class PropertyDbTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    conn_.emplace(migrated_connection());
    rows_.emplace(*conn_, postgres());
    owner_ = rows().user("owner");
  }
  DatabaseConnection& conn() { return *conn_; }
  TestRows& rows() { return *rows_; }

  std::int64_t property(std::int64_t fc, const std::string& name, std::int16_t type = 1,
                        std::optional<std::int32_t> kind = std::nullopt) {
    return rows().insert(
        "INSERT INTO properties (name, is_vertex_based, property_type, feature_class, "
        "for_subgeometry_kind) VALUES ($1, 1, $2, $3, $4)",
        {name, type, fc,
         kind ? sv::SqlValue{*kind} : sv::SqlValue{sv::Null{sv::SqlType::Integer}}});
  }
  std::int32_t kind(std::int64_t fc, const std::string& name) {
    return static_cast<std::int32_t>(rows().insert(
        "INSERT INTO subfeature_kinds_for_feature_class (name, fc_id, geometry_type, "
        "is_position_line, is_required) VALUES ($1, $2, 0, 0, 0)",
        {name, fc}));
  }
  FeatureClassDescription description(std::int64_t fc) {
    auto read = feature_class::get_by_id(fc, conn());
    if (!read || !*read) throw std::runtime_error("feature class missing");
    return **read;
  }
  std::vector<std::int64_t> ids(const wuv::Result<std::vector<Property>>& properties) {
    if (!properties) throw std::runtime_error(properties.error().full());
    std::vector<std::int64_t> out;
    for (const Property& p : *properties) out.push_back(p.id);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::int32_t owner_ = 0;

private:
  std::optional<DatabaseConnection> conn_;
  std::optional<TestRows> rows_;
};

TEST_P(PropertyDbTest, ByIdReadsTheRowOrNothingWithoutAnEvent) {
  const auto fc = rows().feature_class(owner_, "fc");
  const auto id = property(fc, "porosity", 8);
  const wuv::testing::TraceRecorder recorder("off,wuv_database=error");
  auto found = get_by_id(id, conn());
  ASSERT_TRUE(found) << found.error().full();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->name, "porosity");
  EXPECT_EQ((*found)->property_type, PropertyType::VecBool);
  EXPECT_TRUE((*found)->is_vertex_based);
  EXPECT_EQ((*found)->feature_class, fc);

  auto missing = get_by_id(id + 100, conn());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_TRUE(recorder.lines().empty());
}

TEST_P(PropertyDbTest, AnInvalidStoredTypeFailsTheReadAndIsLogged) {
  const auto fc = rows().feature_class(owner_, "fc");
  property(fc, "good");
  const auto bad = property(fc, "bad", 10);
  const wuv::testing::TraceRecorder recorder("off,wuv_database=error");
  auto by_id = get_by_id(bad, conn());
  ASSERT_FALSE(by_id);
  EXPECT_EQ(by_id.error().root_as<InvalidEnumValueError>()->value, 10);
  const auto lines = recorder.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ERROR wuv_database::core::property: Invalid property type found: 10 value=10");
  EXPECT_EQ(lines[1],
            "ERROR wuv_database::core::property:  error=error deserializing field "
            "`property_type`: Invalid enum value 10");

  auto list = get_for_feature_class(description(fc), conn(), std::nullopt);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().display(), "error deserializing field `property_type`: Invalid enum value 10");
}

TEST_P(PropertyDbTest, ProfileClassesListTheirKindsInOrder) {
  const auto fc = rows().feature_class(owner_, "profiles");
  rows().run("UPDATE feature_classes SET geometry_type = 7 WHERE id = $1", {fc});
  const auto top = kind(fc, "top");
  const auto middle = kind(fc, "middle");
  const auto empty = kind(fc, "empty");
  property(fc, "own");
  property(fc, "t1", 1, top);
  property(fc, "t2", 1, top);
  property(fc, "m1", 1, middle);
  const auto other = rows().feature_class(owner_, "other");
  property(other, "foreign");
  (void)empty;

  auto got = feature_class::get_properties(description(fc), conn());
  ASSERT_TRUE(got) << got.error().full();
  EXPECT_EQ(names_of(got->first), std::vector<std::string>{"own"});
  ASSERT_EQ(got->second.size(), 3u);
  EXPECT_EQ(got->second[0].first, "top");
  EXPECT_EQ(sorted(names_of(got->second[0].second)), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(got->second[1].first, "middle");
  EXPECT_EQ(names_of(got->second[1].second), std::vector<std::string>{"m1"});
  EXPECT_EQ(got->second[2].first, "empty");
  EXPECT_TRUE(got->second[2].second.empty());
}

TEST_P(PropertyDbTest, OtherClassesGetNoKindListsShpCollectionsTheirOne) {
  const auto plain = rows().feature_class(owner_, "plain");
  kind(plain, "stray"); // a kind row of a class that is no profile is not asked for
  auto nothing = feature_class::get_properties(description(plain), conn());
  ASSERT_TRUE(nothing) << nothing.error().full();
  EXPECT_TRUE(nothing->first.empty());
  EXPECT_TRUE(nothing->second.empty());

  const auto shp = rows().feature_class(owner_, "shp");
  rows().run("UPDATE feature_classes SET tags = 5 WHERE id = $1", {shp});
  property(shp, "own");
  auto collection = feature_class::get_properties(description(shp), conn());
  ASSERT_TRUE(collection) << collection.error().full();
  EXPECT_EQ(names_of(collection->first), std::vector<std::string>{"own"});
  ASSERT_EQ(collection->second.size(), 1u);
  EXPECT_EQ(collection->second[0].first, "shp-subfeature");
  EXPECT_TRUE(collection->second[0].second.empty());
}

TEST_P(PropertyDbTest, ByNameComparesExactlyWithinTheClass) {
  const auto fc = rows().feature_class(owner_, "fc");
  const auto other = rows().feature_class(owner_, "other");
  const auto id = property(fc, "Porosity");
  property(other, "facies");
  auto found = get_for_name_and_feature_class(conn(), "Porosity", fc);
  ASSERT_TRUE(found) << found.error().full();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->id, id);
  for (const std::string name : {"porosity", "Porosity ", "facies"}) {
    auto none = get_for_name_and_feature_class(conn(), name, fc);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << name;
  }
}

TEST_P(PropertyDbTest, SomeByIdsOrNamesKeepsOnlyTheClassesOwnAcrossChunks) {
  const auto fc = rows().feature_class(owner_, "fc");
  const auto other = rows().feature_class(owner_, "other");
  std::vector<statements::rights_inserts::NewPropertyDefinition> many;
  for (int i = 0; i < 901; ++i)
    many.push_back({fmt::format("p{}", i), false, PropertyType::Int, {}, {}, fc, std::nullopt});
  ASSERT_TRUE(statements::rights_inserts::insert_property_definitions(conn(), many));
  const auto foreign = property(other, "foreign");

  std::vector<std::string> names;
  for (int i = 0; i < 901; ++i) names.push_back(fmt::format("p{}", i));
  auto by_names = get_some_by_name_for_feature_class(conn(), names, fc);
  ASSERT_TRUE(by_names) << by_names.error().full();
  EXPECT_EQ(by_names->size(), 901u);

  std::vector<std::int64_t> all_ids = ids(by_names);
  auto by_ids = get_some_for_feature_class(conn(), all_ids, fc);
  EXPECT_EQ(ids(by_ids), all_ids);

  const std::vector<std::int64_t> mixed{all_ids[5], foreign, all_ids[3]};
  EXPECT_EQ(ids(get_some_for_feature_class(conn(), mixed, fc)),
            (std::vector<std::int64_t>{all_ids[3], all_ids[5]}));
  EXPECT_TRUE(ids(get_some_for_feature_class(conn(), {}, fc)).empty());
  const std::vector<std::string> no_names;
  EXPECT_TRUE(ids(get_some_by_name_for_feature_class(conn(), no_names, fc)).empty());
}

TEST_P(PropertyDbTest, RenameChangesOnlyTheNameAndTheTableGuardsUniqueness) {
  const auto fc = rows().feature_class(owner_, "fc");
  const auto other = rows().feature_class(owner_, "other");
  const auto a = property(fc, "a");
  property(fc, "b");
  property(other, "elsewhere");
  rows().run("UPDATE properties SET updated_at = $1 WHERE id = $2",
             {wuv::Timestamp{1'000'000'000, 0}, a});
  const Property before = *get_by_id(a, conn()).value();

  ASSERT_TRUE(rename(conn(), a, "elsewhere"));
  Property after = *get_by_id(a, conn()).value();
  EXPECT_EQ(after.name, "elsewhere");
  EXPECT_EQ(after.updated_at, before.updated_at);
  after.name = before.name;
  EXPECT_EQ(after, before);

  ASSERT_TRUE(rename(conn(), a, "elsewhere")); // its own name again
  auto clash = rename(conn(), a, "b");
  ASSERT_FALSE(clash);
  ASSERT_NE(clash.error().root_as<sv::DbError>(), nullptr) << clash.error().full();
  EXPECT_EQ(clash.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::UniqueViolation);
  EXPECT_EQ((*get_by_id(a, conn()).value()).name, "elsewhere");
  EXPECT_TRUE(rename(conn(), a + 1000, "ghost")); // no row: not examined
}

TEST_P(PropertyDbTest, InsertHandsBackTheStoredRow) {
  const auto fc = rows().feature_class(owner_, "profiles");
  const auto k = kind(fc, "top");
  NewProperty defaults;
  defaults.name = "defaults";
  defaults.property_type = PropertyType::VecBool;
  defaults.feature_class = fc;
  auto stored = insert(conn(), defaults);
  ASSERT_TRUE(stored) << stored.error().full();
  EXPECT_GT(stored->id, 0);
  EXPECT_FALSE(stored->is_vertex_based);
  EXPECT_EQ(stored->property_type, PropertyType::VecBool);
  EXPECT_EQ(stored->for_subgeometry_kind, std::nullopt);
  EXPECT_EQ(stored->created_at, stored->updated_at);
  EXPECT_EQ(*get_by_id(stored->id, conn()).value(), *stored);

  const wuv::Timestamp when = stored->created_at;
  NewProperty full{"full", true, PropertyType::Timestamp, when, when, fc, k};
  auto second = insert(conn(), full);
  ASSERT_TRUE(second) << second.error().full();
  EXPECT_EQ(*second, (Property{second->id, "full", true, PropertyType::Timestamp, when, when, fc, k}));

  auto twice = insert(conn(), defaults);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::UniqueViolation);
  const auto other = rows().feature_class(owner_, "other");
  defaults.feature_class = other;
  EXPECT_TRUE(insert(conn(), defaults));
}

WUV_INSTANTIATE_BACKEND_TESTS(PropertyDbTest);

} // namespace
} // namespace wuv_database::core::property
