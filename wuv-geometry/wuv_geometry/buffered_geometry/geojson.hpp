// A stored hull outline (a line geometry) as one GeoJSON Feature: its segments as plan line
// strings, or as polygons when the outline is marked as one, and its attributes as the
// feature's properties. Read back by the storage layer and sent by the hull download.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "wuv_geometry/buffered_geometry/geometry.hpp"

namespace wuv_geometry::buffered_geometry::mesh {

using Position = std::array<double, 2>; // x, y; heights are not carried
using LineString = std::vector<Position>;

struct MultiLineString {
  std::vector<LineString> lines;
  friend bool operator==(const MultiLineString&, const MultiLineString&) = default;
};
// Outer ring only; a ring's last position equals its first.
struct Polygon {
  std::vector<LineString> rings;
  friend bool operator==(const Polygon&, const Polygon&) = default;
};
struct MultiPolygon {
  std::vector<Polygon> polygons;
  friend bool operator==(const MultiPolygon&, const MultiPolygon&) = default;
};
using FeatureGeometry = std::variant<MultiLineString, Polygon, MultiPolygon>;

struct Feature {
  FeatureGeometry geometry;
  std::optional<nlohmann::json> properties; // an object with keys in ascending byte order
  std::string id;
};

// Consecutive segments that continue one another (by vertex id) form one line string; chain
// the mesh first for a connected outline to give one. With a first "shapetype" attribute of
// exactly "polygon" the line strings of three or more positions become rings (closed when
// open): one gives a Polygon, several a MultiPolygon, none falls back to line strings.
// Attributes that are NotSet are left out. REQUIRES: every vertex id below the point count
// (wuv::panic otherwise).
Feature line_mesh_to_feature(geometry::SegmentMesh mesh);

// Absent for no entries; else an object keyed by the key texts, where a later entry wins over
// an earlier one with the same key. Floats that are NaN or infinite give null, colours
// "#rrggbb", time stamps RFC 3339 in UTC with "+00:00".
std::optional<nlohmann::json> attributes_to_properties(std::span<const AttributeEntry> entries);

// {"type": "Feature", "geometry": ..., "properties": ... (null when absent), "id": ...}.
nlohmann::json feature_to_json(const Feature& feature);

} // namespace wuv_geometry::buffered_geometry::mesh
