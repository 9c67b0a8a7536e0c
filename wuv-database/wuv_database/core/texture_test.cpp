#include "wuv_database/core/texture.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_database/testing/migrated.hpp"

namespace wuv_database::core::texture {
namespace {

// Stands for the storage layer's pending replacement: records the path it is told to remove.
struct FakePending {
  TextureReplacement values;
  std::shared_ptr<std::optional<std::string>> removal = std::make_shared<std::optional<std::string>>();

  TextureReplacement replacement() const { return values; }
  void set_path_to_remove(std::string path) { *removal = std::move(path); }
};
static_assert(PendingTextureReplacement<FakePending>);

class TextureTest : public testing::MigratedBackendTest {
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
    // 100 textured (record 7), 101 textured (record 8), 102 without texture.
    run("INSERT INTO textures (id, geom_id, tex_tile_size, original_file_name, tex_tile) VALUES "
        "(7, 100, 1234, 'rock.png', 'tex/0007/a.png'), (8, 101, 99, 'b.jpg', 'tex/0008/b.jpg')");
  }

  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }

  std::optional<Texture> of(std::int64_t geometry) {
    auto found = get_for_geometry(geometry, *c);
    if (!found) throw std::runtime_error(found.error().full());
    return *found;
  }

  static TextureReplacement replacing(Texture current, std::string tile) {
    return TextureReplacement{std::move(current), 4096, "new.png", std::move(tile)};
  }

  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

template <class T>
std::string text(const T& value) {
  return fmt::format("{}", wuv::dbg(value));
}

const Texture kRock{7, 100, 1234, "rock.png", "tex/0007/a.png"};

TEST_P(TextureTest, LooksUpTheTextureOfOneGeometry) {
  EXPECT_EQ(text(of(100)), text(std::optional<Texture>(kRock)));
  EXPECT_EQ(of(102), std::nullopt);  // geometry without texture
  EXPECT_EQ(of(9999), std::nullopt); // no such geometry
}

TEST_P(TextureTest, UpdateRewritesTheFileColumnsAndKeepsTheKeys) {
  auto updated = update(kRock, 4096, "new.png", "tex/0007/c.png", *c);
  ASSERT_TRUE(updated) << updated.error().full();
  const Texture expected{7, 100, 4096, "new.png", "tex/0007/c.png"};
  EXPECT_EQ(text(*updated), text(expected));
  EXPECT_EQ(text(of(100)), text(std::optional<Texture>(expected)));
  EXPECT_EQ(of(101)->tex_tile, "tex/0008/b.jpg");
}

TEST_P(TextureTest, CommittedReplacementHandsTheOldImageOverForRemoval) {
  FakePending pending{replacing(kRock, "tex/0007/c.png")};
  auto removal = pending.removal;
  auto updated = run_texture_update(std::move(pending), *c);
  ASSERT_TRUE(updated) << updated.error().full();
  EXPECT_EQ(updated->tex_tile, "tex/0007/c.png");
  EXPECT_EQ(*removal, std::optional<std::string>("tex/0007/a.png"));
  EXPECT_EQ(of(100)->tex_tile, "tex/0007/c.png");
  EXPECT_EQ(c->depth(), 0u);
}

TEST_P(TextureTest, ReplacingARecordDeletedMeanwhileStillSucceeds) {
  run("DELETE FROM textures WHERE id = 7");
  FakePending pending{replacing(kRock, "tex/0007/c.png")};
  auto removal = pending.removal;
  auto updated = run_texture_update(std::move(pending), *c);
  ASSERT_TRUE(updated) << updated.error().full();
  EXPECT_EQ(*removal, std::optional<std::string>("tex/0007/a.png"));
  EXPECT_EQ(of(100), std::nullopt);
}

TEST_P(TextureTest, FailedReplacementKeepsTheRecordAndNamesNoFileToRemove) {
  // The object path column holds at most 2000 bytes.
  FakePending pending{replacing(kRock, std::string(2001, 'x'))};
  auto removal = pending.removal;
  auto updated = run_texture_update(std::move(pending), *c);
  ASSERT_FALSE(updated);
  EXPECT_EQ(*removal, std::nullopt);
  EXPECT_EQ(text(of(100)), text(std::optional<Texture>(kRock)));
  EXPECT_EQ(c->depth(), 0u);
}

TEST_P(TextureTest, ReplacementInsideAnOpenTransactionIsASavepoint) {
  auto outer = c->run_in_transaction([&](auto& conn) -> wuv::Result<void> {
    auto replaced = replace(replacing(kRock, "tex/0007/c.png"), conn);
    if (!replaced) return std::unexpected(replaced.error());
    EXPECT_EQ(conn.depth(), 1u);
    return std::unexpected(wuv::Report::message("outer work failed"));
  });
  ASSERT_FALSE(outer);
  EXPECT_EQ(of(100)->tex_tile, "tex/0007/a.png"); // rolled back with the outer level
}

TEST_P(TextureTest, ListsTexturesAcrossChunksInListOrder) {
  std::vector<std::int64_t> ids{101};
  for (std::int64_t id = 5000; id < 5899; ++id) ids.push_back(id); // no such geometries
  ids.push_back(100); // position 901: the second chunk
  auto found = get_for_geometries(ids, *c);
  ASSERT_TRUE(found) << found.error().full();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].id, 8);
  EXPECT_EQ((*found)[1].id, 7);

  auto none = get_for_geometries({}, *c);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_P(TextureTest, AGeometryHasAtMostOneTexture) {
  EXPECT_FALSE(c->execute_raw("INSERT INTO textures (geom_id, tex_tile_size, original_file_name, "
                              "tex_tile) VALUES (100, 1, 'x.png', 'tex/x.png')"));
}

WUV_INSTANTIATE_BACKEND_TESTS(TextureTest);

} // namespace
} // namespace wuv_database::core::texture
