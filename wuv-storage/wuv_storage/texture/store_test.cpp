#include "wuv_storage/texture/store.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "wuv/blocking.hpp"
#include "wuv/testing/trace_recorder.hpp"
#include "wuv_storage/object_store/directory_store.hpp"
#include "wuv_storage/object_store/temp_directory.hpp"
#include "wuv_storage/texture/testing_store.hpp"

namespace wuv_storage::texture::store {
namespace {

using object_store::ObjectPath;

std::vector<std::byte> bytes(std::size_t n, char fill) {
  return std::vector<std::byte>(n, static_cast<std::byte>(fill));
}

std::vector<std::string> names(object_store::ObjectStore& store) {
  std::vector<std::string> out;
  const auto listed = store.list().value();
  for (const auto& meta : listed)
    out.push_back(meta.path);
  return out;
}

const std::regex
    kNamePattern("([0-9]+)_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

class TextureStoreTest : public ::testing::Test {
protected:
  std::shared_ptr<testing::FailingStore> store_ = std::make_shared<testing::FailingStore>();
  testing::Failures& fail_ = *store_->fail;
};

TEST_F(TextureStoreTest, WritesChunksAndCompletesWhenTheSizeMatches) {
  wuv::testing::TraceRecorder recorder("off,wuv_storage::texture=debug");
  auto writer = TextureStore::create(store_, 4711);
  ASSERT_TRUE(writer.has_value()) << writer.error().full();
  EXPECT_TRUE(std::regex_match(writer->name(), kNamePattern)) << writer->name();
  EXPECT_TRUE(writer->name().starts_with("4711_"));
  for (const std::size_t n : {400, 400, 200})
    ASSERT_TRUE(writer->write_chunk(bytes(n, 'a')));
  // Nothing is visible before the upload completes.
  EXPECT_TRUE(names(*store_).empty());
  ASSERT_TRUE(writer->finish(1000));
  EXPECT_EQ(names(*store_), std::vector<std::string>{writer->name()});
  EXPECT_EQ(store_->get(*ObjectPath::parse(writer->name())).value(), bytes(1000, 'a'));
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{
                                  "DEBUG wuv_storage::texture::store: @Written 400 bytes so far.",
                                  "DEBUG wuv_storage::texture::store: @Written 800 bytes so far.",
                                  "DEBUG wuv_storage::texture::store: @Written 1000 bytes so far.",
                              }));
  writer->mark_stored();
}

TEST_F(TextureStoreTest, SizeMismatchAtFinishAbortsTheUpload) {
  struct Case {
    std::uint64_t announced;
    bool abort_fails;
    std::string error;
  };
  const std::vector<Case> cases = {
      {1200, false, "Internal error when writing texture file: Sizes do not match."},
      {999, false, "Internal error when writing texture file: Sizes do not match."},
      {1200, true, "injected abort failure"},
  };
  for (const auto& c : cases) {
    fail_.abort = c.abort_fails;
    auto writer = TextureStore::create(store_, 7);
    ASSERT_TRUE(writer.has_value());
    for (const std::size_t n : {400, 400, 200})
      ASSERT_TRUE(writer->write_chunk(bytes(n, 'b')));
    auto finished = writer->finish(c.announced);
    ASSERT_FALSE(finished.has_value());
    const auto* error = finished.error().root_as<object_store::ObjectStoreError>();
    EXPECT_EQ(error ? error->detail : finished.error().display(), c.error);
    // The upload is gone either way: a second finish finds nothing to complete.
    EXPECT_EQ(writer->finish(1000).error().display(), kUploadNotOpen);
    EXPECT_TRUE(names(*store_->inner).empty());
  }
}

TEST_F(TextureStoreTest, AnnouncedSizeIsEnforcedWhileChunksArrive) {
  auto writer = TextureStore::create(store_, 7, WriterOptions{.announced_size = 1000});
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->write_chunk(bytes(400, 'c')));
  ASSERT_TRUE(writer->write_chunk(bytes(400, 'c')));
  auto refused = writer->write_chunk(bytes(201, 'c'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), kSizesDoNotMatch);
  EXPECT_EQ(writer->bytes_written(), 800u);
  EXPECT_EQ(writer->write_chunk(bytes(200, 'c')).error().display(), kUploadNotOpen);
  EXPECT_TRUE(names(*store_).empty());

  // Exactly the announced size is accepted.
  auto exact = TextureStore::create(store_, 7, WriterOptions{.announced_size = 1000});
  ASSERT_TRUE(exact->write_chunk(bytes(1000, 'd')));
  EXPECT_EQ(exact->write_chunk({}).has_value(), true);
  ASSERT_TRUE(exact->finish(1000));
  EXPECT_EQ(names(*store_).size(), 1u);
}

TEST_F(TextureStoreTest, StoreFailuresAreReturnedAndTheCountStays) {
  fail_.start = true;
  auto refused = TextureStore::create(store_, 7);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().root_as<object_store::ObjectStoreError>()->detail,
            "injected start failure");
  fail_.start = false;

  auto writer = TextureStore::create(store_, 7);
  ASSERT_TRUE(writer->write_chunk(bytes(10, 'e')));
  fail_.put_part = true;
  EXPECT_FALSE(writer->write_chunk(bytes(10, 'e')).has_value());
  EXPECT_EQ(writer->bytes_written(), 10u);
  fail_.put_part = false;
  fail_.complete = true;
  EXPECT_EQ(writer->finish(10).error().root_as<object_store::ObjectStoreError>()->detail,
            "injected complete failure");
  EXPECT_EQ(writer->finish(10).error().display(), kUploadNotOpen);
}

TEST_F(TextureStoreTest, ReleasingAnOpenWriterAbortsItsUpload) {
  {
    auto writer = TextureStore::create(store_->inner, 7);
    ASSERT_TRUE(writer->write_chunk(bytes(400, 'f')));
  }
  EXPECT_TRUE(names(*store_->inner).empty());

  // A failing abort is only logged.
  wuv::testing::TraceRecorder recorder("off,wuv_storage::texture=error");
  fail_.abort = true;
  std::string name;
  {
    auto writer = TextureStore::create(store_, 7);
    name = writer->name();
    ASSERT_TRUE(writer->write_chunk(bytes(400, 'f')));
  }
  EXPECT_EQ(recorder.lines(),
            std::vector<std::string>{fmt::format(
                "ERROR wuv_storage::texture::store: Failed to cleanup texture: object store "
                "failure at \"{}\": injected abort failure",
                name)});
}

TEST_F(TextureStoreTest, CompletedWritersKeepTheirObjectWhenReleased) {
  // Recorded, or completed without a record (the record's write failed): the object stays.
  for (const bool marked : {true, false}) {
    auto writer = TextureStore::create(store_->inner, 7);
    ASSERT_TRUE(writer->write_chunk(bytes(3, 'g')));
    ASSERT_TRUE(writer->finish(3));
    if (marked) writer->mark_stored();
  }
  EXPECT_EQ(names(*store_->inner).size(), 2u);
}

TEST_F(TextureStoreTest, CleanUpRunsOnTheGivenPool) {
  std::optional<wuv::blocking::BlockingPool> pool(std::in_place);
  {
    const WriterOptions options{.announced_size = std::nullopt, .cleanup_pool = &*pool};
    auto writer = TextureStore::create(store_->inner, 7, options);
    ASSERT_TRUE(writer->write_chunk(bytes(5, 'h')));
  }
  pool.reset(); // runs every queued job
  EXPECT_TRUE(names(*store_->inner).empty());
}

TEST_F(TextureStoreTest, EveryWriterGetsAnObjectOfItsOwn) {
  auto first = TextureStore::create(store_, 7);
  auto second = TextureStore::create(store_, 7);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->name(), second->name());
  std::smatch match;
  ASSERT_TRUE(std::regex_match(first->name(), match, kNamePattern));
  EXPECT_EQ(match[1], "7");
  EXPECT_TRUE(std::regex_match(texture_object_name(-3, "u"), std::regex("-3_u")));
}

TEST_F(TextureStoreTest, MovedWritersCleanUpOnce) {
  std::optional<TextureStore> moved;
  {
    auto writer = TextureStore::create(store_->inner, 7);
    ASSERT_TRUE(writer->write_chunk(bytes(2, 'i')));
    moved.emplace(std::move(*writer));
  } // the moved-from writer is released here and must not abort the moved upload
  ASSERT_TRUE(moved->finish(2));
  moved->mark_stored();
  moved.reset();
  EXPECT_EQ(names(*store_->inner).size(), 1u);
}

TEST(TextureCopyTest, CopiesIntoANewObjectAndLeavesNoUploadOpen) {
  object_store::TempDirectory dir;
  auto store = *object_store::open_directory_store(dir.path());
  ASSERT_TRUE(store->put(*ObjectPath::parse("5_old"), bytes(1234, 'j')));
  auto copied = copy(store, 9, "5_old");
  ASSERT_TRUE(copied.has_value()) << copied.error().full();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(copied->name, match, kNamePattern));
  EXPECT_EQ(match[1], "9");
  EXPECT_EQ(copied->size, 1234u);
  EXPECT_EQ(store->get(*ObjectPath::parse(copied->name)).value(), bytes(1234, 'j'));
  // Only the two objects are on disk: the upload that named the copy left no file.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"5_old", copied->name}));
}

TEST(TextureCopyTest, FailuresAreReturned) {
  auto store = std::make_shared<testing::FailingStore>();
  ASSERT_TRUE(store->put(*ObjectPath::parse("5_old"), bytes(3, 'k')));
  struct Case {
    std::string existing;
    std::function<void(testing::Failures&)> setup;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"5_missing", [](auto&) {}, "object not found at \"5_missing\""},
      {"../5_old", [](auto&) {}, "invalid object path at \"../5_old\": path part \".\" or \"..\""},
      {"5_old", [](auto& f) { f.abort = true; }, "injected abort failure"},
      {"5_old", [](auto& f) { f.copy = true; }, "injected copy failure"},
  };
  for (const auto& c : cases) {
    *store->fail = {};
    c.setup(*store->fail);
    auto copied = copy(store, 9, c.existing);
    ASSERT_FALSE(copied.has_value()) << c.error;
    const std::string display = copied.error().display();
    EXPECT_TRUE(display.ends_with(c.error)) << display;
  }
  *store->fail = {};
  EXPECT_EQ(names(*store), std::vector<std::string>{"5_old"});
}

} // namespace
} // namespace wuv_storage::texture::store
