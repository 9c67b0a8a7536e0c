#include "wuv_geometry/grids/elevation_values.hpp"

#include <gtest/gtest.h>

namespace {

using namespace wuv_geometry::grids::elevation_values;

std::vector<std::optional<double>> drain(ElevationIter iter) {
  std::vector<std::optional<double>> out;
  while (auto v = iter.next()) out.push_back(*v);
  return out;
}

TEST(ElevationValues, WithoutStoreNothingChanges) {
  ElevationStore none;
  reserve(none, 10);
  EXPECT_EQ(push(none, 3.0), 0u);
  EXPECT_EQ(push(none, std::nullopt), 0u);
  EXPECT_FALSE(values(none));
  EXPECT_FALSE(is_present(none));
}

TEST(ElevationValues, PushGivesPositionsAndMissingValuesStoreZero) {
  ElevationStore store = wuv_geometry::properties::Float64Store{};
  EXPECT_EQ(push(store, 1.5), 0u);
  EXPECT_EQ(push(store, std::nullopt), 1u);
  EXPECT_EQ(push(store, 2.0), 2u);
  EXPECT_TRUE(is_present(store));
  EXPECT_EQ(store->values, (std::vector<double>{1.5, 0.0, 2.0}));
  EXPECT_FALSE(store->missing.test(0));
  EXPECT_TRUE(store->missing.test(1));
  EXPECT_FALSE(store->missing.test(2));
  auto iter = values(store);
  ASSERT_TRUE(iter);
  EXPECT_EQ(iter->remaining(), 3u);
  EXPECT_EQ(drain(*iter), (std::vector<std::optional<double>>{1.5, std::nullopt, 2.0}));
}

TEST(ElevationValues, IterationStopsAtTheShorterOfValuesAndMask) {
  ElevationStore store = wuv_geometry::properties::Float64Store{};
  push(store, 1.0);
  push(store, 2.0);
  store->values.push_back(9.0); // a value without its mask bit
  auto iter = values(store);
  ASSERT_TRUE(iter);
  EXPECT_EQ(iter->remaining(), 2u);
  EXPECT_EQ(drain(*iter), (std::vector<std::optional<double>>{1.0, 2.0}));
}

} // namespace
