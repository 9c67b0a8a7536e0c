// The generic half of the horizontal property section of an s-grid: the hull surface of
// lowest marked low-k faces, an R-tree of the included cells' boxes, and a parallel run of a
// per-triangle section routine whose pieces are joined in triangle order, so that the result
// does not depend on scheduling. Any thread; the s-grid is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_algorithms/segmentation.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"

namespace wuv_algorithms::segmentation::hull_section {

inline constexpr std::string_view kLogTarget = "wuv_algorithms::segmentation::hull_section";

using wuv_geometry::buffered_geometry::BufferedSGrid;
using wuv_geometry::buffered_geometry::Point;
using wuv_geometry::buffered_geometry::geometry::TriangleMesh;

// The axis-aligned box of an included cell's eight corner points: edges (extent.x, 0, 0),
// (0, extent.y, 0) and (0, 0, extent.z) from `min`.
struct CellBox {
  Point min;
  Point extent;
  std::uint64_t cell = 0; // cell index
};

// An R-tree (at most six entries per node) over cell boxes, bulk loaded. Read-only after
// construction, so concurrent queries are safe.
class CellBoxTree {
public:
  struct Impl;
  CellBoxTree();
  explicit CellBoxTree(std::unique_ptr<Impl> impl);
  CellBoxTree(CellBoxTree&&) noexcept;
  CellBoxTree& operator=(CellBoxTree&&) noexcept;
  ~CellBoxTree();

  std::size_t size() const noexcept;
  // The boxes touching the closed box from `lo` to `hi`, in ascending cell order.
  std::vector<CellBox> intersecting(const Point& lo, const Point& hi) const;

private:
  std::unique_ptr<Impl> impl_;
};

// A box per included cell whose corners are all finite (a box with NaN or infinite corners
// could not be ordered by the bulk load). With more than six included cells the boxes are
// computed on a pool of one thread per processor made for the call. InvalidSGrid for an
// s-grid with fewer points than nodes or unsound bounds.
wuv::Result<CellBoxTree> cell_box_tree(const BufferedSGrid& sgrid);

namespace detail {
// body(0) .. body(count - 1) on the process-wide data-parallel pool; returns when all ran.
void for_each_index_parallel(std::size_t count, const std::function<void(std::size_t)>& body);
} // namespace detail

// Runs `routine(sgrid, hull_tin, triangle_index, tree, value) -> std::vector<Piece>` for every
// triangle of the hull TIN (convert_to_hull_mesh), concurrently, and joins the pieces in
// triangle order. Nothing when no triangle gave a piece. The routine is called through a
// const reference from several threads at once.
template <class Piece, class Routine>
wuv::Result<std::optional<std::vector<Piece>>>
sgrid_hull_section(const BufferedSGrid& sgrid, double value, const Routine& routine) {
  using namespace wuv_geometry::buffered_geometry::geometry;
  const BufferedGeometryData hull = WUV_TRY(convert_to_hull_mesh(sgrid));
  const TriangleMesh* tin = payload_if<GeometryKind::Tin>(hull);
  if (tin == nullptr) wuv::panic("`convert_to_hull_mesh` creates a TIN");
  const CellBoxTree tree = WUV_TRY(cell_box_tree(sgrid));

  std::vector<std::vector<Piece>> per_triangle(tin->primitives->size());
  detail::for_each_index_parallel(per_triangle.size(), [&](std::size_t t) {
    per_triangle[t] = routine(sgrid, *tin, t, tree, value);
  });

  std::vector<Piece> pieces;
  for (std::vector<Piece>& some : per_triangle)
    for (Piece& piece : some) pieces.push_back(std::move(piece));
  if (pieces.empty()) return std::optional<std::vector<Piece>>{};
  return std::optional<std::vector<Piece>>(std::move(pieces));
}

} // namespace wuv_algorithms::segmentation::hull_section
