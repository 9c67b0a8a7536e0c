#include "wuv_database/core/helper.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/testing/panic.hpp"
#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/helper/inserts.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"
#include "wuv_database_core/connection.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::core::helper {
namespace {

namespace sv = wuv_database_core::sql_value;
using wuv_database::helper::test_rows::TestRows;
namespace inserts = wuv_database::helper::inserts;
using wuv_geometry::enums::InvalidEnumValueError;
using wuv_helper::gdal_helper::ProjectionType;
using namespace testing::values;

ProjSrsCache default_table() {
  ProjSrsCache cache;
  const std::vector<ProjSrs> entries{
      {"WGS 84 (CRS84)", "CRS84", "OGC", ProjectionType::Geographic2d, "+proj=longlat +datum=WGS84"},
      {"WGS 84", "4326", "EPSG", ProjectionType::Geographic2d, "+proj=longlat +datum=WGS84 +no_defs"},
      {"ETRS89 / UTM zone 32N", "25832", "EPSG", ProjectionType::Projected, "+proj=utm +zone=32"},
      // Another authority's system: it has no id of its own.
      {"Odd", "ABC", "XYZ", ProjectionType::Other, "+proj=longlat"},
  };
  for (const ProjSrs& e : entries)
    if (!cache.insert(e)) throw std::runtime_error("cache insert failed");
  return cache;
}

template <class T>
std::string text_of(const T& value) {
  return fmt::format("{}", wuv::dbg(value));
}

TEST(SrsFromProj, GivesTheDefaultIdsAndCopiesTheEntry) {
  EXPECT_EQ(text_of(srs_from_proj({"WGS 84 (CRS84)", "CRS84", "OGC", ProjectionType::Other, "+a"})),
            text_of(SRS{-1, "WGS 84 (CRS84)", "+a", "OGC", "CRS84"}));
  EXPECT_EQ(text_of(srs_from_proj({"UTM", "25832", "EPSG", ProjectionType::Projected, "+b"})),
            text_of(SRS{-25832, "UTM", "+b", "EPSG", "25832"}));
}

TEST(SrsFromProj, CodesWithoutAnIdAreRefused) {
  for (const std::string code : {"ABC", "0", "-5", "12x", "99999999999", ""}) {
    const ProjSrs entry{"x", code, "EPSG", ProjectionType::Other, "+c"};
    EXPECT_EQ(proj_srs_id(entry), std::nullopt) << code;
    auto tried = try_srs_from_proj(entry);
    ASSERT_FALSE(tried) << code;
    EXPECT_EQ(tried.error().display(), "issue parsing srs EPSG:" + code);
    EXPECT_EQ(wuv::testing::panic_message([&] { (void)srs_from_proj(entry); }),
              "issue parsing srs EPSG:" + code);
  }
}

TEST(CoordinateSystemType, DecodesTheThreeCodesAndRefusesOthers) {
  EXPECT_EQ(srs_type_from_code(0).value(), SrsType::Cartesian);
  EXPECT_EQ(srs_type_from_code(1).value(), SrsType::Spherical);
  EXPECT_EQ(srs_type_from_code(2).value(), SrsType::Cylindrical);
  for (std::int16_t code : {3, -1}) {
    const wuv::testing::TraceRecorder recorder("off,wuv_database::core=error");
    auto got = srs_type_from_code(code);
    ASSERT_FALSE(got);
    ASSERT_NE(got.error().root_as<InvalidEnumValueError>(), nullptr);
    EXPECT_EQ(got.error().root_as<InvalidEnumValueError>()->value, code);
    EXPECT_EQ(got.error().display(), fmt::format("Invalid enum value {}", code));
    EXPECT_EQ(recorder.lines(),
              std::vector<std::string>{fmt::format(
                  "ERROR wuv_database::core::helper: Invalid srs type found: {} value={}", code,
                  code)});
  }
}

TEST(CoordinateSystemRow, NullsAndBooleans) {
  const sv::SqlValue null_text = sv::Null{sv::SqlType::Text};
  auto row = [&](sv::SqlValue c1_label, sv::SqlValue c1_unit, sv::SqlValue c2_reversed,
                 sv::SqlValue type) {
    return sv::Row{{i64(7), text("n"), std::move(c1_label), i64(0), std::move(c1_unit),
                    text("y"), std::move(c2_reversed), text("m"), text("z"), i64(1), null_text,
                    std::move(type), i64(0)}};
  };
  auto read = read_coordinate_system(row(text("x"), null_text, i64(5), i64(2)));
  ASSERT_TRUE(read) << read.error().full();
  EXPECT_EQ(read->c1_unit, std::nullopt);
  EXPECT_TRUE(read->c2_reversed);
  EXPECT_TRUE(read->c3_reversed);
  EXPECT_EQ(read->srs_type, SrsType::Cylindrical);
  EXPECT_FALSE(read->temporal_z_axis);

  EXPECT_FALSE(read_coordinate_system(row(null_text, text("m"), i64(0), i64(0))));
  EXPECT_FALSE(read_coordinate_system(row(text("x"), text("m"), i64(0), sv::Null{sv::SqlType::SmallInt})));
  auto wide = read_coordinate_system(row(text("x"), text("m"), i64(0), i64(70000)));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().root_as<InvalidEnumValueError>(), nullptr);
}

class SrsRecordsTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    conn_.emplace(migrated_connection());
    rows_.emplace(*conn_, postgres());
  }
  DatabaseConnection& conn() { return *conn_; }
  TestRows& rows() { return *rows_; }

  std::int32_t custom_srs(const std::string& name, const std::string& type,
                          const std::string& code) {
    inserts::NewSrs record;
    record.name = name;
    record.code_type = type;
    record.code_name = code;
    record.proj4_param = "+proj=custom";
    auto stored = inserts::insert(conn(), record);
    if (!stored) throw std::runtime_error(stored.error().full());
    return static_cast<std::int32_t>(sv::int_at(*stored, 0).value());
  }

  ProjSrsCache cache_ = default_table();

private:
  std::optional<DatabaseConnection> conn_;
  std::optional<TestRows> rows_;
};

TEST_P(SrsRecordsTest, ByIdTakesNegativeIdsFromTheDefaultTable) {
  auto crs84 = get_srs_by_id(-1, cache_, conn());
  ASSERT_TRUE(crs84) << crs84.error().full();
  ASSERT_TRUE(*crs84);
  EXPECT_EQ(text_of(**crs84),
            text_of(SRS{-1, "WGS 84 (CRS84)", "+proj=longlat +datum=WGS84", "OGC", "CRS84"}));
  auto wgs84 = get_srs_by_id(-4326, cache_, conn());
  ASSERT_TRUE(wgs84 && *wgs84);
  EXPECT_EQ(text_of(**wgs84),
            text_of(SRS{-4326, "WGS 84", "+proj=longlat +datum=WGS84 +no_defs", "EPSG", "4326"}));

  auto missing = get_srs_by_id(-3857, cache_, conn());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "Could not find default srs provided by proj db with id -3857");

  // Negative ids never reach the table: without it they still resolve.
  rows().run("ALTER TABLE srs RENAME TO srs_elsewhere");
  EXPECT_TRUE(get_srs_by_id(-1, cache_, conn()));
  EXPECT_FALSE(get_srs_by_id(1, cache_, conn()));
}

TEST_P(SrsRecordsTest, ByIdReadsRowsAndGivesNothingForMissingOnes) {
  const std::int32_t id = custom_srs("Local", "LOCAL", "1");
  auto found = get_srs_by_id(id, cache_, conn());
  ASSERT_TRUE(found) << found.error().full();
  ASSERT_TRUE(*found);
  EXPECT_EQ(text_of(**found), text_of(SRS{id, "Local", "+proj=custom", "LOCAL", "1"}));

  for (std::int32_t none : {0, id + 1}) {
    auto got = get_srs_by_id(none, cache_, conn());
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_FALSE(*got) << none;
  }
  rows().run("DELETE FROM srs WHERE id = $1", {id});
  auto deleted = get_srs_by_id(id, cache_, conn());
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(*deleted);
}

TEST_P(SrsRecordsTest, ByCodePrefersTheRowOverTheDefault) {
  auto crs84 = get_by_code_type_and_name("OGC", "CRS84", cache_, conn());
  ASSERT_TRUE(crs84) << crs84.error().full();
  EXPECT_EQ(crs84->id, -1);
  auto before = get_by_code_type_and_name("EPSG", "4326", cache_, conn());
  ASSERT_TRUE(before);
  EXPECT_EQ(before->id, -4326);

  const std::int32_t id = custom_srs("My 4326", "EPSG", "4326");
  auto after = get_by_code_type_and_name("EPSG", "4326", cache_, conn());
  ASSERT_TRUE(after) << after.error().full();
  EXPECT_EQ(text_of(*after), text_of(SRS{id, "My 4326", "+proj=custom", "EPSG", "4326"}));

  for (const auto& [type, code] : {std::pair{"EPSG", "3857"}, {"epsg", "4326"}, {"OGC", "crs84"}}) {
    auto missing = get_by_code_type_and_name(type, code, cache_, conn());
    ASSERT_FALSE(missing) << type << code;
    EXPECT_EQ(missing.error().display(), "Could not find SRS code in WUV or proj databases.");
  }
  auto odd = get_by_code_type_and_name("XYZ", "ABC", cache_, conn());
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().display(), "issue parsing srs XYZ:ABC");
}

TEST_P(SrsRecordsTest, AllMergesRowsOverTheDefaults) {
  const auto by_code = [&] {
    auto listed = all(cache_, conn());
    if (!listed) throw std::runtime_error(listed.error().full());
    std::map<std::pair<std::string, std::string>, std::int32_t> out;
    for (const SRS& s : *listed) {
      EXPECT_TRUE(out.emplace(std::pair{s.code_type, s.code_name}, s.id).second);
      EXPECT_TRUE(s.proj4_param.has_value());
    }
    return out;
  };
  using Codes = std::map<std::pair<std::string, std::string>, std::int32_t>;
  EXPECT_EQ(by_code(), (Codes{{{"OGC", "CRS84"}, -1},
                              {{"EPSG", "4326"}, -4326},
                              {{"EPSG", "25832"}, -25832}}));

  const std::int32_t mine = custom_srs("My 4326", "EPSG", "4326");
  const std::int32_t local = custom_srs("Local", "LOCAL", "7");
  EXPECT_EQ(by_code(), (Codes{{{"OGC", "CRS84"}, -1},
                              {{"EPSG", "4326"}, mine},
                              {{"EPSG", "25832"}, -25832},
                              {{"LOCAL", "7"}, local}}));
}

TEST_P(SrsRecordsTest, ByGeometryResolvesTheFeatureClassSystem) {
  const auto owner = rows().user("u");
  const auto fc = rows().feature_class(owner, "fc"); // EPSG 4326, no srs row
  const auto geometry = rows().geometry(fc, "g");

  auto by_code = get_by_geom_id(geometry, cache_, conn());
  ASSERT_TRUE(by_code) << by_code.error().full();
  EXPECT_EQ(by_code->id, -4326);

  const std::int32_t id = custom_srs("Local", "LOCAL", "1");
  rows().run("UPDATE feature_classes SET srs = $1, crs_code_type = 'LOCAL', crs_code_name = '1' "
             "WHERE id = $2",
             {id, fc});
  auto custom = get_by_geom_id(geometry, cache_, conn());
  ASSERT_TRUE(custom) << custom.error().full();
  EXPECT_EQ(text_of(*custom), text_of(SRS{id, "Local", "+proj=custom", "LOCAL", "1"}));

  // Deleting the row leaves the class with its code alone, which no default has.
  rows().run("DELETE FROM srs WHERE id = $1", {id});
  auto orphaned = get_by_geom_id(geometry, cache_, conn());
  ASSERT_FALSE(orphaned);
  EXPECT_EQ(orphaned.error().display(), "Could not find srs in WUV or proj databases.");

  auto unknown = get_by_geom_id(geometry + 1000, cache_, conn());
  ASSERT_FALSE(unknown);
  ASSERT_NE(unknown.error().root_as<sv::DbError>(), nullptr) << unknown.error().full();
  EXPECT_EQ(unknown.error().root_as<sv::DbError>()->kind, sv::DbErrorKind::NotFound);
}

TEST_P(SrsRecordsTest, CoordinateSystemsByIdDecodeStrictly) {
  auto seeded = get_by_id(2, conn());
  ASSERT_TRUE(seeded) << seeded.error().full();
  ASSERT_TRUE(*seeded);
  EXPECT_EQ(text_of(**seeded),
            text_of(CoordinateSystemDescription{2, "Cartesian coordinate system z axis time ms",
                                                 "x", false, "m", "y", false, "m", "z", false,
                                                 "ms", SrsType::Cartesian, true}));
  auto missing = get_by_id(999, conn());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  const auto bad = rows().insert(
      "INSERT INTO coordinate_system_descriptions (name, c1_label, c2_label, c2_reversed, "
      "c3_label, srs_type) VALUES ('bad', 'a', 'b', 5, 'c', 3)",
      {});
  const wuv::testing::TraceRecorder recorder("off,wuv_database::core=error");
  auto failed = get_by_id(static_cast<std::int32_t>(bad), conn());
  ASSERT_FALSE(failed);
  ASSERT_NE(failed.error().root_as<InvalidEnumValueError>(), nullptr) << failed.error().full();
  EXPECT_EQ(failed.error().root_as<InvalidEnumValueError>()->value, 3);
  EXPECT_EQ(failed.error().display(), "error deserializing field `srs_type`: Invalid enum value 3");
  EXPECT_EQ(recorder.lines().size(), 1u);

  rows().run("UPDATE coordinate_system_descriptions SET srs_type = 1 WHERE id = $1", {bad});
  auto fixed = get_by_id(static_cast<std::int32_t>(bad), conn());
  ASSERT_TRUE(fixed && *fixed);
  EXPECT_TRUE((*fixed)->c2_reversed);
  EXPECT_FALSE((*fixed)->c1_reversed);
  EXPECT_EQ((*fixed)->c1_unit, std::nullopt);
  EXPECT_EQ((*fixed)->srs_type, SrsType::Spherical);
}

TEST(SrsStatements, RenderAsWritten) {
  const std::string srs_head =
      "SELECT srs.id, srs.name, srs.proj4_param, srs.code_type, srs.code_name FROM srs";
  const std::vector<testing::StatementCase> cases{
      {"ById", srs_by_id_query(5), srs_head + " WHERE (srs.id = ?) FETCH FIRST ? ROWS ONLY ",
       {i32(5), i64(1)}, true},
      {"ByCode", srs_by_code_query("EPSG", "4326"),
       srs_head + " WHERE ((srs.code_type = ?) AND (srs.code_name = ?)) FETCH FIRST ? ROWS ONLY ",
       {text("EPSG"), text("4326"), i64(1)}, true},
      {"All", all_srs_query(), srs_head, {}, true},
  };
  for (const auto& k : cases) testing::expect_renders(k);
}

WUV_INSTANTIATE_BACKEND_TESTS(SrsRecordsTest);

} // namespace
} // namespace wuv_database::core::helper
