#include "wuv_storage/context.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_storage/backend/capnp_backend/capnp_backend.hpp"
#include "wuv_storage/tile_store.hpp"
#include "wuv_storage/tiling/kd_tiling.hpp"

namespace wuv_storage {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::StartsWith;

// A fresh directory below the system's temporary directory, removed with everything in it.
class TempDir {
public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "wuv_storage_ctx_XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

ContextSettings settings_for(std::string data_path) {
  ContextSettings settings;
  settings.data_path = std::move(data_path);
  settings.tile_size = 64;
  settings.database_url = "postgresql://wuv:secret@db/wuv";
  settings.constrained_search_urls = {"sqlite:///c.db"};
  return settings;
}

Context memory_context() {
  ContextSettings settings = settings_for("unused");
  settings.memory_store = true;
  auto context = build_context(settings, nullptr);
  if (!context) ADD_FAILURE() << context.error().full();
  return *context;
}

TEST(StorageContext, CreatesTheDataDirWithItsParentsAndStoresBelowIt) {
  TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const fs::path data = temp.path() / "a" / "b" / "tiles";
  auto context = build_context(settings_for(data.string()), nullptr);
  ASSERT_TRUE(context.has_value()) << context.error().full();
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_EQ(context->storage_url, data.string());

  const auto path = object_store::ObjectPath::parse("g1/points.bin");
  ASSERT_TRUE(path.has_value());
  ASSERT_TRUE(context->store->create_if_absent(*path).has_value());
  EXPECT_TRUE(fs::is_regular_file(data / "g1" / "points.bin"));

  // Starting again on the existing directory is fine.
  EXPECT_TRUE(build_context(settings_for(data.string()), nullptr).has_value());
}

TEST(StorageContext, LookupHoldsTheConfiguredValuesOnly) {
  const Context context = memory_context();
  EXPECT_EQ(context.lookup.size(), 3U);
  EXPECT_EQ(context.lookup.at(LookupKey::TileSize), LookupValue{std::int64_t{64}});
  EXPECT_EQ(context.lookup.at(LookupKey::DatabaseUrl),
            LookupValue{std::string("postgresql://wuv:secret@db/wuv")});
  EXPECT_EQ(context.lookup.at(LookupKey::ConstrainedUrls),
            LookupValue{std::vector<std::string>{"sqlite:///c.db"}});
  EXPECT_FALSE(context.lookup.contains(LookupKey::BaseDataDir));

  ContextSettings bare = settings_for("unused");
  bare.memory_store = true;
  bare.tile_size.reset();
  bare.constrained_search_urls.clear();
  const auto without = build_context(bare, nullptr);
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(without->lookup.contains(LookupKey::TileSize));
  EXPECT_EQ(without->lookup.at(LookupKey::ConstrainedUrls),
            LookupValue{std::vector<std::string>{}});
}

TEST(StorageContext, DataDirBelowARegularFileStopsTheStart) {
  TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const fs::path file = temp.path() / "plain";
  std::ofstream(file) << "x";
  for (const fs::path& data : {file / "tiles", file, fs::path()}) {
    SCOPED_TRACE(data.string());
    auto context = build_context(settings_for(data.string()), nullptr);
    ASSERT_FALSE(context.has_value());
    EXPECT_EQ(context.error().display(), fmt::format("Could not create storage dir at `{}`", data.string()));
    // The file system's failure is the cause.
    EXPECT_TRUE(context.error().root_is<wuv::OsError>());
  }
}

TEST(StorageContext, MemoryStoreOnlyWithMemoryOnAndDiskOff) {
  struct Case {
    bool memory_store;
    bool disk_store;
    bool in_memory;
  } const cases[] = {
      {false, false, false},
      {true, false, true},
      {true, true, false},
      {false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("memory_store={} disk_store={}", c.memory_store, c.disk_store));
    TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    const fs::path data = temp.path() / "tiles";
    ContextSettings settings = settings_for(data.string());
    settings.memory_store = c.memory_store;
    settings.disk_store = c.disk_store;
    auto context = build_context(settings, nullptr);
    ASSERT_TRUE(context.has_value()) << context.error().full();
    EXPECT_EQ(context->storage_url, c.in_memory ? ":in_memory:" : data.string());
    EXPECT_EQ(fs::exists(data), !c.in_memory);
  }
}

TEST(StorageContext, TileSizeIsTheLookupIntegerElseHundred) {
  struct Case {
    std::optional<LookupValue> value;
    std::int64_t tile_size;
  } const cases[] = {
      {std::nullopt, 100},
      {LookupValue{std::int64_t{0}}, 0},
      {LookupValue{std::int64_t{-3}}, -3},
      {LookupValue{std::int64_t{64}}, 64},
      {LookupValue{std::string("64")}, 100},
      {LookupValue{fs::path("/64")}, 100},
      {LookupValue{std::vector<std::string>{"64"}}, 100},
  };
  for (const auto& c : cases) {
    std::map<LookupKey, LookupValue> lookup;
    if (c.value) lookup[LookupKey::TileSize] = *c.value;
    SCOPED_TRACE(wuv::text::to_readable(lookup));
    EXPECT_EQ(tiling::kd_tiling::tile_size_of(lookup), c.tile_size);
    Context context;
    context.lookup = lookup;
    EXPECT_EQ(tiling::kd_tiling::create(context, nullptr).tile_size, c.tile_size);
  }
}

TEST(StorageContext, HandlesShareStoreCountersAndNeverHandOutOneNameTwice) {
  const Context context = memory_context();
  const TileStore first = open_tile_store(context);
  const TileStore second = open_tile_store(context);
  EXPECT_EQ(first.ctx.store, second.ctx.store);
  EXPECT_EQ(first.ctx.dir_counter, second.ctx.dir_counter);
  EXPECT_EQ(first.tiling.backend, first.backend);
  EXPECT_EQ(first.tiling.tile_size, 64);
  EXPECT_EQ(first.backend->storage_kind(), backend::StorageKind::UncompressedCapnp);

  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    for (const TileStore* handle : {&first, &second}) {
      auto written = handle->backend->store_node_flags("g7", {1, 2, 3});
      ASSERT_TRUE(written.has_value()) << written.error().full();
      EXPECT_TRUE(names.insert(written->identifier).second) << written->identifier;
    }
  }
  EXPECT_EQ(names.size(), 6U);
  EXPECT_TRUE(names.contains("g7/node_flags.bin"));
}

TEST(StorageContext, OpeningAHandleOpensTheTwoNewSpans) {
  wuv::testing::TraceRecorder recorder("info");
  const TileStore handle = open_tile_store(memory_context());
  std::vector<std::string> spans;
  for (const auto& span : recorder.spans())
    if (span.name == "new") spans.push_back(span.target);
  EXPECT_THAT(spans, ::testing::ElementsAre("wuv_storage::backend::capnp_backend",
                                            "wuv_storage::tiling::kd_tiling"));
}

TEST(StorageContext, BackendReadableFormNamesContextFieldsAndFormatWithoutSecrets) {
  Context context = memory_context();
  context.dir_counter->set("g1/points", 2);
  const auto backend = backend::capnp_backend::create(context);
  const std::string text = fmt::format("{}", wuv::dbg(backend));
  EXPECT_THAT(text, StartsWith("CapnProtoBackend { ctx: Context { db_context: None, lookup: "
                               "{TileSize: Integer(64), DatabaseUrl: "
                               "String(\"postgresql://wuv:***@db/wuv\"), ConstrainedUrls: "
                               "StringVec([\"sqlite:///c.db\"])}, store: "));
  EXPECT_THAT(text, EndsWith(", storage_url: \":in_memory:\", dir_counter: {\"g1/points\": 2} }, "
                             "p: PhantomData<wuv_storage::backend::capnp_backend::"
                             "packed_stream_based::PackedStream> }"));
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(fmt::format("{}", wuv::dbg(LookupValue{fs::path("/srv/tiles")})),
            "Path(\"/srv/tiles\")");
}

} // namespace
} // namespace wuv_storage
