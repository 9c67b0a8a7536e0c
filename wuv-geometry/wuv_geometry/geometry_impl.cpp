#include "wuv_geometry/geometry_impl.hpp"

#include <utility>

#include "wuv_geometry/buffered_geometry/subdivided.hpp"

namespace wuv_geometry::geometry_impl {

namespace geometry = buffered_geometry::geometry;
using geometry::GeometryKind;

wuv::Result<BufferedGeometryData> buffer(BufferedGeometryData g) {
  geometry::ReadableSubdividedGeometry* collection = geometry::as_collection(g);
  if (collection == nullptr) return g;
  auto converted = WUV_TRY(buffered_geometry::subdivided::convert_parts(
      std::move(collection->metadata), std::move(collection->parts), &buffer));
  if (g.kind() == GeometryKind::Profile)
    return geometry::make_geometry<GeometryKind::Profile>(std::move(converted));
  return geometry::make_geometry<GeometryKind::SubdividedGeometry>(std::move(converted));
}

} // namespace wuv_geometry::geometry_impl
