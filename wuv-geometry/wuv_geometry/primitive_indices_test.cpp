#include "wuv_geometry/primitive_indices.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace wuv_geometry::primitive_indices {
namespace {

struct Case {
  std::vector<std::uint64_t> indices;
  std::string segment;     // the segment, or the error text
  std::string tetrahedron; // likewise
};

template <class T>
std::string outcome(const wuv::Result<T>& r) {
  return r ? fmt::format("{}", *r) : r.error().display();
}

TEST(PrimitiveIndices, KeepsOrderAndRepeatsAndRefusesOtherLengths) {
  const std::vector<Case> cases = {
      {{7, 3}, "[7, 3]", "A tetrahedron needs 4 vertex indices, the uploaded primitive has 2"},
      {{5, 5}, "[5, 5]", "A tetrahedron needs 4 vertex indices, the uploaded primitive has 2"},
      {{0, 1, 2, 3},
       "A segment needs 2 vertex indices, the uploaded primitive has 4",
       "[0, 1, 2, 3]"},
      {{18446744073709551615u, 0, 9, 9},
       "A segment needs 2 vertex indices, the uploaded primitive has 4",
       "[18446744073709551615, 0, 9, 9]"},
      {{},
       "A segment needs 2 vertex indices, the uploaded primitive has 0",
       "A tetrahedron needs 4 vertex indices, the uploaded primitive has 0"},
      {{1, 2, 3},
       "A segment needs 2 vertex indices, the uploaded primitive has 3",
       "A tetrahedron needs 4 vertex indices, the uploaded primitive has 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(indices_to_segment(c.indices)), c.segment);
    EXPECT_EQ(outcome(indices_to_tetrahedron(c.indices)), c.tetrahedron);
  }
}

TEST(PrimitiveIndices, WrongLengthIsAnIndexListError) {
  const auto r = indices_to_segment({1, 2, 3});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().root_is<IndexListError>());
}

} // namespace
} // namespace wuv_geometry::primitive_indices
