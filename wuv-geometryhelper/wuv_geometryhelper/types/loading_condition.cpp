#include "wuv_geometryhelper/types/loading_condition.hpp"

#include <expected>
#include <utility>

namespace wuv_geometryhelper::types::loading_condition {

namespace {

BoxTake reached_to_partly(bool reached) noexcept {
  return reached ? BoxTake::Partly : BoxTake::Outside;
}

// The safe area is tested first so that a point outside it is never tested against the
// area, even when a builder broke the invariant that the safe area encloses the area.
template <class Area>
PointPlace classify_in_pair(const Area& area, const Area& safe_area, const Point& p) noexcept {
  if (!safe_area.contains_point(p)) return PointPlace::Outside;
  return area.contains_point(p) ? PointPlace::InArea : PointPlace::InMargin;
}

template <class A, class B>
void write_pair(wuv::text::Formatter& f, const A& first, const B& second) {
  wuv::text::TupleText text(f, "");
  text.value(first).value(second);
  text.finish();
}

} // namespace

bool LoadingCondition::take_primitive(std::span<const Point>) const {
  wuv::panic("This is not a `use_take_primitive` condition");
}

// ---- Box pair ----------------------------------------------------------------------------

void BoxPairCondition::write_readable(wuv::text::Formatter& f) const {
  write_pair(f, area_, safe_area_);
}

wuv::Result<bool> BoxPairCondition::reaches_box(const BoundingBox& box) const {
  return safe_area_.intersects(box);
}

wuv::Result<BoxTake> BoxPairCondition::classify_box(const BoundingBox& box) const {
  auto reached = reaches_box(box);
  if (!reached) return std::unexpected(std::move(reached.error()));
  return reached_to_partly(*reached);
}

PointPlace BoxPairCondition::classify_point(const Point& p) const {
  return classify_in_pair(area_, safe_area_, p);
}

// ---- Polygon pair ------------------------------------------------------------------------

void PolygonsPairCondition::write_readable(wuv::text::Formatter& f) const {
  write_pair(f, area_, safe_area_);
}

wuv::Result<bool> PolygonsPairCondition::reaches_box(const BoundingBox& box) const {
  return safe_area_.intersects(box);
}

wuv::Result<BoxTake> PolygonsPairCondition::classify_box(const BoundingBox& box) const {
  return reached_to_partly(safe_area_.intersects(box));
}

PointPlace PolygonsPairCondition::classify_point(const Point& p) const {
  return classify_in_pair(area_, safe_area_, p);
}

// ---- Plain box ---------------------------------------------------------------------------

void BoxCondition::write_readable(wuv::text::Formatter& f) const {
  wuv::text::TupleText text(f, "");
  text.value(box_).value(reach_).value(take_);
  text.finish();
}

wuv::Result<bool> BoxCondition::reaches_box(const BoundingBox& tile) const {
  if (reach_ == ReachMode::Contained) return box_.contains(tile);
  return box_.intersects(tile);
}

wuv::Result<BoxTake> BoxCondition::classify_box(const BoundingBox& tile) const {
  // A tile inside the box needs no intersection test.
  if (take_ == TakeMode::Full || box_.contains(tile)) return BoxTake::Whole;
  return box_.intersects(tile) ? BoxTake::Partly : BoxTake::Outside;
}

PointPlace BoxCondition::classify_point(const Point& p) const {
  return box_.contains_point(p) ? PointPlace::Inside : PointPlace::Outside;
}

// ---- Plain polygons ----------------------------------------------------------------------

void PolygonsCondition::write_readable(wuv::text::Formatter& f) const {
  wuv::text::TupleText text(f, "");
  text.value(polygons_).value(reach_).value(take_);
  text.finish();
}

wuv::Result<bool> PolygonsCondition::reaches_box(const BoundingBox& tile) const {
  if (reach_ == ReachMode::Contained) return polygons_.contains(tile);
  return polygons_.intersects(tile);
}

wuv::Result<BoxTake> PolygonsCondition::classify_box(const BoundingBox& tile) const {
  if (take_ == TakeMode::Full || polygons_.contains(tile)) return BoxTake::Whole;
  return polygons_.intersects(tile) ? BoxTake::Partly : BoxTake::Outside;
}

PointPlace PolygonsCondition::classify_point(const Point& p) const {
  return polygons_.contains_point(p) ? PointPlace::Inside : PointPlace::Outside;
}

} // namespace wuv_geometryhelper::types::loading_condition
