#include "wuv_geometry/buffered_geometry/geometry.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wuv_geometry::buffered_geometry::geometry {
namespace {

using ::testing::ElementsAre;
using properties::PropertyAttachment;
using properties::PropertyKind;

RawPropertyKind property(std::string name, PropertyKind kind = PropertyKind::Float64) {
  return RawPropertyKind{PropertyAttachment::Vertex,
                         RawProperty{std::move(name), properties::new_container(kind)}};
}

AttributeEntry custom(std::string key, types::TypedAttributeValue value) {
  return {purpose::Custom{std::move(key)}, std::move(value)};
}

std::string text(GeometryKind kind) { return fmt::format("{}", wuv::dbg(kind)); }

std::vector<std::string> property_names(std::span<const RawPropertyKind> list) {
  std::vector<std::string> names;
  for (const auto& p : list) names.push_back(p.property.name);
  return names;
}

std::vector<std::string> attribute_keys(AttributeIter it) {
  std::vector<std::string> keys;
  while (const AttributeEntry* e = it.next()) keys.push_back(std::get<purpose::Custom>(e->first).name);
  return keys;
}

CommonData common(std::string name, std::vector<RawPropertyKind> props = {},
                  std::vector<AttributeEntry> attributes = {}) {
  return new_common_data(name, Point{1, 2, 3}, std::move(props), std::move(attributes), true);
}

template <class Payload>
Payload with_metadata(CommonData m) {
  Payload payload{};
  payload.metadata = std::move(m);
  return payload;
}

// One geometry of the kind, its metadata named `name` with the given properties.
BufferedGeometryData geometry_of(GeometryKind kind, std::string name,
                                 std::vector<RawPropertyKind> props = {},
                                 std::vector<AttributeEntry> attributes = {}) {
  CommonData m = common(std::move(name), std::move(props), std::move(attributes));
  switch (kind) {
  case GeometryKind::PointSet:
    return make_geometry<GeometryKind::PointSet>({std::move(m), {}});
  case GeometryKind::Tin:
    return make_geometry<GeometryKind::Tin>({std::move(m), {}, {}});
  case GeometryKind::MultiLine:
    return make_geometry<GeometryKind::MultiLine>({std::move(m), {}, {}});
  case GeometryKind::Tetrahedral:
    return make_geometry<GeometryKind::Tetrahedral>({std::move(m), {}, {}});
  case GeometryKind::Voxet:
    return make_geometry<GeometryKind::Voxet>(with_metadata<BufferedVoxet>(std::move(m)));
  case GeometryKind::SGrid:
    return make_geometry<GeometryKind::SGrid>(with_metadata<BufferedSGrid>(std::move(m)));
  case GeometryKind::ElevationGrid:
    return make_geometry<GeometryKind::ElevationGrid>(with_metadata<BufferedVoxet>(std::move(m)));
  case GeometryKind::Segy2D:
    return make_geometry<GeometryKind::Segy2D>({std::move(m), {}, {}});
  case GeometryKind::Segy3D:
    return make_geometry<GeometryKind::Segy3D>(with_metadata<BufferedVoxet>(std::move(m)));
  case GeometryKind::Profile:
    return make_geometry<GeometryKind::Profile>({std::move(m), {}});
  case GeometryKind::SubdividedGeometry:
    return make_geometry<GeometryKind::SubdividedGeometry>({std::move(m), {}});
  }
  return {};
}

BufferedGeometryData collection(GeometryKind kind, std::vector<RawPropertyKind> own,
                                std::vector<BufferedGeometryData> parts) {
  BufferedGeometryData g = geometry_of(kind, "collection", std::move(own));
  as_collection(g)->parts = std::move(parts);
  return g;
}

TEST(BufferedGeometryData, EveryKindHoldsItsPayloadAndMetadata) {
  struct Case {
    GeometryKind kind;
    std::string_view text;
    std::size_t primitive_size; // 0: no primitive list
  };
  const Case cases[] = {
      {GeometryKind::PointSet, "PointSet", 0},
      {GeometryKind::Tin, "Tin", 3},
      {GeometryKind::MultiLine, "MultiLine", 2},
      {GeometryKind::Tetrahedral, "Tetrahedral", 4},
      {GeometryKind::Voxet, "Voxet", 0},
      {GeometryKind::SGrid, "SGrid", 0},
      {GeometryKind::ElevationGrid, "ElevationGrid", 0},
      {GeometryKind::Segy2D, "Segy2D", 2},
      {GeometryKind::Segy3D, "Segy3D", 0},
      {GeometryKind::Profile, "Profile", 0},
      {GeometryKind::SubdividedGeometry, "SubdividedGeometry", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BufferedGeometryData g = geometry_of(c.kind, "g");
    EXPECT_EQ(g.kind(), c.kind);
    EXPECT_EQ(text(g.kind()), c.text);
    EXPECT_EQ(metadata(g).name, "g");
    EXPECT_EQ(metadata(g).origin, (Point{1, 2, 3}));
    metadata(g).name = "renamed";
    EXPECT_EQ(metadata(std::as_const(g)).name, "renamed");
    const std::size_t primitive_size = std::visit(
        [](const auto& payload) -> std::size_t {
          if constexpr (requires { payload.primitives; })
            return std::tuple_size_v<typename std::decay_t<decltype(payload)>::Primitive>;
          else
            return 0;
        },
        g.payload);
    EXPECT_EQ(primitive_size, c.primitive_size);
  }
  EXPECT_EQ(text(static_cast<GeometryKind>(11)), "11");
}

TEST(NewMesh, StartsEmptyWithListsOfItsOwn) {
  TriangleMesh mesh = new_mesh<3>("surface", Point{1, 2, 3}, {property("depth")},
                                  {custom("a", std::int64_t{1})}, true);
  EXPECT_EQ(mesh.metadata.name, "surface");
  EXPECT_EQ(mesh.metadata.origin, (Point{1, 2, 3}));
  EXPECT_TRUE(mesh.metadata.temporal_z_axis);
  EXPECT_THAT(property_names(mesh.metadata.properties), ElementsAre("depth"));
  ASSERT_EQ(mesh.metadata.attributes.size(), 1U);
  EXPECT_TRUE(mesh.points->empty());
  EXPECT_TRUE(mesh.primitives->empty());
  EXPECT_TRUE(mesh.points.is_unique());
  EXPECT_TRUE(mesh.primitives.is_unique());

  const SegmentMesh lines = new_mesh<2>("l", Point{}, {}, {}, false);
  EXPECT_FALSE(lines.metadata.temporal_z_axis);
  const TetrahedralMesh solid = new_mesh<4>("s", Point{}, {}, {}, false);
  EXPECT_TRUE(solid.primitives->empty());
  const BufferedPointSet set = new_point_set("p", Point{}, {}, {}, false);
  EXPECT_TRUE(set.points.is_unique());
}

TEST(NewMesh, AppendsCopyListsSharedWithACopyOfTheGeometry) {
  TriangleMesh mesh = new_mesh<3>("surface", Point{}, {}, {}, false);
  EXPECT_EQ(push_point(mesh, Point{0, 0, 0}), 0U);
  EXPECT_EQ(push_point(mesh, Point{1, 0, 0}), 1U);
  EXPECT_EQ(push_point(mesh, Point{0, 1, 0}), 2U);
  EXPECT_EQ(push_primitive(mesh, {0, 1, 2}), 0U);

  const TriangleMesh copy = mesh; // shares both lists
  EXPECT_TRUE(same_store(copy.points, mesh.points));
  EXPECT_EQ(push_point(mesh, Point{1, 1, 0}), 3U);
  EXPECT_EQ(push_primitive(mesh, {1, 3, 2}), 1U);
  EXPECT_EQ(copy.points->size(), 3U);
  EXPECT_EQ(copy.primitives->size(), 1U);
  EXPECT_EQ(mesh.points->size(), 4U);
  EXPECT_THAT(*mesh.primitives, ElementsAre(TriangleMesh::Primitive{0, 1, 2},
                                            TriangleMesh::Primitive{1, 3, 2}));

  BufferedPointSet set = new_point_set("p", Point{}, {}, {}, false);
  const BufferedPointSet set_copy = set;
  EXPECT_EQ(push_point(set, Point{5, 5, 5}), 0U);
  EXPECT_TRUE(set_copy.points->empty());
}

TEST(GetProperties, SingleGeometriesAnswerWithTheirOwnList) {
  for (GeometryKind kind : {GeometryKind::PointSet, GeometryKind::Tin, GeometryKind::Voxet,
                            GeometryKind::SGrid, GeometryKind::Segy3D}) {
    SCOPED_TRACE(text(kind));
    const BufferedGeometryData g = geometry_of(kind, "g", {property("a"), property("b")});
    EXPECT_THAT(property_names(get_properties(g)), ElementsAre("a", "b"));
  }
}

TEST(GetProperties, CollectionsAnswerWithTheirFirstLeaf) {
  struct Case {
    std::string_view name;
    BufferedGeometryData geometry;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases;
  cases.push_back({"no parts, own properties ignored",
                   collection(GeometryKind::SubdividedGeometry, {property("own")}, {}),
                   {}});
  {
    std::vector<BufferedGeometryData> parts;
    parts.push_back(geometry_of(GeometryKind::Tin, "first", {property("t1"), property("t2")}));
    parts.push_back(geometry_of(GeometryKind::Tin, "second", {property("later")}));
    cases.push_back({"first part a Tin",
                     collection(GeometryKind::SubdividedGeometry, {property("own")},
                                std::move(parts)),
                     {"t1", "t2"}});
  }
  {
    std::vector<BufferedGeometryData> inner;
    inner.push_back(geometry_of(GeometryKind::PointSet, "leaf", {property("leaf")}));
    std::vector<BufferedGeometryData> outer;
    outer.push_back(collection(GeometryKind::Profile, {property("inner own")}, std::move(inner)));
    outer.push_back(geometry_of(GeometryKind::PointSet, "other", {property("other")}));
    cases.push_back({"nested collection descends",
                     collection(GeometryKind::Profile, {property("own")}, std::move(outer)),
                     {"leaf"}});
  }
  {
    std::vector<BufferedGeometryData> outer;
    outer.push_back(collection(GeometryKind::Profile, {property("inner own")}, {}));
    outer.push_back(geometry_of(GeometryKind::PointSet, "other", {property("other")}));
    cases.push_back({"empty first collection ends the search",
                     collection(GeometryKind::SubdividedGeometry, {}, std::move(outer)),
                     {}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(property_names(get_properties(c.geometry)), c.expected);
  }
}

TEST(AttributeIter, SingleGeometriesSkipNotSetCollectionsDoNot) {
  const std::vector<AttributeEntry> attributes = {custom("a", std::int64_t{1}),
                                                  custom("b", types::NotSet{}),
                                                  custom("c", std::string("x"))};
  struct Case {
    GeometryKind kind;
    std::vector<std::string> keys;
    std::size_t lower_bound;
  };
  const Case cases[] = {
      {GeometryKind::PointSet, {"a", "c"}, 0},
      {GeometryKind::MultiLine, {"a", "c"}, 0},
      {GeometryKind::ElevationGrid, {"a", "c"}, 0},
      {GeometryKind::SubdividedGeometry, {"a", "b", "c"}, 3},
      {GeometryKind::Profile, {"a", "b", "c"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.kind));
    const BufferedGeometryData g = geometry_of(c.kind, "g", {}, attributes);
    EXPECT_EQ(attribute_iter(g).size_hint(), (std::pair<std::size_t, std::size_t>{c.lower_bound, 3}));
    EXPECT_EQ(attribute_keys(attribute_iter(g)), c.keys);
  }
}

TEST(AttributeIter, SkippingCountsOnlyYieldedEntries) {
  const std::vector<AttributeEntry> attributes = {
      custom("a", types::NotSet{}), custom("b", std::int64_t{1}), custom("c", types::NotSet{}),
      custom("d", 2.5), custom("e", types::NotSet{})};
  AttributeIter single(attributes, true);
  const AttributeEntry* second = single.nth(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::get<purpose::Custom>(second->first).name, "d");
  EXPECT_EQ(single.size_hint(), (std::pair<std::size_t, std::size_t>{0, 1}));
  EXPECT_EQ(single.next(), nullptr);
  EXPECT_EQ(single.nth(3), nullptr);

  AttributeIter all(attributes, false);
  EXPECT_EQ(std::get<purpose::Custom>(all.nth(1)->first).name, "b");
  EXPECT_EQ(all.nth(5), nullptr);
  EXPECT_EQ(all.size_hint(), (std::pair<std::size_t, std::size_t>{0, 0}));
}

TEST(BufferedGeometryData, CopiesShareBuffersUntilWritten) {
  std::vector<BufferedGeometryData> parts;
  BufferedPointSet set = new_point_set("p", Point{}, {property("v")}, {}, false);
  push_point(set, Point{1, 1, 1});
  parts.push_back(make_geometry<GeometryKind::PointSet>(std::move(set)));
  const BufferedGeometryData original =
      collection(GeometryKind::SubdividedGeometry, {}, std::move(parts));

  BufferedGeometryData copy = original;
  auto& copied = *as_collection(copy);
  auto* part = payload_if<GeometryKind::PointSet>(copied.parts[0]);
  ASSERT_NE(part, nullptr);
  const auto* original_part = payload_if<GeometryKind::PointSet>(
      as_collection(original)->parts[0]);
  EXPECT_TRUE(same_store(part->points, original_part->points));

  push_point(*part, Point{2, 2, 2});
  ASSERT_TRUE(properties::push_value(part->metadata.properties[0].property.data,
                                     std::optional(4.0))
                  .has_value());
  EXPECT_EQ(original_part->points->size(), 1U);
  EXPECT_EQ(properties::len(original_part->metadata.properties[0].property.data), 0U);
  EXPECT_EQ(payload_if<GeometryKind::Tin>(copied.parts[0]), nullptr);
}

} // namespace
} // namespace wuv_geometry::buffered_geometry::geometry
