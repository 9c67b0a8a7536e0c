#include "wuv_storage/tiling/kd_tiling/mesh_merge.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_storage/backend/capnp_backend/mesh_tiles.hpp"
#include "wuv_storage/backend/capnp_backend/point_tiles.hpp"
#include "wuv_storage/testing.hpp"

namespace wuv_storage::tiling::kd_tiling {
namespace {

namespace geo = wuv_geometry::buffered_geometry::geometry;
namespace props = wuv_geometry::properties;
using wuv_geometry::buffered_geometry::RawPropertyKind;
using Ints = std::vector<std::optional<std::int64_t>>;
using Flat = std::vector<std::uint64_t>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

PropertyContainer ints(const Ints& values) {
  PropertyContainer c = props::new_container(PropertyKind::Integer);
  for (const auto& v : values) props::concrete_mut<props::IntegerStore>(c)->push(v);
  return c;
}

RawPropertyKind property(std::string name, PropertyAttachment at, PropertyContainer values) {
  return RawPropertyKind{at, {std::move(name), std::move(values)}};
}
RawPropertyKind vertex_ints(std::string name, const Ints& values) {
  return property(std::move(name), PropertyAttachment::Vertex, ints(values));
}
RawPropertyKind primitive_ints(std::string name, const Ints& values) {
  return property(std::move(name), PropertyAttachment::Primitive, ints(values));
}

template <std::size_t N>
geo::BufferedGeometryData mesh_of(GeometryKind kind, std::vector<MergePoint> points,
                                  const Flat& flat, std::vector<RawPropertyKind> properties) {
  geo::BufferedMesh<N> mesh = geo::new_mesh<N>("m", MergePoint{}, std::move(properties), {}, false);
  mesh.points = wuv::Cow(std::move(points));
  std::vector<std::array<std::uint64_t, N>> list(flat.size() / N);
  for (std::size_t i = 0; i < flat.size(); ++i) list[i / N][i % N] = flat[i];
  mesh.primitives = wuv::Cow(std::move(list));
  geo::BufferedGeometryData g;
  switch (kind) {
  case GeometryKind::Tin:
    if constexpr (N == 3) g = geo::make_geometry<GeometryKind::Tin>(std::move(mesh));
    break;
  case GeometryKind::MultiLine:
    if constexpr (N == 2) g = geo::make_geometry<GeometryKind::MultiLine>(std::move(mesh));
    break;
  case GeometryKind::Segy2D:
    if constexpr (N == 2) g = geo::make_geometry<GeometryKind::Segy2D>(std::move(mesh));
    break;
  case GeometryKind::Tetrahedral:
    if constexpr (N == 4) g = geo::make_geometry<GeometryKind::Tetrahedral>(std::move(mesh));
    break;
  default:
    break;
  }
  return g;
}

geo::BufferedGeometryData mesh(GeometryKind kind, std::vector<MergePoint> points, const Flat& flat,
                               std::vector<RawPropertyKind> properties = {}) {
  if (kind == GeometryKind::Tin)
    return mesh_of<3>(kind, std::move(points), flat, std::move(properties));
  if (kind == GeometryKind::Tetrahedral)
    return mesh_of<4>(kind, std::move(points), flat, std::move(properties));
  return mesh_of<2>(kind, std::move(points), flat, std::move(properties));
}

geo::BufferedGeometryData point_set(std::vector<MergePoint> points,
                                    std::vector<RawPropertyKind> properties = {}) {
  geo::BufferedPointSet set =
      geo::new_point_set("p", MergePoint{}, std::move(properties), {}, false);
  set.points = wuv::Cow(std::move(points));
  return geo::make_geometry<GeometryKind::PointSet>(std::move(set));
}

// An empty target of the part's kind with the given properties (values dropped).
geo::BufferedGeometryData empty_like(GeometryKind kind, std::vector<RawPropertyKind> properties) {
  for (auto& p : properties) p.property.data = props::new_container(p.property.data.kind());
  if (kind == GeometryKind::PointSet) return point_set({}, std::move(properties));
  return mesh(kind, {}, {}, std::move(properties));
}

std::vector<std::string> point_texts(const geo::BufferedGeometryData& g) {
  std::vector<std::string> texts;
  const std::vector<MergePoint>* points = nullptr;
  if (const auto* s = geo::payload_if<GeometryKind::PointSet>(g)) points = &s->points.get();
  if (const auto* m = geo::payload_if<GeometryKind::Tin>(g)) points = &m->points.get();
  if (const auto* m = geo::payload_if<GeometryKind::MultiLine>(g)) points = &m->points.get();
  if (const auto* m = geo::payload_if<GeometryKind::Segy2D>(g)) points = &m->points.get();
  if (const auto* m = geo::payload_if<GeometryKind::Tetrahedral>(g)) points = &m->points.get();
  if (points != nullptr)
    for (const auto& p : *points) texts.push_back(fmt::format("({}, {}, {})", p.x, p.y, p.z));
  return texts;
}

Flat primitives_of(const geo::BufferedGeometryData& g) {
  Flat flat;
  auto add = [&](const auto* m) {
    if (m == nullptr) return;
    for (const auto& p : m->primitives.get()) flat.insert(flat.end(), p.begin(), p.end());
  };
  add(geo::payload_if<GeometryKind::Tin>(g));
  add(geo::payload_if<GeometryKind::MultiLine>(g));
  add(geo::payload_if<GeometryKind::Segy2D>(g));
  add(geo::payload_if<GeometryKind::Tetrahedral>(g));
  return flat;
}

Ints ints_of(const geo::BufferedGeometryData& g, std::size_t property) {
  const auto* store =
      props::concrete<props::IntegerStore>(geo::metadata(g).properties.at(property).property.data);
  Ints values;
  if (store != nullptr)
    for (std::size_t i = 0; i < store->len(); ++i) values.push_back(store->get(i));
  return values;
}

// Merges the parts in order into a target made empty like the first; fails the test on a
// refused part.
struct Merged {
  geo::BufferedGeometryData target;
  std::vector<std::uint64_t> ids;
};
Merged merge_all(std::vector<std::pair<geo::BufferedGeometryData, std::optional<Flat>>> parts) {
  Merged merged{empty_like(parts.front().first.kind(),
                           geo::metadata(parts.front().first).properties),
                {}};
  InMemoryTarget target(merged.target);
  MeshAccumulator acc(target);
  for (auto& [part, ids] : parts) {
    const auto done = merge(acc, part, ids);
    EXPECT_TRUE(done) << done.error().full();
  }
  merged.ids = acc.merged_ids;
  return merged;
}

TEST(MeshMerge, TinPartsSharingVerticesByIdKeepThemOnceAtTheirFirstPosition) {
  auto first = mesh(GeometryKind::Tin, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
                    {0, 1, 2, 1, 3, 2},
                    {vertex_ints("v", {1, 2, 3, 4}), primitive_ints("c", {100, 101})});
  // Ids 12 and 11 again, at other positions and with other values; the id list is longer than
  // the points (the extra entry is not read).
  auto second = mesh(GeometryKind::Tin, {{9, 9, 9}, {8, 8, 8}, {2, 0, 0}}, {0, 1, 2},
                     {vertex_ints("v", {30, 20, 5}), primitive_ints("c", {200})});
  const Merged merged = merge_all({{first, Flat{10, 11, 12, 13}}, {second, Flat{12, 11, 20, 99}}});
  EXPECT_EQ(point_texts(merged.target),
            (std::vector<std::string>{"(0, 0, 0)", "(1, 0, 0)", "(0, 1, 0)", "(1, 1, 0)",
                                      "(2, 0, 0)"}));
  EXPECT_EQ(primitives_of(merged.target), (Flat{0, 1, 2, 1, 3, 2, 2, 1, 4}));
  EXPECT_EQ(ints_of(merged.target, 0), (Ints{1, 2, 3, 4, 5}));
  EXPECT_EQ(ints_of(merged.target, 1), (Ints{100, 101, 200}));
  EXPECT_EQ(merged.ids, (std::vector<std::uint64_t>{10, 11, 12, 13, 20}));
}

TEST(MeshMerge, WithoutIdsVerticesMatchByExactPositionZerosAlikeNaNNever) {
  const double above_one = std::nextafter(1.0, 2.0);
  auto first = mesh(GeometryKind::Tin, {{0.0, 1, 2}, {5, 5, 5}, {kNaN, 0, 0}, {1, 0, 0}},
                    {0, 1, 3, 2, 1, 3}, {vertex_ints("v", {1, 2, 3, 4})});
  auto second = mesh(GeometryKind::Tin,
                     {{-0.0, 1, 2}, {5, 5, 5}, {kNaN, 0, 0}, {kNaN, 0, 0}, {above_one, 0, 0}},
                     {0, 1, 4, 2, 3, 4}, {vertex_ints("v", {10, 20, 30, 40, 50})});
  const Merged merged = merge_all({{first, std::nullopt}, {second, std::nullopt}});
  EXPECT_EQ(point_texts(merged.target),
            (std::vector<std::string>{"(0, 1, 2)", "(5, 5, 5)", "(nan, 0, 0)", "(1, 0, 0)",
                                      "(nan, 0, 0)", "(nan, 0, 0)",
                                      fmt::format("({}, 0, 0)", above_one)}));
  EXPECT_EQ(primitives_of(merged.target), (Flat{0, 1, 3, 2, 1, 3, 0, 1, 6, 4, 5, 6}));
  EXPECT_EQ(ints_of(merged.target, 0), (Ints{1, 2, 3, 4, 30, 40, 50}));
  EXPECT_TRUE(merged.ids.empty());
}

TEST(MeshMerge, APartWithoutIdsMatchesOnlyVerticesThatPartsWithoutIdsAdded) {
  auto part = mesh(GeometryKind::MultiLine, {{0, 0, 0}, {1, 0, 0}}, {0, 1});
  const Merged merged = merge_all({{part, Flat{1, 2}}, {part, std::nullopt}, {part, std::nullopt}});
  EXPECT_EQ(point_texts(merged.target).size(), 4u);
  EXPECT_EQ(primitives_of(merged.target), (Flat{0, 1, 2, 3, 2, 3}));
  EXPECT_EQ(merged.ids, (std::vector<std::uint64_t>{1, 2}));
}

TEST(MeshMerge, AnEmptyPartAppendsNothing) {
  auto part = mesh(GeometryKind::Tin, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2},
                   {vertex_ints("v", {1, 2, 3})});
  auto empty = mesh(GeometryKind::Tin, {}, {}, {vertex_ints("v", {})});
  geo::BufferedGeometryData target = empty_like(GeometryKind::Tin, {vertex_ints("v", {})});
  InMemoryTarget in_memory(target);
  MeshAccumulator acc(in_memory);
  ASSERT_TRUE(merge(acc, part, Flat{1, 2, 3}));
  ASSERT_TRUE(merge(acc, empty, Flat{}));
  ASSERT_TRUE(merge(acc, empty, std::nullopt));
  EXPECT_EQ(point_texts(target).size(), 3u);
  EXPECT_EQ(primitives_of(target), (Flat{0, 1, 2}));
  EXPECT_EQ(ints_of(target, 0), (Ints{1, 2, 3}));
  EXPECT_EQ(acc.merged_ids, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(acc.ids.size(), 3u);
  EXPECT_TRUE(acc.positions.empty());
}

TEST(MeshMerge, CollapsedPrimitivesAreDroppedWithTheirPrimitiveValues) {
  struct Case {
    std::string name;
    GeometryKind kind;
    std::vector<MergePoint> points;
    std::optional<Flat> ids;
    Flat primitives; // two primitives, the first collapses
    Flat expected;
  };
  const std::vector<MergePoint> four = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<MergePoint> twin = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  const std::vector<Case> cases = {
      {"equal positions", GeometryKind::Tin, twin, std::nullopt, {0, 1, 2, 0, 1, 3}, {0, 1, 2}},
      {"equal ids", GeometryKind::Tin, four, Flat{5, 6, 6, 7}, {0, 1, 2, 0, 1, 3}, {0, 1, 2}},
      {"repeated index", GeometryKind::Tin, four, std::nullopt, {0, 2, 0, 0, 1, 3}, {0, 1, 3}},
      {"segment", GeometryKind::MultiLine, twin, std::nullopt, {1, 2, 2, 3}, {1, 2}},
      {"seismic line", GeometryKind::Segy2D, twin, std::nullopt, {1, 2, 0, 3}, {0, 2}},
      {"tetrahedron", GeometryKind::Tetrahedral,
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, std::nullopt,
       {0, 1, 2, 3, 0, 1, 2, 4}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ints vertex_values;
    for (std::size_t i = 0; i < c.points.size(); ++i) vertex_values.push_back(i);
    auto part = mesh(c.kind, c.points, c.primitives,
                     {primitive_ints("c", {7, 8}), vertex_ints("v", vertex_values)});
    const Merged merged = merge_all({{part, c.ids}});
    EXPECT_EQ(primitives_of(merged.target), c.expected);
    EXPECT_EQ(ints_of(merged.target, 0), (Ints{8}));
    // The vertex that fell onto an earlier one brings no value.
    EXPECT_EQ(ints_of(merged.target, 1).size(), point_texts(merged.target).size());
  }
}

TEST(MeshMerge, PropertyValuesFollowTheTargetOrderKeepMissingAndIgnoreExtraProperties) {
  PropertyContainer texts = props::new_container(PropertyKind::String);
  for (const char* t : {"a", "", "c"})
    props::concrete_mut<props::StringStore>(texts)->push(std::string(t));
  props::concrete_mut<props::StringStore>(texts)->items[1].reset();
  auto part = [&](Ints depth, Ints kind) {
    return mesh(GeometryKind::Tin, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 1},
                {primitive_ints("kind", kind), vertex_ints("extra", {0, 0, 0}),
                 property("name", PropertyAttachment::Vertex, texts), vertex_ints("depth", depth)});
  };
  auto first = part({1, std::nullopt, 3}, {std::nullopt, 11});
  auto second = part({4, 5, 6}, {12, 13});
  geo::BufferedGeometryData target =
      empty_like(GeometryKind::Tin, {vertex_ints("depth", {}), primitive_ints("kind", {}),
                                     property("name", PropertyAttachment::Vertex, texts)});
  InMemoryTarget in_memory(target);
  MeshAccumulator acc(in_memory);
  ASSERT_TRUE(merge(acc, first, Flat{1, 2, 3}));
  ASSERT_TRUE(merge(acc, second, Flat{3, 4, 5}));
  // Id 3 is known from the first part: only the second part's last two points are new.
  EXPECT_EQ(ints_of(target, 0), (Ints{1, std::nullopt, 3, 5, 6}));
  EXPECT_EQ(ints_of(target, 1), (Ints{std::nullopt, 11, 12, 13}));
  const auto& names =
      props::concrete<props::StringStore>(geo::metadata(target).properties[2].property.data)
          ->items;
  EXPECT_EQ(names, (std::vector<std::optional<std::string>>{"a", std::nullopt, "c",
                                                           std::nullopt, "c"}));
  EXPECT_EQ(geo::metadata(target).properties.size(), 3u);
}

TEST(MeshMerge, PointSetPartsAreAppendedWholeWithoutIdsOrMatching) {
  auto first = point_set({{1, 1, 1}, {1, 1, 1}},
                         {vertex_ints("v", {1, 2}), primitive_ints("c", {})});
  auto second = point_set({{1, 1, 1}}, {vertex_ints("v", {3}), primitive_ints("c", {})});
  const Merged merged = merge_all({{first, Flat{1, 1}}, {second, Flat{1}}});
  EXPECT_EQ(point_texts(merged.target),
            (std::vector<std::string>{"(1, 1, 1)", "(1, 1, 1)", "(1, 1, 1)"}));
  EXPECT_EQ(ints_of(merged.target, 0), (Ints{1, 2, 3}));
  EXPECT_EQ(ints_of(merged.target, 1), (Ints{}));
  EXPECT_TRUE(merged.ids.empty());
}

TEST(MeshMerge, TheTargetsSharedListsAreCopiedBeforeTheFirstAppend) {
  geo::BufferedGeometryData target =
      mesh(GeometryKind::MultiLine, {{0, 0, 0}, {1, 0, 0}}, {0, 1}, {vertex_ints("v", {1, 2})});
  const geo::BufferedGeometryData before = target; // shares every list and store
  InMemoryTarget in_memory(target);
  MeshAccumulator acc(in_memory);
  ASSERT_TRUE(merge(acc, mesh(GeometryKind::MultiLine, {{2, 0, 0}, {3, 0, 0}}, {0, 1},
                              {vertex_ints("v", {3, 4})}),
                    std::nullopt));
  EXPECT_EQ(point_texts(before).size(), 2u);
  EXPECT_EQ(primitives_of(before), (Flat{0, 1}));
  EXPECT_EQ(ints_of(before, 0), (Ints{1, 2}));
  EXPECT_EQ(primitives_of(target), (Flat{0, 1, 2, 3}));
  EXPECT_EQ(ints_of(target, 0), (Ints{1, 2, 3, 4}));
}

TEST(MeshMerge, DamagedOrMismatchedPartsAreRefusedBeforeAnythingIsAppended) {
  struct Case {
    std::string name;
    geo::BufferedGeometryData part;
    std::optional<Flat> ids;
    std::string message;
  };
  const std::vector<MergePoint> three = {{5, 0, 0}, {6, 0, 0}, {7, 0, 0}};
  auto good_props = [] {
    return std::vector<RawPropertyKind>{vertex_ints("v", {1, 2, 3}), primitive_ints("c", {4})};
  };
  geo::BufferedGeometryData segments = mesh(GeometryKind::MultiLine, three, {0, 1}, good_props());
  std::vector<Case> cases;
  cases.push_back(
      {"index beyond the points", mesh(GeometryKind::Tin, three, {0, 1, 3}, good_props()),
       std::nullopt,
       "Invalid tile set: A primitive of a part refers to a vertex beyond its 3 points"});
  cases.push_back({"short id list", mesh(GeometryKind::Tin, three, {0, 1, 2}, good_props()),
                   Flat{1, 2}, "Invalid tile set: A part has 2 vertex ids for 3 points"});
  cases.push_back({"vertex value count",
                   mesh(GeometryKind::Tin, three, {0, 1, 2},
                        {vertex_ints("v", {1, 2}), primitive_ints("c", {4})}),
                   std::nullopt,
                   "Invalid tile set: Property \"v\" of a part has 2 values for 3 vertices"});
  cases.push_back({"primitive value count",
                   mesh(GeometryKind::Tin, three, {0, 1, 2},
                        {vertex_ints("v", {1, 2, 3}), primitive_ints("c", {4, 5})}),
                   std::nullopt,
                   "Invalid tile set: Property \"c\" of a part has 2 values for 1 primitives"});
  cases.push_back({"missing property",
                   mesh(GeometryKind::Tin, three, {0, 1, 2}, {vertex_ints("v", {1, 2, 3})}),
                   std::nullopt, "Invalid tile set: Property not found while merging tiles"});
  cases.push_back({"name in other case",
                   mesh(GeometryKind::Tin, three, {0, 1, 2},
                        {vertex_ints("V", {1, 2, 3}), primitive_ints("c", {4})}),
                   std::nullopt, "Invalid tile set: Property not found while merging tiles"});
  cases.push_back({"value type",
                   mesh(GeometryKind::Tin, {}, {},
                        {property("v", PropertyAttachment::Vertex,
                                  props::new_container(PropertyKind::Float64)),
                         primitive_ints("c", {})}),
                   std::nullopt, "Invalid tile set: Failed to merge property tiles"});
  cases.push_back({"other kind", segments, std::nullopt, "Invalid tile set: not implemented"});
  cases.push_back({"empty part without a property", mesh(GeometryKind::Tin, {}, {}, {}),
                   std::nullopt, "Invalid tile set: Property not found while merging tiles"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    geo::BufferedGeometryData target = mesh(GeometryKind::Tin, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                            {0, 1, 2}, good_props());
    InMemoryTarget in_memory(target);
    MeshAccumulator acc(in_memory);
    const auto refused = merge(acc, c.part, c.ids);
    ASSERT_FALSE(refused);
    EXPECT_NE(testing::storage_root<storage_error::InvalidTileSet>(refused.error()), nullptr);
    EXPECT_EQ(refused.error().display(), c.message);
    EXPECT_EQ(point_texts(target).size(), 3u);
    EXPECT_EQ(primitives_of(target), (Flat{0, 1, 2}));
    EXPECT_EQ(ints_of(target, 0), (Ints{1, 2, 3}));
    EXPECT_EQ(ints_of(target, 1), (Ints{4}));
    EXPECT_TRUE(acc.positions.empty());
    EXPECT_TRUE(acc.ids.empty());
    EXPECT_TRUE(acc.merged_ids.empty());
  }
}

TEST(MeshMerge, TargetsOfKindsWithoutVerticesAndPrimitivesAreRefused) {
  geo::BufferedGeometryData target = geo::make_geometry<GeometryKind::Profile>({});
  InMemoryTarget in_memory(target);
  MeshAccumulator acc(in_memory);
  const auto refused = merge(acc, geo::make_geometry<GeometryKind::Profile>({}), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Invalid tile set: not implemented");
}

TEST(MeshMerge, PrimitivesOfAnotherArityThanThePartKindAreRefused) {
  MeshPart part;
  part.kind = GeometryKind::Tin;
  part.points = wuv::Cow(std::vector<MergePoint>{{0, 0, 0}, {1, 0, 0}});
  part.primitives = wuv::Cow(std::vector<std::array<std::uint64_t, 2>>{{0, 1}});
  geo::BufferedGeometryData target = mesh(GeometryKind::Tin, {}, {});
  InMemoryTarget in_memory(target);
  MeshAccumulator acc(in_memory);
  const auto refused = merge(acc, std::move(part));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Invalid tile set: The primitives of a Tin part do not have 3 vertices each");
}

// Values handed out one by one, as a tile reader does.
class ListSource final : public backend::capnp_backend::TileValueIter<std::int64_t>::Source {
public:
  using Item = wuv::Result<std::optional<std::int64_t>>;
  explicit ListSource(Ints values) : values_(std::move(values)) {}
  std::optional<Item> next() override {
    if (pos_ >= values_.size()) return std::nullopt;
    return Item(values_[pos_++]);
  }
  std::size_t skip(std::size_t n) override {
    const std::size_t taken = std::min(n, remaining());
    pos_ += taken;
    return n - taken;
  }
  std::size_t remaining() const noexcept override { return values_.size() - pos_; }

private:
  Ints values_;
  std::size_t pos_ = 0;
};

PartValues lazy(Ints values) {
  return backend::capnp_backend::PropertyValueIter(
      std::in_place_index<0>,
      backend::capnp_backend::TileValueIter<std::int64_t>(
          std::make_unique<ListSource>(std::move(values))));
}

TEST(MeshMerge, LazyTileValuesAreReadForwardAndFillTimestampsAsMilliseconds) {
  geo::BufferedGeometryData target = empty_like(
      GeometryKind::Tin,
      {property("when", PropertyAttachment::Vertex, props::new_container(PropertyKind::Timestamp)),
       primitive_ints("c", {}), property("when", PropertyAttachment::Vertex,
                                         props::new_container(PropertyKind::Timestamp))});
  InMemoryTarget in_memory(target);
  MeshAccumulator acc(in_memory);
  auto part = [&](std::vector<MergePoint> points, Flat primitives, Ints when, Ints c) {
    MeshPart p;
    p.kind = GeometryKind::Tin;
    p.points = wuv::Cow(std::move(points));
    std::vector<std::array<std::uint64_t, 3>> list;
    for (std::size_t i = 0; i + 2 < primitives.size(); i += 3)
      list.push_back({primitives[i], primitives[i + 1], primitives[i + 2]});
    p.primitives = wuv::Cow(std::move(list));
    p.properties.push_back({"when", PropertyAttachment::Vertex, lazy(std::move(when))});
    p.properties.push_back({"c", PropertyAttachment::Primitive, lazy(std::move(c))});
    return p;
  };
  ASSERT_TRUE(merge(acc, part({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {1000, 2000, 3000},
                              {7})));
  // Only the last point is new and only the second triangle survives.
  const auto second = merge(acc, part({{1, 0, 0}, {0, 1, 0}, {1, 1, 1}}, {0, 0, 1, 0, 1, 2},
                                      {5, 6, std::nullopt}, {8, 9}));
  ASSERT_TRUE(second) << second.error().full();
  EXPECT_EQ(ints_of(target, 0), (Ints{1000, 2000, 3000, std::nullopt}));
  EXPECT_EQ(ints_of(target, 1), (Ints{7, 9}));
  EXPECT_EQ(ints_of(target, 2), (Ints{1000, 2000, 3000, std::nullopt}));
  EXPECT_EQ(primitives_of(target), (Flat{0, 1, 2, 1, 2, 3}));
}

TEST(MeshMerge, PropertyIndicesMustAscendAndStayWithinTheValues) {
  geo::BufferedGeometryData target = empty_like(GeometryKind::Tin, {vertex_ints("v", {})});
  InMemoryTarget in_memory(target);
  std::vector<PartProperty> part;
  part.push_back({"v", PropertyAttachment::Vertex, ints({1, 2, 3})});
  const Flat descending = {2, 1};
  const Flat beyond = {0, 3};
  const auto refused = merge_tile_properties(in_memory, part, descending, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Invalid tile set: Index 1 does not select a value of property \"v\" (3 values)");
  ASSERT_FALSE(merge_tile_properties(in_memory, part, beyond, {}));
  EXPECT_EQ(ints_of(target, 0), (Ints{}));
  const Flat picked = {0, 2};
  ASSERT_TRUE(merge_tile_properties(in_memory, part, picked, {}));
  EXPECT_EQ(ints_of(target, 0), (Ints{1, 3}));
}

TEST(MeshMerge, LoadedMeshTilesBecomePartsAndDamagedOnesAreRefused) {
  using namespace backend::capnp_backend;
  const Context context = testing::memory_context();
  auto primitive = [](std::initializer_list<std::uint64_t> indices) {
    PrimitiveIndices p;
    std::copy(indices.begin(), indices.end(), p.indices.begin());
    p.count = static_cast<std::uint16_t>(indices.size());
    return p;
  };
  auto load = [&](PrimitiveKind kind, std::vector<PrimitiveIndices> primitives) {
    const auto written = store_primitive_based(
        context, "part", stream_of(std::vector<Point>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), kind,
        stream_of(primitives), wuv_geometry::passes::PassManager{},
        std::vector<std::uint64_t>{4, 5, 6});
    EXPECT_TRUE(written);
    auto loaded = load_primitive_based(
        context, testing::row_of<wuv_database::versioning::geometry_tile::GeometryTile>(*written),
        wuv_geometry::passes::PassManager{});
    EXPECT_TRUE(loaded);
    return std::move(*loaded);
  };

  std::vector<PartProperty> properties;
  properties.push_back({"v", PropertyAttachment::Vertex, ints({1, 2, 3})});
  auto part = part_of_mesh_tile(GeometryKind::Tin,
                                load(PrimitiveKind::Triangle, {primitive({0, 1, 2})}),
                                std::move(properties));
  ASSERT_TRUE(part) << part.error().full();
  geo::BufferedGeometryData target = empty_like(GeometryKind::Tin, {vertex_ints("v", {})});
  InMemoryTarget in_memory(target);
  MeshAccumulator acc(in_memory);
  ASSERT_TRUE(merge(acc, std::move(*part)));
  EXPECT_EQ(primitives_of(target), (Flat{0, 1, 2}));
  EXPECT_EQ(acc.merged_ids, (std::vector<std::uint64_t>{4, 5, 6}));
  EXPECT_EQ(ints_of(target, 0), (Ints{1, 2, 3}));

  // The reader refuses a vertex number beyond the tile's vertices.
  EXPECT_FALSE(part_of_mesh_tile(GeometryKind::Tin,
                                 load(PrimitiveKind::Triangle, {primitive({0, 1, 7})}), {}));
  const auto segments = part_of_mesh_tile(
      GeometryKind::Tin, load(PrimitiveKind::LineSegment, {primitive({0, 1})}), {});
  ASSERT_FALSE(segments);
  EXPECT_EQ(segments.error().display(),
            "Invalid tile set: A primitive of a Tin tile has 2 vertices");
}

} // namespace
} // namespace wuv_storage::tiling::kd_tiling
