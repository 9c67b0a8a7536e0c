#include "wuv_database/records.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_geometry/grids/region_flags.hpp"

namespace wuv_database::records {
namespace {

using wuv::text::to_readable;

wuv::Timestamp at(std::int64_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h,
                  std::uint32_t mi, std::uint32_t s, std::uint32_t nanos) {
  return wuv::from_civil({{y, mo, d}, h, mi, s, nanos}).value();
}

UserLibraryRemote user() {
  return {7, "alice", "$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA", AccessLevel::Modeler};
}

SRS srs() { return {25832, "ETRS89 / UTM zone 32N", "+proj=utm +zone=32", "EPSG", "25832"}; }

CoordinateSystemDescription coordinate_system() {
  return {3,     "Local", "Easting", false, "m", "Northing", false, std::nullopt,
          "Time", true,    "ms",      SrsType::Cylindrical, true};
}

FeatureClassDescription feature_class() {
  return {12,   "Faults", GeometryType::Tin, user(), std::nullopt, coordinate_system(),
          {{FeatureClassTag::TexturedGeometry, FeatureClassTag::SHPCollection}},
          true, "EPSG", "25832"};
}

BoundingBox box() { return {5, 0.5, 1.0, -2.25, 10.0, 0.0, 0.0, 0.0, 20.0, 0.0, 0.0, 0.0, 1e-5}; }

InternalGeometry geometry() {
  return {42,  "Horizon A", GeometryType::SubdividedGeometry, at(2024, 2, 29, 12, 0, 0, 0),
          at(2024, 3, 1, 8, 30, 15, 500'000'000), 5, 0.5, -1.0, 100.0, 12, 17, std::nullopt};
}

Texture texture() { return {3, 42, 1048576, "map.png", "textures/42/map.png"}; }

const std::string kUser =
    R"(UserLibraryRemote { id: 7, username: "alice", password: "xxx", access_level: Modeler })";
const std::string kCoordinateSystem =
    R"(CoordinateSystemDescription { id: 3, name: "Local", c1_label: "Easting", c1_reversed: false, )"
    R"(c1_unit: Some("m"), c2_label: "Northing", c2_reversed: false, c2_unit: None, )"
    R"(c3_label: "Time", c3_reversed: true, c3_unit: Some("ms"), srs_type: Cylindrical, )"
    R"(temporal_z_axis: true })";
const std::string kFeatureClass =
    R"(FeatureClassDescription { id: 12, name: "Faults", geometry_type: Tin, owner: )" + kUser +
    ", srs: None, coordinatesystem: " + kCoordinateSystem +
    R"(, tags: FeatureClassTags([TexturedGeometry, SHPCollection]), is_protected: true, )"
    R"(crs_code_type: "EPSG", crs_code_name: "25832" })";
const std::string kBox =
    "BoundingBox { id: 5, o1: 0.5, o2: 1.0, o3: -2.25, u1: 10.0, u2: 0.0, u3: 0.0, v1: 0.0, "
    "v2: 20.0, v3: 0.0, w1: 0.0, w2: 0.0, w3: 1e-5 }";
const std::string kGeometry =
    R"(InternalGeometry { id: 42, name: "Horizon A", geometry_type: SubdividedGeometry, )"
    "created_at: 2024-02-29T12:00:00Z, updated_at: 2024-03-01T08:30:15.500Z, bbox: 5, "
    "origin_u: 0.5, origin_v: -1.0, origin_w: 100.0, feature_class: 12, "
    "next_point_index: Some(17), subgeometry_of: None }";
const std::string kTexture =
    R"(Texture { id: 3, geom_id: 42, tex_tile_size: 1048576, original_file_name: "map.png", )"
    R"(tex_tile: "textures/42/map.png" })";

struct TextCase {
  std::string name;
  std::string actual;
  std::string expected;
};

class RecordTexts : public testing::TestWithParam<TextCase> {};

TEST_P(RecordTexts, MatchExactly) { EXPECT_EQ(GetParam().actual, GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Plain, RecordTexts,
    testing::Values(
        TextCase{"User", to_readable(user()), kUser},
        TextCase{"UserWithEmptyHash",
                 to_readable(UserLibraryRemote{1, "bob", "", AccessLevel::Admin}),
                 R"(UserLibraryRemote { id: 1, username: "bob", password: "xxx", access_level: Admin })"},
        TextCase{"Srs", to_readable(srs()),
                 R"(SRS { id: 25832, name: "ETRS89 / UTM zone 32N", proj4_param: )"
                 R"(Some("+proj=utm +zone=32"), code_type: "EPSG", code_name: "25832" })"},
        TextCase{"SrsWithoutProj4",
                 to_readable(SRS{4326, "WGS 84", std::nullopt, "EPSG", "4326"}),
                 R"(SRS { id: 4326, name: "WGS 84", proj4_param: None, code_type: "EPSG", code_name: "4326" })"},
        TextCase{"CoordinateSystem", to_readable(coordinate_system()), kCoordinateSystem},
        TextCase{"FeatureClassWithoutSrs", to_readable(feature_class()), kFeatureClass},
        TextCase{"Box", to_readable(box()), kBox},
        TextCase{"Geometry", to_readable(geometry()), kGeometry},
        TextCase{"Texture", to_readable(texture()), kTexture},
        TextCase{"DbGeometry",
                 to_readable(DbGeometry{geometry(), feature_class(), box(), texture()}),
                 "DbGeometry { geom: " + kGeometry + ", feature_class: " + kFeatureClass +
                     ", bbox: " + kBox + ", texture: Some(" + kTexture + ") }"},
        TextCase{"DbGeometryWithoutTexture",
                 to_readable(DbGeometry{geometry(), feature_class(), box(), std::nullopt}),
                 "DbGeometry { geom: " + kGeometry + ", feature_class: " + kFeatureClass +
                     ", bbox: " + kBox + ", texture: None }"},
        TextCase{"NoTags", to_readable(FeatureClassTags{}), "FeatureClassTags([])"},
        TextCase{"ThroughFmt", fmt::format("{}", wuv::dbg(user())), kUser}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Alternate, RecordTexts,
    testing::Values(
        TextCase{"User", to_readable(user(), true),
                 "UserLibraryRemote {\n"
                 "    id: 7,\n"
                 "    username: \"alice\",\n"
                 "    password: \"xxx\",\n"
                 "    access_level: Modeler,\n"
                 "}"},
        TextCase{"Srs", to_readable(srs(), true),
                 "SRS {\n"
                 "    id: 25832,\n"
                 "    name: \"ETRS89 / UTM zone 32N\",\n"
                 "    proj4_param: Some(\n"
                 "        \"+proj=utm +zone=32\",\n"
                 "    ),\n"
                 "    code_type: \"EPSG\",\n"
                 "    code_name: \"25832\",\n"
                 "}"},
        TextCase{"CoordinateSystem", to_readable(coordinate_system(), true),
                 "CoordinateSystemDescription {\n"
                 "    id: 3,\n"
                 "    name: \"Local\",\n"
                 "    c1_label: \"Easting\",\n"
                 "    c1_reversed: false,\n"
                 "    c1_unit: Some(\n"
                 "        \"m\",\n"
                 "    ),\n"
                 "    c2_label: \"Northing\",\n"
                 "    c2_reversed: false,\n"
                 "    c2_unit: None,\n"
                 "    c3_label: \"Time\",\n"
                 "    c3_reversed: true,\n"
                 "    c3_unit: Some(\n"
                 "        \"ms\",\n"
                 "    ),\n"
                 "    srs_type: Cylindrical,\n"
                 "    temporal_z_axis: true,\n"
                 "}"},
        TextCase{"Box", to_readable(box(), true),
                 "BoundingBox {\n"
                 "    id: 5,\n"
                 "    o1: 0.5,\n"
                 "    o2: 1.0,\n"
                 "    o3: -2.25,\n"
                 "    u1: 10.0,\n"
                 "    u2: 0.0,\n"
                 "    u3: 0.0,\n"
                 "    v1: 0.0,\n"
                 "    v2: 20.0,\n"
                 "    v3: 0.0,\n"
                 "    w1: 0.0,\n"
                 "    w2: 0.0,\n"
                 "    w3: 1e-5,\n"
                 "}"},
        TextCase{"Geometry", to_readable(geometry(), true),
                 "InternalGeometry {\n"
                 "    id: 42,\n"
                 "    name: \"Horizon A\",\n"
                 "    geometry_type: SubdividedGeometry,\n"
                 "    created_at: 2024-02-29T12:00:00Z,\n"
                 "    updated_at: 2024-03-01T08:30:15.500Z,\n"
                 "    bbox: 5,\n"
                 "    origin_u: 0.5,\n"
                 "    origin_v: -1.0,\n"
                 "    origin_w: 100.0,\n"
                 "    feature_class: 12,\n"
                 "    next_point_index: Some(\n"
                 "        17,\n"
                 "    ),\n"
                 "    subgeometry_of: None,\n"
                 "}"},
        TextCase{"DbGeometry",
                 to_readable(DbGeometry{geometry(), feature_class(), box(), texture()}, true),
                 "DbGeometry {\n"
                 "    geom: InternalGeometry {\n"
                 "        id: 42,\n"
                 "        name: \"Horizon A\",\n"
                 "        geometry_type: SubdividedGeometry,\n"
                 "        created_at: 2024-02-29T12:00:00Z,\n"
                 "        updated_at: 2024-03-01T08:30:15.500Z,\n"
                 "        bbox: 5,\n"
                 "        origin_u: 0.5,\n"
                 "        origin_v: -1.0,\n"
                 "        origin_w: 100.0,\n"
                 "        feature_class: 12,\n"
                 "        next_point_index: Some(\n"
                 "            17,\n"
                 "        ),\n"
                 "        subgeometry_of: None,\n"
                 "    },\n"
                 "    feature_class: FeatureClassDescription {\n"
                 "        id: 12,\n"
                 "        name: \"Faults\",\n"
                 "        geometry_type: Tin,\n"
                 "        owner: UserLibraryRemote {\n"
                 "            id: 7,\n"
                 "            username: \"alice\",\n"
                 "            password: \"xxx\",\n"
                 "            access_level: Modeler,\n"
                 "        },\n"
                 "        srs: None,\n"
                 "        coordinatesystem: CoordinateSystemDescription {\n"
                 "            id: 3,\n"
                 "            name: \"Local\",\n"
                 "            c1_label: \"Easting\",\n"
                 "            c1_reversed: false,\n"
                 "            c1_unit: Some(\n"
                 "                \"m\",\n"
                 "            ),\n"
                 "            c2_label: \"Northing\",\n"
                 "            c2_reversed: false,\n"
                 "            c2_unit: None,\n"
                 "            c3_label: \"Time\",\n"
                 "            c3_reversed: true,\n"
                 "            c3_unit: Some(\n"
                 "                \"ms\",\n"
                 "            ),\n"
                 "            srs_type: Cylindrical,\n"
                 "            temporal_z_axis: true,\n"
                 "        },\n"
                 "        tags: FeatureClassTags(\n"
                 "            [\n"
                 "                TexturedGeometry,\n"
                 "                SHPCollection,\n"
                 "            ],\n"
                 "        ),\n"
                 "        is_protected: true,\n"
                 "        crs_code_type: \"EPSG\",\n"
                 "        crs_code_name: \"25832\",\n"
                 "    },\n"
                 "    bbox: BoundingBox {\n"
                 "        id: 5,\n"
                 "        o1: 0.5,\n"
                 "        o2: 1.0,\n"
                 "        o3: -2.25,\n"
                 "        u1: 10.0,\n"
                 "        u2: 0.0,\n"
                 "        u3: 0.0,\n"
                 "        v1: 0.0,\n"
                 "        v2: 20.0,\n"
                 "        v3: 0.0,\n"
                 "        w1: 0.0,\n"
                 "        w2: 0.0,\n"
                 "        w3: 1e-5,\n"
                 "    },\n"
                 "    texture: Some(\n"
                 "        Texture {\n"
                 "            id: 3,\n"
                 "            geom_id: 42,\n"
                 "            tex_tile_size: 1048576,\n"
                 "            original_file_name: \"map.png\",\n"
                 "            tex_tile: \"textures/42/map.png\",\n"
                 "        },\n"
                 "    ),\n"
                 "}"},
        TextCase{"ThroughFmt", fmt::format("{:#}", wuv::dbg(box())), to_readable(box(), true)}),
    [](const auto& info) { return info.param.name; });

TEST(RecordEnumerations, PrintTheirNamesByStoredValue) {
  const std::vector<std::string> geometry_types = {
      "PointSet", "Tin",     "MultiLine",     "Tetrahedral", "Voxet", "SubdividedGeometry",
      "SGrid",    "Profile", "ElevationGrid", "Segy2D",      "Segy3D"};
  for (std::size_t value = 0; value < geometry_types.size(); ++value)
    EXPECT_EQ(to_readable(static_cast<GeometryType>(value)), geometry_types[value]) << value;
  EXPECT_EQ(to_readable(static_cast<SrsType>(0)), "Cartesian");
  EXPECT_EQ(to_readable(static_cast<SrsType>(1)), "Spherical");
  EXPECT_EQ(to_readable(static_cast<SrsType>(2)), "Cylindrical");
  // Values no enumerator names still print, as their number.
  EXPECT_EQ(to_readable(static_cast<SrsType>(7)), "7");
  EXPECT_EQ(to_readable(static_cast<FeatureClassTag>(4)), "4");
}

TEST(RegionFlagsText, ShowsTheLayoutFieldsThenRegionsThenData) {
  namespace rf = wuv_geometry::grids::region_flags;
  const rf::RegionFlags flags{4, 1, 7, {{3, "north"}},
                              rf::FlagBuffer(std::vector<std::uint8_t>{1, 2})};
  EXPECT_EQ(to_readable(flags),
            R"(RegionFlags { flag_esize: 4, flag_offset: 1, flag_bit_length: 7, regions: )"
            R"([Region { position: 3, region_name: "north" }], flag_data: [1, 2] })");
  EXPECT_EQ(to_readable(flags, true),
            "RegionFlags {\n"
            "    flag_esize: 4,\n"
            "    flag_offset: 1,\n"
            "    flag_bit_length: 7,\n"
            "    regions: [\n"
            "        Region {\n"
            "            position: 3,\n"
            "            region_name: \"north\",\n"
            "        },\n"
            "    ],\n"
            "    flag_data: [\n"
            "        1,\n"
            "        2,\n"
            "    ],\n"
            "}");
}

} // namespace
} // namespace wuv_database::records
