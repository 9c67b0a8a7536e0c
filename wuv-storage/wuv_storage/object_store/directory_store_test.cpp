#include "wuv_storage/object_store/directory_store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wuv_storage/object_store/temp_directory.hpp"

namespace wuv_storage::object_store {
namespace {

namespace fs = std::filesystem;

std::vector<std::byte> bytes(std::string_view text) {
  const auto* data = reinterpret_cast<const std::byte*>(text.data());
  return {data, data + text.size()};
}

ObjectPath path(std::string_view text) { return *ObjectPath::parse(text); }

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& file, std::string_view content) {
  std::ofstream(file, std::ios::binary) << content;
}

template <class T> std::string outcome(const wuv::Result<T>& result) {
  if (result) return "ok";
  const auto* error = result.error().template root_as<ObjectStoreError>();
  if (error == nullptr) return "other";
  return fmt::format("{}", wuv::dbg(error->kind)) +
         (error->detail.empty() ? "" : ": " + error->detail);
}

std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) out.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string text_of(const wuv::Result<std::vector<std::byte>>& got) {
  if (!got) return outcome(got);
  return {reinterpret_cast<const char*>(got->data()), got->size()};
}

class DirectoryStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directory(root());
    fs::create_directory(outside());
    write_file(outside() / "secret", "outside");
  }
  fs::path root() const { return tmp_.path() / "root"; }
  fs::path outside() const { return tmp_.path() / "outside"; }
  std::shared_ptr<ObjectStore> open() {
    auto store = open_directory_store(root());
    if (!store) throw std::runtime_error(store.error().full());
    return *store;
  }

  TempDirectory tmp_;
};

TEST_F(DirectoryStoreTest, ObjectsAreFilesBelowTheRoot) {
  auto store = open();
  ASSERT_TRUE(store->put(path("geom_1/points.bin"), bytes("data")).has_value());
  EXPECT_EQ(read_file(root() / "geom_1" / "points.bin"), "data");
  EXPECT_EQ(files_below(root()), std::vector<std::string>{"geom_1/points.bin"});
}

TEST_F(DirectoryStoreTest, NoSymbolicLinkLeadsOutOfTheRoot) {
  fs::create_directory_symlink(outside(), root() / "linkdir");
  fs::create_directory(root() / "d");
  fs::create_symlink(outside() / "secret", root() / "d" / "linkfile");
  auto store = open();
  const std::string refused = "InvalidPath: a path part is a symbolic link";

  // A symbolic link as a directory part: refused for every operation.
  const ObjectPath through = path("linkdir/secret");
  EXPECT_EQ(outcome(store->get(through)), refused);
  EXPECT_EQ(outcome(store->head(through)), refused);
  EXPECT_EQ(outcome(store->put(through, bytes("x"))), refused);
  EXPECT_EQ(outcome(store->create_if_absent(path("linkdir/new"))), refused);
  EXPECT_EQ(outcome(store->remove(through)), refused);
  EXPECT_EQ(outcome(store->copy(path("linkdir/secret"), path("stolen"))), refused);
  EXPECT_EQ(outcome(store->put_multipart(path("linkdir/up"))), refused);
  ASSERT_TRUE(store->put(path("mine"), bytes("m")).has_value());
  EXPECT_EQ(outcome(store->copy(path("mine"), path("linkdir/copied"))), refused);

  // A symbolic link as the last part: never read through; a write replaces the link itself.
  const ObjectPath last = path("d/linkfile");
  EXPECT_EQ(outcome(store->get(last)), refused);
  EXPECT_EQ(outcome(store->head(last)), refused);
  EXPECT_EQ(outcome(store->copy(last, path("stolen"))), refused);
  EXPECT_EQ(outcome(store->create_if_absent(last)), "AlreadyExists");
  ASSERT_TRUE(store->put(last, bytes("replaced")).has_value());
  EXPECT_FALSE(fs::is_symlink(root() / "d" / "linkfile"));
  EXPECT_EQ(read_file(root() / "d" / "linkfile"), "replaced");

  // The outside stays untouched and unlisted.
  EXPECT_EQ(read_file(outside() / "secret"), "outside");
  EXPECT_EQ(files_below(outside()), std::vector<std::string>{"secret"});
  auto list = store->list();
  ASSERT_TRUE(list.has_value());
  std::vector<std::string> listed;
  for (const auto& meta : *list)
    listed.push_back(meta.path);
  EXPECT_EQ(listed, (std::vector<std::string>{"d/linkfile", "mine"}));
}

TEST_F(DirectoryStoreTest, RemovingASymbolicLinkRemovesOnlyTheLink) {
  fs::create_symlink(outside() / "secret", root() / "link");
  auto store = open();
  EXPECT_EQ(outcome(store->remove(path("link"))), "ok");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "link")));
  EXPECT_EQ(read_file(outside() / "secret"), "outside");
}

TEST_F(DirectoryStoreTest, SpecialFilesAreNotObjects) {
  ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0600), 0);
  auto store = open();
  // Opening a FIFO for reading must not wait for a writer.
  EXPECT_EQ(outcome(store->get(path("fifo"))), "NotFound");
  EXPECT_EQ(outcome(store->head(path("fifo"))), "NotFound");
  auto list = store->list();
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->empty());
}

TEST_F(DirectoryStoreTest, OldContentStaysVisibleUntilTheRename) {
  auto store = open();
  ASSERT_TRUE(store->put(path("a/obj.bin"), bytes("old")).has_value());
  auto upload = store->put_multipart(path("a/obj.bin"));
  ASSERT_TRUE(upload.has_value());
  ASSERT_TRUE((*upload)->put_part(bytes("new content")).has_value());
  // The parts sit in a temporary file beside the object, which is neither read nor listed.
  const auto files = files_below(root());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].starts_with("a/.obj.bin.") && files[0].ends_with(".tmp")) << files[0];
  EXPECT_EQ(text_of(store->get(path("a/obj.bin"))), "old");
  EXPECT_EQ(store->list()->size(), 1u);
  ASSERT_TRUE((*upload)->complete().has_value());
  EXPECT_EQ(text_of(store->get(path("a/obj.bin"))), "new content");
  EXPECT_EQ(files_below(root()), std::vector<std::string>{"a/obj.bin"});
}

TEST_F(DirectoryStoreTest, LeftoverTemporaryFilesAreIgnoredAndRemovedAtOpen) {
  fs::create_directories(root() / "g" / "deep");
  write_file(root() / "g" / "points.bin", "whole");
  write_file(root() / "g" / ".points.bin.0123456789abcdef.tmp", "half");
  write_file(root() / "g" / "deep" / ".x.fedcba9876543210.tmp", "half");
  write_file(root() / ".top.0000000000000000.tmp", "half");
  write_file(root() / "g" / ".x.tmp", "not ours");
  {
    // While a store is open, a crashed writer's files are only ignored.
    auto store = open();
    fs::create_directories(root() / "late");
    write_file(root() / "late" / ".y.1111111111111111.tmp", "half");
    auto list = store->list();
    ASSERT_TRUE(list.has_value());
    std::vector<std::string> listed;
    for (const auto& meta : *list)
      listed.push_back(meta.path);
    EXPECT_EQ(listed, (std::vector<std::string>{"g/.x.tmp", "g/points.bin"}));
    EXPECT_EQ(files_below(root()).size(), 3u);
  }
  open();
  EXPECT_EQ(files_below(root()), (std::vector<std::string>{"g/.x.tmp", "g/points.bin"}));
}

TEST_F(DirectoryStoreTest, SizeBoundIsCheckedBeforeReading) {
  // A sparse file of 64 GiB: reading it first would exhaust memory.
  fs::create_directory(root() / "big");
  fs::resize_file((write_file(root() / "big" / "tile.bin", ""), root() / "big" / "tile.bin"),
                  std::uintmax_t{64} << 30);
  auto store = open();
  EXPECT_EQ(outcome(store->get(path("big/tile.bin"), 1 << 20)),
            "TooLarge: 68719476736 bytes, at most 1048576 allowed");
  EXPECT_EQ(store->head(path("big/tile.bin"))->size, std::uint64_t{64} << 30);
}

TEST_F(DirectoryStoreTest, OpeningFailsForAMissingOrNonDirectoryRoot) {
  auto missing = open_directory_store(tmp_.path() / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(outcome(missing), "Io: No such file or directory (os error 2)");
  auto file = open_directory_store(outside() / "secret");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(outcome(file), "Io: Not a directory (os error 20)");
}

} // namespace
} // namespace wuv_storage::object_store
