#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"

#include <atomic>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_storage/backend/capnp_backend/envelope.hpp"
#include "wuv_storage/object_store/directory_store.hpp"
#include "wuv_storage/object_store/errors.hpp"
#include "wuv_storage/object_store/memory_store.hpp"
#include "wuv_storage/object_store/names.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::backend::capnp_backend {
namespace {

using object_store::ObjectPath;
using object_store::ObjectStoreError;
using object_store::ObjectStoreErrorKind;
using testing::ElementsAre;

// A memory store that counts calls and fails chosen operations with an Io error.
class ScriptedStore final : public object_store::ObjectStore {
public:
  std::shared_ptr<ObjectStore> inner = object_store::new_memory_store();
  std::atomic<int> creates{0}, puts{0}, gets{0}, removes{0};
  bool fail_create = false;
  bool fail_put = false;

  wuv::Result<void> create_if_absent(const ObjectPath& path) override {
    ++creates;
    if (fail_create) return std::unexpected(io_error(path));
    return inner->create_if_absent(path);
  }
  wuv::Result<void> put(const ObjectPath& path, std::span<const std::byte> bytes) override {
    ++puts;
    if (fail_put) return std::unexpected(io_error(path));
    return inner->put(path, bytes);
  }
  wuv::Result<std::vector<std::byte>> get(const ObjectPath& path, std::uint64_t max_size) override {
    ++gets;
    return inner->get(path, max_size);
  }
  wuv::Result<void> remove(const ObjectPath& path) override {
    ++removes;
    return inner->remove(path);
  }
  wuv::Result<object_store::ObjectMeta> head(const ObjectPath& path) override {
    return inner->head(path);
  }
  wuv::Result<void> copy(const ObjectPath& from, const ObjectPath& to) override {
    return inner->copy(from, to);
  }
  wuv::Result<std::unique_ptr<object_store::MultipartUpload>> put_multipart(
      const ObjectPath& path) override {
    return inner->put_multipart(path);
  }
  wuv::Result<std::vector<object_store::ObjectMeta>> list() override { return inner->list(); }

private:
  static wuv::Report io_error(const ObjectPath& path) {
    return object_store::store_error(ObjectStoreErrorKind::Io, path.text(), "disk full");
  }
};

struct Fixture {
  std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>();
  Context context{.db_context = nullptr,
                  .lookup = {},
                  .store = store,
                  .storage_url = ":in_memory:",
                  .dir_counter = std::make_shared<NameCounters>()};

  void create(std::string_view name) {
    ASSERT_TRUE(store->inner->create_if_absent(*ObjectPath::parse(name)));
  }
  std::vector<std::string> listed() {
    std::vector<std::string> names;
    auto listing = store->inner->list();
    EXPECT_TRUE(listing);
    if (listing) {
      for (const auto& meta : *listing) names.push_back(meta.path);
    }
    return names;
  }
  std::uint64_t stored_size(std::string_view name) {
    return store->inner->head(*ObjectPath::parse(name))->size;
  }
};

WriteResult stored(std::string name, std::uint64_t size) {
  return WriteResult{.identifier = std::move(name), .original_name = {}, .size = size,
                     .corresponding_id = {}};
}

ObjectStoreErrorKind store_error_kind(const wuv::Report& report) {
  const auto* error = report.root_as<ObjectStoreError>();
  EXPECT_NE(error, nullptr) << report.full();
  return error == nullptr ? ObjectStoreErrorKind::NotImplemented : error->kind;
}

std::unique_ptr<capnp::MallocMessageBuilder> flag_tile(std::size_t n) {
  auto message = new_message_builder();
  auto bytes = start_member<TileContent::NodeFlags>(*message).initBytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes.set(i, static_cast<std::uint8_t>(i * 37 + 1));
  return message;
}

TEST(TileObjectNames, ComeOutInOrderWithinOneProcess) {
  Fixture f;
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    auto name = reserve_object_name(f.context, "d", "points", "bin");
    ASSERT_TRUE(name) << name.error().full();
    names.push_back(*name);
  }
  EXPECT_THAT(names, ElementsAre("d/points.bin", "d/points_0.bin", "d/points_1.bin",
                                 "d/points_2.bin"));
  EXPECT_EQ(f.context.dir_counter->get("d/points"), 3u);
  // Reserved objects are empty until written.
  EXPECT_EQ(f.stored_size("d/points_1.bin"), 0u);
  // Another prefix starts on its own.
  EXPECT_EQ(*reserve_object_name(f.context, "d", "mesh", "bin"), "d/mesh.bin");
}

TEST(TileObjectNames, AfterRestartProbePastExistingObjects) {
  Fixture f;
  f.create("d/points.bin");
  f.create("d/points_0.bin");
  auto name = reserve_object_name(f.context, "d", "points", "bin");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "d/points_1.bin");
  EXPECT_EQ(f.store->creates, 3);
  EXPECT_EQ(f.context.dir_counter->get("d/points"), 2u);
}

TEST(TileObjectNames, NoNameBeyondTheLastIndex) {
  Fixture f;
  f.context.dir_counter->set("d/points", 1'000'000);
  auto at_limit = reserve_object_name(f.context, "d", "points", "bin");
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error().display(), "No valid name found");
  EXPECT_EQ(f.store->creates, 0);

  f.context.dir_counter->set("d/mesh", 999'999);
  f.create("d/mesh_999999.bin");
  auto all_taken = reserve_object_name(f.context, "d", "mesh", "bin");
  ASSERT_FALSE(all_taken);
  EXPECT_EQ(all_taken.error().display(), "No valid name found");
  EXPECT_EQ(f.store->creates, 1);

  f.context.dir_counter->set("d/split_nodes", 999'999);
  EXPECT_EQ(*reserve_object_name(f.context, "d", "split_nodes", "bin"),
            "d/split_nodes_999999.bin");
}

TEST(TileObjectNames, OtherStoreFailureEndsTheReservation) {
  Fixture f;
  f.store->fail_create = true;
  auto name = reserve_object_name(f.context, "d", "points", "bin");
  ASSERT_FALSE(name);
  EXPECT_EQ(store_error_kind(name.error()), ObjectStoreErrorKind::Io);
  EXPECT_EQ(f.store->creates, 1);
}

TEST(TileObjectNames, ClientTextBecomesSafePathParts) {
  Fixture f;
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"..", "points", "_/points.bin"},
      {"a/b", "points", "a_b/points.bin"},
      {"d", "../../etc/passwd", "d/.._.._etc_passwd.bin"},
      {"", "", "_/_.bin"},
      {"part_1", "Temperatur °C", "part_1/Temperatur__C.bin"},
  };
  for (const auto& [directory, kind, expected] : cases) {
    auto name = reserve_object_name(f.context, directory, kind, "bin");
    ASSERT_TRUE(name) << directory << " " << kind << ": " << name.error().full();
    EXPECT_EQ(*name, expected) << directory << " " << kind;
  }
  // A long kind word still leaves room for the largest index.
  const std::string long_kind(400, 'k');
  f.context.dir_counter->set("d/" + object_store::sanitize_path_part(long_kind), 999'999);
  auto name = reserve_object_name(f.context, "d", long_kind, "bin");
  ASSERT_TRUE(name) << name.error().full();
  EXPECT_THAT(*name, testing::EndsWith("_999999.bin"));
}

TEST(TileObjectNames, ConcurrentWritersGetDistinctNames) {
  Fixture f;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto name = reserve_object_name(f.context, "d", "points", "bin");
        if (name) names[t].push_back(*name);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (const auto& list : names) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), std::size_t{kThreads * kPerThread});
}

TEST(TileObjectWrite, SizeIsTheUnpackedLengthNotTheStoredBytes) {
  Fixture f;
  auto message = flag_tile(1000);
  const auto words = capnp::computeSerializedSizeInWords(*message);
  auto written = write_tile_object(*message, f.context, "g", "node_flags");
  ASSERT_TRUE(written) << written.error().full();
  EXPECT_EQ(written->identifier, "g/node_flags.bin");
  EXPECT_EQ(written->size, words * 8);
  // One segment: 8 bytes of segment table, 3 words of envelope and member, 125 words of bytes.
  EXPECT_EQ(written->size, 8u + 8u * (1 + 2 + 1 + 125));
  EXPECT_NE(f.stored_size("g/node_flags.bin"), written->size);
}

TEST(TileObjectWrite, FailedPutLeavesTheReservedObjectAndItIsNotReused) {
  Fixture f;
  f.store->fail_put = true;
  auto message = flag_tile(4);
  auto failed = write_tile_object(*message, f.context, "g", "node_flags");
  ASSERT_FALSE(failed);
  EXPECT_EQ(store_error_kind(failed.error()), ObjectStoreErrorKind::Io);
  EXPECT_THAT(f.listed(), ElementsAre("g/node_flags.bin"));
  EXPECT_EQ(f.stored_size("g/node_flags.bin"), 0u);

  f.store->fail_put = false;
  auto again = flag_tile(4);
  auto written = write_tile_object(*again, f.context, "g", "node_flags");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->identifier, "g/node_flags_0.bin");
}

TEST(TileObjectRead, RoundTripsAWrittenTile) {
  Fixture f;
  auto message = flag_tile(300);
  auto written = write_tile_object(*message, f.context, "g", "node_flags");
  ASSERT_TRUE(written);
  auto opened = open_tile<TileContent::NodeFlags>(f.context, 1, *written, "wrong");
  ASSERT_TRUE(opened) << opened.error().full();
  auto bytes = opened->member.getBytes();
  ASSERT_EQ(bytes.size(), 300u);
  for (std::size_t i = 0; i < 300; ++i) EXPECT_EQ(bytes[i], static_cast<std::uint8_t>(i * 37 + 1));
}

TEST(TileObjectRead, MultiSegmentTilesAreReadWhole) {
  Fixture f;
  // Far beyond the first segment of 1024 words.
  auto message = new_message_builder();
  auto points = start_member<TileContent::Geometry>(*message).initPoints();
  for (auto list : {points.initX(3000), points.initY(3000), points.initZ(3000)}) {
    for (unsigned i = 0; i < 3000; ++i) list.set(i, i * 0.5);
  }
  ASSERT_GT(message->getSegmentsForOutput().size(), 1u);
  auto written = write_tile_object(*message, f.context, "g", "points");
  ASSERT_TRUE(written);
  auto opened = open_tile<TileContent::Geometry>(f.context, 1, *written, "wrong");
  ASSERT_TRUE(opened) << opened.error().full();
  auto z = opened->member.getPoints().getZ();
  ASSERT_EQ(z.size(), 3000u);
  EXPECT_EQ(z[2999], 2999 * 0.5);
}

TEST(TileObjectRead, StorageKindOtherThanOneIsRefusedBeforeAnyRead) {
  Fixture f;
  wuv::testing::TraceRecorder recorder("error");
  auto opened = open_tile<TileContent::Geometry>(
      f.context, 2, stored("g/points.bin", 96), "wrong");
  ASSERT_FALSE(opened);
  const auto* error = opened.error().root_as<StorageError>();
  ASSERT_NE(error, nullptr);
  const auto* invalid = std::get_if<storage_error::InvalidBackend>(error);
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->stored_with, StorageKind::PackedCapnp);
  EXPECT_EQ(invalid->load_with, StorageKind::UncompressedCapnp);
  EXPECT_EQ(f.store->gets, 0);
  EXPECT_THAT(recorder.lines(),
              ElementsAre("ERROR wuv_storage::backend::capnp_backend: Mismatched Backend type: "
                          "Tile was stored with PackedCapnp, but the current backend is "
                          "UncompressedCapnp"));
  EXPECT_TRUE(check_storage_kind(1));
  EXPECT_FALSE(check_storage_kind(0));
  EXPECT_FALSE(check_storage_kind(5));
}

TEST(TileObjectRead, NamesFromRowsAreValidatedNotResolved) {
  Fixture f;
  const std::vector<std::string> names = {"../outside.bin", "/etc/passwd", "", "d//x.bin",
                                          "d/./x.bin", std::string("d/x\0y.bin", 9)};
  for (const auto& name : names) {
    auto read = read_tile_object(f.context, stored(name, 96));
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(store_error_kind(read.error()), ObjectStoreErrorKind::InvalidPath) << name;
    auto removed = remove_tile(f.context, stored(name, 96));
    ASSERT_FALSE(removed) << name;
    EXPECT_EQ(store_error_kind(removed.error()), ObjectStoreErrorKind::InvalidPath) << name;
  }
  EXPECT_EQ(f.store->gets, 0);
  EXPECT_EQ(f.store->removes, 0);
}

TEST(TileObjectRead, ObjectLargerThanAnyPackingOfItsSizeIsRefused) {
  Fixture f;
  std::vector<std::byte> big(8 + 2 + 64 + 1, std::byte{0x11});
  ASSERT_TRUE(f.store->inner->put(*ObjectPath::parse("g/x.bin"), big));
  auto read = read_tile_object(f.context, stored("g/x.bin", 8));
  ASSERT_FALSE(read);
  EXPECT_EQ(store_error_kind(read.error()), ObjectStoreErrorKind::TooLarge);
  auto missing = read_tile_object(f.context, stored("g/y.bin", 8));
  ASSERT_FALSE(missing);
  EXPECT_EQ(store_error_kind(missing.error()), ObjectStoreErrorKind::NotFound);
}

TEST(TileObjectRead, WorstCasePackingStaysWithinTheReadBound) {
  Fixture f;
  // Words without zero bytes (tag, 8 bytes, run count) alternating with words of two zero
  // bytes (tag, 6 bytes), which end every run: the packed form is longer than the message.
  auto message = new_message_builder();
  auto values = start_member<TileContent::Geometry>(*message).initPoints().initX(2000);
  const double dense = std::bit_cast<double>(std::uint64_t{0x1112131415161718});
  const double sparse = std::bit_cast<double>(std::uint64_t{0x1112131415160000});
  for (unsigned i = 0; i < 2000; ++i) values.set(i, i % 2 == 0 ? dense : sparse);
  auto written = write_tile_object(*message, f.context, "g", "points");
  ASSERT_TRUE(written) << written.error().full();
  EXPECT_GT(f.stored_size("g/points.bin"), written->size);
  auto read = read_tile_object(f.context, *written);
  ASSERT_TRUE(read) << read.error().full();
}

TEST(TileObjectRead, EveryTruncationFailsWithoutCrashing) {
  Fixture f;
  auto message = new_message_builder();
  auto points = start_member<TileContent::Geometry>(*message).initPoints();
  for (auto list : {points.initX(2000), points.initY(2000), points.initZ(2000)}) {
    for (unsigned i = 0; i < 2000; ++i) list.set(i, i + 0.25);
  }
  auto written = write_tile_object(*message, f.context, "g", "points");
  ASSERT_TRUE(written);
  auto packed = *f.store->inner->get(*ObjectPath::parse(written->identifier));
  for (std::size_t cut = 0; cut < packed.size(); cut += 1 + cut / 8) {
    std::vector<std::byte> truncated(packed.begin(), packed.begin() + cut);
    auto decoded = DecodedTile::decode(std::move(truncated), written->size);
    ASSERT_FALSE(decoded) << "cut at " << cut;
    EXPECT_TRUE(decoded.error().root_is<DecodeError>()) << decoded.error().full();
  }
}

TEST(TileObjectRemove, DeletesExactlyTheNamedObject) {
  Fixture f;
  auto first = flag_tile(4);
  auto second = flag_tile(4);
  auto a = write_tile_object(*first, f.context, "g", "node_flags");
  auto b = write_tile_object(*second, f.context, "g", "node_flags");
  ASSERT_TRUE(a && b);
  wuv::testing::TraceRecorder recorder("info");
  ASSERT_TRUE(remove_tile(f.context, *a));
  EXPECT_THAT(f.listed(), ElementsAre("g/node_flags_0.bin"));
  ASSERT_FALSE(recorder.spans().empty());
  EXPECT_EQ(recorder.spans().front().name, "remove_tile");
  EXPECT_EQ(recorder.spans().front().target, "wuv_storage::backend::capnp_backend");

  auto again = remove_tile(f.context, *a);
  ASSERT_FALSE(again);
  EXPECT_EQ(store_error_kind(again.error()), ObjectStoreErrorKind::NotFound);
  EXPECT_THAT(f.listed(), ElementsAre("g/node_flags_0.bin"));
}

TEST(TileObjectOnDisk, ObjectNameIsTheFilePathBelowTheRoot) {
  const auto root = std::filesystem::temp_directory_path() /
                    ("wuv_tile_objects_" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  {
    auto store = object_store::open_directory_store(root);
    ASSERT_TRUE(store) << store.error().full();
    Context context{.db_context = nullptr,
                    .lookup = {},
                    .store = *store,
                    .storage_url = root.string(),
                    .dir_counter = std::make_shared<NameCounters>()};
    auto message = flag_tile(10);
    auto written = write_tile_object(*message, context, "part_1", "node_flags");
    ASSERT_TRUE(written) << written.error().full();
    EXPECT_EQ(written->identifier, "part_1/node_flags.bin");
    const auto file = root / "part_1" / "node_flags.bin";
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_GT(std::filesystem::file_size(file), 0u);

    auto opened = open_tile<TileContent::NodeFlags>(context, 1, *written, "wrong");
    ASSERT_TRUE(opened) << opened.error().full();
    EXPECT_EQ(opened->member.getBytes().size(), 10u);

    ASSERT_TRUE(remove_tile(context, *written));
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  std::filesystem::remove_all(root);
}

} // namespace
} // namespace wuv_storage::backend::capnp_backend
