#include "wuv_database/query_filter.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database/error.hpp"
#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_helper/gdal_helper.hpp"

namespace wuv_database::query_filter {
namespace {

namespace sv = wuv_database_core::sql_value;
namespace ss = wuv_geometry::spatial_selection;
namespace srs = wuv_geometryhelper::types::srs_params;

sv::Row row_of(sv::SqlValue spatial_filter) { return sv::Row{{sv::SqlValue{std::int64_t{7}}, std::move(spatial_filter)}}; }

// The decoded filter, or the failure's display text.
std::string outcome(const wuv::Result<std::optional<SpatialFilter>>& r) {
  if (!r) return r.error().display();
  return *r ? "filter" : "none";
}

SpatialFilter decoded(const std::string& text) {
  auto r = spatial_filter_at(row_of(text), 1);
  if (!r || !*r) throw std::runtime_error(outcome(r));
  return **r;
}

TEST(SpatialFilterColumn, NullIsNoFilter) {
  EXPECT_EQ(outcome(spatial_filter_at(row_of(sv::Null{sv::SqlType::Text}), 1)), "none");
}

TEST(SpatialFilterColumn, DecodesObjectsInAnyKeyOrderSkippingUnknownKeys) {
  const SpatialFilter expected{ss::selection::TakeAll{}, {srs::Epsg{4326}, std::nullopt},
                               ss::LoadThreshold::Contained, 2.5, true};
  const std::string text =
      R"( {"load_primitives_touching_selection": true, "comment": {"nested": [1, {"a": null}]},
          "safe_area_width": 2.5, "load_threshold": "Contained", "srs": {"variant": {"Epsg": 4326}},
          "selection": "TakeAll"} )";
  EXPECT_EQ(decoded(text), expected);
  // What the filter writes reads back unchanged.
  EXPECT_EQ(decoded(ss::to_json(expected)), expected);
}

TEST(SpatialFilterColumn, AMissingOrNullWidthGivesNoWidth) {
  for (const std::string width : {"", R"("safe_area_width": null, )"}) {
    const std::string text = R"({"selection": "TakeAll", "srs": {"variant": "Current"}, )" + width +
                             R"("load_threshold": "Intersected", "load_primitives_touching_selection": false})";
    const auto filter = spatial_filter_at(row_of(text), 1);
    ASSERT_TRUE(filter && *filter) << text;
    EXPECT_EQ((*filter)->safe_area_width, std::nullopt);
  }
}

TEST(SpatialFilterColumn, TextsThatDoNotDecodeFailNamingTheColumn) {
  const std::string prefix = "error deserializing field `spatial_filter`: ";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"selection": "TakeAll", "load_threshold": "Contained", "load_primitives_touching_selection": true})",
       "missing field `srs`"},
      {R"({"selection": "TakeAll", "srs": {"variant": "Current"}, "load_threshold": "Contained",
           "load_threshold": "Intersected", "load_primitives_touching_selection": true})",
       "duplicate field `load_threshold`"},
      {R"(["TakeAll", {"variant": "Current"}, "Contained", null])",
       "invalid length 4, expected struct SpatialFilter with 5 elements"},
      {R"("TakeAll")", "invalid type: string \"TakeAll\", expected struct SpatialFilter"},
  };
  for (const auto& k : cases) EXPECT_EQ(outcome(spatial_filter_at(row_of(k.text), 1)), prefix + k.error) << k.text;
}

TEST(SpatialFilterColumn, EmptyBlankOrTrailingTextFails) {
  const std::string valid = ss::to_json(SpatialFilter{ss::selection::TakeAll{}, {srs::Current{}, std::nullopt},
                                                      ss::LoadThreshold::Intersected, std::nullopt, false});
  EXPECT_EQ(outcome(spatial_filter_at(row_of(valid + " \t\r\n"), 1)), "filter");
  for (const std::string& text : {std::string(""), std::string(" \n "), valid + " x", valid + "}"}) {
    const auto filter = spatial_filter_at(row_of(text), 1);
    ASSERT_FALSE(filter) << text;
    EXPECT_TRUE(filter.error().display().starts_with("error deserializing field `spatial_filter`: "))
        << filter.error().display();
  }
}

TEST(SpatialFilterColumn, AMissingColumnOrANonTextValueFails) {
  EXPECT_FALSE(spatial_filter_at(row_of(sv::Null{sv::SqlType::Text}), 2));
  EXPECT_FALSE(spatial_filter_at(row_of(std::int64_t{3}), 1));
}

// ---- Stored filters on both backends ----------------------------------------------------

using wuv_geometry::enums::AccessLevel;

// A box in EPSG:4326 without safe area, in the form the writer stores.
const std::string kBoxJson = ss::to_json(SpatialFilter{
    ss::selection::BBox{BoundingBox{{0.0, 0.0, -100.0}, {10.0, 0.0, 0.0}, {0.0, 10.0, 0.0},
                                    {0.0, 0.0, 200.0}}},
    {srs::Epsg{4326}, std::nullopt}, ss::LoadThreshold::Intersected, std::nullopt, false});

class QueryFilterDb : public testing::MigratedBackendTest {
protected:
  template <class T>
  static T ok(wuv::Result<T> r) {
    if (!r) throw std::runtime_error(r.error().display());
    if constexpr (!std::is_void_v<T>) return *std::move(r);
  }
  static UserLibraryRemote caller(std::int32_t id, AccessLevel level) {
    return UserLibraryRemote{id, "caller", "", level};
  }
  std::int64_t filter(helper::test_rows::TestRows& rows, std::int32_t owner,
                      const std::string& name) {
    return rows.insert("INSERT INTO query_filters (name, owner_id, attribute_filter) VALUES ($1, "
                       "$2, 'a')",
                       {name, owner});
  }
  static std::int64_t count(helper::test_rows::TestRows& rows) {
    return *rows.run("SELECT COUNT(*) FROM query_filters");
  }
};

TEST_P(QueryFilterDb, GetByIdReadsEveryPartAndFailsForMissingOrBrokenRows) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto owner = rows.user("owner");
  const auto full = rows.insert(
      "INSERT INTO query_filters (name, owner_id, created_at, updated_at, attribute_filter, "
      "fc_filter, spatial_filter, version_filter) VALUES ($1, $2, $3, $4, 'attr', 'fc', $5, 'ver')",
      {std::string("full"), owner, wuv::Timestamp{1'714'566'600, 250'000'000},
       wuv::Timestamp{1'714'566'601, 0}, kBoxJson});
  const auto bare = rows.insert("INSERT INTO query_filters (name, owner_id) VALUES ($1, $2)",
                                {std::string("bare"), owner});
  const auto broken = rows.insert(
      "INSERT INTO query_filters (name, owner_id, spatial_filter) VALUES ($1, $2, $3)",
      {std::string("broken"), owner, std::string(R"({"selection":"TakeAll"})")});

  const QueryFilter loaded = ok(get_by_id(c, full));
  EXPECT_EQ(loaded.name, "full");
  EXPECT_EQ(loaded.owner_id, owner);
  EXPECT_EQ(loaded.created_at, (wuv::Timestamp{1'714'566'600, 250'000'000}));
  EXPECT_EQ(loaded.updated_at, (wuv::Timestamp{1'714'566'601, 0}));
  EXPECT_EQ(loaded.attribute_filter, "attr");
  EXPECT_EQ(loaded.fc_filter, "fc");
  EXPECT_EQ(loaded.version_filter, "ver");
  ASSERT_TRUE(loaded.spatial_filter);
  EXPECT_EQ(ss::to_json(*loaded.spatial_filter), kBoxJson);

  const QueryFilter empty = ok(get_by_id(c, bare));
  EXPECT_FALSE(empty.attribute_filter || empty.fc_filter || empty.spatial_filter ||
               empty.version_filter);

  const auto missing = get_by_id(c, bare + 1000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Record not found");
  const auto unreadable = get_by_id(c, broken);
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().display().find("error deserializing field `spatial_filter`"),
            std::string::npos)
      << unreadable.error().display();
}

TEST_P(QueryFilterDb, OwnersAndDeletionGoInChunksOf900) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto a = rows.user("a");
  const auto b = rows.user("b");
  const auto first = filter(rows, a, "first");
  const auto last = filter(rows, b, "last");
  filter(rows, b, "kept");
  // 901 ids: the first filter opens the first chunk, the second is alone in the second chunk.
  std::vector<std::int64_t> ids{first};
  for (std::int64_t i = 1; i < 900; ++i) ids.push_back(last + 1000 + i);
  ids.push_back(last);
  EXPECT_EQ(ok(get_owners_for_list(c, ids)), (std::vector<std::int32_t>{a, b}));
  EXPECT_TRUE(ok(get_owners_for_list(c, {})).empty());

  ok(delete_list(c, ids));
  EXPECT_EQ(count(rows), 1);
  ok(delete_list(c, {}));
  EXPECT_EQ(count(rows), 1);
}

TEST_P(QueryFilterDb, DeletionNeedsReadWriteForOwnFiltersAndAdminForOthers) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto me = rows.user("me");
  const auto other = rows.user("other");
  const auto mine = filter(rows, me, "mine");
  const auto theirs = filter(rows, other, "theirs");
  const std::vector<std::int64_t> both{mine, theirs};
  const std::vector<std::int64_t> own{mine};
  const std::vector<std::int64_t> none{theirs + 100};

  struct Case {
    const char* name;
    AccessLevel level;
    const std::vector<std::int64_t>* ids;
    std::string refusal; // empty: allowed
  };
  const std::vector<Case> cases = {
      {"reader, own", AccessLevel::Reader, &own,
       "Access denied . You need Read/Write access, but have Read (user-based) access."},
      {"reader, none exist", AccessLevel::Reader, &none,
       "Access denied . You need Read/Write access, but have Read (user-based) access."},
      {"writer, someone else's among them", AccessLevel::Modeler, &both,
       "Access denied . You need Admin access, but have Read/Write (user-based) access."},
      {"writer, none exist", AccessLevel::Modeler, &none, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = delete_for_caller(c, caller(me, k.level), *k.ids);
    if (k.refusal.empty()) {
      EXPECT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), k.refusal);
    }
    EXPECT_EQ(count(rows), 2);
  }
  ok(delete_for_caller(c, caller(me, AccessLevel::Modeler), own));
  EXPECT_EQ(count(rows), 1);
  ok(delete_for_caller(c, caller(me, AccessLevel::Admin), both));
  EXPECT_EQ(count(rows), 0);
}

TEST_P(QueryFilterDb, UpdateReplacesTheWholeFilterAndChownKeepsTheUpdateTime) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto owner = rows.user("owner");
  const auto other = rows.user("other");
  const auto id = rows.insert(
      "INSERT INTO query_filters (name, owner_id, created_at, updated_at, attribute_filter, "
      "version_filter) VALUES ($1, $2, $3, $3, 'a', 'v')",
      {std::string("f"), owner, wuv::Timestamp{1'000, 0}});
  const NewQueryFilter next{"g", other, std::nullopt, "fc", std::nullopt, std::nullopt,
                            wuv::Timestamp{5'000, 0}, wuv::Timestamp{5'000, 0}};

  // The owner passes at any level; anybody else needs Read/Write.
  const auto refused = update_for_caller(c, caller(other, AccessLevel::Reader), id, next);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Access denied . You need Read/Write access, but have Read (user-based) access.");
  const QueryFilter updated = ok(update_for_caller(c, caller(owner, AccessLevel::Reader), id, next));
  const QueryFilter reloaded = ok(get_by_id(c, id));
  EXPECT_EQ(updated, reloaded);
  EXPECT_EQ(reloaded.name, "g");
  EXPECT_EQ(reloaded.owner_id, other);
  EXPECT_EQ(reloaded.created_at, (wuv::Timestamp{1'000, 0}));
  EXPECT_EQ(reloaded.updated_at, (wuv::Timestamp{5'000, 0}));
  EXPECT_FALSE(reloaded.attribute_filter);
  EXPECT_EQ(reloaded.fc_filter, "fc");
  EXPECT_FALSE(reloaded.version_filter);

  // Chown by someone else needs Admin; it leaves updated_at alone.
  const auto denied = chown_for_caller(c, caller(owner, AccessLevel::Modeler), id, owner);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().display(),
            "Access denied . You need Admin access, but have Read/Write (user-based) access.");
  ok(chown_for_caller(c, caller(owner, AccessLevel::Admin), id, owner));
  const QueryFilter chowned = ok(get_by_id(c, id));
  EXPECT_EQ(chowned.owner_id, owner);
  EXPECT_EQ(chowned.updated_at, (wuv::Timestamp{5'000, 0}));

  const auto gone = chown_for_caller(c, caller(owner, AccessLevel::Admin), id + 50, owner);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "Record not found");
}

TEST_P(QueryFilterDb, TransferMovesEveryFilterOrNone) {
  auto c = migrated_connection();
  helper::test_rows::TestRows rows(c, postgres());
  const auto from = rows.user("from");
  const auto to = rows.user("to");
  const auto idle = rows.user("idle");
  filter(rows, from, "one");
  filter(rows, from, "two");
  filter(rows, to, "two");
  ok(transfer_owner(c, idle, to));
  EXPECT_FALSE(transfer_owner(c, from, to)); // "two" clashes
  EXPECT_EQ(*rows.run("SELECT COUNT(*) FROM query_filters WHERE owner_id = $1", {from}), 2);
  ok(transfer_owner(c, to, idle));
  ok(transfer_owner(c, from, to));
  EXPECT_EQ(*rows.run("SELECT COUNT(*) FROM query_filters WHERE owner_id = $1", {to}), 2);
}

WUV_INSTANTIATE_BACKEND_TESTS(QueryFilterDb);

// ---- Lock areas ------------------------------------------------------------------------------

using wuv_geometryhelper::types::bounding_box::Point;
using wuv_geometryhelper::types::bounding_box::Vec3;
using wuv_geometryhelper::types::polygon::Point2;
using wuv_geometryhelper::types::polygon::PolygonType;

class LockAreaDb : public testing::MigratedBackendTest {
protected:
  static void SetUpTestSuite() {
    auto guard = wuv_helper::gdal_helper::setup_gdal(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(guard.has_value()) << guard.error().full();
    guard_ = std::move(*guard);
  }
  static void TearDownTestSuite() { guard_.reset(); }
  static inline std::optional<wuv_helper::gdal_helper::TempDirGuard> guard_;

  static FeatureClassDescription feature_class() {
    FeatureClassDescription fc;
    fc.id = 1;
    fc.srs = records::SRS{7, "WGS 84", std::nullopt, "EPSG", "4326"};
    return fc;
  }
  static SpatialFilter filter(SpatialSelection selection, srs::SrsParams params,
                              std::optional<double> width, bool touching = false) {
    return SpatialFilter{std::move(selection), std::move(params), ss::LoadThreshold::Intersected,
                         width, touching};
  }
  wuv_helper::gdal_helper::ProjSrsCache cache_;
};

const BoundingBox kBox{Point{0, 0, 0}, Vec3{10, 0, 0}, Vec3{0, 20, 0}, Vec3{0, 0, 0}};
const srs::SrsParams kCurrent{srs::Current{}, std::nullopt};

TEST_P(LockAreaDb, BoxesAndSafeAreasInTheFeatureClassSystem) {
  auto c = migrated_connection();
  const auto area = grab_lock_area(c, filter(ss::selection::BBox{kBox}, kCurrent, 5.0),
                                   feature_class(), cache_);
  ASSERT_TRUE(area) << area.error().display();
  const auto* with_safe = std::get_if<lock_area::GeometryBoxWithSafeArea>(&*area);
  ASSERT_NE(with_safe, nullptr);
  EXPECT_EQ(with_safe->original_bbox, kBox);
  EXPECT_EQ(with_safe->safe_area_bbox,
            (BoundingBox{Point{-5, -5, 0}, Vec3{20, 0, 0}, Vec3{0, 30, 0}, Vec3{0, 0, 0}}));
  EXPECT_EQ(with_safe->original_safe_area_width, 5.0);

  EXPECT_EQ(safe_area_box(kBox, 0.0), kBox);
  const auto plain = grab_lock_area(c, filter(ss::selection::BBox{kBox}, kCurrent, std::nullopt),
                                    feature_class(), cache_);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, LockArea{lock_area::Box{kBox}});
  // The filter's own record in traditional order needs no transformation either.
  const auto same = grab_lock_area(
      c,
      filter(ss::selection::BBox{kBox}, {srs::DbId{7}, srs::AxisMapping::TraditionalGisOrder},
             std::nullopt),
      feature_class(), cache_);
  ASSERT_TRUE(same) << same.error().display();
  EXPECT_EQ(*same, LockArea{lock_area::Box{kBox}});
}

TEST_P(LockAreaDb, RefusalsComeInTheirOrder) {
  auto c = migrated_connection();
  const auto text = [&](const SpatialFilter& f, FeatureClassDescription fc) {
    auto r = grab_lock_area(c, f, fc, cache_);
    return r ? std::string("ok") : r.error().display();
  };
  FeatureClassDescription unresolvable = feature_class();
  unresolvable.srs.reset();
  unresolvable.crs_code_type = "XYZ";
  unresolvable.crs_code_name = "1";
  const srs::SrsParams bad_srs{srs::Wkt{std::string("a\0b", 3)}, std::nullopt};
  const ss::selection::TakeAll all;
  EXPECT_EQ(text(filter(all, kCurrent, -1.0), feature_class()),
            "The safe area width must not be negative.");
  EXPECT_EQ(text(filter(all, kCurrent, 1.0, true), feature_class()),
            "The safe area width must not be negative.");
  EXPECT_EQ(text(filter(all, bad_srs, 1.0), feature_class()),
            "A box or polygon needs to be provided around which the safe area will be located.");
  EXPECT_EQ(text(filter(all, kCurrent, 1.0), unresolvable),
            "Could not find srs in WUV or proj databases.");
  EXPECT_EQ(text(filter(all, bad_srs, std::nullopt), feature_class()), "ok");
  EXPECT_EQ(text(filter(ss::selection::BBox{kBox}, bad_srs, std::nullopt), feature_class()),
            "FfiNulError");
  EXPECT_EQ(text(filter(ss::selection::BBox{kBox}, {srs::DbId{123456}, std::nullopt}, std::nullopt),
                 feature_class()),
            "Srs not found");
  const auto unknown_epsg =
      text(filter(ss::selection::BBox{kBox}, {srs::Epsg{999999}, std::nullopt}, std::nullopt),
           feature_class());
  EXPECT_NE(unknown_epsg.find("OSRImportFromEPSG"), std::string::npos) << unknown_epsg;
}

TEST_P(LockAreaDb, FiltersInAnotherSystemAreMovedIntoTheFeatureClassSystem) {
  auto c = migrated_connection();
  FeatureClassDescription utm = feature_class();
  utm.srs = records::SRS{8, "UTM 32N", std::nullopt, "EPSG", "32632"};
  const BoundingBox degree{Point{9, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 0}};
  const auto area = grab_lock_area(
      c, filter(ss::selection::BBox{degree}, {srs::Epsg{4326}, std::nullopt}, std::nullopt), utm,
      cache_);
  ASSERT_TRUE(area) << area.error().display();
  const auto& box = std::get<lock_area::Box>(*area).bbox;
  // 9°E on the equator is the central meridian of zone 32: easting 500000.
  EXPECT_NEAR(box.o.x, 500000.0, 1e-3);
  EXPECT_NEAR(box.o.y, 0.0, 1e-3);

  const ExtensiblePolygons square = ExtensiblePolygons::make(
      {wuv_geometryhelper::types::polygon::Polygon{{{9, 0}, {9.01, 0}, {9.01, 0.01}, {9, 0.01}, {9, 0}}}},
      std::nullopt);
  const auto polygons = grab_lock_area(
      c, filter(ss::selection::Polygons{square}, {srs::Epsg{4326}, std::nullopt}, 10.0), utm,
      cache_);
  ASSERT_TRUE(polygons) << polygons.error().display();
  const auto& safe = std::get<lock_area::PolygonsWithSafeArea>(*polygons);
  EXPECT_NEAR(safe.original_polygons.polygons[0].points[0].x, 500000.0, 1e-3);
  ASSERT_EQ(safe.safe_area_polygons.polygons.size(), 1U);
  EXPECT_EQ(safe.safe_area_polygons.polygon_types, (std::vector{PolygonType::Outer}));
  double min_x = 1e300;
  for (const Point2& p : safe.safe_area_polygons.polygons[0].points) min_x = std::min(min_x, p.x);
  EXPECT_NEAR(min_x, 500000.0 - 10.0, 1e-3); // the width is applied in metres
}

WUV_INSTANTIATE_BACKEND_TESTS(LockAreaDb);

} // namespace
} // namespace wuv_database::query_filter
