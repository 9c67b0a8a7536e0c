#include "wuv_storage/object_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wuv_storage::object_store {
namespace {

const ObjectStoreError* root(const wuv::Report& report) {
  return report.root_as<ObjectStoreError>();
}

TEST(ObjectPathTest, ParsesValidPathsIntoParts) {
  struct Case {
    std::string text;
    std::vector<std::string> parts;
  };
  const std::string longest(255, 'x');
  const std::vector<Case> cases = {
      {"a", {"a"}},         {"dir/points.bin", {"dir", "points.bin"}}, {"a/b/c", {"a", "b", "c"}},
      {"...", {"..."}},     {".hidden/x", {".hidden", "x"}},           {"a b\\c", {"a b\\c"}},
      {longest, {longest}},
  };
  for (const auto& c : cases) {
    auto path = ObjectPath::parse(c.text);
    ASSERT_TRUE(path.has_value()) << c.text;
    EXPECT_EQ(path->parts(), c.parts) << c.text;
    EXPECT_EQ(path->text(), c.text);
    auto built = ObjectPath::from_parts(c.parts);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(*built, *path);
  }
}

TEST(ObjectPathTest, RefusesInvalidParts) {
  struct Case {
    std::string text;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"", "invalid object path at \"\": empty path part"},
      {"/a", "invalid object path at \"/a\": empty path part"},
      {"a/", "invalid object path at \"a/\": empty path part"},
      {"a//b", "invalid object path at \"a//b\": empty path part"},
      {".", "invalid object path at \".\": path part \".\" or \"..\""},
      {"..", "invalid object path at \"..\": path part \".\" or \"..\""},
      {"a/../b", "invalid object path at \"a/../b\": path part \".\" or \"..\""},
      {"a/./b", "invalid object path at \"a/./b\": path part \".\" or \"..\""},
      {std::string("a\0b", 3), "invalid object path at \"a\\x00b\": path part holds NUL"},
      {std::string(256, 'y'),
       "invalid object path at \"" + std::string(256, 'y') + "\": path part longer than 255 bytes"},
  };
  for (const auto& c : cases) {
    auto path = ObjectPath::parse(c.text);
    ASSERT_FALSE(path.has_value()) << c.display;
    const auto* error = root(path.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, ObjectStoreErrorKind::InvalidPath);
    EXPECT_EQ(error->path, c.text);
    EXPECT_EQ(path.error().display(), c.display);
  }
}

TEST(ObjectPathTest, FromPartsRefusesPartsThatParseWouldSplit) {
  struct Case {
    std::vector<std::string> parts;
    std::string display;
  };
  const std::vector<Case> cases = {
      {{}, "invalid object path at \"\": no path part"},
      {{"a/b"}, "invalid object path at \"a/b\": path part holds \"/\""},
      {{"a", ""}, "invalid object path at \"a/\": empty path part"},
      {{"..", "x"}, "invalid object path at \"../x\": path part \".\" or \"..\""},
  };
  for (const auto& c : cases) {
    auto path = ObjectPath::from_parts(c.parts);
    ASSERT_FALSE(path.has_value()) << c.display;
    EXPECT_EQ(path.error().display(), c.display);
  }
}

TEST(ObjectStoreErrorTest, DisplaysKindPathAndEscapedDetail) {
  struct Case {
    ObjectStoreError error;
    std::string display;
  };
  const std::vector<Case> cases = {
      {{ObjectStoreErrorKind::NotFound, "a/b.bin", ""}, "object not found at \"a/b.bin\""},
      {{ObjectStoreErrorKind::AlreadyExists, "a", ""}, "object already exists at \"a\""},
      {{ObjectStoreErrorKind::TooLarge, "t", "9 bytes, at most 8 allowed"},
       "object too large at \"t\": 9 bytes, at most 8 allowed"},
      {{ObjectStoreErrorKind::Io, "x", "No space left on device (os error 28)"},
       "object store failure at \"x\": No space left on device (os error 28)"},
      {{ObjectStoreErrorKind::NotImplemented, "", "copy"},
       "operation not offered by the object store: copy"},
      {{ObjectStoreErrorKind::Io, "line\nbreak\x1b", ""},
       "object store failure at \"line\\x0abreak\\x1b\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
}

} // namespace
} // namespace wuv_storage::object_store
