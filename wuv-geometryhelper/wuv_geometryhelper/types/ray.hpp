// Rays of borehole intersections: a ray, the ray with the stretch of a box it crosses, and
// the list of such boxed rays that a ray condition restricts a load to (an entry is empty
// where a ray misses the box). Plain values; the texts are what logs and reports show.
#pragma once

#include <optional>
#include <vector>

#include "wuv/text.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_geometryhelper/types/plane.hpp"

namespace wuv_geometryhelper::types::ray {

using bounding_box::BoundingBox;
using bounding_box::Point;
using plane::Point3;
using plane::Vector3;

// Need not be of unit length.
struct Ray3 {
  Point3 origin;
  Vector3 direction;
  friend bool operator==(const Ray3&, const Ray3&) = default;
};
WUV_TEXT_RECORD(Ray3, origin, direction)

// A ray with the box it was cut against and the first and last points where it lies in it.
struct BoxedRay {
  BoundingBox intersection_bbox;
  Point intersection_min;
  Point intersection_max;
  Ray3 ray;
  friend bool operator==(const BoxedRay&, const BoxedRay&) = default;
};
WUV_TEXT_RECORD(BoxedRay, intersection_bbox, intersection_min, intersection_max, ray)

namespace detail {
// An empty entry of a boxed ray list.
struct NoRay {};
inline void write_readable(wuv::text::Formatter& f, NoRay) { f.write("None"); }
} // namespace detail

struct BoxedRayList {
  std::vector<std::optional<BoxedRay>> rays;
  friend bool operator==(const BoxedRayList&, const BoxedRayList&) = default;
};
// "[None, BoxedRay { ... }]": an entry shows the boxed ray itself, without a "Some" around it.
inline void write_readable(wuv::text::Formatter& f, const BoxedRayList& list) {
  wuv::text::ListText text(f);
  for (const auto& entry : list.rays) {
    if (entry)
      text.entry(*entry);
    else
      text.entry(detail::NoRay{});
  }
  text.finish();
}

} // namespace wuv_geometryhelper::types::ray
