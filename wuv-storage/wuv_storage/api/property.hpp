// Property values of a loaded geometry for two read services: the values at a world point
// (taken at the nearest vertex, primitive, grid node, s-grid node or cell) and the flat
// floating-point values a property histogram counts. Work on in-memory geometries only (no
// database, no tile store). Plain functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"
#include "wuv_geometry/histogram.hpp"
#include "wuv_geometry/properties.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_storage::api::property {

inline constexpr std::string_view kLogTarget = "wuv_storage::api::property";

using wuv_geometry::buffered_geometry::RawProperty;
using wuv_geometry::buffered_geometry::RawPropertyKind;
using wuv_geometry::buffered_geometry::geometry::BufferedGeometryData;
using wuv_geometry::histogram::Histogram;
using wuv_geometry::properties::PropertyValue;
using wuv_geometryhelper::types::bounding_box::Point;

inline constexpr std::string_view kNoNearestVertex = "nearest vertex neighbor not provided";
inline constexpr std::string_view kNoNearestPrimitive = "nearest primitive neighbor not provided";
inline constexpr std::string_view kHistogramTypes = "Float or list of Float";

// The value of one property at the sample that stands for the query point.
struct PropertyValueAtLocation {
  bool on_primitive = false; // taken at a primitive or cell, not at a vertex or node
  std::string name;
  PropertyValue value; // the kind's alternative; empty optional for a missing value
  Point location;      // where the sample lies
  std::uint64_t index = 0;
};
WUV_TEXT_RECORD(PropertyValueAtLocation, on_primitive, name, value, location, index)

// A vertex, node, primitive or cell: its position in its sequence and where it lies.
struct Sample {
  std::uint64_t index = 0;
  Point location;
};
WUV_TEXT_RECORD(Sample, index, location)

// One record per property, in property order: vertex-aligned ones at the nearest vertex or
// node (kNoNearestVertex when there is none), cell-aligned ones at the nearest primitive or
// cell (kNoNearestPrimitive when there is none; always so for point sets and regular grids).
// Nearest = smallest Euclidean distance, the lowest index on ties, never a NaN or infinite
// distance. Regular grids take the node of the point's cell index clamped into the bound.
// Collections are merged first (merge failures come back unchanged). Geometries that break
// their own invariants (primitive indices past the points, an empty grid bound, a property
// shorter than the sample index) fail with a message instead of being read out of range.
wuv::Result<std::vector<PropertyValueAtLocation>> values_at_location(BufferedGeometryData geometry,
                                                                     const Point& point);

// The record of one property at one sample, `on_primitive` false (the caller sets it). Fails
// when the property has no entry at the sample's index.
wuv::Result<PropertyValueAtLocation> value_at_index(const RawProperty& property,
                                                    const Sample& sample);

// The geometry's properties in order, everything else released. A Profile or
// SubdividedGeometry gives those of its first part (followed into nested collections), none
// without parts.
std::vector<RawPropertyKind> into_properties(BufferedGeometryData geometry);

// The histogram of the last property of the geometry. Float (64/32-bit) and lists of them
// (flattened; a missing list is one missing value, an empty list nothing) are accepted; any
// other type fails with the storage error PropertyTypeMismatched {name, kHistogramTypes, its
// display name}. A geometry without properties fails with a message. Histogram failures come
// back unchanged.
wuv::Result<Histogram> compute_property_histogram(BufferedGeometryData geometry,
                                                  std::uint64_t number_of_bins);

} // namespace wuv_storage::api::property
