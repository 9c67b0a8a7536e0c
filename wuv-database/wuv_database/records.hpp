// The records of a geometry as the metadata database holds it: the `geometries` row, its feature
// class with owner, reference system, coordinate system and tags, its `bounding_boxes` row and
// its texture, bundled as DbGeometry. Each prints its readable text (fields in declaration
// order), which is what log events and diagnostics show. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::records {

// Stored geometry type codes 0 to 10; the numbering of the rows, not of the in-memory kinds.
using wuv_geometry::enums::GeometryType;
using wuv_geometry::enums::AccessLevel;

// A row of `users`. Its text never shows the stored hash, whatever it holds.
struct UserLibraryRemote {
  std::int32_t id = 0;
  std::string username;
  std::string password; // the stored password hash
  AccessLevel access_level = AccessLevel::Reader;
};
void write_readable(wuv::text::Formatter& f, const UserLibraryRemote& user);

struct SRS {
  std::int32_t id = 0;
  std::string name;
  std::optional<std::string> proj4_param;
  std::string code_type;
  std::string code_name;
};
WUV_TEXT_RECORD(SRS, id, name, proj4_param, code_type, code_name)

enum class SrsType : std::uint8_t { Cartesian, Spherical, Cylindrical };
WUV_TEXT_ENUM(SrsType, Cartesian, Spherical, Cylindrical)

// A row of `coordinate_system_descriptions`: label, direction and unit of each axis.
struct CoordinateSystemDescription {
  std::int32_t id = 0;
  std::string name;
  std::string c1_label;
  bool c1_reversed = false;
  std::optional<std::string> c1_unit;
  std::string c2_label;
  bool c2_reversed = false;
  std::optional<std::string> c2_unit;
  std::string c3_label;
  bool c3_reversed = false;
  std::optional<std::string> c3_unit;
  SrsType srs_type = SrsType::Cartesian;
  bool temporal_z_axis = false;
};
WUV_TEXT_RECORD(CoordinateSystemDescription, id, name, c1_label, c1_reversed, c1_unit, c2_label,
                c2_reversed, c2_unit, c3_label, c3_reversed, c3_unit, srs_type, temporal_z_axis)

// The value is the stored byte of a tag slot.
enum class FeatureClassTag : std::uint8_t { TexturedGeometry = 3, SHPCollection = 5 };
WUV_TEXT_ENUM(FeatureClassTag, TexturedGeometry, SHPCollection)

// The ordered tags of a feature class; prints as `FeatureClassTags([TexturedGeometry])`.
struct FeatureClassTags {
  std::vector<FeatureClassTag> tags;
};
WUV_TEXT_TUPLE(FeatureClassTags, tags)

struct FeatureClassDescription {
  std::int64_t id = 0;
  std::string name;
  GeometryType geometry_type = GeometryType::PointSet;
  UserLibraryRemote owner;
  std::optional<SRS> srs;
  CoordinateSystemDescription coordinatesystem;
  FeatureClassTags tags;
  bool is_protected = false;
  std::string crs_code_type;
  std::string crs_code_name;
};
WUV_TEXT_RECORD(FeatureClassDescription, id, name, geometry_type, owner, srs, coordinatesystem,
                tags, is_protected, crs_code_type, crs_code_name)

// A row of `bounding_boxes`: the origin o and the edge vectors u, v, w of a geometry's oriented
// box. Not the geometric box type of the geometry helpers, which has no id.
struct BoundingBox {
  std::int64_t id = 0;
  double o1 = 0.0, o2 = 0.0, o3 = 0.0;
  double u1 = 0.0, u2 = 0.0, u3 = 0.0;
  double v1 = 0.0, v2 = 0.0, v3 = 0.0;
  double w1 = 0.0, w2 = 0.0, w3 = 0.0;
  friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};
WUV_TEXT_RECORD(BoundingBox, id, o1, o2, o3, u1, u2, u3, v1, v2, v3, w1, w2, w3)

// A row of `geometries`; `bbox` and `feature_class` are the ids of the rows they name.
struct InternalGeometry {
  std::int64_t id = 0;
  std::string name;
  GeometryType geometry_type = GeometryType::PointSet;
  wuv::Timestamp created_at;
  wuv::Timestamp updated_at;
  std::int64_t bbox = 0;
  double origin_u = 0.0;
  double origin_v = 0.0;
  double origin_w = 0.0;
  std::int64_t feature_class = 0;
  std::optional<std::int64_t> next_point_index;
  std::optional<std::int64_t> subgeometry_of; // the parent geometry; none for a main geometry
};
WUV_TEXT_RECORD(InternalGeometry, id, name, geometry_type, created_at, updated_at, bbox,
                origin_u, origin_v, origin_w, feature_class, next_point_index, subgeometry_of)

// A row of `textures`: at most one per geometry.
struct Texture {
  std::int64_t id = 0;
  std::int64_t geom_id = 0;
  std::int64_t tex_tile_size = 0; // bytes of the stored texture file
  std::string original_file_name;
  std::string tex_tile; // object path of the stored file in the tile store
};
WUV_TEXT_RECORD(Texture, id, geom_id, tex_tile_size, original_file_name, tex_tile)

struct DbGeometry {
  InternalGeometry geom;
  FeatureClassDescription feature_class;
  BoundingBox bbox;
  std::optional<Texture> texture;
};
WUV_TEXT_RECORD(DbGeometry, geom, feature_class, bbox, texture)

// A row of `split_faces`: a named face of a grid geometry version between two grid points.
struct SplitFace {
  std::int64_t id = 0;
  std::optional<std::string> name;
  bool sided = false;
  std::int64_t geometry_id = 0;
  std::int64_t geom_version_id = 0;
  std::int64_t lower_bound = 0;
  std::int64_t upper_bound = 0;
  friend bool operator==(const SplitFace&, const SplitFace&) = default;
};
WUV_TEXT_RECORD(SplitFace, id, name, sided, geometry_id, geom_version_id, lower_bound,
                upper_bound)

// A row of `grid_points`: one corner of a grid's index range.
struct GridPoint {
  std::int64_t id = 0;
  std::int64_t c1 = 0, c2 = 0, c3 = 0;
  friend bool operator==(const GridPoint&, const GridPoint&) = default;
};
WUV_TEXT_RECORD(GridPoint, id, c1, c2, c3)

// A row of `feature_attribute_histories`: one earlier value of a feature's attribute.
struct FeatureAttributeHistory {
  std::int64_t id = 0;
  std::int64_t geometry_id = 0;
  std::int64_t feature_attribute_id = 0;
  std::int32_t editing_user_id = 0;
  wuv::Timestamp edit_time;
  std::string value; // the attribute value as stored (JSON text)
  std::int64_t version = 0;
};
WUV_TEXT_RECORD(FeatureAttributeHistory, id, geometry_id, feature_attribute_id, editing_user_id,
                edit_time, value, version)

} // namespace wuv_database::records
