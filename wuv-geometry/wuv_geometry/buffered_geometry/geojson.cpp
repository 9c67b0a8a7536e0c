#include "wuv_geometry/buffered_geometry/geojson.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/attribute_key.hpp"

namespace wuv_geometry::buffered_geometry::mesh {

namespace {

int color_channel(float component) {
  double v = std::round(static_cast<double>(component) * 255.0); // halves away from zero
  if (!(v >= 0.0)) v = 0.0; // also NaN
  if (v > 255.0) v = 255.0;
  return static_cast<int>(v);
}

std::string rfc3339(const wuv::Timestamp& t) {
  // The readable form ends in "Z" and shows 0, 3, 6 or 9 fraction digits, as needed here.
  std::string text = wuv::text::to_readable(t);
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

nlohmann::json json_value(const types::TypedAttributeValue& value) {
  struct Visitor {
    nlohmann::json operator()(const types::NotSet&) const { return nullptr; }
    nlohmann::json operator()(std::int64_t v) const { return v; }
    nlohmann::json operator()(double v) const {
      if (!std::isfinite(v)) return nullptr;
      return v;
    }
    nlohmann::json operator()(const std::string& v) const { return v; }
    nlohmann::json operator()(bool v) const { return v; }
    nlohmann::json operator()(const types::Color& c) const {
      return fmt::format("#{:02x}{:02x}{:02x}", color_channel(c.r), color_channel(c.g),
                         color_channel(c.b));
    }
    nlohmann::json operator()(const wuv::Timestamp& t) const { return rfc3339(t); }
  };
  return std::visit(Visitor{}, value);
}

bool same_position(const Position& a, const Position& b) { return a[0] == b[0] && a[1] == b[1]; }

bool is_polygon(const std::vector<AttributeEntry>& attributes) {
  const auto it = std::find_if(attributes.begin(), attributes.end(), [](const AttributeEntry& e) {
    return std::holds_alternative<purpose::ShapeType>(e.first);
  });
  if (it == attributes.end()) return false;
  const auto* text = std::get_if<std::string>(&it->second);
  return text != nullptr && *text == "polygon";
}

nlohmann::json positions_json(const LineString& line) {
  nlohmann::json out = nlohmann::json::array();
  for (const Position& p : line) out.push_back({p[0], p[1]});
  return out;
}

} // namespace

std::optional<nlohmann::json> attributes_to_properties(std::span<const AttributeEntry> entries) {
  if (entries.empty()) return std::nullopt;
  // The object keeps its keys in byte order; assigning in list order lets the last entry win.
  nlohmann::json object = nlohmann::json::object();
  for (const AttributeEntry& e : entries)
    object[attribute_key::key_text(e.first)] = json_value(e.second);
  return object;
}

Feature line_mesh_to_feature(geometry::SegmentMesh mesh) {
  const std::vector<Point>& points = *mesh.points;
  const auto position = [&points](std::uint64_t id) {
    if (id >= points.size())
      wuv::panic(fmt::format("vertex id {} of a line with {} points", id, points.size()));
    return Position{points[id].x, points[id].y};
  };
  std::vector<LineString> lines;
  std::optional<std::uint64_t> previous;
  for (const auto& [f, s] : *mesh.primitives) {
    if (previous != f) lines.push_back({position(f)});
    lines.back().push_back(position(s));
    previous = s;
  }

  Feature feature{MultiLineString{}, std::nullopt, mesh.metadata.name};
  std::vector<LineString> rings;
  if (is_polygon(mesh.metadata.attributes)) {
    for (const LineString& line : lines) {
      if (line.size() < 3) continue;
      LineString ring = line;
      if (!(line.size() > 3 && same_position(line.front(), line.back())))
        ring.push_back(line.front());
      rings.push_back(std::move(ring));
    }
  }
  if (rings.size() == 1) {
    feature.geometry = Polygon{std::move(rings)};
  } else if (rings.size() > 1) {
    MultiPolygon multi;
    for (LineString& ring : rings) multi.polygons.push_back(Polygon{{std::move(ring)}});
    feature.geometry = std::move(multi);
  } else {
    feature.geometry = MultiLineString{std::move(lines)};
  }

  std::vector<AttributeEntry> set;
  for (const AttributeEntry& e : mesh.metadata.attributes)
    if (!std::holds_alternative<types::NotSet>(e.second)) set.push_back(e);
  feature.properties = attributes_to_properties(set);
  return feature;
}

nlohmann::json feature_to_json(const Feature& feature) {
  struct Visitor {
    nlohmann::json operator()(const MultiLineString& g) const {
      nlohmann::json lines = nlohmann::json::array();
      for (const LineString& line : g.lines) lines.push_back(positions_json(line));
      return {{"type", "MultiLineString"}, {"coordinates", std::move(lines)}};
    }
    static nlohmann::json rings_json(const Polygon& g) {
      nlohmann::json rings = nlohmann::json::array();
      for (const LineString& ring : g.rings) rings.push_back(positions_json(ring));
      return rings;
    }
    nlohmann::json operator()(const Polygon& g) const {
      return {{"type", "Polygon"}, {"coordinates", rings_json(g)}};
    }
    nlohmann::json operator()(const MultiPolygon& g) const {
      nlohmann::json polygons = nlohmann::json::array();
      for (const Polygon& p : g.polygons) polygons.push_back(rings_json(p));
      return {{"type", "MultiPolygon"}, {"coordinates", std::move(polygons)}};
    }
  };
  return {{"type", "Feature"},
          {"geometry", std::visit(Visitor{}, feature.geometry)},
          {"properties", feature.properties ? *feature.properties : nlohmann::json(nullptr)},
          {"id", feature.id}};
}

} // namespace wuv_geometry::buffered_geometry::mesh
