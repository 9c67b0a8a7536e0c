#include "wuv_geometry/s_grids/cell_centers.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "wuv_geometry/error.hpp"

namespace wuv_geometry::s_grids::cell_centers {

wuv::Result<std::vector<Point>> cell_centers(const GridBound& bound,
                                             std::span<const Point> points) {
  const std::optional<std::uint64_t> nodes = grids::grid_bounds::position_count(bound);
  if (!nodes)
    return std::unexpected(wuv::Report(error::GeometryError{
        error::InvalidSGrid{"the node count of the bounds does not fit 64 bits"}}));
  if (points.size() < *nodes)
    return std::unexpected(wuv::Report(error::GeometryError{error::InvalidSGrid{
        fmt::format("{} node points for {} nodes", points.size(), *nodes)}}));
  std::vector<Point> centers;
  const std::size_t nx = grids::grid_bounds::extent(bound, 0);
  const std::size_t ny = grids::grid_bounds::extent(bound, 1);
  const std::size_t nz = grids::grid_bounds::extent(bound, 2);
  if (nx < 2 || ny < 2 || nz < 2) return centers;
  // Every index below stays under nx * ny * nz, which fits since the points exist.
  const std::size_t nxy = nx * ny;
  centers.reserve((nx - 1) * (ny - 1) * (nz - 1));
  for (std::size_t k = 0; k + 1 < nz; ++k) {
    for (std::size_t j = 0; j + 1 < ny; ++j) {
      for (std::size_t i = 0; i + 1 < nx; ++i) {
        const std::size_t n = i + j * nx + k * nxy;
        const Point& p0 = points[n];
        const Point& p1 = points[n + 1];
        const Point& p2 = points[n + nx];
        const Point& p3 = points[n + nx + 1];
        const Point& p4 = points[n + nxy];
        const Point& p5 = points[n + nxy + 1];
        const Point& p6 = points[n + nx + nxy];
        const Point& p7 = points[n + nx + nxy + 1];
        centers.push_back(Point{
            (p0.x + p1.x + p2.x + p3.x + p4.x + p5.x + p6.x + p7.x) * 0.125,
            (p0.y + p1.y + p2.y + p3.y + p4.y + p5.y + p6.y + p7.y) * 0.125,
            (p0.z + p1.z + p2.z + p3.z + p4.z + p5.z + p6.z + p7.z) * 0.125,
        });
      }
    }
  }
  return centers;
}

} // namespace wuv_geometry::s_grids::cell_centers
