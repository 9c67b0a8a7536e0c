#include "wuv_geometry/factory/empty.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/text.hpp"
#include "wuv/timestamp.hpp"

namespace wuv_geometry::factory {
namespace {

using buffered_geometry::PropertyAttachment;
using buffered_geometry::geometry::GeometryKind;
using properties::PropertyKind;
using properties::PropertyValue;

struct EmptyPropertyCase {
  PropertyKind kind;
  std::string text;
};

TEST(NewEmptyProperty, MakesAnEmptyStoreOfEachKind) {
  const std::vector<EmptyPropertyCase> cases = {
      {PropertyKind::Integer, "Integer(BufferedPropertyValues { values: [], missing: [] })"},
      {PropertyKind::Float64, "Float64(BufferedPropertyValues { values: [], missing: [] })"},
      {PropertyKind::Float32, "Float32(BufferedPropertyValues { values: [], missing: [] })"},
      {PropertyKind::Bool, "Bool(BoolPropertyValues { bytes: [] })"},
      {PropertyKind::String, "String(OptionalPropertyValues { items: [] })"},
      {PropertyKind::VecInt, "VecInt(OptionalPropertyValues { items: [] })"},
      {PropertyKind::VecFloat64, "VecFloat64(OptionalPropertyValues { items: [] })"},
      {PropertyKind::VecFloat32, "VecFloat32(OptionalPropertyValues { items: [] })"},
      {PropertyKind::VecBool, "VecBool(OptionalPropertyValues { items: [] })"},
      {PropertyKind::Timestamp, "Timestamp(BufferedPropertyValues { values: [], missing: [] })"},
  };
  for (const EmptyPropertyCase& c : cases) {
    SCOPED_TRACE(wuv::text::to_readable(c.kind));
    const RawProperty p = new_empty_property(c.kind, "depth");
    EXPECT_EQ(p.name, "depth");
    EXPECT_EQ(p.data.kind(), c.kind);
    EXPECT_EQ(wuv::text::to_readable(p.data), c.text);
  }
}

TEST(NewEmptyProperty, TimestampTakesItsFirstEntryAtZeroAndSharesNothing) {
  RawProperty first = new_empty_property(PropertyKind::Timestamp, "t");
  const RawProperty second = new_empty_property(PropertyKind::Timestamp, "t");
  EXPECT_EQ(properties::len(first.data), 0u);
  ASSERT_TRUE(properties::push_value(first.data,
                                     PropertyValue(std::optional(wuv::Timestamp{1, 0}))));
  EXPECT_EQ(properties::len(first.data), 1u);
  EXPECT_TRUE(properties::get_value_at(first.data, 0).has_value());
  EXPECT_EQ(properties::len(second.data), 0u);
}

CollectionHeader header() {
  return CollectionHeader{"wells", {{buffered_geometry::purpose::Id{}, std::int64_t{7}}},
                          Point{1, 2, 3}, true};
}

TEST(NewEmptyCollection, WithoutPartsKeepsTheHeaderAndProperties) {
  std::vector<RawPropertyKind> props{
      {PropertyAttachment::Vertex, new_empty_property(PropertyKind::Float64, "porosity")}};
  auto r = new_empty_collection(header(), std::move(props), {});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->metadata.name, "wells");
  EXPECT_EQ(r->metadata.origin, (Point{1, 2, 3}));
  EXPECT_TRUE(r->metadata.temporal_z_axis);
  ASSERT_EQ(r->metadata.attributes.size(), 1u);
  EXPECT_EQ(r->metadata.attributes[0].second, types::TypedAttributeValue(std::int64_t{7}));
  ASSERT_EQ(r->metadata.properties.size(), 1u);
  EXPECT_EQ(r->metadata.properties[0].property.name, "porosity");
  EXPECT_TRUE(r->parts.empty());
}

TEST(NewEmptyCollection, AddsOnePartPerDescriptionInOrder) {
  buffered_geometry::subdivided::SGridArgs sgrid;
  sgrid.bounds = GridBound{{0, 0, 0}, {1, 1, 1}};
  sgrid.points.assign(1, Point{});
  std::vector<PartDescription> parts;
  parts.push_back(SGridPart{{}, std::nullopt, std::move(sgrid)});
  parts.push_back(PointSetPart{});
  parts.push_back(ElevationGridPart{{}, std::nullopt, GridBound{}, GridOrientation{}, std::nullopt,
                                    ElevationStore(properties::Float64Store{})});
  parts.push_back(MultiLinePart{});
  parts.push_back(TinPart{});
  parts.push_back(TetrahedralPart{});
  parts.push_back(Segy2DPart{});
  parts.push_back(Segy3DPart{});
  parts.push_back(VoxetPart{});
  auto r = new_empty_collection(header(), {}, std::move(parts));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  std::vector<GeometryKind> kinds;
  for (const auto& part : r->parts) kinds.push_back(part.kind());
  EXPECT_THAT(kinds, ::testing::ElementsAre(GeometryKind::SGrid, GeometryKind::PointSet,
                                            GeometryKind::ElevationGrid, GeometryKind::MultiLine,
                                            GeometryKind::Tin, GeometryKind::Tetrahedral,
                                            GeometryKind::Segy2D, GeometryKind::Segy3D,
                                            GeometryKind::Voxet));
  // Parts inherit the collection's metadata through their add operation.
  EXPECT_EQ(buffered_geometry::geometry::metadata(r->parts[1]).name, "wells");
}

TEST(NewEmptyCollection, FailingAddOperationFailsTheWhole) {
  std::vector<RawPropertyKind> cells{
      {PropertyAttachment::Primitive, new_empty_property(PropertyKind::Float64, "p")}};
  std::vector<PartDescription> parts;
  parts.push_back(TinPart{});
  parts.push_back(SGridPart{{}, std::move(cells), {}});
  parts.push_back(PointSetPart{});
  auto r = new_empty_collection(header(), {}, std::move(parts));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), std::string(buffered_geometry::kAlignmentMismatch));
}

} // namespace
} // namespace wuv_geometry::factory
