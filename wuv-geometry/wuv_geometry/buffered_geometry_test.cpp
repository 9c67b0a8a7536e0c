#include "wuv_geometry/buffered_geometry.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/error.hpp"
#include "wuv/testing/panic.hpp"

namespace wuv_geometry::buffered_geometry {
namespace {

using s_grids::split_nodes::new_split_nodes;
using s_grids::split_nodes::push_split_node;

using wuv::testing::panic_message;

// Every node's point is its own (i, j, k).
std::vector<Point> lattice(const GridBound& b) {
  std::vector<Point> points;
  for (std::int64_t k = b.lower[2]; k < b.upper[2]; ++k)
    for (std::int64_t j = b.lower[1]; j < b.upper[1]; ++j)
      for (std::int64_t i = b.lower[0]; i < b.upper[0]; ++i)
        points.push_back(Point{double(i), double(j), double(k)});
  return points;
}

RawPropertyKind property(PropertyAttachment attachment, std::string name,
                         std::vector<std::optional<std::int64_t>> values = {}) {
  PropertyContainer data = properties::new_container(properties::PropertyKind::Integer);
  for (const auto& v : values) EXPECT_TRUE(properties::push_value(data, v));
  return RawPropertyKind{attachment, RawProperty{std::move(name), std::move(data)}};
}

BufferedSGrid sgrid_of(const GridBound& bounds, std::vector<Point> points, bool node_flags = false,
                       bool prop_alignment = true, std::vector<RawPropertyKind> props = {}) {
  auto sgrid = new_sgrid(new_common_data("g", Point{}, std::move(props), {}, false), bounds,
                         std::move(points), std::nullopt, node_flags, new_split_nodes(), {},
                         prop_alignment);
  EXPECT_TRUE(sgrid) << sgrid.error().display();
  return std::move(*sgrid);
}

std::vector<std::uint8_t> be_word(std::uint32_t w) {
  return {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w)};
}

std::vector<Point> collect(VisibleVertices vertices) {
  std::vector<Point> out;
  while (auto p = vertices.next()) out.push_back(*p);
  return out;
}

constexpr GridBound kTwoByTwoCells{{0, 0, 0}, {3, 3, 2}};

// ---- Construction ----------------------------------------------------------------------

TEST(NewSGrid, RefusesPropertiesOfTheOtherAlignment) {
  constexpr auto V = PropertyAttachment::Vertex;
  constexpr auto P = PropertyAttachment::Primitive;
  struct Case {
    bool prop_alignment;
    std::vector<PropertyAttachment> attachments;
    bool accepted;
  };
  const Case cases[] = {
      {true, {}, true},       {false, {}, true},     {true, {V, V}, true},
      {false, {P}, true},     {true, {V, P}, false}, {false, {P, V}, false},
  };
  for (const Case& c : cases) {
    std::vector<RawPropertyKind> props;
    for (const auto a : c.attachments) props.push_back(property(a, "p"));
    const auto sgrid = new_sgrid(new_common_data("g", Point{}, std::move(props), {}, false),
                                 kTwoByTwoCells, {}, std::nullopt, false, new_split_nodes(), {},
                                 c.prop_alignment);
    ASSERT_EQ(sgrid.has_value(), c.accepted) << c.prop_alignment << " " << c.attachments.size();
    if (!c.accepted) {
      EXPECT_EQ(sgrid.error().display(),
                "Expected SGrid property alignment does not match property alignments.");
    }
  }
}

TEST(NewSGrid, StartsNodeFlagsEmptyWithRecordSizeFour) {
  const BufferedSGrid with = sgrid_of(kTwoByTwoCells, {}, true);
  ASSERT_TRUE(with.flags);
  EXPECT_EQ(with.flags->flag_esize, 4U);
  EXPECT_TRUE(with.flags->flag_data->empty());
  EXPECT_FALSE(sgrid_of(kTwoByTwoCells, {}, false).flags);
}

TEST(NewSGrid, RefusesSizesThatCannotBeCountedOrDividedBy) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const auto region = [](std::uint64_t esize, std::uint64_t offset, std::size_t bytes) {
    RegionFlags flags;
    flags.flag_esize = esize;
    flags.flag_offset = offset;
    flags.flag_data = grids::region_flags::FlagBuffer(std::vector<std::uint8_t>(bytes));
    return flags;
  };
  struct Case {
    GridBound bounds;
    std::optional<RegionFlags> flags;
    std::string display; // empty: accepted
  };
  const Case cases[] = {
      {{{0, 0, 0}, {1 << 22, 1 << 22, 1 << 22}}, std::nullopt,
       "Invalid SGrid: the node count of the bounds does not fit 64 bits"},
      // 2^64 - 1 nodes on x, but 2^64 cells.
      {{{kMax, 0, 0}, {kMin, 1, 1}}, std::nullopt,
       "Invalid SGrid: the cell count of the bounds does not fit 64 bits"},
      {kTwoByTwoCells, region(0, 0, 0), "Voxet Region Flags data is corrupt."},
      {kTwoByTwoCells, region(2, 3, 4), "Voxet Region Flags data is corrupt."},
      {kTwoByTwoCells, region(4, 0, 6), "Voxet Region Flags data is corrupt."},
      {kTwoByTwoCells, region(4, 4, 8), ""},
      {{{0, 0, 0}, {0, 0, 0}}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto sgrid = new_sgrid(CommonData{}, c.bounds, {}, c.flags, false, new_split_nodes(),
                                 {}, true);
    if (c.display.empty()) {
      EXPECT_TRUE(sgrid) << sgrid.error().display();
    } else {
      ASSERT_FALSE(sgrid) << c.display;
      EXPECT_EQ(sgrid.error().display(), c.display);
      EXPECT_NE(sgrid.error().root_as<error::GeometryError>(), nullptr);
    }
  }
}

TEST(NewVoxet, CopiesTheNameAndKeepsTheRest) {
  properties::Float64Store heights;
  heights.push(2.5);
  const GridOrientation orientation{{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  const BufferedVoxet voxet =
      new_voxet("vox", Point{1, 2, 3}, kTwoByTwoCells, orientation, {}, {}, true, std::nullopt,
                heights);
  EXPECT_EQ(wuv::text::to_readable(voxet.metadata),
            "CommonData { name: \"vox\", properties: [], origin: Point { x: 1.0, y: 2.0, z: 3.0 "
            "}, attributes: [], temporal_z_axis: true }");
  EXPECT_EQ(voxet.bounds, kTwoByTwoCells);
  EXPECT_EQ(voxet.orientation, orientation);
  ASSERT_TRUE(voxet.elevation);
  EXPECT_EQ(*voxet.elevation, heights);
  EXPECT_FALSE(voxet.region_flags);
}

// ---- Fill operations and readers -------------------------------------------------------

TEST(SGridPoints, IteratorKeepsSeeingThePointsOfItsTime) {
  BufferedSGrid sgrid = sgrid_of(kTwoByTwoCells, {});
  reserve_points(sgrid, 3);
  EXPECT_EQ(push_point(sgrid, Point{1, 0, 0}), 0U);
  EXPECT_EQ(push_point(sgrid, Point{2, 0, 0}), 1U);
  PointsIter early = points_iter(sgrid);
  EXPECT_EQ(push_point(sgrid, Point{3, 0, 0}), 2U);
  std::vector<double> xs;
  while (auto p = early.next()) xs.push_back(p->x);
  EXPECT_EQ(xs, (std::vector<double>{1, 2}));
  EXPECT_EQ(sgrid.points->size(), 3U);
}

TEST(RegionFlagChunks, CutsTheDataIntoRecordSizedPieces) {
  struct Case {
    std::uint64_t esize;
    std::size_t bytes;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {4, 10, {4, 4, 2}}, {4, 8, {4, 4}}, {4, 0, {}}, {1, 2, {1, 1}},
      {0, 5, {}}, // no record can be told apart
  };
  for (const Case& c : cases) {
    BufferedSGrid sgrid = sgrid_of(kTwoByTwoCells, {});
    std::vector<std::uint8_t> data(c.bytes);
    for (std::size_t n = 0; n < data.size(); ++n) data[n] = std::uint8_t(n);
    RegionFlags flags;
    flags.flag_esize = c.esize;
    flags.flag_data = grids::region_flags::FlagBuffer(data);
    sgrid.region_flags = flags;
    auto chunks = region_flag_chunks(sgrid);
    ASSERT_TRUE(chunks);
    EXPECT_EQ(chunks->count(), c.sizes.size());
    std::vector<std::size_t> sizes;
    std::vector<std::uint8_t> joined;
    while (auto chunk = chunks->next()) {
      sizes.push_back(chunk->size());
      joined.insert(joined.end(), chunk->begin(), chunk->end());
    }
    EXPECT_EQ(sizes, c.sizes) << c.esize << " " << c.bytes;
    if (c.esize != 0) {
      EXPECT_EQ(joined, data);
    }
  }
  EXPECT_FALSE(region_flag_chunks(sgrid_of(kTwoByTwoCells, {})));
}

TEST(SplitFaces, AddsAFaceOncePerNameAndSide) {
  BufferedSGrid sgrid = sgrid_of(kTwoByTwoCells, {});
  add_split_face(sgrid, 4, true, "fault");
  add_split_face(sgrid, 4, true, "fault");
  ASSERT_EQ(sgrid.split_faces.size(), 1U);
  EXPECT_GE(sgrid.split_faces[0].cell_indices->capacity(), 4U);
  add_split_face(sgrid, 0, false, "fault");
  ASSERT_EQ(sgrid.split_faces.size(), 2U);

  EXPECT_TRUE(push_split_face_cell(sgrid, 0, 21, 1));
  EXPECT_TRUE(push_split_face_cell(sgrid, 0, 5, 0));
  EXPECT_FALSE(push_split_face_cell(sgrid, 2, 7, 1));
  EXPECT_EQ(wuv::text::to_readable(sgrid.split_faces),
            "[BufferedSplitFace { sided: true, name: \"fault\", cell_indices: [21, 5], "
            "cell_orientations: [1, 0] }, BufferedSplitFace { sided: false, name: \"fault\", "
            "cell_indices: [], cell_orientations: [] }]");
}

TEST(SplitFaces, TakingAFaceApartNeverChangesASharedList) {
  BufferedSplitFace face = new_split_face(true, "f", 2);
  push_face_cell(face, 3, 1);
  const BufferedSplitFace other = face; // shares both lists
  const SplitFaceParts parts = split_face_into_parts(face);
  EXPECT_EQ(parts.name, "f");
  EXPECT_TRUE(parts.sided);
  EXPECT_EQ(parts.cell_indices, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(parts.cell_orientations, (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(*other.cell_indices, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(*other.cell_orientations, (std::vector<std::uint8_t>{1}));
}

TEST(FillOperations, ReachTheSGridsOwnStores) {
  BufferedSGrid sgrid = sgrid_of(kTwoByTwoCells, {}, true);
  const auto index = push_node_flag(sgrid, be_word(7));
  ASSERT_TRUE(index);
  EXPECT_EQ(*index, std::optional<std::uint64_t>(0));
  EXPECT_FALSE(push_node_flag(sgrid, {1, 2, 3}));
  EXPECT_EQ(add_split_node(sgrid, FullSplitNode{4, Point{}, {}}).split_node_count, 1U);
  EXPECT_EQ(sgrid.split_nodes.vec->size(), 1U);
}

// ---- Cell corners ----------------------------------------------------------------------

TEST(CellCorners, GivesTheEightNodesInCornerOrder) {
  const BufferedSGrid sgrid = sgrid_of(kTwoByTwoCells, lattice(kTwoByTwoCells));
  const std::vector<std::uint8_t> mask(4, 0);
  const auto corners = cell_corners(sgrid, 3, mask);
  ASSERT_TRUE(corners);
  const std::array<Point, 8> expected{Point{1, 1, 0}, Point{2, 1, 0}, Point{1, 2, 0},
                                      Point{2, 2, 0}, Point{1, 1, 1}, Point{2, 1, 1},
                                      Point{1, 2, 1}, Point{2, 2, 1}};
  EXPECT_EQ(*corners, expected);
  const auto first = cell_corners(sgrid, 0, mask);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)[7], (Point{1, 1, 1}));
}

TEST(CellCorners, UsesTheSplitNodeOfTheCornerAndSkipsMaskedCells) {
  BufferedSGrid sgrid = sgrid_of(kTwoByTwoCells, lattice(kTwoByTwoCells));
  // Node (1, 1, 1) is flat node 13: corner 7 of cell 0, corner 6 of cell 1, corner 5 of
  // cell 2.
  std::array<bool, 8> shifted{};
  shifted[7] = true;
  shifted[5] = true;
  push_split_node(sgrid.split_nodes, FullSplitNode{13, Point{9, 9, 9}, shifted});
  const std::vector<std::uint8_t> mask{0, 0, 0, 1};
  EXPECT_EQ((*cell_corners(sgrid, 0, mask))[7], (Point{9, 9, 9}));
  EXPECT_EQ((*cell_corners(sgrid, 1, mask))[6], (Point{1, 1, 1}));
  EXPECT_EQ((*cell_corners(sgrid, 2, mask))[5], (Point{9, 9, 9}));
  EXPECT_EQ(cell_corners(sgrid, 3, mask), std::nullopt);
}

TEST(CellCorners, CellsAndNodesOutsideTheGridAreBrokenPreconditions) {
  const BufferedSGrid sgrid = sgrid_of(kTwoByTwoCells, lattice(kTwoByTwoCells));
  const std::vector<std::uint8_t> mask(8, 0);
  EXPECT_EQ(panic_message([&] { (void)cell_corners(sgrid, 4, mask); }), "within bounds");
  EXPECT_EQ(panic_message([&] { (void)cell_corners(sgrid, 9, mask); }), "within bounds");
  EXPECT_EQ(panic_message([&] { (void)sgrid_corner_point(sgrid, 0, {3, 0, 0}); }),
            "we only look at included vertices");
  EXPECT_EQ(panic_message([&] { (void)sgrid_corner_point(sgrid, 0, {0, -1, 0}); }),
            "we only look at included vertices");
  // No node on x, yet one cell column (|upper - 1 - lower| = 1): its nodes lie outside.
  const BufferedSGrid flat = sgrid_of({{0, 0, 0}, {0, 3, 2}}, {});
  EXPECT_EQ(panic_message([&] { (void)cell_corners(flat, 0, mask); }),
            "we only look at included vertices");
}

// ---- Visible vertices and bounding box -------------------------------------------------

TEST(VisibleVertices, ReplacesSplitNodesAndHidesFlaggedNodes) {
  const GridBound line{{0, 0, 0}, {3, 1, 1}};
  const std::vector<Point> points{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  struct Case {
    std::string name;
    std::optional<std::vector<std::uint32_t>> words;
    bool split_node_1;
    std::vector<double> xs;
  };
  const Case cases[] = {
      {"no flags", std::nullopt, false, {0, 1, 2}},
      {"two split nodes", std::nullopt, true, {0, 10, 11, 2}},
      {"hidden node", std::vector<std::uint32_t>{0, 0x08000000, 0}, true, {0, 2}},
      {"other bits", std::vector<std::uint32_t>{0xF7FFFFFF, 0, 0}, false, {0, 1, 2}},
      {"fewer words", std::vector<std::uint32_t>{0, 0}, false, {0, 1}},
  };
  for (const Case& c : cases) {
    BufferedSGrid sgrid = sgrid_of(line, points, c.words.has_value());
    if (c.words) {
      for (const auto w : *c.words) ASSERT_TRUE(push_node_flag(sgrid, be_word(w)));
    }
    if (c.split_node_1) {
      push_split_node(sgrid.split_nodes, FullSplitNode{1, Point{10, 0, 0}, {}});
      push_split_node(sgrid.split_nodes, FullSplitNode{1, Point{11, 0, 0}, {}});
    }
    std::vector<double> xs;
    for (const Point& p : collect(visible_vertices(sgrid))) xs.push_back(p.x);
    EXPECT_EQ(xs, c.xs) << c.name;
  }
}

TEST(SGridBoundingBox, SpansTheVisibleVertices) {
  BufferedSGrid sgrid =
      sgrid_of({{0, 0, 0}, {3, 1, 1}}, {{1, -2, 5}, {4, 0, 5}, {100, 100, 100}}, true);
  for (const std::uint32_t w : {0U, 0U, 0x08000000U})
    ASSERT_TRUE(push_node_flag(sgrid, be_word(w)));
  EXPECT_EQ(wuv::text::to_readable(sgrid_bounding_box(sgrid)),
            "BoundingBox { o: Point { x: 1.0, y: -2.0, z: 5.0 }, u: Vec3 { u: 3.0, v: 0.0, w: "
            "0.0 }, v: Vec3 { u: 0.0, v: 2.0, w: 0.0 }, w: Vec3 { u: 0.0, v: 0.0, w: 0.0 } }");
}

TEST(SGridBoundingBox, IsAllZeroWithoutVisibleVertices) {
  BufferedSGrid sgrid = sgrid_of({{0, 0, 0}, {2, 1, 1}}, {{5, 5, 5}, {6, 6, 6}}, true);
  for (int n = 0; n < 2; ++n) ASSERT_TRUE(push_node_flag(sgrid, be_word(0x08000000)));
  EXPECT_EQ(sgrid_bounding_box(sgrid), BoundingBox{});
  EXPECT_EQ(sgrid_bounding_box(sgrid_of(kTwoByTwoCells, {})), BoundingBox{});
}

// ---- Attributes and texts --------------------------------------------------------------

TEST(MergeAttributes, FillsUnsetValuesAndAppendsNewKeys) {
  using types::NotSet;
  using Entries = std::vector<AttributeEntry>;
  struct Case {
    Entries incoming;
    Entries accumulated;
    std::string merged;
  };
  const Case cases[] = {
      {{{purpose::Oname{}, NotSet{}}},
       {{purpose::Oname{}, std::string("a")}},
       "[(Oname, String(\"a\"))]"},
      {{{purpose::Oname{}, std::string("b")}},
       {{purpose::Oname{}, NotSet{}}},
       "[(Oname, String(\"b\"))]"},
      {{{purpose::Custom{"x"}, std::int64_t{1}}},
       {{purpose::Custom{"y"}, std::int64_t{2}}},
       "[(Custom(\"y\"), Integer(2)), (Custom(\"x\"), Integer(1))]"},
      {{{purpose::Segy{segy_setting::ExtraTextHeader{2}}, std::int64_t{7}},
        {purpose::Segy{segy_setting::ExtraTextHeader{3}}, std::int64_t{8}}},
       {{purpose::Segy{segy_setting::ExtraTextHeader{2}}, std::int64_t{1}}},
       "[(Segy(ExtraTextHeader(2)), Integer(1)), (Segy(ExtraTextHeader(3)), Integer(8))]"},
      {{{purpose::Id{}, NotSet{}}}, {}, "[(Id, NotSet)]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wuv::text::to_readable(merge_attributes(c.incoming, c.accumulated)), c.merged);
}

TEST(AttributePurposeText, NamesTheKindWithItsPayload) {
  struct Case {
    AttributePurpose key;
    std::string text;
  };
  const Case cases[] = {
      {purpose::Segy{segy_setting::SampleInterval{}}, "Segy(SampleInterval)"},
      {purpose::AdditionalDownload{true, std::nullopt},
       "AdditionalDownload { replace: true, suffix: None }"},
      {purpose::AdditionalDownload{false, "_v2"},
       "AdditionalDownload { replace: false, suffix: Some(\"_v2\") }"},
      {purpose::Custom{"x"}, "Custom(\"x\")"},
      {purpose::WebPopTilingLimit{}, "WebPopTilingLimit"},
  };
  for (const Case& c : cases) EXPECT_EQ(wuv::text::to_readable(c.key), c.text);
  EXPECT_FALSE(same_key(purpose::Segy{segy_setting::ExtraTextHeader{1}},
                        purpose::Segy{segy_setting::ExtraTextHeader{2}}));
  EXPECT_FALSE(same_key(purpose::Color{}, purpose::ConstrainedColor{}));
  EXPECT_TRUE(same_key(purpose::AdditionalDownload{true, "a"},
                       purpose::AdditionalDownload{true, "a"}));
}

TEST(CommonDataText, ListsFieldsInDeclarationOrder) {
  const CommonData data = new_common_data(
      "Horizon A", Point{0, 0, 1}, {property(PropertyAttachment::Primitive, "depth")},
      {{purpose::Oname{}, std::string("a")}}, false);
  const std::string text = wuv::text::to_readable(data);
  EXPECT_TRUE(text.starts_with("CommonData { name: \"Horizon A\", properties: "
                               "[Primitive(RawProperty { name: \"depth\", data: Integer("))
      << text;
  EXPECT_TRUE(text.ends_with(" })], origin: Point { x: 0.0, y: 0.0, z: 1.0 }, attributes: "
                             "[(Oname, String(\"a\"))], temporal_z_axis: false }"))
      << text;
}

// ---- Crop ------------------------------------------------------------------------------

constexpr GridBound kCropBound{{0, 0, 0}, {4, 4, 2}};
// Nodes (1, 1, 0) and (2, 2, 1) are flat nodes 5 and 26; every other node lies far away.
std::vector<Point> two_nodes_near() {
  std::vector<Point> points = lattice(kCropBound);
  for (std::size_t f = 0; f < points.size(); ++f)
    if (f != 5 && f != 26) points[f] = Point{100.0 + double(f), 0, 0};
  return points;
}
const BoundingBox kNearBox{{0.5, 0.5, -0.5}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
const std::vector<std::uint64_t> kKeptNodes{5, 6, 9, 10, 21, 22, 25, 26};

TEST(CropSGridToBox, CutsEverythingToTheNodesInsideTheBox) {
  BufferedSGrid sgrid = sgrid_of(kCropBound, two_nodes_near(), true, true,
                                 {property(PropertyAttachment::Vertex, "id")});
  std::vector<std::uint8_t> region_bytes;
  for (std::uint64_t f = 0; f < 32; ++f) {
    ASSERT_TRUE(push_node_flag(sgrid, be_word(std::uint32_t(f))));
    region_bytes.push_back(std::uint8_t(f));
  }
  RegionFlags region;
  region.flag_esize = 1;
  region.flag_data = grids::region_flags::FlagBuffer(region_bytes);
  sgrid.region_flags = region;
  auto& ids = sgrid.metadata.properties[0].property.data;
  for (std::int64_t f = 0; f < 32; ++f)
    ASSERT_TRUE(properties::push_value(
        ids, f == 21 ? std::optional<std::int64_t>() : std::optional<std::int64_t>(f)));
  push_split_node(sgrid.split_nodes, FullSplitNode{21, Point{7, 7, 7}, {}});
  push_split_node(sgrid.split_nodes, FullSplitNode{0, Point{8, 8, 8}, {}});
  add_split_face(sgrid, 3, true, "fault");
  for (const auto& [cell, orientation] :
       {std::pair<std::uint64_t, std::uint8_t>{0, 1}, {21, 2}, {22, 3}})
    push_split_face_cell(sgrid, 0, cell, orientation);
  add_split_face(sgrid, 1, false, "outside");
  push_split_face_cell(sgrid, 1, 31, 1);
  const auto old_points = sgrid.points; // shared: the crop must not write into it

  crop_sgrid_to_box(sgrid, kNearBox);

  EXPECT_EQ(sgrid.bounds, (GridBound{{1, 1, 0}, {3, 3, 2}}));
  ASSERT_EQ(sgrid.points->size(), 8U);
  for (std::size_t n = 0; n < 8; ++n) EXPECT_EQ((*sgrid.points)[n], (*old_points)[kKeptNodes[n]]);
  EXPECT_EQ((*sgrid.points)[0], (Point{1, 1, 0}));
  EXPECT_EQ(old_points->size(), 32U);
  EXPECT_EQ(wuv::text::to_readable(sgrid.split_nodes.vec.get()),
            "[FullSplitNode { vertex_index: 4, destination: Point3 [7.0, 7.0, 7.0], "
            "shifted_cells: [false, false, false, false, false, false, false, false] }]");
  EXPECT_EQ(wuv::text::to_readable(sgrid.split_faces),
            "[BufferedSplitFace { sided: true, name: \"fault\", cell_indices: [4, 5], "
            "cell_orientations: [2, 3] }, BufferedSplitFace { sided: false, name: \"outside\", "
            "cell_indices: [], cell_orientations: [] }]");
  const std::vector<std::uint32_t> words =
      s_grids::node_flags::be_words_to_native(*sgrid.flags->flag_data);
  EXPECT_EQ(words, (std::vector<std::uint32_t>(kKeptNodes.begin(), kKeptNodes.end())));
  ASSERT_TRUE(sgrid.region_flags);
  EXPECT_EQ(*sgrid.region_flags->flag_data,
            (std::vector<std::uint8_t>(kKeptNodes.begin(), kKeptNodes.end())));
  std::vector<std::optional<std::int64_t>> kept_ids;
  const auto& new_ids = sgrid.metadata.properties[0].property.data;
  for (std::size_t n = 0; n < properties::len(new_ids); ++n)
    kept_ids.push_back(std::get<0>(*properties::get_value_at(new_ids, n)));
  EXPECT_EQ(kept_ids, (std::vector<std::optional<std::int64_t>>{5, 6, 9, 10, std::nullopt, 22,
                                                                 25, 26}));
  EXPECT_TRUE(std::get<0>(new_ids.holder).is_unique());
}

TEST(CropSGridToBox, KeepsTheValuesOfTheCellsInTheNewCellBound) {
  // Old cell bound (0, 0, 0)-(3, 3, 1): nine cells; the new one holds cell 4 alone.
  struct Case {
    properties::PropertyKind kind;
    std::vector<properties::PropertyValue> values;
    std::string kept;
  };
  std::vector<properties::PropertyValue> floats;
  std::vector<properties::PropertyValue> texts;
  for (int c = 0; c < 9; ++c) {
    floats.emplace_back(std::in_place_index<1>, c == 4 ? std::optional<double>() : c * 0.5);
    texts.emplace_back(std::in_place_index<4>, std::string(1, char('a' + c)));
  }
  const Case cases[] = {
      {properties::PropertyKind::Float64, floats, "[None]"},
      {properties::PropertyKind::String, texts, "[Some(\"e\")]"},
  };
  for (const Case& c : cases) {
    PropertyContainer data = properties::new_container(c.kind);
    for (const auto& v : c.values) ASSERT_TRUE(properties::push_value(data, v));
    BufferedSGrid sgrid =
        sgrid_of(kCropBound, two_nodes_near(), false, false,
                 {RawPropertyKind{PropertyAttachment::Primitive, RawProperty{"p", data}}});
    crop_sgrid_to_box(sgrid, kNearBox);
    const auto& kept = sgrid.metadata.properties[0].property.data;
    EXPECT_EQ(kept.kind(), c.kind);
    std::vector<std::optional<properties::PropertyValue>> values;
    for (std::size_t n = 0; n < properties::len(kept); ++n)
      values.push_back(properties::get_value_at(kept, n));
    std::string text = "[";
    for (const auto& v : values)
      std::visit([&](const auto& x) { text += wuv::text::to_readable(x); }, *v);
    EXPECT_EQ(text + "]", c.kept);
  }
}

TEST(CropSGridToBox, LeavesTheSGridAsItIsWhenTheBoundWouldNotShrinkOrBeEmpty) {
  struct Case {
    std::string name;
    BoundingBox box;
    std::size_t far_node; // its point moves away from the box; 99: none
  };
  const Case cases[] = {
      {"all nodes inside", {{-1, -1, -1}, {6, 0, 0}, {0, 6, 0}, {0, 0, 4}}, 99},
      // (1, 1, 0) lies outside, but nodes inside still reach both ends of every axis.
      {"only an inner node outside", {{-1, -1, -1}, {6, 0, 0}, {0, 6, 0}, {0, 0, 4}}, 5},
      {"no node inside", {{50, 50, 50}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 99},
  };
  for (const Case& c : cases) {
    std::vector<Point> points = lattice(kCropBound);
    if (c.far_node < points.size()) points[c.far_node] = Point{-20, -20, -20};
    BufferedSGrid sgrid = sgrid_of(kCropBound, points, true);
    const auto before = sgrid.points;
    crop_sgrid_to_box(sgrid, c.box);
    EXPECT_EQ(sgrid.bounds, kCropBound) << c.name;
    EXPECT_TRUE(same_store(sgrid.points, before)) << c.name;
    EXPECT_TRUE(sgrid.flags) << c.name;
  }
}

TEST(CropSGridToBox, NeedsOnePointPerNode) {
  BufferedSGrid sgrid = sgrid_of(kCropBound, lattice({{0, 0, 0}, {4, 4, 1}}));
  EXPECT_EQ(panic_message([&] { crop_sgrid_to_box(sgrid, kNearBox); }), "Matching bounds.");
}

} // namespace
} // namespace wuv_geometry::buffered_geometry
