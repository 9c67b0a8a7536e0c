#include "wuv_database/core/additional_feature_metadata.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wuv_database/helper/test_rows.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::core::additional_feature_metadata {
namespace {

using helper::test_rows::TestRows;

template <class T>
T ok(wuv::Result<T> r) {
  if (!r) throw std::runtime_error(r.error().full());
  return std::move(*r);
}

class AdditionalFeatureMetadataTest : public testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c = std::make_unique<DatabaseConnection>(migrated_connection());
    rows = std::make_unique<TestRows>(*c, postgres());
    fc = rows->feature_class(rows->user("u"), "fc");
    g = rows->geometry(fc, "g");
    h = rows->geometry(fc, "h");
  }
  std::int64_t entry(std::int64_t geometry, std::int64_t vertices, bool up_to_date) {
    return rows->insert("INSERT INTO additional_feature_metadata (geometry_id, up_to_date, "
                        "vertex_count) VALUES ($1, $2, $3)",
                        {geometry, static_cast<std::int16_t>(up_to_date ? 1 : 0), vertices});
  }
  // (geometry, vertex count, flag) of every stored entry, sorted.
  std::vector<std::tuple<std::int64_t, std::int64_t, bool>> stored() {
    auto loaded = ok(c->load({"SELECT geometry_id, vertex_count, up_to_date FROM "
                              "additional_feature_metadata", {}, false}));
    std::vector<std::tuple<std::int64_t, std::int64_t, bool>> out;
    for (const auto& r : loaded)
      out.emplace_back(*wuv_database_core::sql_value::int_at(r, 0),
                       *wuv_database_core::sql_value::int_at(r, 1),
                       *wuv_database_core::sql_value::int_at(r, 2) != 0);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Statements on the metadata table started since the last call, by their first word.
  std::vector<std::string> statements() {
    std::vector<std::string> out;
    std::lock_guard guard(log->mutex);
    for (const auto& line : log->lines) {
      constexpr std::string_view kStart = "StatementStart ";
      if (!line.starts_with(kStart) || line.find("additional_feature_metadata") == std::string::npos)
        continue;
      out.push_back(line.substr(kStart.size(), line.find(' ', kStart.size()) - kStart.size()));
    }
    log->lines.clear();
    return out;
  }
  static std::size_t count(const std::vector<std::string>& words, std::string_view word) {
    return static_cast<std::size_t>(std::count(words.begin(), words.end(), word));
  }

  std::unique_ptr<DatabaseConnection> c;
  std::unique_ptr<TestRows> rows;
  std::int64_t fc = 0, g = 0, h = 0;
};

TEST_P(AdditionalFeatureMetadataTest, GetByIdGivesOneEntryOfTheGeometryOrNone) {
  records::InternalGeometry geometry;
  geometry.id = g;
  EXPECT_EQ(ok(get_by_id(geometry, *c)), std::nullopt);
  const auto first = entry(g, 10, true);
  const auto second = entry(g, 11, false);
  entry(h, 12, true);
  const auto found = ok(get_by_id(geometry, *c));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->id == first || found->id == second);
  EXPECT_EQ(found->geometry_id, g);
}

TEST_P(AdditionalFeatureMetadataTest, GetForIdsReadsInChunksOf900) {
  const auto e = entry(g, 10, true);
  entry(h, 20, false);
  statements();
  EXPECT_TRUE(ok(get_for_ids({}, *c)).empty());
  EXPECT_TRUE(statements().empty());

  std::vector<std::int64_t> ids(900, -1);
  ids.push_back(g); // the 901st id: the second statement finds it
  EXPECT_EQ(ok(get_for_ids(ids, *c)), (std::vector<AdditionalFeatureMetadata>{{e, g, true, 10}}));
  EXPECT_EQ(statements(), (std::vector<std::string>{"SELECT", "SELECT"}));
  ids.pop_back();
  EXPECT_TRUE(ok(get_for_ids(ids, *c)).empty());
  EXPECT_EQ(statements().size(), 1u);
}

TEST_P(AdditionalFeatureMetadataTest, AnEntryWithoutGeometryFailsTheRead) {
  rows->run("INSERT INTO additional_feature_metadata (up_to_date, vertex_count) VALUES (1, 3)");
  const auto all = c->load({"SELECT id, geometry_id, up_to_date, vertex_count FROM additional_feature_metadata", {}, false});
  ASSERT_TRUE(all);
  EXPECT_FALSE(statements::feature_metadata::read_metadata(all->front()));
}

TEST_P(AdditionalFeatureMetadataTest, MainGeometriesOfTheClassOnly) {
  EXPECT_TRUE(ok(get_for_fc_main(fc, *c)).empty());
  const auto sub = rows->geometry(fc, "sub");
  rows->subgeometry(sub, g, rows->version(g));
  const auto other = rows->geometry(rows->feature_class(rows->user("v"), "other"), "o");
  const auto e = entry(g, 1, true);
  entry(sub, 2, true);
  entry(other, 3, true);
  EXPECT_EQ(ok(get_for_fc_main(fc, *c)), (std::vector<AdditionalFeatureMetadata>{{e, g, true, 1}}));
}

TEST_P(AdditionalFeatureMetadataTest, InvalidateClearsEveryEntryOfTheGeometryOnly) {
  ASSERT_TRUE(invalidate_for_id(g, *c));
  entry(g, 1, true);
  entry(g, 2, true);
  entry(h, 3, true);
  ASSERT_TRUE(invalidate_for_id(g, *c));
  EXPECT_EQ(stored(), (std::vector<std::tuple<std::int64_t, std::int64_t, bool>>{
                          {g, 1, false}, {g, 2, false}, {h, 3, true}}));
}

TEST_P(AdditionalFeatureMetadataTest, InsertOrUpdateReplacesTheEntriesOfListedGeometries) {
  entry(g, 1, false);
  entry(g, 2, false);
  entry(h, 3, true);
  const auto k = rows->geometry(fc, "k");
  ASSERT_TRUE(insert_or_update_list({{g, 10, true}, {k, 30, true}, {k, 31, false}}, *c));
  EXPECT_EQ(stored(), (std::vector<std::tuple<std::int64_t, std::int64_t, bool>>{
                          {g, 10, true}, {h, 3, true}, {k, 30, true}, {k, 31, false}}));
}

TEST_P(AdditionalFeatureMetadataTest, InsertOrUpdateCountsStatementsByChunk) {
  statements();
  ASSERT_TRUE(insert_or_update_list({}, *c));
  EXPECT_TRUE(statements().empty());
  ASSERT_TRUE(insert_or_update_list(std::vector<NewAdditionalFeatureMetadata>(334, {g, 1, true}), *c));
  auto words = statements();
  EXPECT_EQ(count(words, "DELETE"), 1u);
  EXPECT_EQ(count(words, "INSERT"), 334u);
  ASSERT_TRUE(insert_or_update_list(std::vector<NewAdditionalFeatureMetadata>(901, {g, 2, true}), *c));
  words = statements();
  EXPECT_EQ(count(words, "DELETE"), 2u);
  EXPECT_EQ(count(words, "INSERT"), 901u);
  EXPECT_EQ(stored().size(), 901u);
}

TEST_P(AdditionalFeatureMetadataTest, AFailingInsertLeavesTheTableAsItWas) {
  entry(g, 1, true);
  std::vector<NewAdditionalFeatureMetadata> list(250, {g, 5, true});
  list[199].geometry_id = h + 1000; // no such geometry
  EXPECT_FALSE(write_in_transaction(list, *c));
  EXPECT_EQ(c->depth(), 0u);
  EXPECT_EQ(stored(), (std::vector<std::tuple<std::int64_t, std::int64_t, bool>>{{g, 1, true}}));
}

WUV_INSTANTIATE_BACKEND_TESTS(AdditionalFeatureMetadataTest);

} // namespace
} // namespace wuv_database::core::additional_feature_metadata
