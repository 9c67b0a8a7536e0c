#include "wuv_geometry/buffered_geometry/geometry.hpp"

#include <algorithm>
#include <string>

namespace wuv_geometry::buffered_geometry::geometry {

namespace {

bool is_collection(GeometryKind kind) noexcept {
  return kind == GeometryKind::Profile || kind == GeometryKind::SubdividedGeometry;
}

bool is_not_set(const AttributeEntry& entry) noexcept {
  return std::holds_alternative<types::NotSet>(entry.second);
}

} // namespace

const ReadableSubdividedGeometry* as_collection(const BufferedGeometryData& g) noexcept {
  if (const auto* p = payload_if<GeometryKind::Profile>(g)) return p;
  return payload_if<GeometryKind::SubdividedGeometry>(g);
}
ReadableSubdividedGeometry* as_collection(BufferedGeometryData& g) noexcept {
  if (auto* p = payload_if<GeometryKind::Profile>(g)) return p;
  return payload_if<GeometryKind::SubdividedGeometry>(g);
}

const CommonData& metadata(const BufferedGeometryData& g) noexcept {
  return std::visit([](const auto& payload) -> const CommonData& { return payload.metadata; },
                    g.payload);
}
CommonData& metadata(BufferedGeometryData& g) noexcept {
  return std::visit([](auto& payload) -> CommonData& { return payload.metadata; }, g.payload);
}

BufferedPointSet new_point_set(std::string_view name, Point origin,
                               std::vector<RawPropertyKind> properties,
                               std::vector<AttributeEntry> attributes, bool temporal_z_axis) {
  return BufferedPointSet{new_common_data(name, origin, std::move(properties),
                                          std::move(attributes), temporal_z_axis),
                          wuv::Cow<std::vector<Point>>()};
}

template <std::size_t N>
BufferedMesh<N> new_mesh(std::string_view name, Point origin,
                         std::vector<RawPropertyKind> properties,
                         std::vector<AttributeEntry> attributes, bool temporal_z_axis) {
  return BufferedMesh<N>{new_common_data(name, origin, std::move(properties),
                                         std::move(attributes), temporal_z_axis),
                         wuv::Cow<std::vector<Point>>(),
                         wuv::Cow<std::vector<typename BufferedMesh<N>::Primitive>>()};
}
template SegmentMesh new_mesh<2>(std::string_view, Point, std::vector<RawPropertyKind>,
                                 std::vector<AttributeEntry>, bool);
template TriangleMesh new_mesh<3>(std::string_view, Point, std::vector<RawPropertyKind>,
                                  std::vector<AttributeEntry>, bool);
template TetrahedralMesh new_mesh<4>(std::string_view, Point, std::vector<RawPropertyKind>,
                                     std::vector<AttributeEntry>, bool);

std::uint64_t push_point(BufferedPointSet& set, const Point& point) {
  auto& points = set.points.make_mut();
  points.push_back(point);
  return points.size() - 1;
}

std::span<const RawPropertyKind> get_properties(const BufferedGeometryData& g) noexcept {
  // A loop rather than recursion: nesting depth is not bounded.
  const BufferedGeometryData* current = &g;
  while (const ReadableSubdividedGeometry* collection = as_collection(*current)) {
    if (collection->parts.empty()) return {};
    current = &collection->parts.front();
  }
  return metadata(*current).properties;
}

const AttributeEntry* AttributeIter::next() noexcept {
  while (pos_ < entries_.size()) {
    const AttributeEntry& entry = entries_[pos_++];
    if (!skip_not_set_ || !is_not_set(entry)) return &entry;
  }
  return nullptr;
}

const AttributeEntry* AttributeIter::nth(std::size_t n) noexcept {
  for (std::size_t skipped = 0; skipped < n; ++skipped)
    if (next() == nullptr) return nullptr;
  return next();
}

std::pair<std::size_t, std::size_t> AttributeIter::size_hint() const noexcept {
  const std::size_t left = entries_.size() - pos_;
  return {skip_not_set_ ? 0 : left, left};
}

AttributeIter attribute_iter(const BufferedGeometryData& g) noexcept {
  return AttributeIter(metadata(g).attributes, !is_collection(g.kind()));
}

} // namespace wuv_geometry::buffered_geometry::geometry
