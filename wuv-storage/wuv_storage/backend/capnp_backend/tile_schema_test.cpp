// The stored layout of tile messages: struct sizes, union tags, field positions and the exact
// bytes of a small point tile. Stored tiles must stay readable, so any change here is a break.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <capnp/any.h>
#include <capnp/serialize.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv_storage/backend/capnp_backend/envelope.hpp"
#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"
#include "wuv_storage/backend/capnp_backend/tile.capnp.h"
#include "wuv_storage/storage_error.hpp"
#include "wuv_storage/testing.hpp"

namespace wuv_storage::backend::capnp_backend {
namespace {

using wuv_storage::testing::memory_context;

namespace s = schema;

struct Layout {
  int data_words;
  int pointers;
  friend bool operator==(const Layout&, const Layout&) = default;
};
void PrintTo(const Layout& l, std::ostream* os) { *os << "{" << l.data_words << ", " << l.pointers << "}"; }

template <class S>
Layout layout_of() {
  return {static_cast<int>(S::_capnpPrivate::dataWordSize),
          static_cast<int>(S::_capnpPrivate::pointerCount)};
}

TEST(TileSchemaLayout, StructSizesMatchStoredTiles) {
  const std::vector<std::pair<std::string, std::pair<Layout, Layout>>> cases = {
      {"TileMessage", {layout_of<s::TileMessage>(), {1, 1}}},
      {"TileGeometry", {layout_of<s::TileGeometry>(), {1, 1}}},
      {"PointArrays", {layout_of<s::PointArrays>(), {0, 3}}},
      {"MeshArrays", {layout_of<s::MeshArrays>(), {1, 3}}},
      {"PropertyValueSet", {layout_of<s::PropertyValueSet>(), {1, 1}}},
      {"Int64Dense", {layout_of<s::Int64Dense>(), {1, 1}}},
      {"Float64Dense", {layout_of<s::Float64Dense>(), {1, 1}}},
      {"BoolDense", {layout_of<s::BoolDense>(), {1, 1}}},
      {"Float32Dense", {layout_of<s::Float32Dense>(), {1, 1}}},
      {"Int64Entry", {layout_of<s::Int64Entry>(), {2, 0}}},
      {"Float64Entry", {layout_of<s::Float64Entry>(), {2, 0}}},
      {"BoolEntry", {layout_of<s::BoolEntry>(), {1, 0}}},
      {"Float32Entry", {layout_of<s::Float32Entry>(), {1, 0}}},
      {"TextEntry", {layout_of<s::TextEntry>(), {1, 1}}},
      {"Int64ListEntry", {layout_of<s::Int64ListEntry>(), {1, 1}}},
      {"Float64ListEntry", {layout_of<s::Float64ListEntry>(), {1, 1}}},
      {"Float32ListEntry", {layout_of<s::Float32ListEntry>(), {1, 1}}},
      {"BoolListEntry", {layout_of<s::BoolListEntry>(), {1, 1}}},
      {"Int64Sparse", {layout_of<s::Int64Sparse>(), {1, 1}}},
      {"Float64Sparse", {layout_of<s::Float64Sparse>(), {1, 1}}},
      {"BoolSparse", {layout_of<s::BoolSparse>(), {1, 1}}},
      {"Float32Sparse", {layout_of<s::Float32Sparse>(), {1, 1}}},
      {"StringSparse", {layout_of<s::StringSparse>(), {1, 1}}},
      {"Int64ArraySparse", {layout_of<s::Int64ArraySparse>(), {1, 1}}},
      {"Float64ArraySparse", {layout_of<s::Float64ArraySparse>(), {1, 1}}},
      {"Float32ArraySparse", {layout_of<s::Float32ArraySparse>(), {1, 1}}},
      {"BoolArraySparse", {layout_of<s::BoolArraySparse>(), {1, 1}}},
      {"StringValues", {layout_of<s::StringValues>(), {1, 1}}},
      {"StringTable", {layout_of<s::StringTable>(), {1, 2}}},
      {"PlainStrings", {layout_of<s::PlainStrings>(), {0, 2}}},
      {"FlagTileBytes", {layout_of<s::FlagTileBytes>(), {0, 1}}},
      {"SplitNodes", {layout_of<s::SplitNodes>(), {0, 3}}},
      {"SplitFaceCells", {layout_of<s::SplitFaceCells>(), {0, 2}}},
  };
  for (const auto& [name, layouts] : cases) {
    EXPECT_EQ(layouts.first, layouts.second) << name;
  }
}

TEST(TileSchemaLayout, UnionTagsMatchStoredTiles) {
  using C = s::TileMessage::Content;
  EXPECT_EQ(C::PROPERTY, 0);
  EXPECT_EQ(C::GEOMETRY, 1);
  EXPECT_EQ(C::REGION_FLAGS, 2);
  EXPECT_EQ(C::NODE_FLAGS, 3);
  EXPECT_EQ(C::SPLIT_NODES, 4);
  EXPECT_EQ(C::SPLIT_FACE, 5);
  for (auto [tag, content] : {std::pair{C::PROPERTY, TileContent::Property},
                              {C::GEOMETRY, TileContent::Geometry},
                              {C::REGION_FLAGS, TileContent::RegionFlags},
                              {C::NODE_FLAGS, TileContent::NodeFlags},
                              {C::SPLIT_NODES, TileContent::SplitNodes},
                              {C::SPLIT_FACE, TileContent::SplitFace}}) {
    EXPECT_EQ(static_cast<std::uint16_t>(tag), static_cast<std::uint16_t>(content));
  }

  EXPECT_EQ(s::TileGeometry::POINTS, 0);
  EXPECT_EQ(s::TileGeometry::MESH, 1);
  EXPECT_EQ(s::TileGeometry::RESERVED, 2);
  EXPECT_EQ(s::MeshArrays::IdList::NO_IDS, 0);
  EXPECT_EQ(s::MeshArrays::IdList::IDS, 1);
  EXPECT_EQ(s::StringValues::TABLE, 0);
  EXPECT_EQ(s::StringValues::PLAIN, 1);

  using P = s::PropertyValueSet;
  const std::vector<P::Which> property_tags = {
      P::INT64_DENSE,         P::FLOAT64_DENSE,      P::BOOL_DENSE,         P::INT64_SPARSE,
      P::FLOAT64_SPARSE,      P::BOOL_SPARSE,        P::STRING_SPARSE,      P::STRING_VALUES,
      P::INT64_ARRAY_SPARSE,  P::FLOAT64_ARRAY_SPARSE, P::FLOAT32_ARRAY_SPARSE,
      P::BOOL_ARRAY_SPARSE,   P::FLOAT32_DENSE,      P::FLOAT32_SPARSE};
  for (std::size_t i = 0; i < property_tags.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(property_tags[i]), i);
  }

  using F = s::FaceOrientation;
  const std::vector<F> orientations = {F::U_PLUS, F::U_MINUS, F::V_PLUS,
                                       F::V_MINUS, F::W_PLUS, F::W_MINUS};
  for (std::size_t i = 0; i < orientations.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(orientations[i]), i);
  }
}

// The data section of a struct built as the root of its own message, as bytes.
template <class S, class Fill>
std::vector<unsigned char> data_bytes(Fill fill) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<S>();
  fill(root);
  auto any = capnp::AnyStruct::Reader(root.asReader());
  auto data = any.getDataSection();
  return {data.begin(), data.end()};
}

template <class S, class Fill>
std::vector<bool> pointer_slots_set(Fill fill) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<S>();
  fill(root);
  auto any = capnp::AnyStruct::Reader(root.asReader());
  std::vector<bool> set;
  for (auto pointer : any.getPointerSection()) set.push_back(!pointer.isNull());
  return set;
}

using Bytes = std::vector<unsigned char>;

TEST(TileSchemaLayout, ScalarFieldsSitAtStoredPositions) {
  EXPECT_EQ(data_bytes<s::TileMessage>([](auto r) {
              r.setSchemaVersion(0x0102);
              r.getContent().initSplitFace();
            }),
            (Bytes{0x02, 0x01, 0x05, 0x00, 0, 0, 0, 0}));
  EXPECT_EQ(data_bytes<s::MeshArrays>([](auto r) {
              r.setPrimitiveKind(2);
              r.getIdList().initIds(1);
            }),
            (Bytes{0x02, 0x00, 0x01, 0x00, 0, 0, 0, 0}));
  EXPECT_EQ(data_bytes<s::Int64Entry>([](auto r) {
              r.setIndex(7);
              r.setValue(-2);
            }),
            (Bytes{7, 0, 0, 0, 0, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(data_bytes<s::Float64Entry>([](auto r) {
              r.setIndex(1);
              r.setValue(1.0);
            }),
            (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}));
  EXPECT_EQ(data_bytes<s::BoolEntry>([](auto r) {
              r.setIndex(3);
              r.setValue(true);
            }),
            (Bytes{3, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(data_bytes<s::Float32Entry>([](auto r) {
              r.setIndex(3);
              r.setValue(1.5f);
            }),
            (Bytes{3, 0, 0, 0, 0, 0, 0xc0, 0x3f}));
  EXPECT_EQ(data_bytes<s::Float32Dense>([](auto r) { r.setNoDataValue(1.5f); }),
            (Bytes{0, 0, 0xc0, 0x3f, 0, 0, 0, 0}));
  EXPECT_EQ(data_bytes<s::BoolDense>([](auto r) { r.setNoDataValue(true); }),
            (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(data_bytes<s::Int64Sparse>([](auto r) { r.setFullCount(0x01020304); }),
            (Bytes{4, 3, 2, 1, 0, 0, 0, 0}));
  EXPECT_EQ(data_bytes<s::StringTable>([](auto r) { r.setNoDataIndex(9); }),
            (Bytes{9, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(data_bytes<s::PropertyValueSet>([](auto r) { r.initFloat32Sparse(); }),
            (Bytes{13, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(data_bytes<s::StringValues>([](auto r) { r.initPlain(); }),
            (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(data_bytes<s::TileGeometry>([](auto r) { r.initMesh(); }),
            (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(TileSchemaLayout, PointerFieldsSitInStoredSlots) {
  EXPECT_EQ(pointer_slots_set<s::MeshArrays>([](auto r) { r.getIdList().initIds(1); }),
            (std::vector<bool>{false, false, true}));
  EXPECT_EQ(pointer_slots_set<s::MeshArrays>([](auto r) { r.initPrimitives(1); }),
            (std::vector<bool>{false, true, false}));
  EXPECT_EQ(pointer_slots_set<s::PointArrays>([](auto r) { r.initY(1); }),
            (std::vector<bool>{false, true, false}));
  EXPECT_EQ(pointer_slots_set<s::StringTable>([](auto r) { r.initIndexes(1); }),
            (std::vector<bool>{false, true}));
  EXPECT_EQ(pointer_slots_set<s::PlainStrings>([](auto r) { r.setNoDataValue("NDV"); }),
            (std::vector<bool>{false, true}));
  EXPECT_EQ(pointer_slots_set<s::SplitNodes>([](auto r) { r.initShiftedCells(8); }),
            (std::vector<bool>{false, false, true}));
  EXPECT_EQ(pointer_slots_set<s::SplitNodes>([](auto r) { r.initDestinations(); }),
            (std::vector<bool>{false, true, false}));
  EXPECT_EQ(pointer_slots_set<s::SplitFaceCells>([](auto r) { r.initCellOrientations(1); }),
            (std::vector<bool>{false, true}));
}

// The point tile holding the single point (1, 2, 3), built in the writers' order.
void build_point_tile(capnp::MessageBuilder& message) {
  auto points = start_member<TileContent::Geometry>(message).initPoints();
  points.initX(1).set(0, 1.0);
  points.initY(1).set(0, 2.0);
  points.initZ(1).set(0, 3.0);
}

const std::vector<std::uint64_t> kPointTileWords = {
    0x0001000100000000, 0x0000000000010001, 0x0001000100000000, 0x0000000000000000,
    0x0003000000000000, 0x0000000d00000009, 0x0000000d00000009, 0x0000000d00000009,
    0x3ff0000000000000, 0x4000000000000000, 0x4008000000000000};

const std::vector<unsigned char> kPointTilePacked = {
    0x10, 0x0b, 0x50, 0x01, 0x01, 0x05, 0x01, 0x01, 0x50, 0x01, 0x01, 0x00, 0x00, 0x40, 0x03, 0x11,
    0x09, 0x0d, 0x11, 0x09, 0x0d, 0x11, 0x09, 0x0d, 0xc0, 0xf0, 0x3f, 0x80, 0x40, 0xc0, 0x08, 0x40};

TEST(TileSchemaGolden, PointTileWordsMatchByteForByte) {
  auto message = new_message_builder();
  build_point_tile(*message);
  auto flat = capnp::messageToFlatArray(*message);
  ASSERT_EQ(flat.size(), 12u); // segment table word + 11 message words
  std::uint64_t table = 0;
  std::memcpy(&table, flat.begin(), 8);
  EXPECT_EQ(table, 0x0000000b00000000u); // one segment of 11 words
  std::vector<std::uint64_t> words(11);
  std::memcpy(words.data(), flat.begin() + 1, 11 * 8);
  EXPECT_EQ(words, kPointTileWords);
}

TEST(TileSchemaGolden, PointTileIsStoredPackedWithUnpackedSize) {
  auto context = memory_context();
  auto message = new_message_builder();
  build_point_tile(*message);
  auto written = write_tile_object(*message, context, "part", "points");
  ASSERT_TRUE(written) << written.error().full();
  EXPECT_EQ(written->identifier, "part/points.bin");
  EXPECT_EQ(written->size, 96u);
  EXPECT_EQ(written->original_name, "");
  EXPECT_EQ(written->corresponding_id, CorrespondingId{});

  auto stored = context.store->get(*object_store::ObjectPath::parse("part/points.bin"));
  ASSERT_TRUE(stored);
  std::vector<unsigned char> bytes(stored->size());
  std::memcpy(bytes.data(), stored->data(), bytes.size());
  EXPECT_EQ(bytes, kPointTilePacked);
}

// Reads every pointer of the point tile once, as a reader that honours the zero-slack limit
// must; the texts of library failures come back as the report's display.
wuv::Result<std::vector<double>> read_point_tile(const Context& context, const WriteResult& tile) {
  auto opened = WUV_TRY(open_tile<TileContent::Geometry>(context, 1, tile, "Expected geometry"));
  try {
    auto points = opened.member.getPoints();
    std::vector<double> values;
    for (auto list : {points.getX(), points.getY(), points.getZ()}) {
      for (double v : list) values.push_back(v);
    }
    return values;
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
}

TEST(TileSchemaGolden, TraversalLimitIsExactlySizeInWords) {
  auto context = memory_context();
  auto message = new_message_builder();
  build_point_tile(*message);
  auto written = write_tile_object(*message, context, "part", "points");
  ASSERT_TRUE(written);

  auto exact = read_point_tile(context, *written);
  ASSERT_TRUE(exact) << exact.error().full();
  EXPECT_EQ(*exact, (std::vector<double>{1.0, 2.0, 3.0}));

  WriteResult one_word_less = *written;
  one_word_less.size -= 8;
  auto short_limit = read_point_tile(context, one_word_less);
  ASSERT_FALSE(short_limit);
  EXPECT_TRUE(short_limit.error().root_is<DecodeError>());
  EXPECT_THAT(short_limit.error().root_display(), ::testing::HasSubstr("traversal limit"));

  WriteResult zero = *written;
  zero.size = 0;
  auto no_limit = read_point_tile(context, zero);
  ASSERT_FALSE(no_limit);
  EXPECT_TRUE(no_limit.error().root_is<DecodeError>());
  EXPECT_THAT(no_limit.error().root_display(), ::testing::HasSubstr("Message is too large"));
}

} // namespace
} // namespace wuv_storage::backend::capnp_backend
