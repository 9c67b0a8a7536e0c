// The same behaviour table runs against the directory store and the memory store: the memory
// store stands in for the directory store in the tests of the layers above.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wuv_storage/object_store.hpp"
#include "wuv_storage/object_store/directory_store.hpp"
#include "wuv_storage/object_store/errors.hpp"
#include "wuv_storage/object_store/memory_store.hpp"
#include "wuv_storage/object_store/temp_directory.hpp"

namespace wuv_storage::object_store {
namespace {

std::vector<std::byte> bytes(std::string_view text) {
  const auto* data = reinterpret_cast<const std::byte*>(text.data());
  return {data, data + text.size()};
}

std::string text(const std::vector<std::byte>& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

ObjectPath path(std::string_view text) {
  auto parsed = ObjectPath::parse(text);
  if (!parsed) throw std::invalid_argument(std::string(text));
  return *std::move(parsed);
}

// The kind and detail of a failed call ("NotFound", "AlreadyExists: ...") or "ok".
template <class T> std::string outcome(const wuv::Result<T>& result) {
  if (result) return "ok";
  const auto* error = result.error().template root_as<ObjectStoreError>();
  if (error == nullptr) return "other: " + result.error().display();
  return fmt::format("{}", wuv::dbg(error->kind)) +
         (error->detail.empty() ? "" : ": " + error->detail);
}

enum class Backing { Directory, Memory };

class ObjectStoreTest : public ::testing::TestWithParam<Backing> {
protected:
  void SetUp() override {
    if (GetParam() == Backing::Memory) {
      store_ = new_memory_store();
    } else {
      dir_.emplace();
      auto opened = open_directory_store(dir_->path());
      ASSERT_TRUE(opened.has_value()) << opened.error().full();
      store_ = *opened;
    }
  }

  void put(std::string_view p, std::string_view content) {
    ASSERT_EQ(outcome(store_->put(path(p), bytes(content))), "ok") << p;
  }
  std::string get(std::string_view p) {
    auto got = store_->get(path(p));
    return got ? text(*got) : outcome(got);
  }
  std::vector<std::string> listed() {
    auto list = store_->list();
    std::vector<std::string> out;
    if (!list) return {outcome(list)};
    for (const auto& meta : *list)
      out.push_back(fmt::format("{}={}", meta.path, meta.size));
    return out;
  }

  std::optional<TempDirectory> dir_;
  std::shared_ptr<ObjectStore> store_;
};

TEST_P(ObjectStoreTest, PutGetHeadRemoveRoundTrip) {
  put("dir/points.bin", "abc");
  EXPECT_EQ(get("dir/points.bin"), "abc");
  auto meta = store_->head(path("dir/points.bin"));
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->path, "dir/points.bin");
  EXPECT_EQ(meta->size, 3u);

  put("dir/points.bin", "replaced, longer");
  EXPECT_EQ(get("dir/points.bin"), "replaced, longer");
  put("dir/points.bin", "");
  EXPECT_EQ(get("dir/points.bin"), "");

  EXPECT_EQ(outcome(store_->remove(path("dir/points.bin"))), "ok");
  EXPECT_EQ(get("dir/points.bin"), "NotFound");
  EXPECT_EQ(outcome(store_->head(path("dir/points.bin"))), "NotFound");
  // Removing an absent object is a failure: a caller learns that nothing was removed.
  EXPECT_EQ(outcome(store_->remove(path("dir/points.bin"))), "NotFound");
  EXPECT_EQ(outcome(store_->remove(path("nowhere/x"))), "NotFound");
}

TEST_P(ObjectStoreTest, CreateIfAbsentReservesOnce) {
  EXPECT_EQ(outcome(store_->create_if_absent(path("a/b/P.bin"))), "ok");
  EXPECT_EQ(get("a/b/P.bin"), "");
  EXPECT_EQ(outcome(store_->create_if_absent(path("a/b/P.bin"))), "AlreadyExists");
  put("a/b/P.bin", "tile");
  EXPECT_EQ(outcome(store_->create_if_absent(path("a/b/P.bin"))), "AlreadyExists");
  EXPECT_EQ(get("a/b/P.bin"), "tile");
  // A directory holding objects is taken as well.
  EXPECT_EQ(outcome(store_->create_if_absent(path("a/b"))), "AlreadyExists");
}

TEST_P(ObjectStoreTest, GetRefusesObjectsOverTheBound) {
  put("t", "12345678");
  EXPECT_EQ(text(*store_->get(path("t"), 8)), "12345678");
  auto refused = store_->get(path("t"), 7);
  EXPECT_EQ(outcome(refused), "TooLarge: 8 bytes, at most 7 allowed");
  EXPECT_EQ(refused.error().display(), "object too large at \"t\": 8 bytes, at most 7 allowed");
  EXPECT_EQ(outcome(store_->get(path("t"), 0)), "TooLarge: 8 bytes, at most 0 allowed");
}

TEST_P(ObjectStoreTest, CopyReplacesTheTargetAndKeepsTheSource) {
  put("src", "source bytes");
  put("deep/er/dst", "old");
  EXPECT_EQ(outcome(store_->copy(path("src"), path("deep/er/dst"))), "ok");
  EXPECT_EQ(get("deep/er/dst"), "source bytes");
  EXPECT_EQ(get("src"), "source bytes");
  EXPECT_EQ(outcome(store_->copy(path("src"), path("new/dst"))), "ok");
  EXPECT_EQ(get("new/dst"), "source bytes");
  EXPECT_EQ(outcome(store_->copy(path("missing"), path("x"))), "NotFound");
  EXPECT_EQ(get("x"), "NotFound");
}

TEST_P(ObjectStoreTest, MultipartUploadAppearsOnlyWhenCompleted) {
  auto upload = store_->put_multipart(path("7_tex"));
  ASSERT_TRUE(upload.has_value());
  EXPECT_EQ(outcome((*upload)->put_part(bytes("part one, "))), "ok");
  EXPECT_EQ(outcome((*upload)->put_part(bytes(""))), "ok");
  EXPECT_EQ(outcome((*upload)->put_part(bytes("part two"))), "ok");
  EXPECT_EQ(get("7_tex"), "NotFound");
  EXPECT_EQ(listed(), std::vector<std::string>{});
  EXPECT_EQ(outcome((*upload)->complete()), "ok");
  EXPECT_EQ(get("7_tex"), "part one, part two");
  EXPECT_EQ(outcome((*upload)->put_part(bytes("late"))), fmt::format("Io: {}", kUploadFinished));
  EXPECT_EQ(outcome((*upload)->complete()), fmt::format("Io: {}", kUploadFinished));
  EXPECT_EQ(outcome((*upload)->abort()), fmt::format("Io: {}", kUploadFinished));
  EXPECT_EQ(get("7_tex"), "part one, part two");
}

TEST_P(ObjectStoreTest, AbortedOrDroppedUploadLeavesNothing) {
  put("keep", "old");
  {
    auto upload = store_->put_multipart(path("keep"));
    ASSERT_TRUE(upload.has_value());
    ASSERT_TRUE((*upload)->put_part(bytes("new")).has_value());
    EXPECT_EQ(outcome((*upload)->abort()), "ok");
    EXPECT_EQ(outcome((*upload)->abort()), fmt::format("Io: {}", kUploadFinished));
  }
  {
    auto upload = store_->put_multipart(path("dropped/obj"));
    ASSERT_TRUE(upload.has_value());
    ASSERT_TRUE((*upload)->put_part(bytes("never seen")).has_value());
  }
  EXPECT_EQ(get("keep"), "old");
  EXPECT_EQ(get("dropped/obj"), "NotFound");
  EXPECT_EQ(listed(), std::vector<std::string>{"keep=3"});
}

TEST_P(ObjectStoreTest, ListIsRecursiveSortedAndLeavesOutHiddenNames) {
  put("b/points.bin", "1");
  put("a/z/mesh.bin", "22");
  put("a.bin", "333");
  put("a/.DS_Store", "x");
  put(".DS_Store", "y");
  store_->create_if_absent(path("c/empty.bin")).value();
  EXPECT_EQ(listed(), (std::vector<std::string>{"a.bin=3", "a/z/mesh.bin=2", "b/points.bin=1",
                                                "c/empty.bin=0"}));
}

TEST_P(ObjectStoreTest, ObjectsAndDirectoriesDoNotShareAPath) {
  put("a/b", "object");
  const std::string conflict = fmt::format("Io: {}", kPathConflict);
  // An object where a directory is needed.
  EXPECT_EQ(outcome(store_->put(path("a/b/c"), bytes("x"))), conflict);
  EXPECT_EQ(outcome(store_->create_if_absent(path("a/b/c"))), conflict);
  EXPECT_EQ(outcome(store_->put_multipart(path("a/b/c"))), conflict);
  EXPECT_EQ(outcome(store_->copy(path("a/b"), path("a/b/c"))), conflict);
  EXPECT_EQ(get("a/b/c"), "NotFound");
  EXPECT_EQ(outcome(store_->remove(path("a/b/c"))), "NotFound");
  // A directory where the object would go.
  EXPECT_EQ(outcome(store_->put(path("a"), bytes("x"))), conflict);
  EXPECT_EQ(outcome(store_->put_multipart(path("a"))), conflict);
  EXPECT_EQ(get("a"), "NotFound");
  EXPECT_EQ(outcome(store_->head(path("a"))), "NotFound");
  EXPECT_EQ(outcome(store_->remove(path("a"))), "NotFound");
  EXPECT_EQ(get("a/b"), "object");
}

TEST_P(ObjectStoreTest, EveryOperationRefusesTemporaryFileNames) {
  const std::string refused = fmt::format("InvalidPath: {}", kReservedName);
  for (const char* name : {".x.0123456789abcdef.tmp", "d/.points.bin.00000000ffffffff.tmp",
                           ".a.0123456789abcdef.tmp/b"}) {
    const ObjectPath p = path(name);
    EXPECT_EQ(outcome(store_->create_if_absent(p)), refused) << name;
    EXPECT_EQ(outcome(store_->put(p, bytes("x"))), refused) << name;
    EXPECT_EQ(outcome(store_->get(p)), refused) << name;
    EXPECT_EQ(outcome(store_->head(p)), refused) << name;
    EXPECT_EQ(outcome(store_->remove(p)), refused) << name;
    EXPECT_EQ(outcome(store_->put_multipart(p)), refused) << name;
    EXPECT_EQ(outcome(store_->copy(path("any"), p)), refused) << name;
    EXPECT_EQ(outcome(store_->copy(p, path("any"))), refused) << name;
  }
  // Near misses are ordinary names.
  for (const char* name :
       {"x.0123456789abcdef.tmp", ".x.tmp", "..0123456789abcdef.tmp", ".x.0123456789abcdeg.tmp",
        ".x.0123456789ABCDEF.tmp", ".x.0123456789abcdef.tmpx", ".x_0123456789abcdef.tmp"}) {
    EXPECT_EQ(outcome(store_->put(path(name), bytes("ok"))), "ok") << name;
    EXPECT_EQ(get(name), "ok") << name;
  }
}

TEST_P(ObjectStoreTest, ConcurrentCreateIfAbsentHasExactlyOneWinner) {
  for (int round = 0; round < 20; ++round) {
    const ObjectPath p = path(fmt::format("race{}/dir/P.bin", round));
    std::atomic<int> ready = 0;
    std::atomic<int> wins = 0;
    std::atomic<int> exists = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        ++ready;
        while (ready.load() < 8)
          std::this_thread::yield();
        const auto result = store_->create_if_absent(p);
        if (result) {
          ++wins;
        } else if (outcome(result) == "AlreadyExists") {
          ++exists;
        }
      });
    }
    for (auto& thread : threads)
      thread.join();
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(exists.load(), 7);
  }
}

TEST_P(ObjectStoreTest, ConcurrentPutsLeaveOneWholeObject) {
  const ObjectPath p = path("shared/obj");
  const std::string a(100000, 'a');
  const std::string b(70000, 'b');
  std::atomic<bool> torn = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (!store_->put(p, bytes(t % 2 == 0 ? a : b))) torn = true;
        auto got = store_->get(p);
        if (!got || (text(*got) != a && text(*got) != b)) torn = true;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(listed().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BothStores, ObjectStoreTest,
                         ::testing::Values(Backing::Directory, Backing::Memory),
                         [](const auto& info) {
                           return info.param == Backing::Directory ? "Directory" : "Memory";
                         });

} // namespace
} // namespace wuv_storage::object_store
