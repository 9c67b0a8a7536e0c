#include "wuv_geometry/s_grids/node_flags.hpp"

#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_geometry/error.hpp"

namespace wuv_geometry::s_grids::node_flags {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes iota_bytes(std::size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), std::uint8_t{0});
  return b;
}

bool is_invalid_region_flags(const wuv::Report& r) {
  const auto* e = r.root_as<error::GeometryError>();
  return e != nullptr && std::holds_alternative<error::InvalidRegionFlags>(*e);
}

TEST(BeWordsToNative, ReadsWholeBigEndianWords) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<std::uint32_t> words;
  };
  const Case cases[] = {
      {"trailing byte ignored", {0, 0, 0, 1, 8, 0, 0, 0, 0xFF}, {1, 134217728}},
      {"fewer than four bytes", {1, 2, 3}, {}},
      {"empty", {}, {}},
      {"byte order", {0x12, 0x34, 0x56, 0x78}, {0x12345678}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(be_words_to_native(c.bytes), c.words);
  }
  EXPECT_NE(be_words_to_native(Bytes{8, 0, 0, 0})[0] & kHiddenNodeBit, 0U);

  // Longer than one 32-byte block, with a tail: every word lands where it belongs.
  Bytes many(4 * 37 + 2);
  for (std::size_t n = 0; n < 37; ++n) many[4 * n] = static_cast<std::uint8_t>(n);
  const auto words = be_words_to_native(many);
  ASSERT_EQ(words.size(), 37U);
  for (std::uint32_t n = 0; n < 37; ++n) EXPECT_EQ(words[n], n << 24);
}

TEST(NodeFlags, CountsAndSelectsWholeRecords) {
  const BufferedNodeFlags flags{4, FlagBuffer(iota_bytes(12))};
  EXPECT_EQ(node_flag_count(flags), 3U);
  EXPECT_EQ(node_flag_count(BufferedNodeFlags{0, FlagBuffer{}}), 0U);

  struct Case {
    const char* name;
    std::vector<std::uint64_t> indices;
    std::optional<Bytes> data;
  };
  const Case cases[] = {
      {"one beyond the data", {1, 5}, Bytes{4, 5, 6, 7}},
      {"list order", {2, 0}, Bytes{8, 9, 10, 11, 0, 1, 2, 3}},
      {"start overflows", {std::uint64_t{1} << 62}, Bytes{}},
      {"empty list", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto selected = select_node_flags(flags, c.indices);
    ASSERT_EQ(selected.has_value(), c.data.has_value());
    if (!selected) continue;
    EXPECT_EQ(selected->flag_esize, 4U);
    EXPECT_EQ(*selected->flag_data, *c.data);
  }
}

TEST(NodeFlags, ARecordRunningPastTheDataIsABrokenInvariant) {
  const BufferedNodeFlags broken{4, FlagBuffer(iota_bytes(6))};
  try {
    (void)select_node_flags(broken, {1});
    FAIL() << "no panic";
  } catch (const wuv::Panic& p) {
    EXPECT_EQ(p.message, "We are inside the bounds");
  }
}

TEST(NodeFlags, FromBytesRefusesLayoutsWithoutWholeRecords) {
  EXPECT_TRUE(node_flags_from_bytes(4, iota_bytes(8)).has_value());
  for (const auto& [esize, length] : {std::pair{0, 0}, std::pair{0, 4}, std::pair{4, 6}}) {
    SCOPED_TRACE(fmt::format("{} {}", esize, length));
    const auto r = node_flags_from_bytes(esize, iota_bytes(length));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(is_invalid_region_flags(r.error()));
  }
}

TEST(PushNodeFlag, AppendsARecordOfTheRightSize) {
  struct Case {
    const char* name;
    std::optional<BufferedNodeFlags> flags;
    Bytes record;
    std::optional<std::uint64_t> index; // on success
    bool fails;
    Bytes data_after;
  };
  const Case cases[] = {
      {"first record", BufferedNodeFlags{}, {1, 2, 3, 4}, 0, false, {1, 2, 3, 4}},
      {"after three records", BufferedNodeFlags{4, FlagBuffer(Bytes(12, 0))}, {9, 9, 9, 9}, 3,
       false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9}},
      {"record too short", BufferedNodeFlags{}, {1, 2, 3}, std::nullopt, true, {}},
      {"zero record size", BufferedNodeFlags{0, FlagBuffer{}}, {}, std::nullopt, true, {}},
      {"no node flags", std::nullopt, {1, 2, 3, 4}, std::nullopt, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto flags = c.flags;
    const auto r = push_node_flag(flags, c.record);
    ASSERT_EQ(r.has_value(), !c.fails);
    if (c.fails) {
      EXPECT_TRUE(is_invalid_region_flags(r.error()));
      EXPECT_EQ(r.error().display(), "Voxet Region Flags data is corrupt.");
    } else {
      EXPECT_EQ(*r, c.index);
    }
    EXPECT_EQ(flags.has_value(), c.flags.has_value());
    if (flags) {
      EXPECT_EQ(*flags->flag_data, c.data_after);
    }
  }
}

TEST(PushNodeFlag, LeavesASharedBufferAlone) {
  std::optional<BufferedNodeFlags> flags = BufferedNodeFlags{4, FlagBuffer(Bytes{1, 1, 1, 1})};
  const FlagBuffer reader = flags->flag_data;
  EXPECT_EQ(push_node_flag(flags, {2, 2, 2, 2}).value(), 1U);
  EXPECT_EQ(*reader, (Bytes{1, 1, 1, 1}));
  EXPECT_EQ(*flags->flag_data, (Bytes{1, 1, 1, 1, 2, 2, 2, 2}));
}

TEST(NodeFlagsText, ListsRecordSizeThenData) {
  EXPECT_EQ(wuv::text::to_readable(BufferedNodeFlags{4, FlagBuffer(Bytes{0, 0, 0, 8})}),
            "BufferedNodeFlags { flag_esize: 4, flag_data: [0, 0, 0, 8] }");
  EXPECT_EQ(wuv::text::to_readable(BufferedNodeFlags{}),
            "BufferedNodeFlags { flag_esize: 4, flag_data: [] }");
}

} // namespace
} // namespace wuv_geometry::s_grids::node_flags
