#include "wuv_geometryhelper/types/tetrahedron.hpp"

#include <cmath>
#include <cstddef>
#include <utility>

#include "wuv/report.hpp"

namespace wuv_geometryhelper::types::tetrahedron {

namespace {

struct Key {
  Point p;
  int quadrant;
  float s;
  float k;
};

// A comes before B; compares the slopes only within one quadrant.
bool before(const Key& a, const Key& b) {
  if (a.quadrant != b.quadrant) return a.quadrant < b.quadrant;
  const float qa = a.s / a.k;
  const float qb = b.s / b.k;
  if (std::isnan(qa) || std::isnan(qb)) wuv::panic("No NaNs");
  return qa < qb;
}

} // namespace

void order_tetrahedron_section(std::array<Point, 4>& points, const Vector3& normal) {
  const Point& p0 = points[0];
  const Point c{(p0.x + points[1].x + points[2].x + points[3].x) / 4.0,
                (p0.y + points[1].y + points[2].y + points[3].y) / 4.0,
                (p0.z + points[1].z + points[2].z + points[3].z) / 4.0};
  const bounding_box::Vec3 r = c - p0;
  const bounding_box::Vec3 n{normal.x, normal.y, normal.z};

  std::array<Key, 3> keys;
  for (std::size_t i = 0; i < 3; ++i) {
    const Point& a = points[i + 1];
    const bounding_box::Vec3 w = c - a;
    const auto s = static_cast<float>(n.dot(r.cross(w)));
    const auto k = static_cast<float>(r.dot(w));
    // A NaN key fails every comparison with 0 and takes the later branch.
    int quadrant;
    if (s >= 0) {
      quadrant = k >= 0 ? 1 : 2;
    } else {
      quadrant = k < 0 ? 3 : 4;
    }
    keys[i] = Key{a, quadrant, s, k};
  }

  // Stable insertion sort on a copy, so that a panic leaves the caller's points intact.
  for (std::size_t i = 1; i < keys.size(); ++i) {
    for (std::size_t j = i; j > 0 && before(keys[j], keys[j - 1]); --j) {
      std::swap(keys[j], keys[j - 1]);
    }
  }
  for (std::size_t i = 0; i < 3; ++i) points[i + 1] = keys[i].p;
}

} // namespace wuv_geometryhelper::types::tetrahedron
