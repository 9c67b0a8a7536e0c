// Regions given as plan-view polygon sets: closed rings marked as outer boundaries or
// holes (even-odd rule), optionally limited to a z range, so the region is a vertical
// prism; plus `SpatialArea`, through which a box and a polygon set are tested alike.
// Sets are built once and then only read; every function here is thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_geometryhelper::types::polygon {

using bounding_box::BoundingBox;
using bounding_box::Point;

// Absolute threshold on twice the triangle area below which ring edges count as touching
// or collinear rather than crossing.
inline constexpr double kCrossingEpsilon = 1e-6;

struct Point2 {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point2&, const Point2&) = default;
};
// Vector-like: "Point2 [1.0, 2.0]", without field names.
WUV_TEXT_NAMED_LIST(Point2, x, y)

// Stored closed: the last point repeats the first.
struct Polygon {
  std::vector<Point2> points;
  friend bool operator==(const Polygon&, const Polygon&) = default;
};
WUV_TEXT_RECORD(Polygon, points)

enum class PolygonType : std::uint8_t { Inner = 0, Outer = 1 };
WUV_TEXT_ENUM(PolygonType, Inner, Outer)

// (lower, upper) z of the prism, bounds included.
using HeightRange = std::pair<double, double>;

struct AreaShape;

struct ExtensiblePolygons {
  std::vector<Polygon> polygons;
  // Normally one per polygon; point tests use only the first min(#polygons, #types) rings.
  std::vector<PolygonType> polygon_types;
  std::optional<HeightRange> height;

  // Classifies each ring by how many rings (itself included) contain it: odd is Outer,
  // even is Inner (`new` is a keyword).
  static ExtensiblePolygons make(std::vector<Polygon> polygons, std::optional<HeightRange> height);

  // Boundaries of outer rings and of holes are inside.
  bool contains_point(const Point& p) const noexcept;
  // Every boundary point is outside; the height range is exclusive.
  bool contains_point_strictly(const Point& p) const noexcept;
  bool contains(const BoundingBox& box) const noexcept;
  // A box inside a hole does not intersect.
  bool intersects(const BoundingBox& box) const noexcept;
  // Every ring point at z = 0.
  std::vector<Point> points() const;
  // Plan-view extent; the height range, when set, gives its z extent.
  BoundingBox bounding_box() const noexcept;
  bool intersects_polygons(const ExtensiblePolygons& other) const noexcept;
  bool contains_area(const AreaShape& area) const noexcept;

  friend bool operator==(const ExtensiblePolygons&, const ExtensiblePolygons&) = default;
};
WUV_TEXT_RECORD(ExtensiblePolygons, polygons, polygon_types, height)

// An area tested against another area: a box or a polygon set.
struct AreaShape {
  std::variant<BoundingBox, ExtensiblePolygons> shape;
};
// "Box(...)" or "Polygons(...)".
void write_readable(wuv::text::Formatter& f, const AreaShape& area);

// Some edge of `a` properly crosses some edge of `b`; touching, overlapping and collinear
// edges never count.
bool polygon_edges_cross(std::span<const Point2> a, std::span<const Point2> b) noexcept;

// True when the lock rings are invalid: a ring crosses itself, or two rings overlap
// partially (disjoint and nested rings are fine).
bool polygons_self_intersect(std::span<const Polygon> polygons) noexcept;

// The uniform view of a region that query filters hold. Implementations are immutable and
// may be called from several threads at once.
class SpatialArea {
public:
  virtual ~SpatialArea() = default;
  virtual void write_readable(wuv::text::Formatter& f) const = 0;
  virtual bool contains_point(const Point& p) const = 0;
  virtual bool contains_point_strictly(const Point& p) const = 0;
  virtual bool contains(const BoundingBox& box) const = 0;
  virtual wuv::Result<bool> intersects(const BoundingBox& box) const = 0;
  virtual std::vector<Point> points() const = 0;
  virtual BoundingBox bounding_box() const = 0;
};

std::unique_ptr<SpatialArea> make_spatial_area(BoundingBox box);
std::unique_ptr<SpatialArea> make_spatial_area(ExtensiblePolygons polygons);

} // namespace wuv_geometryhelper::types::polygon
