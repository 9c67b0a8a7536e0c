#include "wuv_geometry/buffered_geometry/subdivided.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_geometry/error.hpp"

namespace wuv_geometry::buffered_geometry::subdivided {
namespace {

using geometry::GeometryKind;
using properties::PropertyKind;
using properties::PropertyValue;
using types::NotSet;
using types::TypedAttributeValue;

AttributeEntry custom(std::string key, TypedAttributeValue value) {
  return {purpose::Custom{std::move(key)}, std::move(value)};
}

RawPropertyKind property(std::string name, PropertyKind kind) {
  return RawPropertyKind{PropertyAttachment::Vertex,
                         RawProperty{std::move(name), properties::new_container(kind)}};
}

ReadableSubdividedGeometry collection_a(std::vector<AttributeEntry> attributes = {}) {
  return ReadableSubdividedGeometry{
      new_common_data("A", Point{1, 2, 3},
                      {property("depth", PropertyKind::Float64),
                       property("zone", PropertyKind::Integer)},
                      std::move(attributes), true),
      {}};
}

std::vector<std::string> names(const std::vector<RawPropertyKind>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.property.name);
  return out;
}

TEST(SubdividedGeometry, TinWithoutPropertiesInheritsMetadataAndSharesProperties) {
  ReadableSubdividedGeometry c = collection_a();
  TriangleMesh& tin = push_tin(c, {});
  EXPECT_EQ(tin.metadata.name, "A");
  EXPECT_EQ(tin.metadata.origin, (Point{1, 2, 3}));
  EXPECT_TRUE(tin.metadata.temporal_z_axis);
  EXPECT_TRUE(tin.points->empty());
  EXPECT_TRUE(tin.primitives->empty());
  EXPECT_THAT(names(tin.metadata.properties), ::testing::ElementsAre("depth", "zone"));
  EXPECT_EQ(tin.metadata.properties[1].property.data.kind(), PropertyKind::Integer);

  EXPECT_TRUE(same_store(std::get<1>(tin.metadata.properties[0].property.data.holder),
                         std::get<1>(c.metadata.properties[0].property.data.holder)));
  // A write through the part gives the part its own store; the collection's stays empty.
  ASSERT_TRUE(properties::push_value(tin.metadata.properties[0].property.data,
                                     PropertyValue(std::optional<double>(2.5))));
  EXPECT_TRUE(properties::get_value_at(tin.metadata.properties[0].property.data, 0));
  EXPECT_FALSE(properties::get_value_at(c.metadata.properties[0].property.data, 0));
  ASSERT_EQ(c.parts.size(), 1u);
  EXPECT_EQ(c.parts[0].kind(), GeometryKind::Tin);
}

TEST(SubdividedGeometry, PresentEmptyPropertyListGivesNoProperties) {
  ReadableSubdividedGeometry c = collection_a();
  EXPECT_TRUE(push_pointset(c, {}, std::vector<RawPropertyKind>{}).metadata.properties.empty());
  std::vector<RawPropertyKind> own{property("own", PropertyKind::Bool)};
  EXPECT_THAT(names(push_multiline(c, {}, own).metadata.properties),
              ::testing::ElementsAre("own"));
}

TEST(SubdividedGeometry, AttributesAreCompletedFromTheCollection) {
  struct Case {
    std::vector<AttributeEntry> given;
    std::vector<AttributeEntry> expected;
  };
  const std::vector<Case> cases = {
      {{custom("k1", NotSet{})}, {custom("k1", std::int64_t{5}), custom("k2", std::int64_t{7})}},
      {{custom("k1", std::int64_t{9})},
       {custom("k1", std::int64_t{9}), custom("k2", std::int64_t{7})}},
      {{}, {custom("k1", std::int64_t{5}), custom("k2", std::int64_t{7})}},
      {{custom("k3", std::string("x")), custom("k2", NotSet{})},
       {custom("k3", std::string("x")), custom("k2", std::int64_t{7}),
        custom("k1", std::int64_t{5})}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ReadableSubdividedGeometry c =
        collection_a({custom("k1", std::int64_t{5}), custom("k2", std::int64_t{7})});
    EXPECT_EQ(push_tetrahedral(c, cases[i].given).metadata.attributes, cases[i].expected)
        << "case " << i;
  }
}

TEST(SubdividedGeometry, PartsKeepTheOrderOfTheCalls) {
  ReadableSubdividedGeometry c = collection_a();
  push_pointset(c, {});
  BufferedVoxet& voxet = push_voxet(
      c, {}, std::nullopt,
      VoxetArgs{GridBound{{0, 0, 0}, {2, 3, 4}}, GridOrientation{}, std::nullopt, std::nullopt});
  ASSERT_EQ(c.parts.size(), 2u);
  EXPECT_EQ(c.parts[0].kind(), GeometryKind::PointSet);
  EXPECT_EQ(c.parts[1].kind(), GeometryKind::Voxet);
  EXPECT_EQ(&voxet, geometry::payload_if<GeometryKind::Voxet>(c.parts.back()));
  EXPECT_EQ(voxet.bounds, (GridBound{{0, 0, 0}, {2, 3, 4}}));
  EXPECT_EQ(voxet.metadata.name, "A");
}

TEST(SubdividedGeometry, SGridPartIsAppendedOrRefused) {
  ReadableSubdividedGeometry c = collection_a();
  SGridArgs args;
  args.bounds = GridBound{{0, 0, 0}, {2, 2, 2}};
  args.points.assign(8, Point{0, 0, 0});
  auto added = push_sgrid(c, {}, std::vector<RawPropertyKind>{}, std::move(args));
  ASSERT_TRUE(added);
  ASSERT_EQ(c.parts.size(), 1u);
  EXPECT_EQ(&added->get(), geometry::payload_if<GeometryKind::SGrid>(c.parts.back()));
  EXPECT_EQ(added->get().points->size(), 8u);

  // Cell-attached properties on a node-aligned s-grid: refused, nothing appended.
  std::vector<RawPropertyKind> cells{
      {PropertyAttachment::Primitive, RawProperty{"p", properties::new_container(PropertyKind::Float64)}}};
  auto refused = push_sgrid(c, {}, cells, SGridArgs{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), std::string(kAlignmentMismatch));
  EXPECT_EQ(c.parts.size(), 1u);
}

wuv::Result<BufferedGeometryData> pass_or_fail(int n) {
  if (n < 0) return std::unexpected(wuv::Report::message("part " + std::to_string(n)));
  return geometry::make_geometry<GeometryKind::PointSet>(
      geometry::new_point_set(std::to_string(n), Point{}, {}, {}, false));
}

TEST(SubdividedGeometry, ConvertPartsInOrderOrFirstFailure) {
  struct Case {
    std::vector<int> parts;
    std::vector<std::string> names; // of the converted parts
    std::string error;              // empty when the conversion succeeds
  };
  const std::vector<Case> cases = {
      {{}, {}, ""},
      {{1, 2, 3}, {"1", "2", "3"}, ""},
      {{1, -2, -3}, {}, "part -2"},
  };
  for (const Case& tc : cases) {
    auto result = convert_parts(new_common_data("C", Point{}, {}, {}, false), tc.parts, pass_or_fail);
    if (!tc.error.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().display(), tc.error);
      continue;
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->metadata.name, "C");
    std::vector<std::string> got;
    for (const auto& part : result->parts) got.push_back(geometry::metadata(part).name);
    EXPECT_EQ(got, tc.names);
  }
}

} // namespace
} // namespace wuv_geometry::buffered_geometry::subdivided
