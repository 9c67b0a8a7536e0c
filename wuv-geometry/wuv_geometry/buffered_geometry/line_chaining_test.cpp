#include "wuv_geometry/buffered_geometry/line_chaining.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wuv_geometry::buffered_geometry::mesh {
namespace {

using geometry::SegmentMesh;
using properties::PropertyAttachment;
using properties::PropertyKind;
using Seg = std::array<std::uint64_t, 2>;

RawPropertyKind text_property(PropertyAttachment attachment, std::vector<std::string> values) {
  RawPropertyKind p{attachment, RawProperty{"label", properties::new_container(PropertyKind::String)}};
  for (std::string& v : values)
    EXPECT_TRUE(properties::push_value(p.property.data, std::optional<std::string>(std::move(v))));
  return p;
}

std::vector<std::string> texts(const RawPropertyKind& p) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < properties::len(p.property.data); ++i)
    out.push_back(*std::get<4>(*properties::get_value_at(p.property.data, i)));
  return out;
}

SegmentMesh line(const std::vector<Seg>& segments, std::vector<RawPropertyKind> props = {}) {
  SegmentMesh m = geometry::new_mesh<2>("line", Point{}, std::move(props), {}, false);
  for (const Seg& s : segments) geometry::push_primitive(m, s);
  return m;
}

struct ChainCase {
  std::string name;
  std::vector<Seg> input;
  std::vector<Seg> expected;
  std::vector<std::string> values; // the cell values after chaining, input held A, B, C, ...
};

class ChainSegments : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainSegments, OrdersTurnsAndMovesValues) {
  const ChainCase& c = GetParam();
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < c.input.size(); ++i) labels.push_back(std::string(1, char('A' + i)));
  SegmentMesh m = line(c.input, {text_property(PropertyAttachment::Primitive, labels),
                                 text_property(PropertyAttachment::Vertex, {"p", "q"})});
  chain_segments(m);
  EXPECT_EQ(*m.primitives, c.expected);
  EXPECT_EQ(texts(m.metadata.properties[0]), c.values);
  EXPECT_THAT(texts(m.metadata.properties[1]), ::testing::ElementsAre("p", "q"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChainSegments,
    ::testing::Values(
        ChainCase{"already_chained", {{0, 1}, {1, 2}, {2, 3}}, {{0, 1}, {1, 2}, {2, 3}},
                  {"A", "B", "C"}},
        ChainCase{"first_segment_turned", {{1, 0}, {1, 2}}, {{0, 1}, {1, 2}}, {"A", "B"}},
        ChainCase{"separate_piece_moves_back",
                  {{5, 6}, {0, 1}, {1, 2}},
                  {{0, 1}, {1, 2}, {5, 6}},
                  {"B", "C", "A"}},
        ChainCase{"closed_ring_grows_at_its_back",
                  {{0, 1}, {1, 2}, {2, 0}},
                  {{2, 0}, {0, 1}, {1, 2}},
                  {"C", "A", "B"}},
        ChainCase{"shared_start_turns_the_other", {{7, 8}, {7, 9}}, {{8, 7}, {7, 9}}, {"A", "B"}},
        ChainCase{"end_to_end_turns_the_later",
                  {{3, 2}, {0, 1}, {2, 1}},
                  {{3, 2}, {2, 1}, {1, 0}},
                  {"A", "C", "B"}},
        ChainCase{"two_pieces_in_order_started",
                  {{10, 11}, {0, 1}, {11, 12}, {1, 2}},
                  {{0, 1}, {1, 2}, {10, 11}, {11, 12}},
                  {"B", "D", "A", "C"}},
        ChainCase{"single_segment", {{4, 4}}, {{4, 4}}, {"A"}}),
    [](const auto& info) { return info.param.name; });

TEST(ChainSegments, UnchangedOrderCopiesNoStore) {
  SegmentMesh m = line({{0, 1}, {1, 2}},
                       {text_property(PropertyAttachment::Primitive, {"A", "B"})});
  const PropertyContainer shared = m.metadata.properties[0].property.data;
  chain_segments(m);
  EXPECT_TRUE(same_store(std::get<4>(shared.holder),
                         std::get<4>(m.metadata.properties[0].property.data.holder)));
}

TEST(ChainSegments, ReorderLeavesOtherHoldersTheirValues) {
  SegmentMesh m = line({{5, 6}, {0, 1}}, {text_property(PropertyAttachment::Primitive, {"A", "B"})});
  const SegmentMesh before = m;
  chain_segments(m);
  EXPECT_EQ(*m.primitives, (std::vector<Seg>{{0, 1}, {5, 6}}));
  EXPECT_THAT(texts(m.metadata.properties[0]), ::testing::ElementsAre("B", "A"));
  EXPECT_EQ(*before.primitives, (std::vector<Seg>{{5, 6}, {0, 1}}));
  EXPECT_THAT(texts(before.metadata.properties[0]), ::testing::ElementsAre("A", "B"));
}

TEST(ChainSegments, EmptyLineIsLeftAsItWas) {
  SegmentMesh m = line({}, {text_property(PropertyAttachment::Primitive, {})});
  const SegmentMesh before = m;
  chain_segments(m);
  EXPECT_TRUE(same_store(before.primitives, m.primitives));
  EXPECT_TRUE(m.primitives->empty());
}

TEST(ChainSegments, ShortCellPropertyIsAProgrammingErrorAndChangesNothing) {
  SegmentMesh m = line({{5, 6}, {0, 1}}, {text_property(PropertyAttachment::Primitive, {"A"})});
  EXPECT_THROW(chain_segments(m), wuv::Panic);
  EXPECT_EQ(*m.primitives, (std::vector<Seg>{{5, 6}, {0, 1}}));
}

} // namespace
} // namespace wuv_geometry::buffered_geometry::mesh
