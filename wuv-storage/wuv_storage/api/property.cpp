#include "wuv_storage/api/property.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "wuv_geometry/grids.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"
#include "wuv_geometry/s_grids/cell_centers.hpp"
#include "wuv_geometry/s_grids/node_flags.hpp"
#include "wuv_geometry/subdivided_geometry/merge.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::api::property {

namespace geometry = wuv_geometry::buffered_geometry::geometry;
using geometry::GeometryKind;
using wuv_geometry::buffered_geometry::BufferedSGrid;
using wuv_geometry::buffered_geometry::BufferedVoxet;
using wuv_geometry::grids::grid_bounds::GridBound;
using wuv_geometry::properties::PropertyAttachment;
using wuv_geometry::properties::PropertyKind;

namespace {

// An s-grid node whose flag word has this bit set is no candidate for the nearest node; a
// cell whose first corner node has kHiddenCellBit set is no candidate for the nearest cell.
constexpr std::uint32_t kHiddenNodeBit = wuv_geometry::s_grids::node_flags::kHiddenNodeBit;
constexpr std::uint32_t kHiddenCellBit = 0x00800000;

wuv::Report message(std::string text) {
  return wuv::Report::message(std::move(text));
}

double distance(const Point& c, const Point& p) {
  const double dx = c.x - p.x;
  const double dy = c.y - p.y;
  const double dz = c.z - p.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Keeps the first candidate with the strictly smallest finite distance.
class Nearest {
public:
  explicit Nearest(const Point& query) : query_(query) {}
  void offer(std::uint64_t index, const Point& location) {
    const double d = distance(location, query_);
    if (d < best_) {
      best_ = d;
      sample_ = Sample{index, location};
    }
  }
  std::optional<Sample> take() && { return sample_; }

private:
  Point query_;
  double best_ = std::numeric_limits<double>::max();
  std::optional<Sample> sample_;
};

std::optional<Sample> nearest_point(std::span<const Point> points, const Point& query) {
  Nearest nearest(query);
  for (std::size_t i = 0; i < points.size(); ++i) nearest.offer(i, points[i]);
  return std::move(nearest).take();
}

template <std::size_t N>
wuv::Result<std::optional<Sample>> nearest_primitive(const geometry::BufferedMesh<N>& mesh,
                                                     const Point& query) {
  const std::vector<Point>& points = *mesh.points;
  const auto& primitives = *mesh.primitives;
  Nearest nearest(query);
  for (std::size_t i = 0; i < primitives.size(); ++i) {
    Point centroid{0.0, 0.0, 0.0};
    for (const std::uint64_t v : primitives[i]) {
      if (v >= points.size())
        return std::unexpected(
            message(fmt::format("Primitive {} refers to vertex {} of a geometry with {} vertices",
                                i, v, points.size())));
      centroid.x += points[v].x;
      centroid.y += points[v].y;
      centroid.z += points[v].z;
    }
    constexpr double n = static_cast<double>(N);
    nearest.offer(i, Point{centroid.x / n, centroid.y / n, centroid.z / n});
  }
  return std::move(nearest).take();
}

struct Alignments {
  bool vertex = false;
  bool primitive = false;
};

Alignments alignments_of(std::span<const RawPropertyKind> properties) {
  Alignments a;
  for (const RawPropertyKind& p : properties) {
    if (p.attachment == PropertyAttachment::Vertex)
      a.vertex = true;
    else
      a.primitive = true;
  }
  return a;
}

// One record per property from the two samples, in property order; the first property
// without its sample fails the call.
wuv::Result<std::vector<PropertyValueAtLocation>> build_records(
    std::span<const RawPropertyKind> properties, const std::optional<Sample>& vertex,
    const std::optional<Sample>& primitive) {
  std::vector<PropertyValueAtLocation> records;
  records.reserve(properties.size());
  for (const RawPropertyKind& p : properties) {
    const bool on_primitive = p.attachment == PropertyAttachment::Primitive;
    const std::optional<Sample>& sample = on_primitive ? primitive : vertex;
    if (!sample)
      return std::unexpected(
          message(std::string(on_primitive ? kNoNearestPrimitive : kNoNearestVertex)));
    PropertyValueAtLocation record = WUV_TRY(value_at_index(p.property, *sample));
    record.on_primitive = on_primitive;
    records.push_back(std::move(record));
  }
  return records;
}

template <std::size_t N>
wuv::Result<std::vector<PropertyValueAtLocation>> at_mesh(const geometry::BufferedMesh<N>& mesh,
                                                          const Point& query) {
  const std::span<const RawPropertyKind> properties = mesh.metadata.properties;
  const Alignments wanted = alignments_of(properties);
  std::optional<Sample> vertex;
  std::optional<Sample> primitive;
  if (wanted.vertex) vertex = nearest_point(*mesh.points, query);
  if (wanted.primitive) primitive = WUV_TRY(nearest_primitive(mesh, query));
  return build_records(properties, vertex, primitive);
}

// The grid node standing for the query point: its cell index clamped into the bound.
wuv::Result<Sample> voxet_node(const BufferedVoxet& voxet, const Point& query) {
  const GridBound& bound = voxet.bounds;
  for (std::size_t axis = 0; axis < 3; ++axis)
    if (!(bound.lower[axis] < bound.upper[axis]))
      return std::unexpected(message(
          fmt::format("Grid has no node to read along axis {}: {}", axis, wuv::dbg(bound))));
  if (!wuv_geometry::grids::grid_bounds::position_count(bound))
    return std::unexpected(
        message(fmt::format("Grid has more nodes than can be numbered: {}", wuv::dbg(bound))));
  const Point& origin = voxet.metadata.origin;
  const auto cell = wuv_geometry::grids::cell_index_of_point(voxet.orientation, origin, query);
  std::array<std::int64_t, 3> node{};
  for (std::size_t axis = 0; axis < 3; ++axis)
    node[axis] = std::clamp(cell[axis], bound.lower[axis], bound.upper[axis] - 1);
  // Offsets from the lower corner lie below the extents, whose product fits (checked above).
  const auto offset = [&](std::size_t axis) {
    return static_cast<std::uint64_t>(node[axis]) - static_cast<std::uint64_t>(bound.lower[axis]);
  };
  const std::uint64_t nx = wuv_geometry::grids::grid_bounds::extent(bound, 0);
  const std::uint64_t ny = wuv_geometry::grids::grid_bounds::extent(bound, 1);
  const std::uint64_t index = offset(0) + nx * (offset(1) + ny * offset(2));
  const auto& o = voxet.orientation;
  const double i = static_cast<double>(node[0]);
  const double j = static_cast<double>(node[1]);
  const double k = static_cast<double>(node[2]);
  const Point location{origin.x + i * o.u_direction.u + j * o.v_direction.u + k * o.w_direction.u,
                       origin.y + i * o.u_direction.v + j * o.v_direction.v + k * o.w_direction.v,
                       origin.z + i * o.u_direction.w + j * o.v_direction.w + k * o.w_direction.w};
  return Sample{index, location};
}

wuv::Result<std::vector<PropertyValueAtLocation>> at_voxet(const BufferedVoxet& voxet,
                                                           const Point& query) {
  const std::span<const RawPropertyKind> properties = voxet.metadata.properties;
  std::optional<Sample> vertex;
  if (alignments_of(properties).vertex) vertex = WUV_TRY(voxet_node(voxet, query));
  return build_records(properties, vertex, std::nullopt);
}

wuv::Result<std::optional<Sample>> nearest_sgrid_cell(const BufferedSGrid& sgrid,
                                                      const std::vector<std::uint32_t>* words,
                                                      const Point& query) {
  const std::vector<Point>& points = *sgrid.points;
  const std::vector<Point> centers =
      WUV_TRY(wuv_geometry::s_grids::cell_centers::cell_centers(sgrid.bounds, points));
  if (centers.empty()) return std::optional<Sample>{};
  // Cells exist, so every extent is at least 2 and the node count fits (cell_centers checked).
  const std::uint64_t nx = wuv_geometry::grids::grid_bounds::extent(sgrid.bounds, 0);
  const std::uint64_t ny = wuv_geometry::grids::grid_bounds::extent(sgrid.bounds, 1);
  const std::uint64_t cx = nx - 1;
  const std::uint64_t cy = ny - 1;
  Nearest nearest(query);
  for (std::uint64_t c = 0; c < centers.size(); ++c) {
    if (words != nullptr) {
      const std::uint64_t ci = c % cx;
      const std::uint64_t cj = (c / cx) % cy;
      const std::uint64_t ck = c / (cx * cy);
      const std::uint64_t first_corner = ci + nx * (cj + ny * ck);
      if (((*words)[first_corner] & kHiddenCellBit) != 0) continue;
    }
    nearest.offer(c, centers[c]);
  }
  return std::move(nearest).take();
}

wuv::Result<std::vector<PropertyValueAtLocation>> at_sgrid(const BufferedSGrid& sgrid,
                                                           const Point& query) {
  const std::span<const RawPropertyKind> properties = sgrid.metadata.properties;
  const std::vector<Point>& points = *sgrid.points;
  std::optional<std::vector<std::uint32_t>> words;
  if (sgrid.flags) {
    words = wuv_geometry::s_grids::node_flags::be_words_to_native(*sgrid.flags->flag_data);
    if (words->size() < points.size())
      return std::unexpected(message(
          fmt::format("S-grid has {} node flag words for {} nodes", words->size(), points.size())));
  }
  const Alignments wanted = alignments_of(properties);
  std::optional<Sample> vertex;
  std::optional<Sample> primitive;
  if (wanted.vertex) {
    Nearest nearest(query);
    for (std::size_t i = 0; i < points.size(); ++i)
      if (!words || ((*words)[i] & kHiddenNodeBit) == 0) nearest.offer(i, points[i]);
    vertex = std::move(nearest).take();
  }
  if (wanted.primitive)
    primitive = WUV_TRY(nearest_sgrid_cell(sgrid, words ? &*words : nullptr, query));
  return build_records(properties, vertex, primitive);
}

} // namespace

wuv::Result<PropertyValueAtLocation> value_at_index(const RawProperty& property,
                                                    const Sample& sample) {
  std::optional<PropertyValue> value =
      wuv_geometry::properties::get_value_at(property.data, sample.index);
  if (!value)
    return std::unexpected(
        message(fmt::format("Property {} has no value at index {}", property.name, sample.index)));
  return PropertyValueAtLocation{false, property.name, std::move(*value), sample.location,
                                 sample.index};
}

wuv::Result<std::vector<PropertyValueAtLocation>> values_at_location(BufferedGeometryData g,
                                                                     const Point& point) {
  switch (g.kind()) {
  case GeometryKind::PointSet: {
    const auto& set = *geometry::payload_if<GeometryKind::PointSet>(g);
    // The search runs even without properties. A point set has no primitive sample, and a
    // cell-aligned property fails with that text whatever is listed before it.
    const std::optional<Sample> vertex = nearest_point(*set.points, point);
    if (alignments_of(set.metadata.properties).primitive)
      return std::unexpected(message(std::string(kNoNearestPrimitive)));
    return build_records(set.metadata.properties, vertex, std::nullopt);
  }
  case GeometryKind::Tin: return at_mesh(*geometry::payload_if<GeometryKind::Tin>(g), point);
  case GeometryKind::MultiLine:
    return at_mesh(*geometry::payload_if<GeometryKind::MultiLine>(g), point);
  case GeometryKind::Segy2D: return at_mesh(*geometry::payload_if<GeometryKind::Segy2D>(g), point);
  case GeometryKind::Tetrahedral:
    return at_mesh(*geometry::payload_if<GeometryKind::Tetrahedral>(g), point);
  case GeometryKind::Voxet: return at_voxet(*geometry::payload_if<GeometryKind::Voxet>(g), point);
  case GeometryKind::ElevationGrid:
    return at_voxet(*geometry::payload_if<GeometryKind::ElevationGrid>(g), point);
  case GeometryKind::Segy3D: return at_voxet(*geometry::payload_if<GeometryKind::Segy3D>(g), point);
  case GeometryKind::SGrid: return at_sgrid(*geometry::payload_if<GeometryKind::SGrid>(g), point);
  case GeometryKind::Profile:
  case GeometryKind::SubdividedGeometry: {
    BufferedGeometryData merged = WUV_TRY(
        wuv_geometry::subdivided_geometry::merge_parts(std::move(*geometry::as_collection(g))));
    return values_at_location(std::move(merged), point);
  }
  }
  wuv::panic(fmt::format("unknown geometry kind {}", static_cast<int>(g.kind())));
}

std::vector<RawPropertyKind> into_properties(BufferedGeometryData g) {
  if (geometry::ReadableSubdividedGeometry* collection = geometry::as_collection(g)) {
    if (collection->parts.empty()) return {};
    return into_properties(std::move(collection->parts.front()));
  }
  return std::move(geometry::metadata(g).properties);
}

wuv::Result<Histogram> compute_property_histogram(BufferedGeometryData g,
                                                  std::uint64_t number_of_bins) {
  std::vector<RawPropertyKind> properties = into_properties(std::move(g));
  if (properties.empty())
    return std::unexpected(message("The geometry carries no property to count"));
  const RawProperty& property = properties.back().property;
  switch (property.data.kind()) {
  case PropertyKind::Float64:
  case PropertyKind::Float32:
  case PropertyKind::VecFloat64:
  case PropertyKind::VecFloat32:
    return wuv_geometry::histogram::calculate_property_bins(property.data, number_of_bins);
  default:
    return std::unexpected(wuv::Report(StorageError{storage_error::PropertyTypeMismatched{
        property.name, std::string(kHistogramTypes),
        std::string(wuv_geometry::properties::display_name(property.data.kind()))}}));
  }
}

} // namespace wuv_storage::api::property
