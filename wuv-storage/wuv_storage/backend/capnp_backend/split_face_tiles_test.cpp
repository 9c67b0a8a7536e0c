#include "wuv_storage/backend/capnp_backend/split_face_tiles.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <capnp/any.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/versioning/geometry_tile.hpp"
#include "wuv_geometry/s_grids/split_faces.hpp"
#include "wuv_storage/backend/capnp_backend/envelope.hpp"
#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"
#include "wuv_storage/storage_error.hpp"
#include "wuv_storage/testing.hpp"

namespace wuv_storage::backend::capnp_backend {
namespace {

using wuv_storage::testing::memory_context;
using wuv_storage::testing::row_of;
using wuv_storage::testing::storage_root;

TileSplitFace face(std::string name, std::vector<CellIndex> cells,
                   std::vector<std::uint8_t> orientations) {
  return TileSplitFace{.name = std::move(name), .cells = std::move(cells),
                       .orientations = std::move(orientations), .sided = true};
}

std::vector<wuv::Result<CellFace>> drain(SplitFaceIter& iter) {
  std::vector<wuv::Result<CellFace>> out;
  while (auto item = iter.next()) out.push_back(std::move(*item));
  return out;
}

std::vector<CellFace> values(SplitFaceIter iter) {
  std::vector<CellFace> out;
  while (auto item = iter.next()) {
    EXPECT_TRUE(*item) << item->error().full();
    if (*item) out.push_back(**item);
  }
  return out;
}

TEST(SplitFaceTiles, CellFacesComeBackInOrderWithEveryOrientation) {
  const Context context = memory_context();
  const std::vector<CellIndex> cells = {{0, 0, 0}, {1, 2, 3}, {-1, 5, 6}, {7, -1, 9},
                                        {10, 11, -1}, {4, 4, 4}};
  const auto written = store_split_face(context, "part_2", face("Fault A", cells, {5, 4, 3, 2, 1, 0}));
  ASSERT_TRUE(written) << written.error().full();
  auto loaded = load_split_face(context, row_of<SplitFaceTile>(*written));
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(loaded->size_hint(), 6u);
  const std::vector<CellFace> expected = {
      {{0, 0, 0}, FaceOrientation::WMinus},  {{1, 2, 3}, FaceOrientation::WPlus},
      {{-1, 5, 6}, FaceOrientation::VMinus}, {{7, -1, 9}, FaceOrientation::VPlus},
      {{10, 11, -1}, FaceOrientation::UMinus}, {{4, 4, 4}, FaceOrientation::UPlus},
  };
  EXPECT_EQ(values(std::move(*loaded)), expected);
  EXPECT_EQ(fmt::format("{}", wuv::dbg(expected[0])), "CellFace { cell: [0, 0, 0], orientation: WMinus }");
}

TEST(SplitFaceTiles, TheFaceNameNamesTheObjectAndComesBackAsOriginalName) {
  const Context context = memory_context();
  const auto first = store_split_face(context, "part_2", face("Horizon", {{1, 1, 1}}, {0}));
  const auto second = store_split_face(context, "part_2", face("Horizon", {{2, 2, 2}}, {1}));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->identifier, "part_2/Horizon.bin");
  EXPECT_EQ(second->identifier, "part_2/Horizon_0.bin");
  EXPECT_EQ(first->original_name, "Horizon");
  EXPECT_EQ(second->original_name, "Horizon");
  EXPECT_EQ(first->corresponding_id, CorrespondingId{});
  auto loaded = load_split_face(context, row_of<SplitFaceTile>(*second));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(values(std::move(*loaded)),
            (std::vector<CellFace>{{{2, 2, 2}, FaceOrientation::UMinus}}));
}

TEST(SplitFaceTiles, StoredWordsMatchTheFixedLayout) {
  const Context context = memory_context();
  const auto written = store_split_face(context, "d", face("F", {{1, 2, 3}, {4, 5, 6}}, {2, 5}));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size, 104u); // segment table and 12 words
  const auto path = object_store::ObjectPath::parse(written->identifier);
  ASSERT_TRUE(path);
  auto bytes = context.store->get(*path);
  ASSERT_TRUE(bytes);
  const auto tile = DecodedTile::decode(std::move(*bytes), written->size);
  ASSERT_TRUE(tile);
  const kj::ArrayPtr<const capnp::word> segment = (*tile)->message().getSegment(0);
  std::vector<std::uint64_t> words(segment.size());
  std::memcpy(words.data(), segment.begin(), segment.size() * sizeof(capnp::word));
  const std::vector<std::uint64_t> expected = {
      0x0001000100000000, // root: 1 data word, 1 pointer
      0x0000000000050001, // version 1, content 5 (split face)
      0x0002000000000000, // SplitFaceCells: 0 data words, 2 pointers
      0x0000003500000005, // cellIndices: 6 elements of 8 bytes
      0x0000001300000019, // cellOrientations: 2 elements of 2 bytes, after the indices
      1, 2, 3, 4, 5, 6,
      0x0000000000050002, // codes 2 and 5
  };
  EXPECT_EQ(words, expected);
}

TEST(SplitFaceTiles, AnEmptyFaceLoadsAsAnEmptyIterator) {
  const Context context = memory_context();
  const auto written = store_split_face(context, "d", face("Empty", {}, {}));
  ASSERT_TRUE(written) << written.error().full();
  auto loaded = load_split_face(context, row_of<SplitFaceTile>(*written));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size_hint(), 0u);
  EXPECT_FALSE(loaded->next());
}

TEST(SplitFaceTiles, TheWriterRefusesFacesItCannotStoreFaithfully) {
  const Context context = memory_context();
  const struct Case {
    TileSplitFace face;
    std::string message;
  } cases[] = {
      {face("F", {{1, 1, 1}, {2, 2, 2}}, {0}),
       "Invalid tile set: Split face 'F' has 2 cells but 1 orientations"},
      {face("G", {{1, 1, 1}, {2, 2, 2}}, {0, 6}),
       "Invalid tile set: Split face 'G' has the invalid orientation code 6 at cell 1"},
  };
  for (const Case& c : cases) {
    const auto written = store_split_face(context, "d", c.face);
    ASSERT_FALSE(written);
    ASSERT_NE(storage_root<storage_error::InvalidTileSet>(written.error()), nullptr);
    EXPECT_EQ(written.error().display(), c.message);
  }
  const auto objects = context.store->list();
  ASSERT_TRUE(objects);
  EXPECT_TRUE(objects->empty());
}

// A SplitFaceCells member built by hand with the given list lengths and codes.
WriteResult store_raw(const Context& context, unsigned indices,
                      const std::vector<std::uint16_t>& codes) {
  auto message = new_message_builder();
  auto member = start_member<TileContent::SplitFace>(*message);
  auto index_list = member.initCellIndices(indices);
  for (unsigned i = 0; i < indices; ++i) index_list.set(i, i);
  auto code_list = member.initCellOrientations(static_cast<unsigned>(codes.size()));
  for (unsigned i = 0; i < codes.size(); ++i) {
    code_list.set(i, static_cast<schema::FaceOrientation>(codes[i]));
  }
  auto written = write_tile_object(*message, context, "d", "raw");
  EXPECT_TRUE(written);
  return *written;
}

TEST(SplitFaceTiles, UnknownOrientationCodesAreErrorItemsAndIterationGoesOn) {
  const Context context = memory_context();
  const WriteResult tile = store_raw(context, 12, {1, 6, 0xFFFF, 3});
  auto loaded = load_split_face(context, row_of<SplitFaceTile>(tile));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size_hint(), 4u);
  const auto items = drain(*loaded);
  ASSERT_EQ(items.size(), 4u);
  ASSERT_TRUE(items[0]);
  EXPECT_EQ(*items[0], (CellFace{{0, 1, 2}, FaceOrientation::UMinus}));
  ASSERT_FALSE(items[1]);
  EXPECT_TRUE(items[1].error().root_is<DecodeError>());
  EXPECT_EQ(items[1].error().display(), "Face orientation code 6 is not part of the tile format");
  ASSERT_FALSE(items[2]);
  EXPECT_EQ(items[2].error().display(),
            "Face orientation code 65535 is not part of the tile format");
  ASSERT_TRUE(items[3]);
  EXPECT_EQ(*items[3], (CellFace{{9, 10, 11}, FaceOrientation::VMinus}));
}

TEST(SplitFaceTiles, ACellFaceNeedsAWholeIndexGroupAndACode) {
  const Context context = memory_context();
  const struct Case {
    unsigned indices;
    std::size_t codes;
    std::size_t faces;
  } cases[] = {{9, 3, 3}, {8, 3, 2}, {10, 3, 3}, {9, 2, 2}, {2, 3, 0}, {9, 0, 0}};
  for (const Case& c : cases) {
    const WriteResult tile = store_raw(context, c.indices, std::vector<std::uint16_t>(c.codes, 4));
    auto loaded = load_split_face(context, row_of<SplitFaceTile>(tile));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->size_hint(), c.faces);
    EXPECT_EQ(values(std::move(*loaded)).size(), c.faces);
  }
}

TEST(SplitFaceTiles, SkippingDropsItemsErrorItemsIncluded) {
  const Context context = memory_context();
  const WriteResult tile = store_raw(context, 12, {9, 9, 2, 1});
  auto loaded = load_split_face(context, row_of<SplitFaceTile>(tile));
  ASSERT_TRUE(loaded);
  const auto third = loaded->nth(2);
  ASSERT_TRUE(third && *third);
  EXPECT_EQ(**third, (CellFace{{6, 7, 8}, FaceOrientation::VPlus}));
  EXPECT_EQ(loaded->size_hint(), 1u);
  EXPECT_FALSE(loaded->nth(1));
  EXPECT_EQ(loaded->size_hint(), 0u);
  EXPECT_FALSE(loaded->nth(std::numeric_limits<std::size_t>::max()));
}

TEST(SplitFaceTiles, AMemberWithOnePointerLoadsEmpty) {
  const Context context = memory_context();
  auto message = new_message_builder();
  auto root = message->getRoot<capnp::AnyPointer>().initAsAnyStruct(1, 1);
  root.getDataSection()[0] = 1;
  root.getDataSection()[2] = 5;
  auto member = root.getPointerSection()[0].initAsAnyStruct(0, 1);
  member.getPointerSection()[0].initAs<capnp::List<std::uint64_t>>(6);
  const auto written = write_tile_object(*message, context, "d", "raw");
  ASSERT_TRUE(written);
  auto loaded = load_split_face(context, row_of<SplitFaceTile>(*written));
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(loaded->size_hint(), 0u);
  EXPECT_FALSE(loaded->next());
}

TEST(SplitFaceTiles, OtherTileKindsAreCorruptAndUnknownKindsAreDecodeErrors) {
  const Context context = memory_context();
  struct Case {
    std::uint16_t tag;
    bool member_is_list;
    bool corrupt; // else a decoder error without an event
  };
  for (const Case c : {Case{0, false, true}, Case{1, false, true}, Case{2, false, true},
                       Case{3, false, true}, Case{4, false, true}, Case{5, true, true},
                       Case{6, false, false}, Case{300, false, false}}) {
    auto message = new_message_builder();
    auto root = message->getRoot<capnp::AnyPointer>().initAsAnyStruct(1, 1);
    root.getDataSection()[0] = 1;
    root.getDataSection()[2] = static_cast<capnp::byte>(c.tag & 0xFF);
    root.getDataSection()[3] = static_cast<capnp::byte>(c.tag >> 8);
    if (c.member_is_list) {
      root.getPointerSection()[0].initAs<capnp::List<std::uint64_t>>(3);
    } else {
      root.getPointerSection()[0].initAsAnyStruct(1, 2);
    }
    const auto written = write_tile_object(*message, context, "d", "raw");
    ASSERT_TRUE(written);
    wuv::testing::TraceRecorder recorder("trace");
    const auto loaded = load_split_face(context, row_of<SplitFaceTile>(*written));
    ASSERT_FALSE(loaded) << c.tag;
    if (c.corrupt) {
      const auto* corrupt = storage_root<storage_error::FileCorrupted>(loaded.error());
      ASSERT_NE(corrupt, nullptr) << loaded.error().full();
      EXPECT_EQ(corrupt->filename, written->identifier);
      EXPECT_EQ(recorder.lines(),
                (std::vector<std::string>{"ERROR wuv_storage::backend::capnp_backend: Expected "
                                          "split faces, but found a different tile type."}));
    } else {
      EXPECT_TRUE(loaded.error().root_is<DecodeError>()) << loaded.error().full();
      EXPECT_NE(loaded.error().display().find(std::to_string(c.tag)), std::string::npos);
      EXPECT_TRUE(recorder.lines().empty());
    }
  }
}

TEST(SplitFaceTiles, OtherSchemaVersionsAndStorageKindsAreRefused) {
  const Context context = memory_context();
  for (std::uint16_t data_words : {0, 1}) {
    auto message = new_message_builder();
    auto root = message->getRoot<capnp::AnyPointer>().initAsAnyStruct(data_words, 1);
    if (data_words > 0) {
      root.getDataSection()[0] = 7;
      root.getDataSection()[2] = 5;
    }
    root.getPointerSection()[0].initAsAnyStruct(0, 2);
    const auto written = write_tile_object(*message, context, "d", "raw");
    ASSERT_TRUE(written);
    const auto loaded = load_split_face(context, row_of<SplitFaceTile>(*written));
    ASSERT_FALSE(loaded);
    const auto* mismatch = storage_root<storage_error::SchemaVersionMismatch>(loaded.error());
    ASSERT_NE(mismatch, nullptr) << loaded.error().full();
    EXPECT_EQ(mismatch->old_version, data_words == 0 ? 0 : 7);
    EXPECT_EQ(mismatch->new_version, 1);
  }
  SplitFaceTile other_kind;
  other_kind.filename = "nowhere/F.bin";
  other_kind.filesize = 64;
  other_kind.backend = wuv_database::versioning::geometry_tile::TileBackend::PackedCapnp;
  const auto refused = load_split_face(context, other_kind);
  ASSERT_FALSE(refused);
  const auto* invalid = storage_root<storage_error::InvalidBackend>(refused.error());
  ASSERT_NE(invalid, nullptr) << refused.error().full();
  EXPECT_EQ(invalid->stored_with, StorageKind::PackedCapnp);
}

TEST(SplitFaceTiles, ReadLimitIsExactlyTheRecordedSize) {
  const Context context = memory_context();
  std::vector<CellIndex> cells;
  std::vector<std::uint8_t> codes;
  for (std::int64_t q = 0; q < 500; ++q) {
    cells.push_back({q, 2 * q, 3 * q});
    codes.push_back(static_cast<std::uint8_t>(q % 6));
  }
  // Several segments, then one.
  const auto large = store_split_face(context, "d", face("L", cells, codes));
  const auto small = store_split_face(context, "d", face("S", {{1, 2, 3}}, {4}));
  ASSERT_TRUE(large && small);
  for (const WriteResult& tile : {*large, *small}) {
    auto loaded = load_split_face(context, row_of<SplitFaceTile>(tile));
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(drain(*loaded).size(), tile.original_name == "L" ? 500u : 1u);
  }
  WriteResult short_limit = *small;
  short_limit.size -= 8;
  const auto refused = load_split_face(context, row_of<SplitFaceTile>(short_limit));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().root_is<DecodeError>()) << refused.error().full();
}

} // namespace
} // namespace wuv_storage::backend::capnp_backend
