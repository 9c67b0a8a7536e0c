#include "wuv_geometry/subdivided_geometry/merge.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "wuv/cow.hpp"
#include "wuv_geometry/buffered_geometry/property.hpp"
#include "wuv_geometry/error.hpp"

namespace wuv_geometry::subdivided_geometry {
namespace {

using buffered_geometry::AttributeEntry;
using buffered_geometry::CommonData;
using buffered_geometry::Point;
using buffered_geometry::geometry::BufferedGeometryData;
using buffered_geometry::geometry::GeometryKind;
using buffered_geometry::geometry::make_geometry;
using buffered_geometry::geometry::payload_if;
using buffered_geometry::geometry::PayloadOf;
using buffered_geometry::geometry::ReadableSubdividedGeometry;

// The first part's identity without its properties, which the merge rebuilds.
CommonData identity_of(const CommonData& first) {
  std::vector<AttributeEntry> attributes;
  for (const AttributeEntry& entry : first.attributes)
    if (!std::holds_alternative<types::NotSet>(entry.second)) attributes.push_back(entry);
  return CommonData{first.name, {}, first.origin, std::move(attributes), first.temporal_z_axis};
}

// A point set has no primitives; the placeholder keeps one code path for all kinds.
template <class Payload>
struct PrimitiveOf {
  using type = std::monostate;
};
template <std::size_t N>
struct PrimitiveOf<buffered_geometry::geometry::BufferedMesh<N>> {
  using type = typename buffered_geometry::geometry::BufferedMesh<N>::Primitive;
};

template <GeometryKind K>
wuv::Result<BufferedGeometryData> join(std::vector<BufferedGeometryData> parts) {
  using Payload = PayloadOf<K>;
  constexpr bool kMesh = !std::is_same_v<typename PrimitiveOf<Payload>::type, std::monostate>;

  CommonData metadata = identity_of(payload_if<K>(parts.front())->metadata);
  std::vector<Point> points;
  buffered_geometry::property::MergedProperties merged;
  [[maybe_unused]] std::vector<typename PrimitiveOf<Payload>::type> primitives;

  for (BufferedGeometryData& part : parts) {
    Payload* payload = payload_if<K>(part);
    if (payload == nullptr) continue; // another kind contributes nothing
    // Points before this part; the part's own indices count from its first point.
    const std::uint64_t offset = points.size();
    points.insert(points.end(), payload->points->begin(), payload->points->end());
    if constexpr (kMesh) {
      primitives.reserve(primitives.size() + payload->primitives->size());
      for (auto primitive : *payload->primitives) {
        for (std::uint64_t& index : primitive) index += offset;
        primitives.push_back(primitive);
      }
    }
    WUV_TRY(buffered_geometry::property::merge_properties(
        merged, std::move(payload->metadata.properties)));
  }

  metadata.properties = std::move(merged.properties);
  Payload result{};
  result.metadata = std::move(metadata);
  result.points = wuv::Cow<std::vector<Point>>(std::move(points));
  if constexpr (kMesh) result.primitives = decltype(result.primitives)(std::move(primitives));
  return make_geometry<K>(std::move(result));
}

} // namespace

wuv::Result<BufferedGeometryData> merge_parts(ReadableSubdividedGeometry collection) {
  std::vector<BufferedGeometryData> parts = std::move(collection.parts);
  if (parts.size() == 1) return std::move(parts.front());
  if (parts.empty())
    return std::unexpected(wuv::Report(error::GeometryError{error::EmptyCollection{}}));

  switch (parts.front().kind()) {
  case GeometryKind::PointSet: return join<GeometryKind::PointSet>(std::move(parts));
  case GeometryKind::Tin: return join<GeometryKind::Tin>(std::move(parts));
  case GeometryKind::MultiLine: return join<GeometryKind::MultiLine>(std::move(parts));
  case GeometryKind::Tetrahedral: return join<GeometryKind::Tetrahedral>(std::move(parts));
  case GeometryKind::Segy2D: return join<GeometryKind::Segy2D>(std::move(parts));
  case GeometryKind::Voxet:
  case GeometryKind::SGrid:
  case GeometryKind::ElevationGrid:
  case GeometryKind::Segy3D:
    return std::unexpected(wuv::Report::message(std::string(kGridPartsNotJoined)));
  case GeometryKind::Profile:
  case GeometryKind::SubdividedGeometry:
    return std::unexpected(wuv::Report::message(std::string(kNestedCollectionsNotJoined)));
  }
  return std::unexpected(wuv::Report::message(std::string(kNestedCollectionsNotJoined)));
}

} // namespace wuv_geometry::subdivided_geometry
