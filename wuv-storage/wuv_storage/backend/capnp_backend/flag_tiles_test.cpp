#include "wuv_storage/backend/capnp_backend/flag_tiles.hpp"

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <capnp/any.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/versioning/geometry_tile.hpp"
#include "wuv_database/versioning/node_flag_tile.hpp"
#include "wuv_storage/backend/capnp_backend/envelope.hpp"
#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"
#include "wuv_storage/storage_error.hpp"
#include "wuv_storage/testing.hpp"

namespace wuv_storage::backend::capnp_backend {
namespace {

using wuv_storage::testing::memory_context;
using wuv_storage::testing::row_of;
using wuv_storage::testing::storage_root;

using wuv_database::versioning::geometry_tile::TileBackend;

// Both kinds go through the same code with their own tag, kind word and loader.
enum class Kind { Node, Region };

wuv::Result<WriteResult> store(const Context& context, Kind kind, std::vector<std::uint8_t> bytes) {
  return kind == Kind::Node ? store_node_flags(context, "part_1", std::move(bytes))
                            : store_region_flags(context, "part_1", std::move(bytes));
}

wuv::Result<std::vector<std::uint8_t>> load(const Context& context, Kind kind,
                                            const WriteResult& written) {
  return kind == Kind::Node ? load_node_flags(context, row_of<NodeFlagTile>(written))
                            : load_region_flags(context, row_of<RegionFlagTile>(written));
}

class FlagTilesTest : public ::testing::TestWithParam<Kind> {};

TEST_P(FlagTilesTest, BytesComeBackUnchangedInOrder) {
  const Context context = memory_context();
  std::vector<std::uint8_t> many(3000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const std::vector<std::vector<std::uint8_t>> cases = {
      {}, {0x00}, {0xFF, 0x00, 0x80, 0x7F, 0x01}, many};
  for (const std::vector<std::uint8_t>& bytes : cases) {
    const auto written = store(context, GetParam(), bytes);
    ASSERT_TRUE(written) << written.error().full();
    const auto loaded = load(context, GetParam(), *written);
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(*loaded, bytes);
  }
}

TEST_P(FlagTilesTest, NamesObjectsAfterTheKindAndRecordsTheUnpackedSize) {
  const Context context = memory_context();
  const auto first = store(context, GetParam(), {1, 2, 3});
  const auto second = store(context, GetParam(), {4});
  ASSERT_TRUE(first && second);
  const std::string word = GetParam() == Kind::Node ? "node_flags" : "region_flags";
  EXPECT_EQ(first->identifier, "part_1/" + word + ".bin");
  EXPECT_EQ(second->identifier, "part_1/" + word + "_0.bin");
  EXPECT_EQ(first->original_name, "");
  EXPECT_EQ(first->corresponding_id, CorrespondingId{});
  // Segment table, root pointer, envelope (2 words), FlagTileBytes, 3 bytes padded to a word.
  EXPECT_EQ(first->size, 48u);
}

TEST(FlagTiles, StoredBytesMatchTheFixedLayout) {
  const Context context = memory_context();
  struct Case {
    Kind kind;
    std::vector<std::uint8_t> packed;
  };
  // Words: segment table (1 segment of 5 words), root pointer (1 data word, 1 pointer),
  // version 1 and tag 3 (node) or 2 (region), member pointer (0 data, 1 pointer), byte list
  // pointer (3 elements of size code 2), the bytes 1 2 3.
  const std::vector<Case> cases = {
      {Kind::Node, {0x10, 0x05, 0x50, 0x01, 0x01, 0x05, 0x01, 0x03, 0x40, 0x01, 0x11, 0x01, 0x1a,
                    0x07, 0x01, 0x02, 0x03}},
      {Kind::Region, {0x10, 0x05, 0x50, 0x01, 0x01, 0x05, 0x01, 0x02, 0x40, 0x01, 0x11, 0x01,
                      0x1a, 0x07, 0x01, 0x02, 0x03}},
  };
  for (const Case& c : cases) {
    const auto written = store(context, c.kind, {1, 2, 3});
    ASSERT_TRUE(written);
    const auto path = object_store::ObjectPath::parse(written->identifier);
    ASSERT_TRUE(path);
    const auto stored = context.store->get(*path);
    ASSERT_TRUE(stored);
    std::vector<std::uint8_t> bytes;
    for (std::byte b : *stored) bytes.push_back(static_cast<std::uint8_t>(b));
    EXPECT_EQ(bytes, c.packed);
  }
}

TEST_P(FlagTilesTest, ReadLimitIsExactlyTheRecordedSize) {
  const Context context = memory_context();
  auto written = store(context, GetParam(), {9, 8, 7, 6, 5, 4, 3, 2, 1});
  ASSERT_TRUE(written);
  ASSERT_TRUE(load(context, GetParam(), *written));
  written->size -= 8;
  const auto short_limit = load(context, GetParam(), *written);
  ASSERT_FALSE(short_limit);
  EXPECT_TRUE(short_limit.error().root_is<DecodeError>()) << short_limit.error().full();
}

INSTANTIATE_TEST_SUITE_P(BothKinds, FlagTilesTest, ::testing::Values(Kind::Node, Kind::Region));

TEST(FlagTiles, AnotherTileKindIsCorruptWithTheLoadersMessage) {
  const Context context = memory_context();
  const auto node = store_node_flags(context, "d", {1});
  const auto region = store_region_flags(context, "d", {1});
  ASSERT_TRUE(node && region);
  auto other = new_message_builder();
  start_member<TileContent::SplitNodes>(*other);
  const auto split = write_tile_object(*other, context, "d", "split_nodes");
  ASSERT_TRUE(split);

  struct Case {
    Kind loader;
    WriteResult tile;
    std::string message;
  };
  const std::vector<Case> cases = {
      {Kind::Node, *region, "Expected node flags, but found a different tile type."},
      {Kind::Region, *node, "Expected region flags, but found a different tile type."},
      {Kind::Node, *split, "Expected node flags, but found a different tile type."},
  };
  for (const Case& c : cases) {
    wuv::testing::TraceRecorder recorder("trace");
    const auto loaded = load(context, c.loader, c.tile);
    ASSERT_FALSE(loaded);
    const auto* corrupt = storage_root<storage_error::FileCorrupted>(loaded.error());
    ASSERT_NE(corrupt, nullptr) << loaded.error().full();
    EXPECT_EQ(corrupt->filename, c.tile.identifier);
    ASSERT_EQ(recorder.events().size(), 1u);
    EXPECT_EQ(recorder.events()[0].level, wuv::trace::Level::Error);
    EXPECT_EQ(recorder.events()[0].target, "wuv_storage::backend::capnp_backend");
    EXPECT_EQ(recorder.events()[0].message, c.message);
  }
}

TEST(FlagTiles, NullOrMissingBytesListReadsAsEmpty) {
  const Context context = memory_context();
  // A FlagTileBytes whose pointer is null.
  auto null_bytes = new_message_builder();
  start_member<TileContent::NodeFlags>(*null_bytes);
  const auto with_null = write_tile_object(*null_bytes, context, "d", "raw");
  // A FlagTileBytes without any pointer.
  auto no_pointers = new_message_builder();
  auto root = no_pointers->getRoot<capnp::AnyPointer>().initAsAnyStruct(1, 1);
  root.getDataSection()[0] = 1;
  root.getDataSection()[2] = 3;
  root.getPointerSection()[0].initAsAnyStruct(0, 0);
  const auto without = write_tile_object(*no_pointers, context, "d", "raw");
  ASSERT_TRUE(with_null && without);
  for (const WriteResult& tile : {*with_null, *without}) {
    const auto loaded = load(context, Kind::Node, tile);
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_TRUE(loaded->empty());
  }
}

TEST(FlagTiles, BytesOfAnotherListKindAreTheDecodersFailure) {
  const Context context = memory_context();
  auto message = new_message_builder();
  auto root = message->getRoot<capnp::AnyPointer>().initAsAnyStruct(1, 1);
  root.getDataSection()[0] = 1;
  root.getDataSection()[2] = 2;
  auto member = root.getPointerSection()[0].initAsAnyStruct(0, 1);
  member.getPointerSection()[0].initAsAnyStruct(1, 0); // a struct where a list belongs
  const auto written = write_tile_object(*message, context, "d", "raw");
  ASSERT_TRUE(written);
  const auto loaded = load(context, Kind::Region, *written);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().root_is<DecodeError>()) << loaded.error().full();
}

TEST(FlagTiles, OtherSchemaVersionsAreRefused) {
  const Context context = memory_context();
  struct Case {
    std::uint16_t data_words;
    std::uint16_t version;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{1, 2}}) {
    auto message = new_message_builder();
    auto root = message->getRoot<capnp::AnyPointer>().initAsAnyStruct(c.data_words, 1);
    if (c.data_words > 0) {
      root.getDataSection()[0] = static_cast<capnp::byte>(c.version);
      root.getDataSection()[2] = 3;
    }
    root.getPointerSection()[0].initAsAnyStruct(0, 1);
    const auto written = write_tile_object(*message, context, "d", "raw");
    ASSERT_TRUE(written);
    const auto loaded = load(context, Kind::Node, *written);
    ASSERT_FALSE(loaded);
    const auto* mismatch = storage_root<storage_error::SchemaVersionMismatch>(loaded.error());
    ASSERT_NE(mismatch, nullptr) << loaded.error().full();
    EXPECT_EQ(mismatch->old_version, c.version);
    EXPECT_EQ(mismatch->new_version, 1);
  }
}

TEST(FlagTiles, AnotherStorageKindIsRefusedBeforeReading) {
  const Context context = memory_context();
  NodeFlagTile node;
  node.filename = "nowhere/node_flags.bin"; // never written: a read would fail otherwise
  node.filesize = 40;
  node.backend = TileBackend::PackedCapnp;
  RegionFlagTile region;
  region.filename = "nowhere/region_flags.bin";
  region.filesize = -1; // a damaged row is still refused for its storage kind first
  region.backend = TileBackend::CompressedZstdCapnp;
  const auto node_loaded = load_node_flags(context, node);
  const auto region_loaded = load_region_flags(context, region);
  ASSERT_FALSE(node_loaded);
  ASSERT_FALSE(region_loaded);
  const auto* node_error = storage_root<storage_error::InvalidBackend>(node_loaded.error());
  const auto* region_error = storage_root<storage_error::InvalidBackend>(region_loaded.error());
  ASSERT_NE(node_error, nullptr) << node_loaded.error().full();
  ASSERT_NE(region_error, nullptr) << region_loaded.error().full();
  EXPECT_EQ(node_error->stored_with, StorageKind::PackedCapnp);
  EXPECT_EQ(node_error->load_with, StorageKind::UncompressedCapnp);
  EXPECT_EQ(region_error->stored_with, StorageKind::CompressedZstdCapnp);
}

} // namespace
} // namespace wuv_storage::backend::capnp_backend
