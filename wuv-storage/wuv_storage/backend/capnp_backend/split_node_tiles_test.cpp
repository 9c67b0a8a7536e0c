#include "wuv_storage/backend/capnp_backend/split_node_tiles.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <capnp/any.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/versioning/split_node_tile.hpp"
#include "wuv_storage/backend/capnp_backend/envelope.hpp"
#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"
#include "wuv_storage/storage_error.hpp"
#include "wuv_storage/testing.hpp"

namespace wuv_storage::backend::capnp_backend {
namespace {

using wuv_storage::testing::memory_context;
using wuv_storage::testing::row_of;
using wuv_storage::testing::storage_root;

using wuv_geometry::passes::BatchPointPass;
using wuv_geometry::passes::EmptyPass;
using wuv_geometry::passes::SinglePointPass;
using wuv_geometry::grids::CellIndex;
using wuv_geometryhelper::types::bounding_box::Point;

// What the passes were called with, in call order.
struct PassLog {
  std::vector<std::string> calls;
};

// Multiplies every coordinate by `factor`; fails for a point whose x equals `fail_at_x`.
class Scale final : public SinglePointPass {
public:
  Scale(double factor, std::shared_ptr<PassLog> log, double fail_at_x = 1e300)
      : factor_(factor), log_(std::move(log)), fail_at_x_(fail_at_x) {}
  void write_readable(wuv::text::Formatter& f) const override { f.write("Scale"); }
  bool is_identity() const override { return false; }
  wuv::Result<void> apply(Point& p) const override {
    if (log_) log_->calls.push_back(fmt::format("single {}", p.x));
    if (p.x == fail_at_x_) return std::unexpected(wuv::Report::message("scale failed"));
    p.x *= factor_;
    p.y *= factor_;
    p.z *= factor_;
    return {};
  }
  std::shared_ptr<SinglePointPass> inverse_single() const override {
    return std::make_shared<Scale>(1 / factor_, log_);
  }

private:
  double factor_;
  std::shared_ptr<PassLog> log_;
  double fail_at_x_;
};

// Adds `offset` to x, 2 * offset to y and 3 * offset to z.
class Shift final : public BatchPointPass {
public:
  Shift(double offset, std::shared_ptr<PassLog> log, bool fail = false)
      : offset_(offset), log_(std::move(log)), fail_(fail) {}
  void write_readable(wuv::text::Formatter& f) const override { f.write("Shift"); }
  bool is_identity() const override { return false; }
  wuv::Result<void> apply(std::span<double> x, std::span<double> y,
                          std::span<double> z) const override {
    if (log_) log_->calls.push_back(fmt::format("batch {} {} {}", x.size(), y.size(), z.size()));
    if (fail_) return std::unexpected(wuv::Report::message("shift failed"));
    for (double& v : x) v += offset_;
    for (double& v : y) v += 2 * offset_;
    for (double& v : z) v += 3 * offset_;
    return {};
  }
  std::shared_ptr<BatchPointPass> inverse_batch() const override {
    return std::make_shared<Shift>(-offset_, log_);
  }

private:
  double offset_;
  std::shared_ptr<PassLog> log_;
  bool fail_;
};

PassManager empty_passes() { return PassManager{}; }

PassManager scale_then_shift(std::shared_ptr<PassLog> log = nullptr) {
  return PassManager{.batch_point_pass = std::make_shared<Shift>(10, log),
                     .single_point_pass = std::make_shared<Scale>(2, log)};
}

PlacedSplitNode node(std::array<bool, 8> shifted, CellIndex position, Point destination) {
  return PlacedSplitNode{.shifted_cells = shifted, .position = position,
                         .destination = destination};
}

PlacedSplitNodes placed(std::vector<PlacedSplitNode> nodes) {
  PlacedSplitNodes out;
  for (std::size_t q = 0; q < nodes.size(); ++q) out.places[nodes[q].position].push_back(q);
  out.nodes = std::move(nodes);
  return out;
}

std::vector<wuv::Result<PlacedSplitNode>> drain(SplitNodeIter& iter) {
  std::vector<wuv::Result<PlacedSplitNode>> out;
  while (auto item = iter.next()) out.push_back(std::move(*item));
  return out;
}

std::vector<PlacedSplitNode> values(SplitNodeIter iter) {
  std::vector<PlacedSplitNode> out;
  while (auto item = iter.next()) {
    EXPECT_TRUE(*item) << item->error().full();
    if (*item) out.push_back(**item);
  }
  return out;
}

constexpr std::int64_t kAllBits = -1; // the index 2^64 - 1, stored bit for bit

const std::vector<PlacedSplitNode> kNodes = {
    node({false, false, false, false, false, false, false, false}, {0, 0, 0}, {1.5, -2.25, 3}),
    node({true, true, true, true, true, true, true, true}, {kAllBits, 7, 1}, {-0.0, 1e300, 5e-324}),
    node({true, false, false, true, false, true, true, false}, {3, kAllBits, 9}, {4, 5, 6}),
};

TEST(SplitNodeTiles, NodesComeBackInOrderBitForBitWithEmptyPasses) {
  const Context context = memory_context();
  const auto written = store_split_nodes(context, "part_7", empty_passes(), placed(kNodes));
  ASSERT_TRUE(written) << written.error().full();
  EXPECT_EQ(written->identifier, "part_7/split_nodes.bin");
  EXPECT_EQ(written->original_name, "");
  auto loaded = load_split_nodes(context, row_of<SplitNodeTile>(*written), empty_passes());
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(loaded->size_hint(), kNodes.size());
  const std::vector<PlacedSplitNode> back = values(std::move(*loaded));
  ASSERT_EQ(back.size(), kNodes.size());
  for (std::size_t q = 0; q < back.size(); ++q) {
    EXPECT_EQ(back[q].shifted_cells, kNodes[q].shifted_cells);
    EXPECT_EQ(back[q].position, kNodes[q].position);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back[q].destination.x),
              std::bit_cast<std::uint64_t>(kNodes[q].destination.x));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back[q].destination.y),
              std::bit_cast<std::uint64_t>(kNodes[q].destination.y));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back[q].destination.z),
              std::bit_cast<std::uint64_t>(kNodes[q].destination.z));
  }
}

// The words of the first segment of a stored tile, as unsigned little-endian numbers.
std::vector<std::uint64_t> stored_words(const Context& context, const WriteResult& written) {
  const auto path = object_store::ObjectPath::parse(written.identifier);
  EXPECT_TRUE(path);
  auto bytes = context.store->get(*path);
  EXPECT_TRUE(bytes);
  const auto tile = DecodedTile::decode(std::move(*bytes), written.size);
  EXPECT_TRUE(tile);
  const kj::ArrayPtr<const capnp::word> segment = (*tile)->message().getSegment(0);
  std::vector<std::uint64_t> words(segment.size());
  std::memcpy(words.data(), segment.begin(), segment.size() * sizeof(capnp::word));
  return words;
}

TEST(SplitNodeTiles, StoredWordsMatchTheFixedLayout) {
  const Context context = memory_context();
  const auto written = store_split_nodes(
      context, "d", empty_passes(),
      placed({node({true, false, true, false, false, false, false, true}, {1, 2, 3}, {1, 2, 3})}));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size, 136u); // segment table and 16 words
  const std::vector<std::uint64_t> expected = {
      0x0001000100000000, // root: 1 data word, 1 pointer
      0x0000000000040001, // version 1, content 4 (split nodes)
      0x0003000000000000, // SplitNodes: 0 data words, 3 pointers
      0x0000001d00000009, // indices: 3 elements of 8 bytes
      0x0003000000000014, // destinations: PointArrays after the flag list
      0x000000410000000d, // shiftedCells: 8 bits
      1, 2, 3,            // i, j, k
      0x85,               // flags 0, 2 and 7
      0x0000000d00000009, 0x0000000d00000009, 0x0000000d00000009, // x, y, z: one double each
      0x3ff0000000000000, 0x4000000000000000, 0x4008000000000000,
  };
  EXPECT_EQ(stored_words(context, *written), expected);
}

TEST(SplitNodeTiles, StoringScalesThenShiftsAndLoadingWithTheInverseUndoesIt) {
  const Context context = memory_context();
  const auto log = std::make_shared<PassLog>();
  const std::vector<PlacedSplitNode> input = {node({}, {1, 2, 3}, {1, 2, 3}),
                                              node({}, {4, 5, 6}, {-4, 0.5, 8})};
  const auto written = store_split_nodes(context, "d", scale_then_shift(log), placed(input));
  ASSERT_TRUE(written) << written.error().full();
  EXPECT_EQ(log->calls, (std::vector<std::string>{"single 1", "single -4", "batch 2 2 2"}));

  // Stored: (2p) shifted by (10, 20, 30).
  auto raw = load_split_nodes(context, row_of<SplitNodeTile>(*written), empty_passes());
  ASSERT_TRUE(raw);
  const std::vector<PlacedSplitNode> stored = values(std::move(*raw));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].destination, (Point{12, 24, 36}));
  EXPECT_EQ(stored[1].destination, (Point{2, 21, 46}));

  log->calls.clear();
  auto loaded = load_split_nodes(context, row_of<SplitNodeTile>(*written),
                                 wuv_geometry::passes::inverse(scale_then_shift(log)));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(log->calls, (std::vector<std::string>{"batch 2 2 2"}));
  const std::vector<PlacedSplitNode> back = values(std::move(*loaded));
  EXPECT_EQ(log->calls, (std::vector<std::string>{"batch 2 2 2", "single 2", "single -8"}));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].destination, input[0].destination);
  EXPECT_EQ(back[1].destination, input[1].destination);
}

TEST(SplitNodeTiles, NoNodesCallNoPassOnStoreAndOneEmptyBatchOnLoad) {
  const Context context = memory_context();
  const auto log = std::make_shared<PassLog>();
  const auto written = store_split_nodes(context, "d", scale_then_shift(log), placed({}));
  ASSERT_TRUE(written) << written.error().full();
  EXPECT_TRUE(log->calls.empty());
  auto loaded = load_split_nodes(context, row_of<SplitNodeTile>(*written), scale_then_shift(log));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size_hint(), 0u);
  EXPECT_FALSE(loaded->next());
  EXPECT_EQ(log->calls, (std::vector<std::string>{"batch 0 0 0"}));
}

TEST(SplitNodeTiles, AFailingPassWhileStoringWritesNothing) {
  const struct Case {
    std::string name;
    PassManager passes;
    std::string message;
  } cases[] = {
      {"single", {.single_point_pass = std::make_shared<Scale>(2, nullptr, 1.5)}, "scale failed"},
      {"batch", {.batch_point_pass = std::make_shared<Shift>(1, nullptr, true)}, "shift failed"},
  };
  for (const Case& c : cases) {
    const Context context = memory_context();
    const auto written = store_split_nodes(context, "d", c.passes, placed(kNodes));
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error().display(), c.message);
    const auto objects = context.store->list();
    ASSERT_TRUE(objects);
    EXPECT_TRUE(objects->empty()) << c.name;
  }
}

TEST(SplitNodeTiles, ASinglePassFailureIsAnItemAndIterationGoesOn) {
  const Context context = memory_context();
  const auto written = store_split_nodes(context, "d", empty_passes(), placed(kNodes));
  ASSERT_TRUE(written);
  PassManager failing{.single_point_pass = std::make_shared<Scale>(1, nullptr, -0.0)};
  auto loaded = load_split_nodes(context, row_of<SplitNodeTile>(*written), failing);
  ASSERT_TRUE(loaded);
  const auto items = drain(*loaded);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0]);
  ASSERT_FALSE(items[1]);
  EXPECT_EQ(items[1].error().display(), "scale failed");
  ASSERT_TRUE(items[2]);
  EXPECT_EQ(items[2]->position, kNodes[2].position);
}

TEST(SplitNodeTiles, SkippingRunsTheSinglePassForSkippedNodes) {
  const Context context = memory_context();
  const auto written = store_split_nodes(context, "d", empty_passes(), placed(kNodes));
  ASSERT_TRUE(written);
  const auto log = std::make_shared<PassLog>();
  PassManager logged{.single_point_pass = std::make_shared<Scale>(1, log)};
  auto loaded = load_split_nodes(context, row_of<SplitNodeTile>(*written), logged);
  ASSERT_TRUE(loaded);
  const auto third = loaded->nth(2);
  ASSERT_TRUE(third && *third);
  EXPECT_EQ((*third)->position, kNodes[2].position);
  EXPECT_EQ(log->calls.size(), 3u);
  EXPECT_EQ(loaded->size_hint(), 0u);
  EXPECT_FALSE(loaded->nth(0));
  EXPECT_FALSE(loaded->nth(5));
}

// A SplitNodes member built by hand: list lengths as given (n = x/y/z length).
WriteResult store_raw(const Context& context, unsigned indices, unsigned shifted, unsigned points) {
  auto message = new_message_builder();
  auto member = start_member<TileContent::SplitNodes>(*message);
  auto index_list = member.initIndices(indices);
  for (unsigned i = 0; i < indices; ++i) index_list.set(i, i);
  auto shifted_list = member.initShiftedCells(shifted);
  for (unsigned i = 0; i < shifted; ++i) shifted_list.set(i, i % 3 == 0);
  auto destinations = member.initDestinations();
  auto x = destinations.initX(points);
  auto y = destinations.initY(points);
  auto z = destinations.initZ(points);
  for (unsigned i = 0; i < points; ++i) {
    x.set(i, i);
    y.set(i, i);
    z.set(i, i);
  }
  auto written = write_tile_object(*message, context, "d", "raw");
  EXPECT_TRUE(written);
  return *written;
}

TEST(SplitNodeTiles, ANodeNeedsAllItsParts) {
  const Context context = memory_context();
  const struct Case {
    unsigned indices, shifted, points;
    std::size_t nodes;
  } cases[] = {
      {9, 24, 3, 3}, {8, 24, 3, 2}, {9, 23, 3, 2}, {9, 24, 1, 1}, {2, 24, 3, 0}, {9, 7, 3, 0},
  };
  for (const Case& c : cases) {
    const WriteResult tile = store_raw(context, c.indices, c.shifted, c.points);
    auto loaded = load_split_nodes(context, row_of<SplitNodeTile>(tile), empty_passes());
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(loaded->size_hint(), c.nodes);
    const std::vector<PlacedSplitNode> back = values(std::move(*loaded));
    ASSERT_EQ(back.size(), c.nodes);
    if (c.nodes >= 2) {
      EXPECT_EQ(back[1].position, (CellIndex{3, 4, 5}));
      EXPECT_EQ(back[1].shifted_cells,
                (std::array<bool, 8>{false, true, false, false, true, false, false, true}));
      EXPECT_EQ(back[1].destination, (Point{1, 1, 1}));
    }
  }
}

TEST(SplitNodeTiles, UnequalCoordinateListsReachTheBatchPassCutToOneLength) {
  const Context context = memory_context();
  auto message = new_message_builder();
  auto member = start_member<TileContent::SplitNodes>(*message);
  member.initIndices(6);
  member.initShiftedCells(16);
  auto destinations = member.initDestinations();
  destinations.initX(2);
  destinations.initY(5);
  destinations.initZ(3);
  const auto written = write_tile_object(*message, context, "d", "raw");
  ASSERT_TRUE(written);
  const auto log = std::make_shared<PassLog>();
  auto loaded = load_split_nodes(context, row_of<SplitNodeTile>(*written), scale_then_shift(log));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(log->calls, (std::vector<std::string>{"batch 2 2 2"}));
  EXPECT_EQ(loaded->size_hint(), 2u);
}

TEST(SplitNodeTiles, AMemberWithFewerPointersLoadsEmpty) {
  const Context context = memory_context();
  for (std::uint16_t pointers : {0, 1, 2}) {
    auto message = new_message_builder();
    auto root = message->getRoot<capnp::AnyPointer>().initAsAnyStruct(1, 1);
    root.getDataSection()[0] = 1;
    root.getDataSection()[2] = 4;
    auto member = root.getPointerSection()[0].initAsAnyStruct(0, pointers);
    if (pointers > 0) member.getPointerSection()[0].initAs<capnp::List<std::uint64_t>>(3);
    if (pointers > 1) {
      auto points = member.getPointerSection()[1].initAsAnyStruct(0, 3);
      for (unsigned p = 0; p < 3; ++p) points.getPointerSection()[p].initAs<capnp::List<double>>(1);
    }
    const auto written = write_tile_object(*message, context, "d", "raw");
    ASSERT_TRUE(written);
    auto loaded = load_split_nodes(context, row_of<SplitNodeTile>(*written), empty_passes());
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(loaded->size_hint(), 0u);
    EXPECT_FALSE(loaded->next());
  }
}

TEST(SplitNodeTiles, AListOfTheWrongKindIsTheDecodersFailure) {
  const Context context = memory_context();
  auto message = new_message_builder();
  auto root = message->getRoot<capnp::AnyPointer>().initAsAnyStruct(1, 1);
  root.getDataSection()[0] = 1;
  root.getDataSection()[2] = 4;
  auto member = root.getPointerSection()[0].initAsAnyStruct(0, 3);
  member.getPointerSection()[1].initAs<capnp::List<double>>(2); // a list where a struct belongs
  const auto written = write_tile_object(*message, context, "d", "raw");
  ASSERT_TRUE(written);
  const auto loaded = load_split_nodes(context, row_of<SplitNodeTile>(*written), empty_passes());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().root_is<DecodeError>()) << loaded.error().full();
}

TEST(SplitNodeTiles, OtherTileKindsAreCorruptAndUnknownKindsAreDecodeErrors) {
  const Context context = memory_context();
  struct Case {
    std::uint16_t tag;
    bool member_is_list;
    bool corrupt; // else a decoder error without an event
  };
  for (const Case c : {Case{0, false, true}, Case{1, false, true}, Case{2, false, true},
                       Case{3, false, true}, Case{5, false, true}, Case{4, true, true},
                       Case{6, false, false}, Case{0xFFFF, false, false}}) {
    auto message = new_message_builder();
    auto root = message->getRoot<capnp::AnyPointer>().initAsAnyStruct(1, 1);
    root.getDataSection()[0] = 1;
    root.getDataSection()[2] = static_cast<capnp::byte>(c.tag & 0xFF);
    root.getDataSection()[3] = static_cast<capnp::byte>(c.tag >> 8);
    if (c.member_is_list) {
      root.getPointerSection()[0].initAs<capnp::List<std::uint64_t>>(3);
    } else {
      root.getPointerSection()[0].initAsAnyStruct(1, 3);
    }
    const auto written = write_tile_object(*message, context, "d", "raw");
    ASSERT_TRUE(written);
    wuv::testing::TraceRecorder recorder("trace");
    const auto loaded = load_split_nodes(context, row_of<SplitNodeTile>(*written), empty_passes());
    ASSERT_FALSE(loaded) << c.tag;
    if (c.corrupt) {
      const auto* corrupt = storage_root<storage_error::FileCorrupted>(loaded.error());
      ASSERT_NE(corrupt, nullptr) << loaded.error().full();
      EXPECT_EQ(corrupt->filename, written->identifier);
      EXPECT_EQ(recorder.lines(),
                (std::vector<std::string>{"ERROR wuv_storage::backend::capnp_backend: Expected "
                                          "split nodes, but found a different tile type."}));
    } else {
      EXPECT_TRUE(loaded.error().root_is<DecodeError>()) << loaded.error().full();
      EXPECT_NE(loaded.error().display().find(std::to_string(c.tag)), std::string::npos);
      EXPECT_TRUE(recorder.lines().empty());
    }
  }
}

TEST(SplitNodeTiles, OtherSchemaVersionsAndStorageKindsAreRefused) {
  const Context context = memory_context();
  for (std::uint16_t data_words : {0, 1}) {
    auto message = new_message_builder();
    auto root = message->getRoot<capnp::AnyPointer>().initAsAnyStruct(data_words, 1);
    if (data_words > 0) {
      root.getDataSection()[0] = 2;
      root.getDataSection()[2] = 4;
    }
    root.getPointerSection()[0].initAsAnyStruct(0, 3);
    const auto written = write_tile_object(*message, context, "d", "raw");
    ASSERT_TRUE(written);
    const auto loaded = load_split_nodes(context, row_of<SplitNodeTile>(*written), empty_passes());
    ASSERT_FALSE(loaded);
    const auto* mismatch = storage_root<storage_error::SchemaVersionMismatch>(loaded.error());
    ASSERT_NE(mismatch, nullptr) << loaded.error().full();
    EXPECT_EQ(mismatch->old_version, data_words == 0 ? 0 : 2);
    EXPECT_EQ(mismatch->new_version, 1);
  }
  SplitNodeTile other_kind;
  other_kind.filename = "nowhere/split_nodes.bin";
  other_kind.filesize = 64;
  other_kind.backend = wuv_database::versioning::split_node_tile::TileBackend::UncompressedMmapCapnp;
  const auto refused = load_split_nodes(context, other_kind, empty_passes());
  ASSERT_FALSE(refused);
  const auto* invalid = storage_root<storage_error::InvalidBackend>(refused.error());
  ASSERT_NE(invalid, nullptr) << refused.error().full();
  EXPECT_EQ(invalid->stored_with, StorageKind::UncompressedMmapCapnp);
}

TEST(SplitNodeTiles, ReadLimitIsExactlyTheRecordedSize) {
  const Context context = memory_context();
  // More nodes than one first segment holds, so the tile spans several segments.
  std::vector<PlacedSplitNode> many;
  for (std::int64_t q = 0; q < 400; ++q) {
    many.push_back(node({q % 2 == 0}, {q, q + 1, q + 2}, {double(q), 0.5, -1}));
  }
  const auto large = store_split_nodes(context, "d", empty_passes(), placed(many));
  ASSERT_TRUE(large);
  auto loaded = load_split_nodes(context, row_of<SplitNodeTile>(*large), empty_passes());
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(values(std::move(*loaded)), many);

  // A one-segment tile uses its limit up: one word less does not load.
  const auto small = store_split_nodes(context, "d", empty_passes(), placed(kNodes));
  ASSERT_TRUE(small);
  WriteResult short_limit = *small;
  short_limit.size -= 8;
  const auto refused =
      load_split_nodes(context, row_of<SplitNodeTile>(short_limit), empty_passes());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().root_is<DecodeError>()) << refused.error().full();
}

TEST(SplitNodeTiles, PassesOnNodesSkipAnEmptyList) {
  const auto log = std::make_shared<PassLog>();
  std::vector<PlacedSplitNode> none;
  EXPECT_TRUE(apply_passes_to_split_nodes(scale_then_shift(log), none));
  EXPECT_TRUE(log->calls.empty());
  std::vector<PlacedSplitNode> two = {node({}, {}, {1, 1, 1}), node({}, {}, {2, 2, 2})};
  EXPECT_TRUE(apply_passes_to_split_nodes(scale_then_shift(log), two));
  EXPECT_EQ(two[1].destination, (Point{14, 24, 34}));
}

} // namespace
} // namespace wuv_storage::backend::capnp_backend
