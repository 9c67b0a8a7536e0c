#include "wuv_database/core/level_of_details.hpp"

#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::core::level_of_details {
namespace {

class LevelOfDetailsTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    run("INSERT INTO feature_classes (id, name, geometry_type, owner, coordinatesystem_id, "
        "crs_code_type, crs_code_name) VALUES (10, 'surfaces', 2, 1, 1, 'EPSG', '1')");
    run("INSERT INTO bounding_boxes (id) VALUES (1)");
    run("INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
        "(100, 'a', 2, 1, 10), (101, 'b', 2, 1, 10), (102, 'c', 2, 1, 10)");
  }

  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }

  void link(int parent, int child) {
    run(fmt::format("INSERT INTO level_of_details (parent, child) VALUES ({}, {})", parent, child));
  }

  static DbGeometry geometry(std::int64_t id) {
    DbGeometry g;
    g.geom.id = id;
    return g;
  }

  std::optional<LevelOfDetail> get_link(std::int64_t parent, std::int64_t child) {
    auto found = get(geometry(parent), geometry(child), *c);
    if (!found) throw std::runtime_error(found.error().full());
    return *found;
  }

  std::uint64_t remove(LevelOfDetail l) {
    auto removed = delete_link(l, *c);
    if (!removed) throw std::runtime_error(removed.error().full());
    return *removed;
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

TEST_P(LevelOfDetailsTest, FindsExactlyTheStoredDirection) {
  link(100, 101);
  EXPECT_EQ(get_link(100, 101), (LevelOfDetail{100, 101}));
  EXPECT_EQ(get_link(101, 100), std::nullopt);
  EXPECT_EQ(get_link(100, 102), std::nullopt);
}

TEST_P(LevelOfDetailsTest, DeleteCountsTheRemovedRowOnce) {
  link(100, 101);
  link(100, 102);
  EXPECT_EQ(remove({100, 101}), 1u);
  EXPECT_EQ(remove({100, 101}), 0u);
  EXPECT_EQ(get_link(100, 101), std::nullopt);
  EXPECT_EQ(get_link(100, 102), (LevelOfDetail{100, 102})); // the other child stays
}

TEST_P(LevelOfDetailsTest, AStoredPairCannotBeStoredTwice) {
  link(100, 101);
  EXPECT_FALSE(c->execute_raw("INSERT INTO level_of_details (parent, child) VALUES (100, 101)"));
}

WUV_INSTANTIATE_BACKEND_TESTS(LevelOfDetailsTest);

} // namespace
} // namespace wuv_database::core::level_of_details
