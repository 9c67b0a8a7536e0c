// Loading conditions: the restriction of a load of stored geometry to an area. The storage
// layer asks a condition, tile by tile, whether a tile is needed and whether it is taken
// whole, and, point by point, where a point lies. Conditions are immutable after
// construction and shared read-only between the tasks of one load; every member is
// thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"
#include "wuv_geometryhelper/types/polygon.hpp"

namespace wuv_geometryhelper::types::loading_condition {

using bounding_box::BoundingBox;
using bounding_box::Point;
using polygon::ExtensiblePolygons;

// Which tiles a plain area condition reaches: those touching the area, or only those lying
// wholly inside it.
enum class ReachMode : std::uint8_t { Intersected = 0, Contained = 1 };
WUV_TEXT_ENUM(ReachMode, Intersected, Contained)

// Whether a reached tile that is not wholly inside a plain area is decided element by
// element (`Partial`) or taken whole (`Full`).
enum class TakeMode : std::uint8_t { Partial = 0, Full = 1 };
WUV_TEXT_ENUM(TakeMode, Partial, Full)

// The answer for a tile; the numbers are the values the storage layer works with.
enum class BoxTake : std::uint8_t {
  Whole = 0,   // taken whole
  Partly = 1,  // its elements are decided one by one
  Outside = 2, // not taken
};
WUV_TEXT_ENUM(BoxTake, Whole, Partly, Outside)

// The answer for a point; the numbers are the values the storage layer works with.
enum class PointPlace : std::uint8_t {
  InMargin = 0, // inside the safe area but outside the area
  InArea = 1,   // inside the area of a condition with safe area
  Inside = 2,   // inside a condition without safe area
  Outside = 3,
};
WUV_TEXT_ENUM(PointPlace, InMargin, InArea, Inside, Outside)

// The interface through which the storage layer consults a condition. The defaults of the
// optional capabilities are those of most conditions; a condition overrides what it has.
class LoadingCondition {
public:
  virtual ~LoadingCondition() = default;

  // The readable text; a handle to the interface prints the condition behind it.
  virtual void write_readable(wuv::text::Formatter& f) const = 0;
  // Does the condition reach this box (for example a tile's box)? Fails only with the error
  // of the box test the condition relies on.
  virtual wuv::Result<bool> reaches_box(const BoundingBox& box) const = 0;
  virtual wuv::Result<BoxTake> classify_box(const BoundingBox& box) const = 0;
  virtual PointPlace classify_point(const Point& p) const = 0;
  // The box enclosing everything the condition can take.
  virtual BoundingBox outline_box() const = 0;
  virtual bool has_safe_area() const { return false; }
  // Only plain box and polygon conditions have modes.
  virtual std::optional<ReachMode> reach_mode() const { return std::nullopt; }
  virtual std::optional<TakeMode> take_mode() const { return std::nullopt; }
  // True only for the condition that takes the whole geometry.
  virtual bool takes_all() const { return false; }
  // The test of a primitive, given by its vertices, for conditions that take whole
  // primitives touching the query box. REQUIRES: use_take_primitive(); any other condition
  // panics with "This is not a `use_take_primitive` condition".
  virtual bool take_primitive(std::span<const Point> vertices) const;
  virtual bool use_take_primitive() const { return false; }

protected:
  LoadingCondition() = default;
  LoadingCondition(const LoadingCondition&) = default;
  LoadingCondition& operator=(const LoadingCondition&) = default;
};

using SharedLoadingCondition = std::shared_ptr<const LoadingCondition>;

// The concrete condition behind the interface, or null when it is of another type.
template <class T>
const T* downcast(const LoadingCondition& condition) noexcept {
  return dynamic_cast<const T*>(&condition);
}

// An area box with the wider box of its safe area, which the builder makes enclose the
// area. Tiles and the outline look at `safe_area` only; every reached tile is decided point
// by point, so that each point can be marked as inside the area or inside the margin.
// Text: (BoundingBox { ... }, BoundingBox { ... }), area first.
class BoxPairCondition final : public LoadingCondition {
public:
  BoxPairCondition(BoundingBox area, BoundingBox safe_area) noexcept
      : area_(area), safe_area_(safe_area) {}

  const BoundingBox& area() const noexcept { return area_; }
  const BoundingBox& safe_area() const noexcept { return safe_area_; }

  void write_readable(wuv::text::Formatter& f) const override;
  wuv::Result<bool> reaches_box(const BoundingBox& box) const override;
  // Never `Whole`, even for a tile wholly inside the area.
  wuv::Result<BoxTake> classify_box(const BoundingBox& box) const override;
  // `Outside`, `InArea` or `InMargin`; boundaries included within the tolerance.
  PointPlace classify_point(const Point& p) const override;
  BoundingBox outline_box() const override { return safe_area_; }
  bool has_safe_area() const override { return true; }

private:
  BoundingBox area_;
  BoundingBox safe_area_;
};

// The same pairing for polygon sets (each with its optional height range).
// Text: (ExtensiblePolygons { ... }, ExtensiblePolygons { ... }), area first.
class PolygonsPairCondition final : public LoadingCondition {
public:
  PolygonsPairCondition(ExtensiblePolygons area, ExtensiblePolygons safe_area)
      : area_(std::move(area)), safe_area_(std::move(safe_area)) {}

  const ExtensiblePolygons& area() const noexcept { return area_; }
  const ExtensiblePolygons& safe_area() const noexcept { return safe_area_; }

  void write_readable(wuv::text::Formatter& f) const override;
  // A tile wholly inside a hole of the safe area is not reached. Never fails.
  wuv::Result<bool> reaches_box(const BoundingBox& box) const override;
  // Never `Whole`. Never fails.
  wuv::Result<BoxTake> classify_box(const BoundingBox& box) const override;
  PointPlace classify_point(const Point& p) const override;
  // The plan-view extent of the safe area: flat at height 0, or spanning its height range.
  BoundingBox outline_box() const override { return safe_area_.bounding_box(); }
  bool has_safe_area() const override { return true; }

private:
  ExtensiblePolygons area_;
  ExtensiblePolygons safe_area_;
};

// A plain oriented box with its two modes. With `Full` every tile is taken whole; with
// `Contained` every reached tile is taken whole.
// Text: (BoundingBox { ... }, Intersected, Partial).
class BoxCondition final : public LoadingCondition {
public:
  BoxCondition(BoundingBox box, ReachMode reach, TakeMode take) noexcept
      : box_(box), reach_(reach), take_(take) {}

  const BoundingBox& box() const noexcept { return box_; }

  void write_readable(wuv::text::Formatter& f) const override;
  wuv::Result<bool> reaches_box(const BoundingBox& box) const override;
  wuv::Result<BoxTake> classify_box(const BoundingBox& box) const override;
  // `Inside` or `Outside`; the boundary is inside within the tolerance.
  PointPlace classify_point(const Point& p) const override;
  BoundingBox outline_box() const override { return box_; }
  std::optional<ReachMode> reach_mode() const override { return reach_; }
  std::optional<TakeMode> take_mode() const override { return take_; }

private:
  BoundingBox box_;
  ReachMode reach_;
  TakeMode take_;
};

// A plain polygon set (with its optional height range) and the same two modes. The storage
// layer decides how it uses the tile answers; they follow the box condition's rules with the
// polygon set's own containment and intersection tests, which cannot fail.
// Text: (ExtensiblePolygons { ... }, Contained, Full).
class PolygonsCondition final : public LoadingCondition {
public:
  PolygonsCondition(ExtensiblePolygons polygons, ReachMode reach, TakeMode take)
      : polygons_(std::move(polygons)), reach_(reach), take_(take) {}

  const ExtensiblePolygons& polygons() const noexcept { return polygons_; }

  void write_readable(wuv::text::Formatter& f) const override;
  wuv::Result<bool> reaches_box(const BoundingBox& box) const override;
  wuv::Result<BoxTake> classify_box(const BoundingBox& box) const override;
  // `Inside` or `Outside`; ring boundaries and the height bounds are inside.
  PointPlace classify_point(const Point& p) const override;
  // The plan-view extent: flat at height 0, or spanning the height range.
  BoundingBox outline_box() const override { return polygons_.bounding_box(); }
  std::optional<ReachMode> reach_mode() const override { return reach_; }
  std::optional<TakeMode> take_mode() const override { return take_; }

private:
  ExtensiblePolygons polygons_;
  ReachMode reach_;
  TakeMode take_;
};

} // namespace wuv_geometryhelper::types::loading_condition
