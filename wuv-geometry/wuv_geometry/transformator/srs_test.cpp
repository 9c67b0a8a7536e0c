#include "wuv_geometry/transformator/srs.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <ogr_srs_api.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/text.hpp"
#include "wuv_geometry/transformator.hpp"
#include "wuv_helper/gdal_helper.hpp"

namespace wuv_geometry::transformator::srs {
namespace {

namespace params = wuv_geometryhelper::types::srs_params;
using transformation::SharedSpatialRef;

StoredSrs epsg(std::int32_t id, const char* code) {
  return StoredSrs{id, SrsRecord{"", "EPSG", code, std::nullopt}};
}

// A record that can never become a reference: an authority GDAL is not given by name.
const StoredSrs kUnbuildable{3, SrsRecord{"local", "ACME", "1", std::nullopt}};

// The `srs` table and the projection database's defaults, with the ids asked for.
struct FakeLookups {
  std::vector<StoredSrs> table;
  bool database_down = false;
  std::vector<std::int32_t> asked;

  SrsById by_id() {
    return [this](std::int32_t id) -> wuv::Result<std::optional<StoredSrs>> {
      asked.push_back(id);
      if (database_down) return std::unexpected(wuv::Report::message("connection reset"));
      for (const StoredSrs& s : table)
        if (s.id == id) return s;
      return std::nullopt;
    };
  }
};

ProjSrsByCode proj_cache() {
  return [](std::string_view type, std::string_view code) -> std::optional<StoredSrs> {
    if (type == "EPSG" && code == "25832") return epsg(-7, "25832");
    return std::nullopt;
  };
}

std::string describe(const SharedSpatialRef& ref) {
  auto locked = ref.lock();
  auto text = transformation::describe_spatial_ref(locked.srs);
  return text ? *text : text.error().display();
}

int axis_strategy(const SharedSpatialRef& ref) {
  auto locked = ref.lock();
  return static_cast<int>(
      OSRGetAxisMappingStrategy(static_cast<OGRSpatialReferenceH>(locked.srs)));
}

// "source -> target (temporal)", "no transformation" or the error's text.
std::string outcome(const wuv::Result<std::optional<std::shared_ptr<GdalTransformation>>>& r) {
  if (!r) return r.error().display();
  if (!*r) return "no transformation";
  const GdalTransformation& t = ***r;
  return fmt::format("{} -> {}{}", describe(t.source()), describe(t.target()),
                     t.temporal_z_axis() ? " (temporal)" : "");
}

class Transformator : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ::unsetenv("PROJ_DATA");
    ::unsetenv("PROJ_LIB");
    auto guard = wuv_helper::gdal_helper::setup_gdal(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(guard.has_value()) << guard.error().full();
    guard_ = std::move(*guard);
  }
  static void TearDownTestSuite() { guard_.reset(); }
  static inline std::optional<wuv_helper::gdal_helper::TempDirGuard> guard_;
};

struct FilterCase {
  const char* name;
  params::SrsVariant variant;
  FeatureClassSrs feature_class;
  bool incoming;
  std::string expected;
  std::vector<std::int32_t> asked; // ids the database was asked for
};

TEST_F(Transformator, FromFilterBuildsTheRequestedDirectionOrNothing) {
  const FeatureClassSrs wgs84{epsg(1, "4326"), "", "", false};
  const FeatureClassSrs unbuildable{kUnbuildable, "", "", false};
  const FeatureClassSrs from_cache{std::nullopt, "EPSG", "25832", true};
  const std::vector<FilterCase> cases = {
      {"current", params::Current{}, wgs84, true, "no transformation", {}},
      {"current with a record that cannot be built", params::Current{}, unbuildable, true,
       "no transformation", {}},
      {"own record id", params::DbId{3}, unbuildable, false, "no transformation", {}},
      {"incoming", params::Epsg{3857}, wgs84, true, "EPSG:3857 -> EPSG:4326", {}},
      {"outgoing", params::Epsg{3857}, wgs84, false, "EPSG:4326 -> EPSG:3857", {}},
      {"class system from the projection cache, temporal", params::Epsg{4326}, from_cache,
       false, "EPSG:25832 -> EPSG:4326 (temporal)", {}},
      {"class system nowhere", params::Current{},
       FeatureClassSrs{std::nullopt, "EPSG", "1", false}, true,
       "Could not find srs in WUV or proj databases.", {}},
      {"other record describing the same system", params::DbId{2}, wgs84, true,
       "EPSG:4326 -> EPSG:4326", {2}},
      {"negative id goes to the lookup", params::DbId{-7}, wgs84, false,
       "EPSG:4326 -> EPSG:25832", {-7}},
      {"unknown id", params::DbId{99}, wgs84, true, "Srs not found", {99}},
      {"id beyond 32 bits", params::DbId{std::int64_t{1} << 40}, wgs84, true, "Srs not found",
       {}},
      {"proj4", params::Proj4{"+proj=longlat +datum=WGS84 +no_defs"}, wgs84, true,
       "+proj=longlat +datum=WGS84 +no_defs -> EPSG:4326", {}},
      {"class record refused", params::Epsg{3857}, unbuildable, false,
       "Any custom SRS authority needs to use `proj4_param` to define how the SRS actually "
       "looks like",
       {}},
      {"nul in proj4", params::Proj4{std::string("+proj=longlat\0x", 15)}, wgs84, true,
       "FfiNulError", {}},
      {"nul in wkt", params::Wkt{std::string("GEOGCS\0", 7)}, wgs84, true, "FfiNulError", {}},
      {"nul in esri wkt", params::EsriWkt{std::string("\0", 1)}, wgs84, true, "FfiNulError",
       {}},
      {"unknown epsg code", params::Epsg{999999}, wgs84, true,
       "OGR method 'OSRImportFromEPSG' returned error: '6'", {}},
  };
  for (const FilterCase& c : cases) {
    FakeLookups db;
    db.table = {epsg(2, "4326"), epsg(-7, "25832")};
    const auto result = from_filter(params::SrsParams{c.variant, std::nullopt}, c.feature_class,
                                    c.incoming, proj_cache(), db.by_id());
    EXPECT_EQ(outcome(result), c.expected) << c.name;
    EXPECT_EQ(db.asked, c.asked) << c.name;
  }
}

TEST_F(Transformator, DatabaseFailureIsErrorGettingSrs) {
  FakeLookups db;
  db.database_down = true;
  const auto result = from_filter(params::SrsParams{params::DbId{5}, std::nullopt},
                                  FeatureClassSrs{epsg(1, "4326"), "", "", false}, true,
                                  proj_cache(), db.by_id());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Error getting srs");
  EXPECT_EQ(result.error().root_display(), "connection reset");
}

TEST_F(Transformator, AuthorityCompliantOrderAppliesToTheFilterReferenceOnly) {
  FakeLookups db;
  db.table = {epsg(2, "3857")};
  const FeatureClassSrs wgs84{epsg(1, "4326"), "", "", false};
  struct Case {
    params::SrsVariant variant;
    std::optional<params::AxisMapping> mapping;
    int filter_strategy;
  };
  const std::vector<Case> cases = {
      {params::Epsg{3857}, std::nullopt, OAMS_TRADITIONAL_GIS_ORDER},
      {params::Epsg{3857}, params::AxisMapping::TraditionalGisOrder, OAMS_TRADITIONAL_GIS_ORDER},
      {params::Epsg{3857}, params::AxisMapping::AuthorityCompliant, OAMS_AUTHORITY_COMPLIANT},
      {params::DbId{2}, params::AxisMapping::AuthorityCompliant, OAMS_AUTHORITY_COMPLIANT},
  };
  for (const Case& c : cases) {
    auto r = from_filter(params::SrsParams{c.variant, c.mapping}, wgs84, true, proj_cache(),
                         db.by_id());
    ASSERT_TRUE(r && *r) << outcome(r);
    EXPECT_EQ(axis_strategy((**r)->source()), c.filter_strategy);
    EXPECT_EQ(axis_strategy((**r)->target()), OAMS_TRADITIONAL_GIS_ORDER);
  }
}

TEST_F(Transformator, TransformationBetweenKeepsOrderAndFlag) {
  auto t = transformation_between(epsg(1, "4326"), epsg(2, "3857"), true);
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(outcome(std::optional(*t)), "EPSG:4326 -> EPSG:3857 (temporal)");

  auto refused = transformation_between(epsg(1, "4326"), kUnbuildable, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Any custom SRS authority needs to use `proj4_param` to define how the SRS actually "
            "looks like");
}

TEST_F(Transformator, Proj4TextCountsOnlyForUserRecords) {
  const std::string utm = "+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs";
  auto user = transformation_between(StoredSrs{4, SrsRecord{"", "ACME", "x", utm}},
                                     epsg(1, "4326"), false);
  auto default_one = transformation_between(StoredSrs{-4, SrsRecord{"", "EPSG", "3857", utm}},
                                            epsg(1, "4326"), false);
  EXPECT_EQ(outcome(std::optional(*user)), utm + " -> EPSG:4326");
  EXPECT_EQ(outcome(std::optional(*default_one)), "EPSG:3857 -> EPSG:4326");
}

TEST_F(Transformator, PassManagerMovesPointsAsOneBatch) {
  auto t = transformation_between(epsg(1, "4326"), epsg(2, "3857"), false);
  ASSERT_TRUE(t);
  const passes::PassManager manager = from_gdal_transformation(*t);
  EXPECT_EQ(fmt::format("{}", wuv::dbg(*manager.single_point_pass)), "EmptyPass");
  EXPECT_EQ(manager.batch_point_pass.get(), t->get());

  passes::Point p{1, 0, 5};
  ASSERT_TRUE(passes::apply_to_point(manager, p));
  EXPECT_EQ(fmt::format("{}", wuv::dbg(p)), "Point { x: 111319.49079327357, y: 0.0, z: 5.0 }");
}

TEST_F(Transformator, ProjectionDatabaseDefaultsComeFromTheCache) {
  const wuv_helper::gdal_helper::ProjSrsCache cache =
      wuv_helper::gdal_helper::builtin_srs_definitions();
  FakeLookups db;
  db.table = {epsg(2, "3857")};
  const SrsById lookup = srs_by_id(cache, db.by_id());
  const FeatureClassSrs wgs84{epsg(1, "4326"), "", "", false};
  struct Case {
    params::SrsVariant variant;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {params::DbId{-1}, "EPSG:4326 -> +proj=longlat +datum=WGS84 +no_defs"},
      {params::DbId{-123456}, "Error getting srs"},
      {params::DbId{2}, "EPSG:4326 -> EPSG:3857"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(from_filter(params::SrsParams{c.variant, std::nullopt}, wgs84, false,
                                  proj_srs_by_code(cache), lookup)),
              c.expected);
  }
  EXPECT_EQ(db.asked, std::vector<std::int32_t>{2});

  const auto found = proj_srs_by_code(cache)("OGC", "CRS84");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, -1);
}

} // namespace
} // namespace wuv_geometry::transformator::srs
