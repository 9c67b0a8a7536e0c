#include "wuv_geometry/s_grids/records.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace wuv_geometry::s_grids::records {
namespace {

TEST(SGridRecords, ReadableTextsListFieldsInDeclaredOrder) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::vector<SplitFace> faces{{7, "fault \"A\"", true, 42, 3, -1, 9},
                                     {8, "", false, 42, 3, 0, 0}};
  const std::vector<SplitFaceMetadata> metadata{{true, "F1", 12}, {false, "F2", 0}};
  const Case cases[] = {
      {"split face list",
       wuv::text::to_readable(faces),
       "[SplitFace { id: 7, name: \"fault \\\"A\\\"\", sided: true, geometry_id: 42, "
       "geom_version_id: 3, lower_bound: -1, upper_bound: 9 }, SplitFace { id: 8, name: \"\", "
       "sided: false, geometry_id: 42, geom_version_id: 3, lower_bound: 0, upper_bound: 0 }]"},
      {"empty split face list", wuv::text::to_readable(std::vector<SplitFace>{}), "[]"},
      {"metadata", wuv::text::to_readable(metadata[0]),
       "SplitFaceMetadata { sided: true, name: \"F1\", count: 12 }"},
      {"metadata list", wuv::text::to_readable(metadata),
       "[SplitFaceMetadata { sided: true, name: \"F1\", count: 12 }, SplitFaceMetadata { sided: "
       "false, name: \"F2\", count: 0 }]"},
      {"region", wuv::text::to_readable(Region{"north", 18446744073709551615U}),
       "Region { name: \"north\", position: 18446744073709551615 }"},
      {"metadata alternate", wuv::text::to_readable(metadata[0], true),
       "SplitFaceMetadata {\n    sided: true,\n    name: \"F1\",\n    count: 12,\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

} // namespace
} // namespace wuv_geometry::s_grids::records
