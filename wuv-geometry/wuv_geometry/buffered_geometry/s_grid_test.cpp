#include "wuv_geometry/buffered_geometry/s_grid.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_geometry/error.hpp"

namespace wuv_geometry::buffered_geometry::s_grid {
namespace {

using geometry::GeometryKind;
using properties::PropertyAttachment;
using properties::PropertyKind;
using Tet = std::array<std::uint64_t, 4>;
using IntEntries = std::vector<std::optional<std::int64_t>>;

// Node n sits at (n, 0, 0), so an output point names the node it came from; split copies are
// placed far away from every node.
const Point kShifted{100, 1, 1};
const Point kOtherShifted{200, 2, 2};
Point node(std::uint64_t n) { return Point{static_cast<double>(n), 0, 0}; }
std::vector<Point> nodes(std::initializer_list<std::uint64_t> list) {
  std::vector<Point> out;
  for (const std::uint64_t n : list) out.push_back(node(n));
  return out;
}
std::vector<Point> first_nodes(std::uint64_t count) {
  std::vector<Point> out;
  for (std::uint64_t n = 0; n < count; ++n) out.push_back(node(n));
  return out;
}

std::vector<std::uint8_t> be_words(const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> out;
  for (const std::uint32_t w : words)
    out.insert(out.end(), {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8),
                           std::uint8_t(w)});
  return out;
}

RawPropertyKind int_property(std::string name, const IntEntries& entries) {
  RawPropertyKind p{PropertyAttachment::Primitive,
                    RawProperty{std::move(name), properties::new_container(PropertyKind::Integer)}};
  for (const auto& e : entries) EXPECT_TRUE(properties::push_value(p.property.data, e));
  return p;
}

IntEntries int_entries(const RawPropertyKind& p) {
  IntEntries out;
  for (std::size_t i = 0; i < properties::len(p.property.data); ++i)
    out.push_back(std::get<0>(*properties::get_value_at(p.property.data, i)));
  return out;
}

struct SGridSpec {
  GridBound bounds;
  std::vector<Point> points;
  std::optional<std::vector<std::uint32_t>> flag_words;
  std::vector<FullSplitNode> split;
  std::vector<RawPropertyKind> properties;
};

BufferedSGrid make_sgrid(SGridSpec spec) {
  BufferedSGrid sgrid;
  sgrid.metadata = new_common_data("layers", Point{1, 2, 3}, std::move(spec.properties),
                                   {{purpose::Custom{"unit"}, std::int64_t{4}}}, true);
  sgrid.bounds = spec.bounds;
  sgrid.points = wuv::Cow(std::move(spec.points));
  if (spec.flag_words)
    sgrid.flags = BufferedNodeFlags{4, s_grids::node_flags::FlagBuffer(be_words(*spec.flag_words))};
  sgrid.split_nodes = s_grids::split_nodes::new_split_nodes();
  for (FullSplitNode& n : spec.split) s_grids::split_nodes::push_split_node(sgrid.split_nodes, n);
  sgrid.prop_alignment = false;
  return sgrid;
}

FullSplitNode split_node(std::uint64_t vertex, Point destination,
                         std::initializer_list<std::size_t> corners) {
  FullSplitNode n{vertex, destination, {}};
  for (const std::size_t c : corners) n.shifted_cells[c] = true;
  return n;
}

const GridBound kOneCell{{0, 0, 0}, {2, 2, 2}};
const GridBound kTwoCells{{0, 0, 0}, {3, 2, 2}};

// The five tetrahedra of a cell whose corners 0 to 7 have the given vertex ids.
std::vector<Tet> cell_tets(const std::array<std::uint64_t, 8>& c) {
  return {{c[0], c[2], c[3], c[6]},
          {c[3], c[6], c[5], c[0]},
          {c[0], c[4], c[6], c[5]},
          {c[6], c[5], c[7], c[3]},
          {c[0], c[3], c[1], c[5]}};
}
std::vector<Tet> concat(std::vector<Tet> a, const std::vector<Tet>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

template <class Kind>
bool fails_with(const wuv::Result<geometry::BufferedGeometryData>& r) {
  if (r.has_value()) return false;
  const auto* e = r.error().root_as<error::GeometryError>();
  return e != nullptr && std::holds_alternative<Kind>(*e);
}

TEST(ExcludedCellMask, MarksCellsWhoseCornerZeroNodeHasBit23) {
  struct Case {
    std::string name;
    GridBound bounds;
    std::uint64_t points;
    std::optional<std::vector<std::uint32_t>> words;
    std::vector<std::uint8_t> expected;
  };
  const std::uint32_t x = kExcludedCellBit;
  const Case cases[] = {
      {"no flags", kTwoCells, 12, std::nullopt, {0, 0}},
      {"node 0 excludes the first cell", kTwoCells, 12,
       std::vector<std::uint32_t>{x, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0}},
      {"node 1 excludes the second cell", kTwoCells, 12,
       std::vector<std::uint32_t>{0, x, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1}},
      {"a node that is no cell's corner 0 excludes nothing", kTwoCells, 12,
       std::vector<std::uint32_t>{0, 0, x, 0, x, x, 0, 0, 0, 0, 0, x}, {0, 0}},
      {"other bits exclude nothing", kTwoCells, 12,
       std::vector<std::uint32_t>(12, ~x), {0, 0}},
      {"a node without a flag word excludes nothing", kTwoCells, 12,
       std::vector<std::uint32_t>{x}, {1, 0}},
      {"first axis fastest, then the second", GridBound{{0, 0, 0}, {3, 3, 2}}, 18,
       [] {
         std::vector<std::uint32_t> w(18, 0);
         w[1] = x; // cell (1, 0, 0)
         w[3] = x; // cell (0, 1, 0)
         return w;
       }(),
       {0, 1, 1, 0}},
      {"third axis outermost", GridBound{{4, 4, 4}, {6, 6, 7}}, 12,
       std::vector<std::uint32_t>{0, 0, 0, 0, x, 0, 0, 0, 0, 0, 0, 0}, {0, 1}},
      {"one node on an axis: no cells", GridBound{{0, 0, 0}, {1, 2, 2}}, 4, std::nullopt, {}},
      {"upper below lower: no cells", GridBound{{3, 0, 0}, {0, 2, 2}}, 12, std::nullopt, {}},
      {"bound far beyond its points", GridBound{{0, 0, 0}, {1 << 20, 1 << 20, 1 << 20}}, 8,
       std::nullopt, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(excluded_cell_mask(make_sgrid({c.bounds, first_nodes(c.points), c.words, {}, {}})),
              c.expected)
        << c.name;
}

struct Expected {
  std::vector<Point> points;
  std::vector<Tet> tets;
  std::vector<IntEntries> properties;
};

TEST(ConvertToSolid, BuildsFiveTetrahedraPerIncludedCell) {
  struct Case {
    std::string name;
    SGridSpec sgrid;
    bool with_properties;
    Expected expected;
  };
  const std::uint32_t x = kExcludedCellBit;
  const auto two_cells = [](std::vector<FullSplitNode> split) {
    return SGridSpec{kTwoCells, first_nodes(12), std::nullopt, std::move(split),
                     {int_property("a", {7, 9})}};
  };
  const std::vector<Tet> first_cell = cell_tets({0, 1, 2, 3, 4, 5, 6, 7});
  const Case cases[] = {
      {"one cell, points in node order",
       {kOneCell, first_nodes(8), std::nullopt, {}, {}},
       true,
       {first_nodes(8),
        {{0, 2, 3, 6}, {3, 6, 5, 0}, {0, 4, 6, 5}, {6, 5, 7, 3}, {0, 3, 1, 5}},
        {}}},
      {"lower bound away from zero",
       {GridBound{{5, -3, 9}, {7, -1, 11}}, first_nodes(8), std::nullopt, {}, {}},
       true,
       {first_nodes(8), first_cell, {}}},
      {"two cells share their common face",
       two_cells({}),
       true,
       {nodes({0, 1, 3, 4, 6, 7, 9, 10, 2, 5, 8, 11}),
        concat(first_cell, {{1, 3, 9, 7}, {9, 7, 10, 1}, {1, 5, 7, 10}, {7, 10, 11, 9},
                            {1, 9, 8, 10}}),
        {{7, 7, 7, 7, 7, 9, 9, 9, 9, 9}}}},
      {"properties in list order, missing entries stay missing",
       {kTwoCells, first_nodes(12), std::nullopt, {},
        {int_property("a", {std::nullopt, 9}), int_property("b", {-1, std::nullopt})}},
       true,
       {nodes({0, 1, 3, 4, 6, 7, 9, 10, 2, 5, 8, 11}),
        concat(first_cell, cell_tets({1, 8, 3, 9, 5, 10, 7, 11})),
        {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 9, 9, 9, 9, 9},
         {-1, -1, -1, -1, -1, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
          std::nullopt}}}},
      {"excluded first cell",
       {kTwoCells, first_nodes(12), std::vector<std::uint32_t>{x, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {}, {int_property("a", {7, 9})}},
       true,
       {nodes({1, 2, 4, 5, 7, 8, 10, 11}), first_cell, {{9, 9, 9, 9, 9}}}},
      {"every cell excluded",
       {kTwoCells, first_nodes(12), std::vector<std::uint32_t>(12, x), {},
        {int_property("a", {7, 9})}},
       true,
       {{}, {}, {{}}}},
      {"split node for corner 1 only: the cell seeing it as corner 0 keeps the node",
       two_cells({split_node(1, kShifted, {1})}),
       true,
       {{node(0), kShifted, node(3), node(4), node(6), node(7), node(9), node(10), node(1),
         node(2), node(5), node(8), node(11)},
        concat(first_cell, cell_tets({8, 9, 3, 10, 5, 11, 7, 12})),
        {{7, 7, 7, 7, 7, 9, 9, 9, 9, 9}}}},
      {"one record shifting corners 0 and 1 gives one copy per corner",
       two_cells({split_node(1, kShifted, {0, 1})}),
       true,
       {{node(0), kShifted, node(3), node(4), node(6), node(7), node(9), node(10), kShifted,
         node(2), node(5), node(8), node(11)},
        concat(first_cell, cell_tets({8, 9, 3, 10, 5, 11, 7, 12})),
        {{7, 7, 7, 7, 7, 9, 9, 9, 9, 9}}}},
      {"the first record shifting the corner wins",
       two_cells({split_node(1, kOtherShifted, {0}), split_node(1, kShifted, {1}),
                  split_node(1, node(50), {0, 1})}),
       true,
       {{node(0), kShifted, node(3), node(4), node(6), node(7), node(9), node(10), kOtherShifted,
         node(2), node(5), node(8), node(11)},
        concat(first_cell, cell_tets({8, 9, 3, 10, 5, 11, 7, 12})),
        {{7, 7, 7, 7, 7, 9, 9, 9, 9, 9}}}},
      {"without properties asked for",
       two_cells({}),
       false,
       {nodes({0, 1, 3, 4, 6, 7, 9, 10, 2, 5, 8, 11}),
        concat(first_cell, cell_tets({1, 8, 3, 9, 5, 10, 7, 11})),
        {}}},
      {"one node on an axis: an empty mesh with empty properties",
       {GridBound{{0, 0, 0}, {1, 2, 2}}, first_nodes(4), std::nullopt, {},
        {int_property("a", {})}},
       true,
       {{}, {}, {{}}}},
      {"upper below lower: an empty mesh",
       {GridBound{{2, 0, 0}, {0, 2, 2}}, first_nodes(8), std::nullopt, {}, {}},
       true,
       {{}, {}, {}}},
  };
  for (const Case& c : cases) {
    auto solid = convert_to_solid(make_sgrid(c.sgrid), c.with_properties);
    ASSERT_TRUE(solid) << c.name << ": " << solid.error().display();
    const auto* mesh = geometry::payload_if<GeometryKind::Tetrahedral>(*solid);
    ASSERT_NE(mesh, nullptr) << c.name;
    EXPECT_EQ(*mesh->points, c.expected.points) << c.name;
    EXPECT_EQ(*mesh->primitives, c.expected.tets) << c.name;
    std::vector<IntEntries> props;
    for (const RawPropertyKind& p : mesh->metadata.properties) props.push_back(int_entries(p));
    EXPECT_EQ(props, c.expected.properties) << c.name;
  }
}

TEST(ConvertToSolid, KeepsTheMetadataAndEachPropertysNameAndAttachment) {
  RawPropertyKind flt{PropertyAttachment::Primitive,
                      RawProperty{"porosity", properties::new_container(PropertyKind::Float64)}};
  ASSERT_TRUE(properties::push_value(flt.property.data, std::optional<double>(0.25)));
  auto solid = convert_to_solid(
      make_sgrid({kOneCell, first_nodes(8), std::nullopt, {}, {int_property("a", {3}), flt}}),
      true);
  ASSERT_TRUE(solid);
  const CommonData& m = geometry::metadata(*solid);
  EXPECT_EQ(m.name, "layers");
  EXPECT_EQ(m.origin, (Point{1, 2, 3}));
  ASSERT_EQ(m.attributes.size(), 1u);
  EXPECT_TRUE(same_key(m.attributes[0].first, purpose::Custom{"unit"}));
  EXPECT_TRUE(m.temporal_z_axis);
  ASSERT_EQ(m.properties.size(), 2u);
  EXPECT_EQ(m.properties[1].attachment, PropertyAttachment::Primitive);
  EXPECT_EQ(m.properties[1].property.name, "porosity");
  EXPECT_EQ(m.properties[1].property.data.kind(), PropertyKind::Float64);
  EXPECT_EQ(properties::len(m.properties[1].property.data), 5u);
}

TEST(ConvertToSolid, RefusesNodeAlignedAndMalformedSGrids) {
  struct Case {
    std::string name;
    BufferedSGrid sgrid;
    bool with_properties;
    bool wrong_alignment; // else InvalidSGrid
  };
  const auto spec = [] { return SGridSpec{kTwoCells, first_nodes(12), std::nullopt, {}, {}}; };
  BufferedSGrid node_aligned = make_sgrid(spec());
  node_aligned.prop_alignment = true;
  SGridSpec few_points = spec();
  few_points.points.pop_back();
  SGridSpec few_words = spec();
  few_words.flag_words = std::vector<std::uint32_t>(11, 0);
  BufferedSGrid dangling_split = make_sgrid(spec());
  dangling_split.split_nodes.lookup.make_mut()[1].push_back(0);
  SGridSpec short_property = spec();
  short_property.properties.push_back(int_property("a", {7}));
  SGridSpec huge = spec();
  huge.bounds = GridBound{{0, 0, 0}, {1LL << 22, 1LL << 21, 1LL << 21}};

  Case cases[] = {
      {"node-aligned", std::move(node_aligned), false, true},
      {"fewer points than nodes", make_sgrid(few_points), false, false},
      {"fewer flag words than nodes", make_sgrid(few_words), false, false},
      {"split-node lookup beyond the list", std::move(dangling_split), false, false},
      {"property shorter than the cells", make_sgrid(short_property), true, false},
      {"node count beyond 64 bits", make_sgrid(huge), false, false},
  };
  for (Case& c : cases) {
    const auto solid = convert_to_solid(std::move(c.sgrid), c.with_properties);
    if (c.wrong_alignment)
      EXPECT_TRUE(fails_with<error::InvalidSGridPropertyOutputType>(solid)) << c.name;
    else
      EXPECT_TRUE(fails_with<error::InvalidSGrid>(solid)) << c.name;
  }
  // A short property that is not carried over is never read.
  EXPECT_TRUE(convert_to_solid(make_sgrid(short_property), false));
}

} // namespace
} // namespace wuv_geometry::buffered_geometry::s_grid
