// Plan-view concave hull of a point set: a k-nearest-neighbours walk from the lowest point
// that retries with a larger k until the ring closes around every point. Used for the
// footprints of stored geometries. Pure computation on caller-owned data; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"

namespace wuv_geometry::concave_hull {

inline constexpr std::string_view kLogTarget = "wuv_geometry::concave_hull";

using wuv_geometryhelper::types::polygon::Point2;

// An entry of the neighbour index; its text names the point left outside a ring.
struct RPoint2 {
  double x = 0;
  double y = 0;
  friend bool operator==(const RPoint2&, const RPoint2&) = default;
};
WUV_TEXT_RECORD(RPoint2, x, y)

// Axis 0 is x, axis 1 is y; any other axis is a programming error.
double coordinate(const RPoint2& p, std::size_t axis);

struct ConcaveHull {
  // Closed: the last point repeats the first.
  std::vector<Point2> ring;
  // The neighbour count of the attempt that produced the ring.
  std::uint64_t k = 0;
  friend bool operator==(const ConcaveHull&, const ConcaveHull&) = default;
};
WUV_TEXT_RECORD(ConcaveHull, ring, k)

// `points` is sorted and freed of duplicates in place. `k` is the first neighbour count
// tried, `step` its increment (0 counts as 1). Fails with NotEnoughPointsForConcaveHull
// below three distinct points and with BrokenConcaveHull when no k up to the number of
// points closes a ring around all of them, or when a coordinate is NaN or infinite.
wuv::Result<ConcaveHull> compute_concave_hull(std::vector<Point2> points, std::uint64_t k,
                                              std::uint64_t step);

} // namespace wuv_geometry::concave_hull
