// The spatial part of a stored query filter (SpatialFilter) and the JSON text it is kept as in
// the metadata database: where the filter selects, in which reference system, and which
// primitives count as selected. Text written by earlier runs must keep reading back, so the
// forms here never change. Plain values and functions, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_geometryhelper/types/json.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"
#include "wuv_geometryhelper/types/srs_params.hpp"

namespace wuv_geometry::spatial_selection {

using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::json::JsonError;
using wuv_geometryhelper::types::polygon::ExtensiblePolygons;
using wuv_geometryhelper::types::srs_params::AxisMapping;
using wuv_geometryhelper::types::srs_params::SrsParams;
using wuv_geometryhelper::types::srs_params::SrsVariant;

namespace selection {
// No spatial restriction.
struct TakeAll {
  friend bool operator==(const TakeAll&, const TakeAll&) = default;
};
struct BBox {
  BoundingBox box;
  friend bool operator==(const BBox&, const BBox&) = default;
};
struct Polygons {
  ExtensiblePolygons set;
  friend bool operator==(const Polygons&, const Polygons&) = default;
};
WUV_TEXT_RECORD(TakeAll)
WUV_TEXT_TUPLE(BBox, box)
WUV_TEXT_TUPLE(Polygons, set)
} // namespace selection

using SpatialSelection = std::variant<selection::TakeAll, selection::BBox, selection::Polygons>;

// Which primitives count as selected: those meeting the selection, or only those inside it.
enum class LoadThreshold : std::uint8_t { Intersected, Contained };
WUV_TEXT_ENUM(LoadThreshold, Intersected, Contained)

struct SpatialFilter {
  SpatialSelection selection;
  SrsParams srs;
  LoadThreshold load_threshold = LoadThreshold::Intersected;
  std::optional<double> safe_area_width; // absent: no safe area
  bool load_primitives_touching_selection = false;
  friend bool operator==(const SpatialFilter&, const SpatialFilter&) = default;
};
WUV_TEXT_RECORD(SpatialFilter, selection, srs, load_threshold, safe_area_width,
                load_primitives_touching_selection)

// Compact writers with fixed key order; a non-finite width is written as null. The shared
// Epsg record holds its unsigned 32-bit code as the same bits in a signed field; the JSON form
// is always the unsigned code.
void write_json(fmt::memory_buffer& out, const SpatialSelection& selection);
void write_json(fmt::memory_buffer& out, const SrsVariant& variant);
void write_json(fmt::memory_buffer& out, const SrsParams& params);
void write_json(fmt::memory_buffer& out, AxisMapping mapping);
void write_json(fmt::memory_buffer& out, LoadThreshold threshold);
void write_json(fmt::memory_buffer& out, const SpatialFilter& filter);

template <class T>
std::string to_json(const T& value) {
  fmt::memory_buffer out;
  write_json(out, value);
  return fmt::to_string(out);
}

// Readers take one whole JSON text; every failure is a JsonError report and yields no
// partial value.
wuv::Result<SpatialSelection> read_spatial_selection(std::string_view text);
wuv::Result<SrsVariant> read_srs_variant(std::string_view text);
wuv::Result<SrsParams> read_srs_params(std::string_view text);
wuv::Result<AxisMapping> read_axis_mapping(std::string_view text);
wuv::Result<LoadThreshold> read_load_threshold(std::string_view text);
wuv::Result<SpatialFilter> read_spatial_filter(std::string_view text);

} // namespace wuv_geometry::spatial_selection
