#include "wuv_geometry/subdivided_geometry/merge.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/text.hpp"
#include "wuv_geometry/error.hpp"

namespace wuv_geometry::subdivided_geometry {
namespace {

using namespace buffered_geometry;
using geometry::BufferedGeometryData;
using geometry::BufferedMesh;
using geometry::GeometryKind;
using geometry::ReadableSubdividedGeometry;
using properties::PropertyKind;
using Indices = std::vector<std::vector<std::uint64_t>>;
using ::testing::ElementsAre;

RawPropertyKind int_property(std::string name, std::vector<std::int64_t> values) {
  properties::PropertyContainer c = properties::new_container(PropertyKind::Integer);
  for (std::int64_t v : values)
    EXPECT_TRUE(properties::push_value(c, properties::PropertyValue(std::optional(v))));
  return RawPropertyKind{PropertyAttachment::Vertex, RawProperty{std::move(name), std::move(c)}};
}

// Point i of a part lies at x = first_x + i, so the merged list shows where each came from.
std::vector<Point> points_from(double first_x, std::size_t count) {
  std::vector<Point> points;
  for (std::size_t i = 0; i < count; ++i) points.push_back(Point{first_x + double(i), 0, 0});
  return points;
}

template <std::size_t N>
BufferedMesh<N> mesh(CommonData metadata, std::vector<Point> points, const Indices& indices) {
  std::vector<typename BufferedMesh<N>::Primitive> primitives;
  for (const auto& list : indices) {
    typename BufferedMesh<N>::Primitive p{};
    for (std::size_t i = 0; i < N && i < list.size(); ++i) p[i] = list[i];
    primitives.push_back(p);
  }
  return BufferedMesh<N>{std::move(metadata), wuv::Cow(std::move(points)),
                         wuv::Cow(std::move(primitives))};
}

// A part of a point or mesh kind.
BufferedGeometryData part(GeometryKind kind, std::vector<Point> points, const Indices& indices,
                          std::vector<RawPropertyKind> props = {}, std::string name = "part") {
  CommonData m = new_common_data(name, Point{}, std::move(props), {}, false);
  switch (kind) {
  case GeometryKind::PointSet:
    return geometry::make_geometry<GeometryKind::PointSet>(
        geometry::BufferedPointSet{std::move(m), wuv::Cow(std::move(points))});
  case GeometryKind::Tin:
    return geometry::make_geometry<GeometryKind::Tin>(
        mesh<3>(std::move(m), std::move(points), indices));
  case GeometryKind::MultiLine:
    return geometry::make_geometry<GeometryKind::MultiLine>(
        mesh<2>(std::move(m), std::move(points), indices));
  case GeometryKind::Segy2D:
    return geometry::make_geometry<GeometryKind::Segy2D>(
        mesh<2>(std::move(m), std::move(points), indices));
  case GeometryKind::Tetrahedral:
    return geometry::make_geometry<GeometryKind::Tetrahedral>(
        mesh<4>(std::move(m), std::move(points), indices));
  default: ADD_FAILURE() << "not a point or mesh kind"; return {};
  }
}

BufferedGeometryData voxet(std::string name) {
  BufferedVoxet v;
  v.metadata.name = std::move(name);
  return geometry::make_geometry<GeometryKind::Voxet>(std::move(v));
}

ReadableSubdividedGeometry collection(std::vector<BufferedGeometryData> parts) {
  return ReadableSubdividedGeometry{new_common_data("collection", Point{9, 9, 9}, {}, {}, true),
                                    std::move(parts)};
}

const std::vector<Point>& points_of(const BufferedGeometryData& g) {
  return std::visit(
      [](const auto& p) -> const std::vector<Point>& {
        if constexpr (requires { p.points; }) {
          return *p.points;
        } else {
          static const std::vector<Point> none;
          ADD_FAILURE() << "no point list";
          return none;
        }
      },
      g.payload);
}

Indices primitives_of(const BufferedGeometryData& g) {
  Indices out;
  std::visit(
      [&](const auto& p) {
        if constexpr (requires { p.primitives; })
          for (const auto& prim : *p.primitives) out.emplace_back(prim.begin(), prim.end());
      },
      g.payload);
  return out;
}

std::vector<std::string> property_texts(const BufferedGeometryData& g) {
  std::vector<std::string> out;
  for (const RawPropertyKind& p : geometry::get_properties(g))
    out.push_back(p.property.name + ": " + wuv::text::to_readable(p.property.data));
  return out;
}

std::vector<double> xs(const BufferedGeometryData& g) {
  std::vector<double> out;
  for (const Point& p : points_of(g)) out.push_back(p.x);
  return out;
}

struct JoinCase {
  std::string name;
  GeometryKind kind;
  std::vector<BufferedGeometryData> parts;
  GeometryKind expected_kind;
  std::vector<double> expected_xs;
  Indices expected_primitives;
};

TEST(MergeParts, JoinsPointsAndRenumbersPrimitives) {
  std::vector<JoinCase> cases;
  {
    std::vector<BufferedGeometryData> parts;
    parts.push_back(part(GeometryKind::Tin, points_from(0, 3), {{0, 1, 2}}));
    parts.push_back(part(GeometryKind::Tin, points_from(10, 4), {{0, 2, 3}}));
    cases.push_back({"two tins", GeometryKind::Tin, std::move(parts), GeometryKind::Tin,
                     {0, 1, 2, 10, 11, 12, 13}, {{0, 1, 2}, {3, 5, 6}}});
  }
  {
    std::vector<BufferedGeometryData> parts;
    parts.push_back(part(GeometryKind::MultiLine, points_from(0, 2), {{0, 1}}));
    parts.push_back(part(GeometryKind::MultiLine, points_from(10, 3), {{0, 1}, {1, 2}}));
    parts.push_back(part(GeometryKind::MultiLine, points_from(20, 2), {{1, 0}}));
    cases.push_back({"three multi-lines", GeometryKind::MultiLine, std::move(parts),
                     GeometryKind::MultiLine, {0, 1, 10, 11, 12, 20, 21},
                     {{0, 1}, {2, 3}, {3, 4}, {6, 5}}});
  }
  {
    std::vector<BufferedGeometryData> parts;
    parts.push_back(part(GeometryKind::Segy2D, points_from(0, 2), {{0, 1}}));
    parts.push_back(part(GeometryKind::Segy2D, points_from(10, 2), {{0, 1}}));
    cases.push_back({"sections stay sections", GeometryKind::Segy2D, std::move(parts),
                     GeometryKind::Segy2D, {0, 1, 10, 11}, {{0, 1}, {2, 3}}});
  }
  {
    std::vector<BufferedGeometryData> parts;
    parts.push_back(part(GeometryKind::Tetrahedral, points_from(0, 4), {{0, 1, 2, 3}}));
    parts.push_back(part(GeometryKind::Tetrahedral, points_from(10, 5), {{4, 3, 2, 1}}));
    cases.push_back({"tetrahedra", GeometryKind::Tetrahedral, std::move(parts),
                     GeometryKind::Tetrahedral, {0, 1, 2, 3, 10, 11, 12, 13, 14},
                     {{0, 1, 2, 3}, {8, 7, 6, 5}}});
  }
  {
    std::vector<BufferedGeometryData> parts;
    parts.push_back(part(GeometryKind::PointSet, points_from(0, 2), {}));
    parts.push_back(part(GeometryKind::PointSet, {}, {}));
    parts.push_back(part(GeometryKind::PointSet, points_from(10, 1), {}));
    cases.push_back({"point sets, one empty", GeometryKind::PointSet, std::move(parts),
                     GeometryKind::PointSet, {0, 1, 10}, {}});
  }
  {
    // The tin's primitives must not shift the later lines' indices.
    std::vector<BufferedGeometryData> parts;
    parts.push_back(part(GeometryKind::MultiLine, points_from(0, 2), {{0, 1}}));
    parts.push_back(part(GeometryKind::Tin, points_from(10, 3), {{0, 1, 2}}));
    parts.push_back(part(GeometryKind::MultiLine, points_from(20, 2), {{0, 1}}));
    cases.push_back({"parts of another kind are skipped", GeometryKind::MultiLine,
                     std::move(parts), GeometryKind::MultiLine, {0, 1, 20, 21},
                     {{0, 1}, {2, 3}}});
  }
  for (JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = merge_parts(collection(std::move(c.parts)));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->kind(), c.expected_kind);
    EXPECT_EQ(xs(*r), c.expected_xs);
    EXPECT_EQ(primitives_of(*r), c.expected_primitives);
  }
}

TEST(MergeParts, PointSetFollowedByTinKeepsOnlyThePointSet) {
  std::vector<BufferedGeometryData> parts;
  parts.push_back(part(GeometryKind::PointSet, points_from(0, 2), {}, {int_property("a", {1, 2})}));
  parts.push_back(part(GeometryKind::Tin, points_from(10, 3), {{0, 1, 2}},
                       {int_property("other", {7, 8, 9})}));
  auto r = merge_parts(collection(std::move(parts)));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->kind(), GeometryKind::PointSet);
  EXPECT_EQ(xs(*r), (std::vector<double>{0, 1}));
  EXPECT_THAT(property_texts(*r),
              ElementsAre("a: Integer(BufferedPropertyValues { values: [1, 2], missing: [false, "
                          "false] })"));
}

TEST(MergeParts, SinglePartIsReturnedUnchanged) {
  std::vector<BufferedGeometryData> parts;
  parts.push_back(voxet("cube"));
  auto r = merge_parts(collection(std::move(parts)));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind(), GeometryKind::Voxet);
  EXPECT_EQ(geometry::metadata(*r).name, "cube");
  EXPECT_EQ(geometry::metadata(*r).origin, (Point{}));
}

TEST(MergeParts, TakesIdentityFromTheFirstPartAndDropsUnsetAttributes) {
  using types::TypedAttributeValue;
  std::vector<BufferedGeometryData> parts;
  parts.push_back(part(GeometryKind::PointSet, points_from(0, 1), {}));
  parts.push_back(part(GeometryKind::PointSet, points_from(10, 1), {}, {}, "second"));
  CommonData& first = geometry::metadata(parts[0]);
  first.name = "first";
  first.origin = Point{1, 2, 3};
  first.temporal_z_axis = true;
  first.attributes = {{purpose::Custom{"unset"}, TypedAttributeValue(types::NotSet{})},
                      {purpose::Id{}, TypedAttributeValue(std::int64_t{42})},
                      {purpose::Custom{"label"}, TypedAttributeValue(std::string("x"))}};
  geometry::metadata(parts[1]).attributes = {
      {purpose::Custom{"second only"}, TypedAttributeValue(true)}};
  ReadableSubdividedGeometry c = collection(std::move(parts));
  c.metadata.attributes = {{purpose::Custom{"collection"}, TypedAttributeValue(1.5)}};

  auto r = merge_parts(std::move(c));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  const CommonData& m = geometry::metadata(*r);
  EXPECT_EQ(m.name, "first");
  EXPECT_EQ(m.origin, (Point{1, 2, 3}));
  EXPECT_TRUE(m.temporal_z_axis);
  ASSERT_EQ(m.attributes.size(), 2u);
  EXPECT_EQ(m.attributes[0].first, AttributePurpose(purpose::Id{}));
  EXPECT_EQ(m.attributes[0].second, TypedAttributeValue(std::int64_t{42}));
  EXPECT_EQ(m.attributes[1].first, AttributePurpose(purpose::Custom{"label"}));
  EXPECT_EQ(m.attributes[1].second, TypedAttributeValue(std::string("x")));
}

TEST(MergeParts, JoinsPropertiesInNameOrder) {
  std::vector<BufferedGeometryData> parts;
  parts.push_back(part(GeometryKind::PointSet, points_from(0, 1), {},
                       {int_property("b", {1}), int_property("a", {2})}));
  parts.push_back(part(GeometryKind::PointSet, points_from(10, 2), {},
                       {int_property("a", {3, 4}), int_property("b", {5, 6})}));
  auto r = merge_parts(collection(std::move(parts)));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_THAT(property_texts(*r),
              ElementsAre("a: Integer(BufferedPropertyValues { values: [2, 3, 4], missing: [false, "
                          "false, false] })",
                          "b: Integer(BufferedPropertyValues { values: [1, 5, 6], missing: [false, "
                          "false, false] })"));
}

TEST(MergeParts, ResultListsAreHeldByTheResultAlone) {
  std::vector<BufferedGeometryData> parts;
  parts.push_back(part(GeometryKind::Tin, points_from(0, 3), {{0, 1, 2}}));
  parts.push_back(part(GeometryKind::Tin, points_from(10, 3), {{0, 1, 2}}));
  const geometry::TriangleMesh kept = *geometry::payload_if<GeometryKind::Tin>(parts[0]);
  auto r = merge_parts(collection(std::move(parts)));
  ASSERT_TRUE(r.has_value());
  const auto* tin = geometry::payload_if<GeometryKind::Tin>(*r);
  ASSERT_NE(tin, nullptr);
  EXPECT_TRUE(tin->points.is_unique());
  EXPECT_TRUE(tin->primitives.is_unique());
  EXPECT_EQ(kept.points->size(), 3u);
}

struct FailCase {
  std::string name;
  std::vector<BufferedGeometryData> parts;
  std::string error;
};

TEST(MergeParts, RefusesWhatCannotBeJoined) {
  std::vector<FailCase> cases;
  cases.push_back({"no parts", {}, "The collection is empty."});
  {
    std::vector<BufferedGeometryData> parts;
    parts.push_back(part(GeometryKind::PointSet, points_from(0, 1), {}, {int_property("a", {1})}));
    parts.push_back(part(GeometryKind::PointSet, points_from(0, 1), {}, {int_property("b", {1})}));
    cases.push_back({"other names", std::move(parts),
                     "Geometry parts should have the same properties"});
  }
  {
    std::vector<BufferedGeometryData> parts;
    parts.push_back(part(GeometryKind::PointSet, points_from(0, 1), {}, {int_property("a", {1})}));
    parts.push_back(part(GeometryKind::PointSet, points_from(0, 1), {},
                         {int_property("a", {1}), int_property("b", {1})}));
    cases.push_back({"other count", std::move(parts),
                     "Geometry parts should have the same number of properties"});
  }
  {
    RawPropertyKind floats{PropertyAttachment::Vertex,
                           RawProperty{"a", properties::new_container(PropertyKind::Float64)}};
    std::vector<BufferedGeometryData> parts;
    parts.push_back(part(GeometryKind::Tin, {}, {}, {int_property("a", {})}));
    parts.push_back(part(GeometryKind::Tin, {}, {}, {std::move(floats)}));
    cases.push_back({"other kind", std::move(parts), "Mismatch between property type and values"});
  }
  {
    std::vector<BufferedGeometryData> parts;
    parts.push_back(voxet("v1"));
    parts.push_back(voxet("v2"));
    cases.push_back({"two voxets", std::move(parts), std::string(kGridPartsNotJoined)});
  }
  {
    std::vector<BufferedGeometryData> parts;
    parts.push_back(geometry::make_geometry<GeometryKind::Profile>(collection({})));
    parts.push_back(voxet("v"));
    cases.push_back({"nested", std::move(parts), std::string(kNestedCollectionsNotJoined)});
  }
  for (FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = merge_parts(collection(std::move(c.parts)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.error);
  }
}

TEST(MergeParts, EmptyCollectionIsAGeometryError) {
  auto r = merge_parts(collection({}));
  ASSERT_FALSE(r.has_value());
  const auto* e = r.error().root_as<error::GeometryError>();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(std::holds_alternative<error::EmptyCollection>(*e));
}

} // namespace
} // namespace wuv_geometry::subdivided_geometry
