#include "wuv_storage/api/property.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/subdivided_geometry/merge.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::api::property {
namespace {

namespace bg = wuv_geometry::buffered_geometry;
namespace props = wuv_geometry::properties;
using bg::GridBound;
using bg::geometry::GeometryKind;
using bg::geometry::make_geometry;
using props::PropertyAttachment;
using props::PropertyContainer;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr auto Vertex = PropertyAttachment::Vertex;
constexpr auto Cell = PropertyAttachment::Primitive;

// ---- Fixtures --------------------------------------------------------------------------

template <std::size_t Tag, class Store>
PropertyContainer container(Store store) {
  return PropertyContainer{
      PropertyContainer::Holder(std::in_place_index<Tag>, wuv::Cow<Store>(std::move(store)))};
}

RawPropertyKind float64(PropertyAttachment at, std::string name,
                        std::vector<std::optional<double>> values) {
  props::Float64Store store;
  for (const auto& v : values) store.push(v);
  return {at, {std::move(name), container<1>(std::move(store))}};
}

RawPropertyKind strings(PropertyAttachment at, std::string name,
                        std::vector<std::optional<std::string>> values) {
  props::StringStore store;
  for (auto& v : values) store.push(std::move(v));
  return {at, {std::move(name), container<4>(std::move(store))}};
}

template <std::size_t Tag, class E>
RawPropertyKind lists(std::string name, std::vector<std::optional<std::vector<E>>> values) {
  props::OptionalPropertyValues<std::vector<E>> store;
  for (auto& v : values) store.push(std::move(v));
  return {Vertex, {std::move(name), container<Tag>(std::move(store))}};
}

bg::CommonData common(std::vector<RawPropertyKind> properties, Point origin = {0, 0, 0}) {
  return bg::new_common_data("g", origin, std::move(properties), {}, false);
}

BufferedGeometryData point_set(std::vector<Point> points, std::vector<RawPropertyKind> properties) {
  bg::geometry::BufferedPointSet set{common(std::move(properties)),
                                     wuv::Cow<std::vector<Point>>(std::move(points))};
  return make_geometry<GeometryKind::PointSet>(std::move(set));
}

bg::geometry::TriangleMesh tin_payload(std::vector<Point> points,
                                       std::vector<std::array<std::uint64_t, 3>> triangles,
                                       std::vector<RawPropertyKind> properties) {
  return {common(std::move(properties)), wuv::Cow<std::vector<Point>>(std::move(points)),
          wuv::Cow<std::vector<std::array<std::uint64_t, 3>>>(std::move(triangles))};
}

BufferedGeometryData tin(std::vector<Point> points,
                         std::vector<std::array<std::uint64_t, 3>> triangles,
                         std::vector<RawPropertyKind> properties) {
  return make_geometry<GeometryKind::Tin>(
      tin_payload(std::move(points), std::move(triangles), std::move(properties)));
}

// Unit steps along x, y and z from the origin 0.
BufferedGeometryData voxet(GridBound bound, std::vector<RawPropertyKind> properties) {
  bg::BufferedVoxet v{common(std::move(properties)), bound,
                      bg::GridOrientation{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, std::nullopt,
                      std::nullopt};
  return make_geometry<GeometryKind::Voxet>(std::move(v));
}

// Nodes of a 3 x 2 x 2 grid at their integer positions; flag words given per node.
BufferedGeometryData sgrid(std::vector<RawPropertyKind> properties,
                           std::optional<std::vector<std::uint32_t>> words = std::nullopt) {
  bg::BufferedSGrid s;
  s.metadata = common(std::move(properties));
  s.bounds = {{0, 0, 0}, {3, 2, 2}};
  std::vector<Point> points;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) points.push_back({double(i), double(j), double(k)});
  s.points = wuv::Cow<std::vector<Point>>(std::move(points));
  if (words) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t w : *words)
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(std::uint8_t(w >> shift));
    s.flags = bg::BufferedNodeFlags{4, wuv::Cow<std::vector<std::uint8_t>>(std::move(bytes))};
  }
  return make_geometry<GeometryKind::SGrid>(std::move(s));
}

struct Expected {
  bool on_primitive;
  std::uint64_t index;
  Point location;
};

void expect_samples(const wuv::Result<std::vector<PropertyValueAtLocation>>& got,
                    const std::vector<Expected>& expected) {
  ASSERT_TRUE(got) << got.error().full();
  ASSERT_EQ(got->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*got)[i].on_primitive, expected[i].on_primitive) << i;
    EXPECT_EQ((*got)[i].index, expected[i].index) << i;
    EXPECT_EQ((*got)[i].location, expected[i].location) << i;
  }
}

std::string failure(const wuv::Result<std::vector<PropertyValueAtLocation>>& got) {
  return got ? std::string("success") : got.error().display();
}

// ---- Values at a location --------------------------------------------------------------

TEST(ValuesAtLocation, ThePointSetTakesTheFirstOfTheNearestVertices) {
  const auto got = values_at_location(
      point_set({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {float64(Vertex, "a", {10, 11, 12})}),
      {1, 0, 0});
  expect_samples(got, {{false, 1, {1, 0, 0}}});
  EXPECT_EQ(std::get<std::optional<double>>((*got)[0].value), 11.0);
  EXPECT_EQ((*got)[0].name, "a");

  // Equidistant from 0 and 2: the lower index.
  expect_samples(values_at_location(point_set({{-1, 0, 0}, {5, 5, 5}, {1, 0, 0}},
                                              {float64(Vertex, "a", {1, 2, 3})}),
                                    {0, 0, 0}),
                 {{false, 0, {-1, 0, 0}}});
  // Far away still answers.
  expect_samples(
      values_at_location(point_set({{0, 0, 0}, {1, 0, 0}}, {float64(Vertex, "a", {1, 2})}),
                         {1e6, 0, 0}),
      {{false, 1, {1, 0, 0}}});
}

TEST(ValuesAtLocation, NonFiniteDistancesAreNeverChosen) {
  expect_samples(values_at_location(point_set({{kNaN, 0, 0}, {3, 0, 0}, {1e308, 1e308, 0}},
                                              {float64(Vertex, "a", {1, 2, 3})}),
                                    {0, 0, 0}),
                 {{false, 1, {3, 0, 0}}});
  EXPECT_EQ(
      failure(values_at_location(tin({{kNaN, 0, 0}}, {}, {float64(Vertex, "a", {1})}), {0, 0, 0})),
      "nearest vertex neighbor not provided");
  EXPECT_EQ(failure(values_at_location(point_set({}, {float64(Vertex, "a", {})}), {0, 0, 0})),
            "nearest vertex neighbor not provided");
}

TEST(ValuesAtLocation, PointSetsHaveNoPrimitiveSample) {
  EXPECT_EQ(
      failure(values_at_location(
          point_set({{0, 0, 0}}, {float64(Vertex, "a", {1}), float64(Cell, "c", {1})}), {0, 0, 0})),
      "nearest primitive neighbor not provided");
  // Even when the vertex search finds nothing, the cell-aligned property decides the text.
  EXPECT_EQ(failure(values_at_location(
                point_set({}, {float64(Vertex, "a", {}), float64(Cell, "c", {})}), {0, 0, 0})),
            "nearest primitive neighbor not provided");
  const auto none = values_at_location(point_set({}, {}), {0, 0, 0});
  ASSERT_TRUE(none) << none.error().full();
  EXPECT_TRUE(none->empty());
}

TEST(ValuesAtLocation, MeshesSearchOnlyTheSamplesTheirPropertiesNeed) {
  const std::vector<Point> points = {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {10, 10, 0}, {13, 10, 0}};
  // Centroids (1, 1, 0) and (23/3, 23/3, 0).
  const std::vector<std::array<std::uint64_t, 3>> triangles = {{0, 1, 2}, {3, 4, 2}};
  const auto cells = values_at_location(
      tin(points, triangles, {float64(Cell, "c", {5, 6}), float64(Vertex, "v", {0, 1, 2, 3, 4})}),
      {9, 9, 0});
  expect_samples(cells, {{true, 1, {23.0 / 3.0, 23.0 / 3.0, 0}}, {false, 3, {10, 10, 0}}});
  EXPECT_EQ(std::get<std::optional<double>>((*cells)[0].value), 6.0);

  // A triangle naming a vertex that is not there is reported, and only read when needed.
  const std::vector<std::array<std::uint64_t, 3>> broken = {{0, 1, 99}};
  expect_samples(
      values_at_location(tin(points, broken, {float64(Vertex, "v", {0, 1, 2, 3, 4})}), {0, 0, 0}),
      {{false, 0, {0, 0, 0}}});
  EXPECT_EQ(failure(values_at_location(tin(points, broken, {float64(Cell, "c", {1})}), {0, 0, 0})),
            "Primitive 0 refers to vertex 99 of a geometry with 5 vertices");
  // Cell-aligned only: vertices are not searched, so NaN vertices outside triangles are harmless.
  expect_samples(values_at_location(tin({{kNaN, 0, 0}, {0, 0, 0}, {3, 0, 0}, {0, 3, 0}},
                                        {{1, 2, 3}}, {float64(Cell, "c", {1})}),
                                    {0, 0, 0}),
                 {{true, 0, {1, 1, 0}}});
  EXPECT_EQ(failure(values_at_location(tin(points, {}, {float64(Cell, "c", {})}), {0, 0, 0})),
            "nearest primitive neighbor not provided");
}

TEST(ValuesAtLocation, SegmentsAndTetrahedraUseTheirCentroids) {
  bg::geometry::SegmentMesh lines{
      common({float64(Cell, "c", {1, 2})}),
      wuv::Cow(std::vector<Point>{{0, 0, 0}, {2, 0, 0}, {2, 4, 0}}),
      wuv::Cow(std::vector<std::array<std::uint64_t, 2>>{{0, 1}, {1, 2}})};
  expect_samples(values_at_location(make_geometry<GeometryKind::Segy2D>(lines), {2, 3, 0}),
                 {{true, 1, {2, 2, 0}}});
  bg::geometry::TetrahedralMesh tets{
      common({float64(Cell, "c", {1})}),
      wuv::Cow(std::vector<Point>{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 4}}),
      wuv::Cow(std::vector<std::array<std::uint64_t, 4>>{{0, 1, 2, 3}})};
  expect_samples(values_at_location(make_geometry<GeometryKind::Tetrahedral>(tets), {9, 9, 9}),
                 {{true, 0, {1, 1, 1}}});
}

TEST(ValuesAtLocation, GridsReadTheNodeOfTheCellClampedIntoTheBound) {
  const GridBound bound{{0, 0, 0}, {4, 3, 2}};
  std::vector<std::optional<double>> values;
  for (int i = 0; i < 24; ++i) values.push_back(i * 10.0);
  struct Case {
    Point query;
    std::uint64_t index;
    Point node;
  };
  for (const Case& k : {Case{{2.5, 1.2, 0.7}, 6, {2, 1, 0}}, Case{{10, -3, 5}, 15, {3, 0, 1}},
                        Case{{2.9999995, 0, 0}, 3, {3, 0, 0}}, Case{{2.999, 0, 0}, 2, {2, 0, 0}},
                        Case{{kNaN, kNaN, kNaN}, 0, {0, 0, 0}}}) {
    const auto got = values_at_location(voxet(bound, {float64(Vertex, "p", values)}), k.query);
    expect_samples(got, {{false, k.index, k.node}});
    EXPECT_EQ(std::get<std::optional<double>>((*got)[0].value), k.index * 10.0);
  }
  // Relative to a bound that does not start at 0.
  expect_samples(values_at_location(voxet({{2, 0, 0}, {4, 3, 2}}, {float64(Vertex, "p", values)}),
                                    {3.2, 2.5, 1.5}),
                 {{false, 1 + 2 * (2 + 3 * 1), {3, 2, 1}}});
  EXPECT_EQ(failure(values_at_location(voxet(bound, {float64(Cell, "c", {1})}), {0, 0, 0})),
            "nearest primitive neighbor not provided");
  EXPECT_EQ(
      failure(values_at_location(voxet({{0, 0, 0}, {4, 0, 2}}, {float64(Vertex, "p", {1})}),
                                 {0, 0, 0})),
      "Grid has no node to read along axis 1: GridBound { lower: [0, 0, 0], upper: [4, 0, 2] }");
  // A property shorter than the grid is reported, not read past its end.
  EXPECT_EQ(failure(values_at_location(voxet(bound, {float64(Vertex, "p", {1})}), {3, 2, 1})),
            "Property p has no value at index 23");
}

TEST(ValuesAtLocation, AMissingValueIsAnEmptyValueNotAFailure) {
  const auto got = values_at_location(
      point_set({{0, 0, 0}, {1, 1, 1}},
                {float64(Vertex, "f", {1, std::nullopt}), strings(Vertex, "s", {"a", "b"}),
                 strings(Vertex, "t", {"a", std::nullopt})}),
      {1, 1, 1});
  expect_samples(got, {{false, 1, {1, 1, 1}}, {false, 1, {1, 1, 1}}, {false, 1, {1, 1, 1}}});
  EXPECT_EQ((*got)[0].value, (PropertyValue{std::optional<double>{}}));
  EXPECT_EQ((*got)[1].value, (PropertyValue{std::optional<std::string>{"b"}}));
  EXPECT_EQ((*got)[2].value, (PropertyValue{std::optional<std::string>{}}));
}

TEST(ValuesAtLocation, SGridNodesAndCellsSkipTheirFlaggedOnes) {
  std::vector<std::optional<double>> node_values(12, 1.0), cell_values(2, 2.0);
  // No flags: node 4 = (1, 1, 0) is nearest, and both cell centres are equally near.
  expect_samples(
      values_at_location(
          sgrid({float64(Vertex, "n", node_values), float64(Cell, "c", cell_values)}), {1, 1, 0}),
      {{false, 4, {1, 1, 0}}, {true, 0, {0.5, 0.5, 0.5}}});

  // Node 4 hidden (bit 27): nodes 1, 3, 5 and 10 tie, the lowest wins. Cell 0's first
  // corner (node 0) marked (bit 23): cell 1 is left.
  std::vector<std::uint32_t> words(12, 0);
  words[4] = 0x08000000;
  words[0] = 0x00800000;
  expect_samples(
      values_at_location(
          sgrid({float64(Vertex, "n", node_values), float64(Cell, "c", cell_values)}, words),
          {1, 1, 0}),
      {{false, 1, {1, 0, 0}}, {true, 1, {1.5, 0.5, 0.5}}});

  const std::vector<std::uint32_t> all_hidden(12, 0x08000000);
  EXPECT_EQ(failure(values_at_location(sgrid({float64(Vertex, "n", node_values)}, all_hidden),
                                       {0, 0, 0})),
            "nearest vertex neighbor not provided");
  expect_samples(
      values_at_location(sgrid({float64(Cell, "c", cell_values)}, all_hidden), {0, 0, 0}),
      {{true, 0, {0.5, 0.5, 0.5}}});
  const std::vector<std::uint32_t> all_marked(12, 0x00800000);
  EXPECT_EQ(
      failure(values_at_location(sgrid({float64(Cell, "c", cell_values)}, all_marked), {0, 0, 0})),
      "nearest primitive neighbor not provided");
  EXPECT_EQ(failure(values_at_location(
                sgrid({float64(Vertex, "n", node_values)}, std::vector<std::uint32_t>(11, 0)),
                {0, 0, 0})),
            "S-grid has 11 node flag words for 12 nodes");
}

TEST(ValuesAtLocation, CollectionsAnswerAsTheirMergedGeometry) {
  const auto part = [](double x) {
    return make_geometry<GeometryKind::Tin>(
        tin_payload({{x, 0, 0}, {x + 3, 0, 0}, {x, 3, 0}}, {{0, 1, 2}},
                    {float64(Vertex, "v", {x, x + 1, x + 2}), float64(Cell, "c", {x * 10})}));
  };
  bg::geometry::ReadableSubdividedGeometry collection{common({}), {part(0), part(20)}};
  const auto merged = wuv_geometry::subdivided_geometry::merge_parts(collection);
  ASSERT_TRUE(merged) << merged.error().full();
  const Point query{21, 1, 0};
  const auto direct = values_at_location(*merged, query);
  const auto via = values_at_location(
      make_geometry<GeometryKind::SubdividedGeometry>(std::move(collection)), query);
  ASSERT_TRUE(direct && via);
  ASSERT_EQ(direct->size(), 2u);
  for (std::size_t i = 0; i < direct->size(); ++i) {
    EXPECT_EQ((*via)[i].index, (*direct)[i].index);
    EXPECT_EQ((*via)[i].location, (*direct)[i].location);
    EXPECT_EQ((*via)[i].value, (*direct)[i].value);
    EXPECT_EQ((*via)[i].name, (*direct)[i].name);
  }

  const auto empty =
      values_at_location(make_geometry<GeometryKind::Profile>(
                             bg::geometry::ReadableSubdividedGeometry{common({}), {}}),
                         query);
  const auto merge_failure = wuv_geometry::subdivided_geometry::merge_parts({common({}), {}});
  ASSERT_FALSE(empty);
  ASSERT_FALSE(merge_failure);
  EXPECT_EQ(empty.error().display(), merge_failure.error().display());
}

TEST(ValueAtIndex, CopiesNameSampleAndValue) {
  const RawPropertyKind p = strings(Vertex, "s", {"x", "y"});
  const auto got = value_at_index(p.property, Sample{1, {1, 2, 3}});
  ASSERT_TRUE(got) << got.error().full();
  EXPECT_FALSE(got->on_primitive);
  EXPECT_EQ(got->name, "s");
  EXPECT_EQ(got->value, (PropertyValue{std::optional<std::string>{"y"}}));
  EXPECT_EQ(got->location, (Point{1, 2, 3}));
  EXPECT_EQ(got->index, 1u);
  const auto past = value_at_index(p.property, Sample{2, {}});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().display(), "Property s has no value at index 2");
}

// ---- Histograms ------------------------------------------------------------------------

TEST(PropertyHistogram, ListsCountLikeTheirFlattenedValues) {
  const auto from_lists = compute_property_histogram(
      point_set({}, {lists<6, double>("l", {std::vector<double>{1.0, 2.0}, std::vector<double>{},
                                            std::nullopt, std::vector<double>{3.0}})}),
      4);
  const auto from_values = compute_property_histogram(
      point_set({}, {float64(Vertex, "f", {1.0, 2.0, std::nullopt, 3.0})}), 4);
  ASSERT_TRUE(from_lists) << from_lists.error().full();
  ASSERT_TRUE(from_values) << from_values.error().full();
  EXPECT_EQ(*from_lists, *from_values);
  EXPECT_EQ(from_lists->missing_count, 1u);
  std::uint64_t present = 0;
  for (const auto& bin : from_lists->bins) present += bin.count;
  EXPECT_EQ(present, 3u);
}

TEST(PropertyHistogram, EmptyListsLeaveTheHistogramWithoutData) {
  const auto got = compute_property_histogram(
      point_set({}, {lists<7, float>("l", {std::vector<float>{}, std::vector<float>{}})}), 3);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "no property data to calculate the bins from.");
}

TEST(PropertyHistogram, OtherTypesAreATypeMismatchOfTheStore) {
  props::IntegerStore millis;
  millis.push(5);
  const RawPropertyKind timestamp{Vertex, {"t", container<9>(std::move(millis))}};
  struct Case {
    RawPropertyKind property;
    std::string found;
  };
  for (const Case& k :
       {Case{timestamp, "Timestamp"},
        Case{lists<5, std::int64_t>("t", {std::vector<std::int64_t>{1}}), "List of Integer"},
        Case{strings(Vertex, "t", {"a"}), "String"}}) {
    const auto got = compute_property_histogram(point_set({}, {k.property}), 3);
    ASSERT_FALSE(got);
    const StorageError* e = got.error().root_as<StorageError>();
    ASSERT_NE(e, nullptr) << got.error().full();
    const auto* mismatch = std::get_if<storage_error::PropertyTypeMismatched>(e);
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(mismatch->prop_name, "t");
    EXPECT_EQ(mismatch->a, "Float or list of Float");
    EXPECT_EQ(mismatch->b, k.found);
    EXPECT_EQ(got.error().display(),
              "Property type miss match for t: Expect Float or list of Float got " + k.found);
  }
}

TEST(PropertyHistogram, TheLastPropertyOfTheFirstPartIsCounted) {
  const auto two = compute_property_histogram(
      point_set({}, {strings(Vertex, "s", {"a"}), float64(Vertex, "f", {4, 4})}), 2);
  ASSERT_TRUE(two) << two.error().full();
  EXPECT_EQ(two->bins, (std::vector<wuv_geometry::histogram::HistogramBin>{{4, 4, 2}}));

  bg::geometry::ReadableSubdividedGeometry profile{
      common({strings(Vertex, "own", {"x"})}),
      {point_set({}, {float64(Vertex, "f", {7})}), point_set({}, {strings(Vertex, "s", {"a"})})}};
  const auto first_part =
      compute_property_histogram(make_geometry<GeometryKind::Profile>(std::move(profile)), 2);
  ASSERT_TRUE(first_part) << first_part.error().full();
  EXPECT_EQ(first_part->min, 7.0);

  const auto nothing =
      compute_property_histogram(make_geometry<GeometryKind::Profile>(
                                     bg::geometry::ReadableSubdividedGeometry{common({}), {}}),
                                 2);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().display(), "The geometry carries no property to count");
}

TEST(IntoProperties, FollowsNestedCollectionsIntoTheirFirstPart) {
  bg::geometry::ReadableSubdividedGeometry inner{
      common({}), {point_set({}, {float64(Vertex, "deep", {}), strings(Vertex, "b", {})})}};
  bg::geometry::ReadableSubdividedGeometry outer{
      common({float64(Vertex, "outer", {})}),
      {make_geometry<GeometryKind::SubdividedGeometry>(std::move(inner)),
       point_set({}, {float64(Vertex, "second", {})})}};
  const auto got = into_properties(make_geometry<GeometryKind::Profile>(std::move(outer)));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].property.name, "deep");
  EXPECT_EQ(got[1].property.name, "b");
}

} // namespace
} // namespace wuv_storage::api::property
