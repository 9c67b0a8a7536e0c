#include "wuv_geometry/grids/region_flags.hpp"

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_geometry/error.hpp"

namespace wuv_geometry::grids::region_flags {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes iota_bytes(std::size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), std::uint8_t{0});
  return b;
}

RegionFlags flags_with(std::uint64_t esize, std::uint64_t offset, Bytes data) {
  return RegionFlags{esize, offset, 7, {{3, "north"}, {9, "south"}}, FlagBuffer(std::move(data))};
}

std::optional<Bytes> record(const RegionFlags& f, std::uint64_t i) {
  const auto r = record_bytes(f, i);
  if (!r) return std::nullopt;
  return Bytes(r->begin(), r->end());
}

bool is_invalid_region_flags(const wuv::Report& r) {
  const auto* e = r.root_as<error::GeometryError>();
  return e != nullptr && std::holds_alternative<error::InvalidRegionFlags>(*e);
}

TEST(RegionFlagsRecords, CountsAndReadsRecordsFromTheFlagOffset) {
  struct Case {
    const char* name;
    std::uint64_t esize, offset;
    std::size_t data_length;
    std::uint64_t i;
    std::optional<Bytes> bytes;
  };
  const Case cases[] = {
      {"second record", 4, 0, 12, 1, Bytes{4, 5, 6, 7}},
      {"beyond the data", 4, 0, 12, 3, std::nullopt},
      {"offset skips the first byte", 4, 1, 12, 0, Bytes{1, 2, 3}},
      {"offset at the end of the last record", 4, 4, 12, 2, std::nullopt},
      {"offset equal to the size, inner record", 4, 4, 12, 1, Bytes{}},
      {"index whose start overflows", 4, 0, 12, std::uint64_t{1} << 63, std::nullopt},
      {"zero record size has no records", 0, 0, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(record(flags_with(c.esize, c.offset, iota_bytes(c.data_length)), c.i), c.bytes);
  }
  EXPECT_EQ(record_count(flags_with(4, 0, iota_bytes(12))), 3U);
  EXPECT_EQ(record_count(flags_with(0, 0, {})), 0U);
}

TEST(RegionFlagsRecords, ARecordRunningPastTheDataIsABrokenInvariant) {
  // 10 bytes of 4-byte records: record 2 starts inside the data and ends past it.
  const RegionFlags broken = flags_with(4, 0, iota_bytes(10));
  try {
    (void)record_bytes(broken, 2);
    FAIL() << "no panic";
  } catch (const wuv::Panic& p) {
    EXPECT_EQ(p.message, "We are inside the bounds");
  }
}

TEST(RegionFlagsLayout, RefusesLayoutsThatCannotHoldRecords) {
  struct Case {
    const char* name;
    std::uint64_t esize, offset, length;
    bool ok;
  };
  const Case cases[] = {
      {"plain", 4, 0, 12, true},       {"offset at the end", 4, 4, 0, true},
      {"zero size", 0, 0, 0, false},   {"offset beyond the record", 4, 5, 0, false},
      {"partial record", 4, 0, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = check_layout(c.esize, c.offset, c.length);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_TRUE(is_invalid_region_flags(r.error()));
      EXPECT_EQ(r.error().display(), "Voxet Region Flags data is corrupt.");
    }
  }
}

TEST(RegionFlagsFromHeader, CopiesTheLayoutAndStartsEmpty) {
  EXPECT_EQ(region_flags_from_header(std::nullopt).value(), std::nullopt);

  const RegionFlagsHeader header{4, {{1, "a"}}, 1, 30};
  const auto made = region_flags_from_header(header);
  ASSERT_TRUE(made.has_value() && made->has_value());
  EXPECT_EQ(wuv::text::to_readable(**made),
            "RegionFlags { flag_esize: 4, flag_offset: 1, flag_bit_length: 30, "
            "regions: [Region { position: 1, region_name: \"a\" }], flag_data: [] }");

  const auto zero = region_flags_from_header(RegionFlagsHeader{0, {}, 0, 0});
  ASSERT_FALSE(zero.has_value());
  EXPECT_TRUE(is_invalid_region_flags(zero.error()));
  EXPECT_FALSE(region_flags_from_header(RegionFlagsHeader{2, {}, 3, 0}).has_value());
}

TEST(RegionFlagsText, ListsFieldsInDeclarationOrder) {
  EXPECT_EQ(wuv::text::to_readable(RegionFlagsHeader{4, {}, 1, 30}),
            "RegionFlagsHeader { flag_esize: 4, regions: [], flag_offset: 1, flag_bit_length: 30 }");
  EXPECT_EQ(wuv::text::to_readable(flags_with(2, 0, {1, 255})),
            "RegionFlags { flag_esize: 2, flag_offset: 0, flag_bit_length: 7, regions: "
            "[Region { position: 3, region_name: \"north\" }, Region { position: 9, region_name: "
            "\"south\" }], flag_data: [1, 255] }");
}

TEST(RegionFlagsSelect, GathersTheListedRecordsInListOrder) {
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::vector<std::uint64_t> indices;
    std::optional<Bytes> data;
  };
  const Case cases[] = {
      {"reordered, beyond skipped", 0, {2, 0, 7}, Bytes{8, 9, 10, 11, 0, 1, 2, 3}},
      {"repeated", 0, {1, 1}, Bytes{4, 5, 6, 7, 4, 5, 6, 7}},
      {"flag bytes only", 2, {1, 2}, Bytes{6, 7, 10, 11}},
      {"none in range", 0, {3, 100}, Bytes{}},
      {"empty list", 0, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RegionFlags source = flags_with(4, c.offset, iota_bytes(12));
    const auto selected = select_records(source, c.indices);
    ASSERT_EQ(selected.has_value(), c.data.has_value());
    if (!selected) continue;
    EXPECT_EQ(*selected->flag_data, *c.data);
    EXPECT_EQ(selected->flag_esize, 4U);
    EXPECT_EQ(selected->flag_offset, c.offset);
    EXPECT_EQ(selected->flag_bit_length, 7U);
    EXPECT_EQ(selected->regions, source.regions);
  }
}

TEST(RegionFlagsFilter, KeepsRecordsOrFails) {
  struct Case {
    const char* name;
    std::uint64_t esize;
    Bytes data;
    std::vector<bool> keep;
    std::optional<Bytes> result;       // the new data on success
    const char* error;                 // display text on failure
  };
  const char* corrupt = "Voxet Region Flags data is corrupt.";
  const char* mismatch = "Flag data to filter does not match index vector.";
  const Case cases[] = {
      {"partial record", 4, iota_bytes(10), {true, true}, std::nullopt, corrupt},
      {"keep too short", 4, iota_bytes(12), {true, false}, std::nullopt, mismatch},
      {"keep too long", 4, iota_bytes(12), {true, false, true, true}, std::nullopt, mismatch},
      {"first and last kept", 4, iota_bytes(12), {true, false, true},
       Bytes{0, 1, 2, 3, 8, 9, 10, 11}, nullptr},
      {"none kept", 4, iota_bytes(12), {false, false, false}, Bytes{}, nullptr},
      {"zero size with data", 0, iota_bytes(3), {}, std::nullopt, corrupt},
      {"zero size without data", 0, {}, {}, Bytes{}, nullptr},
      {"zero size without data, keep given", 0, {}, {true}, std::nullopt, mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegionFlags flags = flags_with(c.esize, 0, {42});
    const auto r = filter_records(flags, c.data, c.keep);
    if (c.result) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*flags.flag_data, *c.result);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), c.error);
      EXPECT_EQ(is_invalid_region_flags(r.error()), std::string_view(c.error) == corrupt);
      EXPECT_EQ(*flags.flag_data, Bytes{42});
    }
  }
}

TEST(RegionFlagsFilter, ZeroesKeptRecordsThatAreNotPresent) {
  struct Case {
    const char* name;
    std::vector<bool> keep, present;
    Bytes result;
  };
  // Three 2-byte records: 0 1 | 2 3 | 4 5.
  const Case cases[] = {
      {"absent first, dropped last", {true, true, false}, {false, true, true}, Bytes{0, 0, 2, 3}},
      {"present list ends early", {true, true, true}, {true}, Bytes{0, 1}},
      {"all present", {true, false, true}, {true, true, true}, Bytes{0, 1, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegionFlags flags = flags_with(2, 0, {});
    ASSERT_TRUE(filter_records_with_presence(flags, iota_bytes(6), c.keep, c.present));
    EXPECT_EQ(*flags.flag_data, c.result);
  }
  RegionFlags flags = flags_with(2, 0, {9});
  const auto r = filter_records_with_presence(flags, iota_bytes(6), {true}, {true, true, true});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "Flag data to filter does not match index vector.");
  EXPECT_EQ(*flags.flag_data, Bytes{9});
}

TEST(RegionFlagsBuffer, NeverWritesIntoASharedBuffer) {
  RegionFlags flags = flags_with(2, 0, {1, 2});
  const FlagBuffer reader = flags.flag_data; // e.g. an iterator streaming the records

  append_flag_bytes(flags, {3, 4});
  EXPECT_EQ(*flags.flag_data, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(*reader, (Bytes{1, 2}));

  const FlagBuffer second_reader = flags.flag_data;
  EXPECT_EQ(take_flag_data(flags), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(*second_reader, (Bytes{1, 2, 3, 4}));
  EXPECT_TRUE(flags.flag_data->empty());

  append_flag_bytes(flags, {5});
  const std::uint8_t* storage = flags.flag_data->data();
  const Bytes taken = take_flag_data(flags);
  EXPECT_EQ(taken, Bytes{5});
  EXPECT_EQ(taken.data(), storage); // a sole owner hands its vector over without copying
}

TEST(RegionFlagsEmptyLike, CopiesLayoutButNotData) {
  const RegionFlags source = flags_with(4, 1, iota_bytes(8));
  const RegionFlags empty = empty_like(source);
  EXPECT_EQ(wuv::text::to_readable(empty),
            "RegionFlags { flag_esize: 4, flag_offset: 1, flag_bit_length: 7, regions: "
            "[Region { position: 3, region_name: \"north\" }, Region { position: 9, region_name: "
            "\"south\" }], flag_data: [] }");
  EXPECT_FALSE(same_store(empty.flag_data, source.flag_data));
}

TEST(RegionFlagsRecords, CountLogsLengthAndRecordSize) {
  wuv::testing::TraceRecorder recorder("off,wuv_geometry::grids::region_flags=debug");
  (void)record_count(flags_with(4, 0, iota_bytes(12)));
  EXPECT_EQ(recorder.lines(), std::vector<std::string>{"DEBUG wuv_geometry::grids::region_flags: "
                                            "self.flag_data.len()=12, self.flag_esize=4"});
}

} // namespace
} // namespace wuv_geometry::grids::region_flags
