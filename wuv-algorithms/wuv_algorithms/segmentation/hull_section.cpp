#include "wuv_algorithms/segmentation/hull_section.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <thread>
#include <utility>

#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "wuv_geometry/buffered_geometry/s_grid.hpp"

namespace wuv_algorithms::segmentation::hull_section {
namespace {

namespace bgeo = boost::geometry;
namespace bgi = boost::geometry::index;
using TreePoint = bgeo::model::point<double, 3, bgeo::cs::cartesian>;
using TreeBox = bgeo::model::box<TreePoint>;
using Entry = std::pair<TreeBox, std::uint64_t>;
using Tree = bgi::rtree<Entry, bgi::rstar<6>>;

// Boxes per included cell at most this many are computed on the calling thread.
constexpr std::size_t kSerialBoxes = 6;

std::optional<Entry> box_of(const BufferedSGrid& sgrid, std::uint64_t cell,
                            std::span<const std::uint8_t> mask) {
  const std::optional<std::array<Point, 8>> corners =
      wuv_geometry::buffered_geometry::cell_corners(sgrid, cell, mask);
  if (!corners) return std::nullopt;
  Point lo = (*corners)[0];
  Point hi = lo;
  for (const Point& p : *corners) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return std::nullopt;
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  return Entry{TreeBox(TreePoint(lo.x, lo.y, lo.z), TreePoint(hi.x, hi.y, hi.z)), cell};
}

} // namespace

struct CellBoxTree::Impl {
  Tree tree;
};

CellBoxTree::CellBoxTree() : impl_(std::make_unique<Impl>()) {}
CellBoxTree::CellBoxTree(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CellBoxTree::CellBoxTree(CellBoxTree&&) noexcept = default;
CellBoxTree& CellBoxTree::operator=(CellBoxTree&&) noexcept = default;
CellBoxTree::~CellBoxTree() = default;

std::size_t CellBoxTree::size() const noexcept { return impl_ ? impl_->tree.size() : 0; }

std::vector<CellBox> CellBoxTree::intersecting(const Point& lo, const Point& hi) const {
  std::vector<Entry> hits;
  if (impl_)
    impl_->tree.query(
        bgi::intersects(TreeBox(TreePoint(lo.x, lo.y, lo.z), TreePoint(hi.x, hi.y, hi.z))),
        std::back_inserter(hits));
  std::vector<CellBox> out;
  out.reserve(hits.size());
  for (const auto& [box, cell] : hits) {
    const TreePoint& a = box.min_corner();
    const TreePoint& b = box.max_corner();
    out.push_back(
        CellBox{{a.get<0>(), a.get<1>(), a.get<2>()},
                {b.get<0>() - a.get<0>(), b.get<1>() - a.get<1>(), b.get<2>() - a.get<2>()},
                cell});
  }
  std::sort(out.begin(), out.end(),
            [](const CellBox& x, const CellBox& y) { return x.cell < y.cell; });
  return out;
}

wuv::Result<CellBoxTree> cell_box_tree(const BufferedSGrid& sgrid) {
  namespace s_grid = wuv_geometry::buffered_geometry::s_grid;
  // Bounds the corner lookups rely on; a malformed s-grid is refused, never read beyond.
  const s_grid::CellGrid grid = WUV_TRY(s_grid::checked_cell_grid(sgrid));
  const std::vector<std::uint8_t> mask = s_grid::excluded_cell_mask(sgrid);
  std::vector<std::uint64_t> included;
  for (std::uint64_t c = 0; c < grid.cell_count && c < mask.size(); ++c)
    if (mask[c] == 0) included.push_back(c);

  std::vector<std::optional<Entry>> boxes(included.size());
  const auto fill = [&](std::size_t begin, std::size_t end) {
    for (std::size_t n = begin; n != end; ++n) boxes[n] = box_of(sgrid, included[n], mask);
  };
  auto impl = std::make_unique<CellBoxTree::Impl>();
  const auto pack = [&] {
    std::vector<Entry> entries;
    entries.reserve(boxes.size());
    for (auto& box : boxes)
      if (box) entries.push_back(std::move(*box));
    impl->tree = Tree(entries.begin(), entries.end()); // the packing constructor bulk loads
  };
  if (included.size() > kSerialBoxes) {
    tbb::task_arena arena(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    arena.execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, included.size(), 256),
          [&](const tbb::blocked_range<std::size_t>& r) { fill(r.begin(), r.end()); });
      pack();
    });
  } else {
    fill(0, included.size());
    pack();
  }
  return CellBoxTree(std::move(impl));
}

namespace detail {
void for_each_index_parallel(std::size_t count, const std::function<void(std::size_t)>& body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t n = r.begin(); n != r.end(); ++n) body(n);
                    });
}
} // namespace detail

} // namespace wuv_algorithms::segmentation::hull_section
