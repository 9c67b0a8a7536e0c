#include "wuv_geometry/transformation.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <cpl_error.h>
#include <ogr_srs_api.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv/trace.hpp"
#include "wuv_helper/gdal_helper.hpp"

namespace wuv_geometry::transformation {
namespace {

using passes::Point;
using wuv::trace::Level;
using wuv_geometryhelper::types::bounding_box::BoundingBox;

// PROJ finds only the data the program carries: no system path.
class Gdal : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ::unsetenv("PROJ_DATA");
    ::unsetenv("PROJ_LIB");
    auto guard = wuv_helper::gdal_helper::setup_gdal(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(guard.has_value()) << guard.error().full();
    guard_ = std::move(*guard);
  }
  static void TearDownTestSuite() { guard_.reset(); }

  static OwnedSpatialRef epsg(const char* code) {
    auto definition = srs_definition_from_record({"", "EPSG", code, std::nullopt});
    EXPECT_TRUE(definition) << definition.error().display();
    auto srs = spatial_ref_from_definition(*definition);
    EXPECT_TRUE(srs) << srs.error().display();
    return std::move(*srs);
  }
  static std::shared_ptr<GdalTransformation> transformation(const char* from, const char* to,
                                                            bool temporal_z_axis = false) {
    auto t = GdalTransformation::create(epsg(from), epsg(to), temporal_z_axis);
    EXPECT_TRUE(t) << t.error().display();
    return std::move(*t);
  }

  static inline std::optional<wuv_helper::gdal_helper::TempDirGuard> guard_;
};

// ---- Texts without GDAL -----------------------------------------------------------------

TEST(GdalErrorText, EachFailureHasItsFixedTemplate) {
  const std::pair<GdalError, std::string> cases[] = {
      {{OgrMethodError{"OSRImportFromEPSG", 6}}, "OGR method 'OSRImportFromEPSG' returned error: '6'"},
      {{GdalNullPointer{"OCTNewCoordinateTransformation", "no op"}},
       "GDAL method 'OCTNewCoordinateTransformation' returned a NULL pointer. Error msg: 'no op'"},
      {{InvalidCoordinateRange{"EPSG:4326", "+proj=utm +zone=33", std::nullopt}},
       "Invalid coordinate range while transforming points from 'EPSG:4326' to '+proj=utm "
       "+zone=33': 'None'"},
      {{InvalidCoordinateRange{"A:1", "B:2", "lat \"too\" big"}},
       "Invalid coordinate range while transforming points from 'A:1' to 'B:2': 'Some(\"lat "
       "\\\"too\\\" big\")'"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(wuv::Report(error).display(), text);
  }
}

TEST(GdalErrorText, BlankGdalMessagesCountAsNone) {
  EXPECT_EQ(gdal_message(nullptr), std::nullopt);
  EXPECT_EQ(gdal_message(""), std::nullopt);
  EXPECT_EQ(gdal_message(" \t\n"), std::nullopt);
  EXPECT_EQ(gdal_message(" x "), " x ");
}

TEST(SrsDefinitionFromRecord, ReadsTheCodeAsASigned32BitNumber) {
  struct Case {
    const char* code_type;
    const char* code_name;
    std::optional<std::string> proj4;
    std::optional<std::int32_t> code; // nothing: fails
  };
  const Case cases[] = {
      {"EPSG", "4326", std::nullopt, 4326},
      {"EPSG", "+4326", std::nullopt, 4326},
      {"EPSG", "-1", std::nullopt, -1},
      {"OGC", "CRS84", "+proj=longlat", -1},
      {"EPSG", "-2147483648", std::nullopt, INT32_MIN},
      {"EPSG", "2147483647", std::nullopt, INT32_MAX},
      {"EPSG", "2147483648", std::nullopt, std::nullopt},
      {"EPSG", "abc", std::nullopt, std::nullopt},
      {"EPSG", "", std::nullopt, std::nullopt},
      {"EPSG", "+", std::nullopt, std::nullopt},
      {"EPSG", "+-1", std::nullopt, std::nullopt},
      {"EPSG", " 1", std::nullopt, std::nullopt},
      {"ogc", "CRS84", std::nullopt, std::nullopt}, // only the exact pair is CRS84
      {"custom", "x", "+proj=longlat", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code_type) + ":" + c.code_name);
    const auto result = srs_definition_from_record({"name", c.code_type, c.code_name, c.proj4});
    if (c.code) {
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(*result, (SrsDefinition{"name", c.code_type, c.code_name, c.proj4, *c.code}));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().display(),
                std::string("issue parsing srs ") + c.code_type + ":" + c.code_name);
    }
  }
}

// ---- References ----------------------------------------------------------------------------

TEST_F(Gdal, DefinitionsBecomeReferencesInTraditionalGisOrder) {
  struct Case {
    SrsRecord record;
    std::string description; // of the resulting reference
  };
  const Case cases[] = {
      {{"wgs84", "EPSG", "4326", std::nullopt}, "EPSG:4326"},
      {{"wgs84", "epsg", "4326", std::nullopt}, "EPSG:4326"},
      {{"utm", "EPSG", "+25832", std::nullopt}, "EPSG:25832"},
      // The authority path, although a (different) PROJ.4 text is there; GDAL 3.6 names no
      // authority for it, so it is described by its PROJ.4 text.
      {{"crs84", "OGC", "CRS84", "+proj=utm +zone=33 +datum=WGS84"},
       "+proj=longlat +datum=WGS84 +no_defs"},
      {{"web", "ESRI", "102100", std::nullopt}, "ESRI:102100"},
      {{"own", "custom", "7", "+proj=longlat +datum=WGS84 +no_defs"},
       "+proj=longlat +datum=WGS84 +no_defs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const auto definition = srs_definition_from_record(c.record);
    ASSERT_TRUE(definition) << definition.error().display();
    const auto srs = spatial_ref_from_definition(*definition);
    ASSERT_TRUE(srs) << srs.error().display();
    EXPECT_EQ(OSRGetAxisMappingStrategy(srs->get()), OAMS_TRADITIONAL_GIS_ORDER);
    const auto description = describe_spatial_ref(srs->get());
    ASSERT_TRUE(description) << description.error().display();
    EXPECT_EQ(*description, c.description);
  }
}

TEST_F(Gdal, DefinitionsThatCannotBecomeReferencesNameTheirFault) {
  struct Case {
    SrsDefinition definition;
    std::string text;
  };
  const Case cases[] = {
      {{"", "EPSG", "-1", std::nullopt, -1}, "invalid digit found in string"},
      {{"", "EPSG", "", std::nullopt, 0}, "cannot parse integer from empty string"},
      {{"", "EPSG", "4294967296", std::nullopt, 0}, "number too large to fit in target type"},
      {{"", "EPSG", "999999", std::nullopt, 999999}, "OGR method 'OSRImportFromEPSG' returned error: '6'"},
      {{"", "custom", "1", "+proj=nonsense", 1}, "OGR method 'OSRImportFromProj4' returned error: '5'"},
      {{"", "custom", "1", std::string("+pr\0j", 5), 1}, "nul byte found in provided data at position: 3"},
      {{"", "ESRI", "abc", std::nullopt, 0}, "OGR method 'OSRSetFromUserInput' returned error: '6'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto srs = spatial_ref_from_definition(c.definition);
    ASSERT_FALSE(srs);
    EXPECT_EQ(srs.error().display(), c.text);
  }
}

TEST_F(Gdal, CustomAuthorityWithoutProj4IsRefusedAndLogged) {
  wuv::testing::TraceRecorder capture("off,wuv_geometry::transformation=trace");
  const auto definition = srs_definition_from_record({"own", "custom", "7", std::nullopt});
  ASSERT_TRUE(definition);
  const auto srs = spatial_ref_from_definition(*definition);
  ASSERT_FALSE(srs);
  EXPECT_EQ(srs.error().display(),
            "Any custom SRS authority needs to use `proj4_param` to define how the SRS actually "
            "looks like");
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0];
  EXPECT_EQ(e.level, Level::Error);
  EXPECT_EQ(e.message, "Unknown SRS definition");
  EXPECT_EQ(e.fields, "auth=CUSTOM code=7");
}

TEST_F(Gdal, SharedHandlesAreReleasedOnlyByTheirSoleHolder) {
  auto shared = into_shared_spatial_ref(epsg("4326"));
  ASSERT_TRUE(shared);
  EXPECT_EQ(wuv::text::to_readable(*shared), "SharedSpatialRef(\"EPSG:4326\")");
  auto clone = clone_shared_spatial_ref(*shared);
  ASSERT_TRUE(clone);
  EXPECT_FALSE(clone->same_handle(*shared));
  EXPECT_EQ(clone->holders(), 1);

  SharedSpatialRef second_holder = *shared;
  const auto refused = wuv::catch_panic([&] { release_spatial_ref(std::move(*shared)); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "no other holder of a spatial reference handle may exist");
  EXPECT_EQ(second_holder.holders(), 2);

  release_spatial_ref(std::move(*clone));
  EXPECT_EQ(wuv::text::to_readable(*clone), "SharedSpatialRef(None)");
}

// ---- The transformation pass --------------------------------------------------------------

TEST_F(Gdal, TransformsPointsAndBoxesBetweenEpsgSystems) {
  const passes::PassManager manager{transformation("4326", "25832"),
                                    std::make_shared<passes::EmptyPass>()};
  // On the zone's central meridian (9°E) and 1° either side of it.
  std::vector<Point> points = {{9, 51, 100}, {8, 51, 0}, {10, 51, 0}};
  ASSERT_TRUE(passes::apply_to_points(manager, points));
  EXPECT_NEAR(points[0].x, 500000.0, 1e-3);
  EXPECT_NEAR(points[0].y, 5649824.888, 1e-2);
  EXPECT_NEAR(points[0].z, 100.0, 1e-6);
  EXPECT_NEAR(points[1].x + points[2].x, 1000000.0, 1e-3);
  EXPECT_NEAR(points[1].y, points[2].y, 1e-3);

  BoundingBox box{{8, 51, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 10}};
  ASSERT_TRUE(passes::apply_to_bounding_box(manager, box));
  EXPECT_NEAR(box.o.x, points[1].x, 1e-3);
  EXPECT_NEAR(box.o.y, points[1].y, 1e-3);
  EXPECT_NEAR(box.u.u, points[2].x - points[1].x, 1e-3);
  EXPECT_NEAR(box.u.v, 0.0, 1e-3);
  EXPECT_NEAR(box.v.v, 111000, 1000); // one degree of latitude
  EXPECT_NEAR(box.w.w, 10.0, 1e-6);

  const passes::PassManager back = passes::inverse(manager);
  ASSERT_TRUE(passes::apply_to_points(back, points));
  EXPECT_NEAR(points[0].x, 9.0, 1e-9);
  EXPECT_NEAR(points[0].y, 51.0, 1e-9);
  EXPECT_NEAR(points[2].x, 10.0, 1e-9);
}

TEST_F(Gdal, InverseRunsBackwardsOnHandlesOfItsOwn) {
  const auto forward = transformation("4326", "25832", true);
  const auto inverse = forward->try_inverse();
  ASSERT_TRUE(inverse);
  EXPECT_EQ(wuv::text::to_readable(*forward),
            "GdalTransformation { source: SharedSpatialRef(\"EPSG:4326\"), target: "
            "SharedSpatialRef(\"EPSG:25832\"), temporal_z_axis: true }");
  EXPECT_EQ(wuv::text::to_readable(**inverse),
            "GdalTransformation { source: SharedSpatialRef(\"EPSG:25832\"), target: "
            "SharedSpatialRef(\"EPSG:4326\"), temporal_z_axis: true }");
  EXPECT_FALSE((*inverse)->source().same_handle(forward->target()));
  EXPECT_FALSE((*inverse)->target().same_handle(forward->source()));
  EXPECT_FALSE(forward->is_identity());
}

TEST_F(Gdal, TemporalZAxisKeepsTheCallersZ) {
  const auto t = transformation("4326", "4978", true); // geocentric: z would change
  std::vector<double> x = {9}, y = {51}, z = {1234.5};
  ASSERT_TRUE(t->apply(x, y, z));
  EXPECT_EQ(z, std::vector<double>{1234.5});
  EXPECT_GT(x[0], 1e6);

  const auto spatial = transformation("4326", "4978", false);
  std::vector<double> x2 = {9}, y2 = {51}, z2 = {1234.5};
  ASSERT_TRUE(spatial->apply(x2, y2, z2));
  EXPECT_GT(z2[0], 1e6);
}

TEST_F(Gdal, EmptyArraysSucceedWithoutGdal) {
  const auto t = transformation("4326", "25832");
  std::vector<double> x, y = {1}, z = {2};
  ASSERT_TRUE(t->apply(x, y, z));
  EXPECT_EQ(y, std::vector<double>{1});
  release_spatial_ref_pair(*t);
  // Released handles are never touched for empty input.
  ASSERT_TRUE(t->apply(x, y, z));
}

TEST_F(Gdal, APointThatCannotBeTransformedNamesBothSystems) {
  const auto t = transformation("4326", "25832");
  std::vector<double> x = {9, 9}, y = {51, 1000}, z = {0, 0};
  const auto result = t->apply(x, y, z);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().root_is<GdalError>());
  // GDAL's own message is GDAL's; the frame around it is ours.
  EXPECT_THAT(result.error().display(),
              ::testing::MatchesRegex("Invalid coordinate range while transforming points from "
                                      "'EPSG:4326' to 'EPSG:25832': '(None|Some\\(\".*\"\\))'"));
  EXPECT_NEAR(x[0], 500000.0, 1e-3); // the good point is still transformed
  EXPECT_STREQ(CPLGetLastErrorMsg(), ""); // GDAL's error state was reset
}

TEST_F(Gdal, OneTransformationServesSeveralThreads) {
  const auto t = transformation("4326", "25832");
  std::vector<std::thread> threads;
  std::vector<double> results(8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        std::vector<double> x = {9}, y = {51}, z = {0};
        if (!t->apply(x, y, z)) return;
        results[i] = x[0];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const double x : results) EXPECT_NEAR(x, 500000.0, 1e-3);
}

TEST_F(Gdal, ArraysOfDifferentLengthsAreAProgrammingError) {
  const auto t = transformation("4326", "25832");
  std::vector<double> x = {9, 9}, y = {51}, z = {0, 0};
  const auto result = wuv::catch_panic([&] { return t->apply(x, y, z); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "transform coordinate slices have different lengths: 2 != 1");
}

TEST_F(Gdal, TransformationHandlesAreItsAlone) {
  auto source = into_shared_spatial_ref(epsg("4326"));
  ASSERT_TRUE(source);
  const SharedSpatialRef same = *source;
  const auto result = wuv::catch_panic([&] { GdalTransformation(*source, same, false); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "no other holder of a spatial reference handle may exist");
}

} // namespace
} // namespace wuv_geometry::transformation
