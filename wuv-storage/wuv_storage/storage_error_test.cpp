#include "wuv_storage/storage_error.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wuv_storage::storage_error {
namespace {

using ::testing::ElementsAre;
using wuv_geometryhelper::types::bounding_box::Vec3;

struct TextCase {
  StorageError error;
  std::string display;
  std::string readable;
};

BoundingBox unit_box() {
  return BoundingBox{Point{0, -1.5, 2}, Vec3{1, 0, 0}, Vec3{0, 1e16, 0}, Vec3{0, 0, 0.25}};
}

TEST(StorageErrorText, EachKindHasItsMessageAndReadableForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const TextCase cases[] = {
      {ConcurrentAccess{"Timeout waiting for 3"}, "Concurrent access: Timeout waiting for 3",
       R"(ConcurrentAccess { c: "Timeout waiting for 3" })"},
      {InvalidTileSet{"Empty tile set"}, "Invalid tile set: Empty tile set",
       R"(InvalidTileSet { m: "Empty tile set" })"},
      {InconsistentDatabase{"grid row missing"}, "Inconsistent database entry: grid row missing",
       R"(InconsistentDatabase { m: "grid row missing" })"},
      {FileCorrupted{"g1/points.bin"}, "Corrupt file: 'g1/points.bin'",
       R"(FileCorrupted { filename: "g1/points.bin" })"},
      {InvalidPathName{"a\"b\n"}, "Path 'a\"b\n' has a invalid name",
       R"(InvalidPathName { filename: "a\"b\n" })"},
      {GeometryTypeMismatched{"Tin", "PointSet"}, "Geometry type mismatch: Expect Tin got PointSet",
       R"(GeometryTypeMismatched { a: "Tin", b: "PointSet" })"},
      {PropertyTypeMismatched{"depth", "Float", "Integer"},
       "Property type miss match for depth: Expect Float got Integer",
       R"(PropertyTypeMismatched { prop_name: "depth", a: "Float", b: "Integer" })"},
      {InvalidUpdate{"no lock"}, "Invalid update: no lock", R"(InvalidUpdate { m: "no lock" })"},
      {InvalidMultipartUpdate{"part 2"}, "Invalid update of a multipart geometry: part 2",
       R"(InvalidMultipartUpdate { m: "part 2" })"},
      {GridMismatch{"Empty grid bound intersection"},
       "Grids are not compatible: Empty grid bound intersection",
       R"(GridMismatch { m: "Empty grid bound intersection" })"},
      {InvalidLock{"used"}, "Lock is not valid: used", R"(InvalidLock { m: "used" })"},
      {ThreadFailed{}, "A thread panicked while holding a lock", "ThreadFailed"},
      {InvalidDataDir{"/srv/data"}, "Invalid data dir: `/srv/data` is a file",
       R"(InvalidDataDir { path: "/srv/data" })"},
      {FeaturePropertyNotFound{-5}, "Feature property with id -5 not found",
       "FeaturePropertyNotFound { id: -5 }"},
      {GeometryNotInsideQueryBoundingBox{42}, "Geometry with id 42 is not inside query bounding box",
       "GeometryNotInsideQueryBoundingBox { id: 42 }"},
      {GeometryNotContainedInSelectedArea{INT64_MIN},
       "Geometry with id -9223372036854775808 is not completely inside the selected area",
       "GeometryNotContainedInSelectedArea { id: -9223372036854775808 }"},
      {NoStream{}, "Missing stream", "NoStream"},
      {SchemaVersionMismatch{0, 1},
       "Storage schema version mismatched: found 0 required 1\n Try to update your database schema",
       "SchemaVersionMismatch { old: 0, new: 1 }"},
      {SchemaVersionMismatch{65535, 1},
       "Storage schema version mismatched: found 65535 required 1\n Try to update your database "
       "schema",
       "SchemaVersionMismatch { old: 65535, new: 1 }"},
      {InvalidBackend{StorageKind::PackedCapnp, StorageKind::UncompressedCapnp},
       "You tried to load a geometry with the UncompressedCapnpbackend that was stored with "
       "PackedCapnp backend",
       "InvalidBackend { stored_with: PackedCapnp, load_with: UncompressedCapnp }"},
      {InvalidBackend{static_cast<StorageKind>(9), StorageKind::UncompressedCapnp},
       "You tried to load a geometry with the UncompressedCapnpbackend that was stored with 9 "
       "backend",
       "InvalidBackend { stored_with: 9, load_with: UncompressedCapnp }"},
      {SafeAreaPointMissing{}, "The following point(s) are missing from the safe area: []",
       "SafeAreaPointMissing { points: [] }"},
      {SafeAreaPointMissing{{Point{1, 2.5, 0}, Point{-1e16, 1.5e-5, nan}}},
       "The following point(s) are missing from the safe area: [Point { x: 1.0, y: 2.5, z: 0.0 }, "
       "Point { x: -1e16, y: 1.5e-5, z: NaN }]",
       "SafeAreaPointMissing { points: [Point { x: 1.0, y: 2.5, z: 0.0 }, Point { x: -1e16, y: "
       "1.5e-5, z: NaN }] }"},
      {SafeAreaPointAdded{Point{1, 2.5, 0}},
       "One or multiple points have been added to the safe area. The first point found is "
       "Point { x: 1.0, y: 2.5, z: 0.0 }",
       "SafeAreaPointAdded { point: Point { x: 1.0, y: 2.5, z: 0.0 } }"},
      {SafeAreaPointAdded{Point{0.1 + 0.2, -INFINITY, 123456.789}},
       "One or multiple points have been added to the safe area. The first point found is "
       "Point { x: 0.30000000000000004, y: -inf, z: 123456.789 }",
       "SafeAreaPointAdded { point: Point { x: 0.30000000000000004, y: -inf, z: 123456.789 } }"},
      {SafeAreaPrimitiveMissing{},
       "One or multiple primitives from the safe area have been removed or modified",
       "SafeAreaPrimitiveMissing"},
      {SafeAreaPrimitiveAdded{}, "One or multiple primitives have been added to the safe area",
       "SafeAreaPrimitiveAdded"},
      {SafeAreaPartMissing{unit_box()},
       "One or multiple geometry parts are missing from the safe area, one being located around "
       "BoundingBox { o: Point { x: 0.0, y: -1.5, z: 2.0 }, u: Vec3 { u: 1.0, v: 0.0, w: 0.0 }, "
       "v: Vec3 { u: 0.0, v: 1e16, w: 0.0 }, w: Vec3 { u: 0.0, v: 0.0, w: 0.25 } }",
       "SafeAreaPartMissing { bbox: BoundingBox { o: Point { x: 0.0, y: -1.5, z: 2.0 }, u: Vec3 { "
       "u: 1.0, v: 0.0, w: 0.0 }, v: Vec3 { u: 0.0, v: 1e16, w: 0.0 }, w: Vec3 { u: 0.0, v: 0.0, "
       "w: 0.25 } } }"},
      {StripPrefixError{}, "Failed to strip a path prefix",
       "StripPrefixError(StripPrefixError(()))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.readable);
    EXPECT_EQ(display_text(c.error), c.display);
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(fmt::format("{}", wuv::dbg(c.error)), c.readable);
    EXPECT_EQ(wuv::Report(c.error).display(), c.display);
  }
}

TEST(StorageErrorText, KindsKeepTheirDeclaredPositions) {
  EXPECT_EQ(StorageError{ConcurrentAccess{}}.index(), 0U);
  EXPECT_EQ(StorageError{InvalidPathName{}}.index(), 4U);
  EXPECT_EQ(StorageError{ThreadFailed{}}.index(), 11U);
  EXPECT_EQ(StorageError{NoStream{}}.index(), 16U);
  EXPECT_EQ(StorageError{SchemaVersionMismatch{}}.index(), 17U);
  EXPECT_EQ(StorageError{InvalidBackend{}}.index(), 18U);
  EXPECT_EQ(StorageError{SafeAreaPartMissing{}}.index(), 23U);
  EXPECT_EQ(std::variant_size_v<StorageError>, 25U);
}

TEST(StorageErrorText, MultiLineFormPutsEachFieldOnItsOwnLine) {
  const StorageError error = SafeAreaPointAdded{Point{1, 2.5, 0}};
  EXPECT_EQ(fmt::format("{:#}", wuv::dbg(error)),
            "SafeAreaPointAdded {\n"
            "    point: Point {\n"
            "        x: 1.0,\n"
            "        y: 2.5,\n"
            "        z: 0.0,\n"
            "    },\n"
            "}");
  EXPECT_EQ(fmt::format("{:#}", wuv::dbg(StorageError{SchemaVersionMismatch{0, 1}})),
            "SchemaVersionMismatch {\n    old: 0,\n    new: 1,\n}");
}

TEST(StorageErrorSource, OnlyStripPrefixErrorHasACause) {
  const StorageError strip = StripPrefixError{};
  ASSERT_NE(source(strip), nullptr);
  EXPECT_EQ(fmt::format("{}", wuv::dbg(*source(strip))), "StripPrefixError(())");
  for (const StorageError& other :
       {StorageError{NoStream{}}, StorageError{FileCorrupted{"f"}},
        StorageError{SafeAreaPointMissing{}}, StorageError{InvalidBackend{}}}) {
    EXPECT_EQ(source(other), nullptr);
  }
}

TEST(StorageErrorSource, CauseChainEndsAtTheStorageErrorUnlessItHasACause) {
  wuv::Report strip(StorageError{StripPrefixError{}});
  strip.context("listing tiles");
  EXPECT_THAT(cause_chain(strip),
              ElementsAre("listing tiles", "Failed to strip a path prefix", "prefix not found"));
  const wuv::Report corrupt(StorageError{FileCorrupted{"a.bin"}});
  EXPECT_THAT(cause_chain(corrupt), ElementsAre("Corrupt file: 'a.bin'"));
}

TEST(StorageErrorReport, KindAndPayloadSurviveContexts) {
  wuv::Report report(StorageError{GeometryNotContainedInSelectedArea{17}});
  report.context("loading geometries").context("feature class");
  const auto* error = report.root_as<StorageError>();
  ASSERT_NE(error, nullptr);
  const auto* kind = std::get_if<GeometryNotContainedInSelectedArea>(error);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->id, 17);
  EXPECT_EQ(report.display(), "feature class");
}

TEST(StorageErrorWire, SevenKindsGetTheirOwnCodesAndTheRestAreInternal) {
  const std::vector<Point> missing{Point{1, 2, 3}, Point{4, 5, 6}};
  struct Case {
    StorageError error;
    WireErrorCode code;
    WireStatus status;
  } const cases[] = {
      {GeometryNotInsideQueryBoundingBox{4}, WireErrorCode::GeometryNotInsideQueryBoundingBox,
       WireStatus::InvalidArgument},
      {GeometryNotContainedInSelectedArea{-2}, WireErrorCode::GeometryNotContainedInSelectedArea,
       WireStatus::InvalidArgument},
      {SafeAreaPointAdded{Point{1, 2, 3}}, WireErrorCode::SafeAreaPointAdded,
       WireStatus::InvalidArgument},
      {SafeAreaPointMissing{missing}, WireErrorCode::SafeAreaPointMissing,
       WireStatus::InvalidArgument},
      {SafeAreaPrimitiveMissing{}, WireErrorCode::SafeAreaPrimitiveMissing,
       WireStatus::InvalidArgument},
      {SafeAreaPrimitiveAdded{}, WireErrorCode::SafeAreaPrimitiveAdded,
       WireStatus::InvalidArgument},
      {SafeAreaPartMissing{unit_box()}, WireErrorCode::SafeAreaPartMissing,
       WireStatus::InvalidArgument},
      {InvalidTileSet{"Empty tile set"}, WireErrorCode::Internal, WireStatus::Internal},
      {FeaturePropertyNotFound{4}, WireErrorCode::Internal, WireStatus::Internal},
      {StripPrefixError{}, WireErrorCode::Internal, WireStatus::Internal},
      {ThreadFailed{}, WireErrorCode::Internal, WireStatus::Internal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(display_text(c.error));
    const WireError wire = wire_error_of(c.error);
    EXPECT_EQ(wire.code, c.code);
    EXPECT_EQ(wire.status, c.status);
  }
}

TEST(StorageErrorWire, DetailsTravelWithTheirCodeOnly) {
  const std::vector<Point> missing{Point{1, 2, 3}, Point{4, 5, 6}};
  EXPECT_EQ(wire_error_of(GeometryNotInsideQueryBoundingBox{4}).id, 4);
  EXPECT_EQ(wire_error_of(GeometryNotContainedInSelectedArea{-2}).id, -2);
  EXPECT_EQ(wire_error_of(SafeAreaPointAdded{Point{1, 2, 3}}).point, (Point{1, 2, 3}));
  EXPECT_EQ(wire_error_of(SafeAreaPointMissing{missing}).points, missing);
  const WireError part = wire_error_of(SafeAreaPartMissing{unit_box()});
  ASSERT_TRUE(part.bbox.has_value());
  EXPECT_EQ(part.bbox->o, unit_box().o);
  EXPECT_EQ(part.bbox->w, unit_box().w);

  const WireError internal = wire_error_of(InvalidTileSet{"x"});
  EXPECT_FALSE(internal.id || internal.point || internal.bbox);
  EXPECT_TRUE(internal.points.empty());
}

TEST(StorageErrorWire, ReportsMapByTheirRootOnly) {
  wuv::Report tiles(StorageError{InvalidTileSet{"Empty tile set"}});
  const auto wire = wire_error_of(tiles);
  ASSERT_TRUE(wire.has_value());
  EXPECT_EQ(wire->code, WireErrorCode::Internal);
  EXPECT_EQ(wire->status, WireStatus::Internal);
  EXPECT_EQ(tiles.display(), "Invalid tile set: Empty tile set");

  const auto added = wire_error_of(wuv::Report(StorageError{SafeAreaPrimitiveAdded{}}));
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->code, WireErrorCode::SafeAreaPrimitiveAdded);
  EXPECT_EQ(added->status, WireStatus::InvalidArgument);

  EXPECT_FALSE(wire_error_of(wuv::Report::message("other layer")).has_value());
}

} // namespace
} // namespace wuv_storage::storage_error
