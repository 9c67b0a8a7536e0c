#include "wuv_geometry/geometry_impl.hpp"

#include <utility>

#include "wuv_geometry/buffered_geometry/subdivided.hpp"

namespace wuv_geometry::geometry_impl {

namespace geometry = buffered_geometry::geometry;

wuv::Result<BufferedGeometryData> buffer(BufferedGeometryData g) {
  return buffer_form(std::move(g.payload), []<GeometryKind K>(KindConstant<K>, auto payload)
                                               -> wuv::Result<geometry::PayloadOf<K>> {
    if constexpr (K == GeometryKind::Profile || K == GeometryKind::SubdividedGeometry)
      return buffered_geometry::subdivided::convert_parts(
          std::move(payload.metadata), std::move(payload.parts), &buffer);
    else
      return payload; // already in memory
  });
}

} // namespace wuv_geometry::geometry_impl
