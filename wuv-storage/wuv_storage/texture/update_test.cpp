#include "wuv_storage/texture/update.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/testing/migrated.hpp"
#include "wuv_storage/texture/testing_store.hpp"

namespace wuv_storage::texture::update {
namespace {

using object_store::ObjectPath;

std::vector<std::byte> bytes(std::size_t n, char fill) {
  return std::vector<std::byte>(n, static_cast<std::byte>(fill));
}

std::vector<std::string> names(object_store::ObjectStore& store) {
  std::vector<std::string> out;
  const auto listed = store.list().value();
  for (const auto& meta : listed)
    out.push_back(meta.path);
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class TextureUpdateTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(store_->put(*ObjectPath::parse("7_old"), bytes(5, 'o'))); }

  // A replacement of "7_old" whose 1000 bytes went through; finished when `finished`.
  TextureUpdate written(bool finished) {
    auto writer = TextureUpdate::create(store_, 7, "7_old");
    if (!writer) throw std::runtime_error(writer.error().full());
    for (const std::size_t n : {400, 400, 200}) {
      if (!writer->write_chunk(bytes(n, 'n'))) throw std::runtime_error("chunk");
    }
    if (finished && !writer->finish(1000)) throw std::runtime_error("finish");
    return std::move(*writer);
  }

  std::shared_ptr<testing::FailingStore> store_ = std::make_shared<testing::FailingStore>();
};

TEST_F(TextureUpdateTest, MarkedReplacementRemovesTheReplacedObjectOnRelease) {
  wuv::testing::TraceRecorder recorder("off,wuv_storage::texture=debug");
  std::string name;
  {
    TextureUpdate writer = written(true);
    name = writer.name();
    EXPECT_TRUE(name.starts_with("7_"));
    writer.mark();
    EXPECT_EQ(sorted(names(*store_)), sorted({"7_old", name}));
  }
  EXPECT_EQ(names(*store_), std::vector<std::string>{name});
  EXPECT_EQ(store_->get(*ObjectPath::parse(name)).value(), bytes(1000, 'n'));
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{
                                  "DEBUG wuv_storage::texture::update: @Written 400 bytes so far.",
                                  "DEBUG wuv_storage::texture::update: @Written 800 bytes so far.",
                                  "DEBUG wuv_storage::texture::update: @Written 1000 bytes so far.",
                              }));
}

TEST_F(TextureUpdateTest, FailedRemovalIsOnlyLoggedAndTheReplacementStays) {
  wuv::testing::TraceRecorder recorder("off,wuv_storage::texture=error");
  store_->fail->remove = true;
  std::string name;
  {
    TextureUpdate writer = written(true);
    name = writer.name();
    writer.mark();
  }
  EXPECT_EQ(sorted(names(*store_)), sorted({"7_old", name}));
  EXPECT_EQ(recorder.lines(),
            std::vector<std::string>{"ERROR wuv_storage::texture::update: Cannot remove texture "
                                     "file e=object store failure at \"7_old\": injected remove "
                                     "failure"});
}

TEST_F(TextureUpdateTest, ReplacedNameFromTheRecordIsValidatedBeforeRemoval) {
  wuv::testing::TraceRecorder recorder("off,wuv_storage::texture=error");
  ASSERT_TRUE(store_->put(*ObjectPath::parse("dir/x"), bytes(1, 'x')));
  {
    TextureUpdate writer = written(true);
    writer.set_path_to_remove("dir/../7_old");
  }
  EXPECT_EQ(names(*store_).size(), 3u);
  EXPECT_EQ(recorder.lines(),
            std::vector<std::string>{"ERROR wuv_storage::texture::update: Cannot remove texture "
                                     "file e=invalid object path at \"dir/../7_old\": path part "
                                     "\".\" or \"..\""});
}

TEST_F(TextureUpdateTest, ReplacementFailingBeforeTheMarkLeavesTheReplacedObject) {
  struct Case {
    std::string name;
    std::function<void(TextureUpdate&, testing::Failures&)> steps;
  };
  const std::vector<Case> cases = {
      {"open", [](auto&, auto&) {}},
      {"size mismatch", [](TextureUpdate& w, auto&) { EXPECT_FALSE(w.finish(1001)); }},
      {"complete fails",
       [](TextureUpdate& w, testing::Failures& f) {
         f.complete = true;
         EXPECT_FALSE(w.finish(1000));
       }},
      {"completed, record not written",
       [](TextureUpdate& w, auto&) { EXPECT_TRUE(w.finish(1000)); }},
  };
  for (const auto& c : cases) {
    *store_->fail = {};
    {
      TextureUpdate writer = written(false);
      c.steps(writer, *store_->fail);
    }
    const auto listed = names(*store_);
    EXPECT_TRUE(std::find(listed.begin(), listed.end(), "7_old") != listed.end()) << c.name;
  }
  // Only the completed one left its (unrecorded) object behind.
  EXPECT_EQ(names(*store_).size(), 2u);
}

TEST_F(TextureUpdateTest, FailedAbortOfAnOpenReplacementIsOnlyLogged) {
  wuv::testing::TraceRecorder recorder("off,wuv_storage::texture=error");
  store_->fail->abort = true;
  std::string name;
  {
    TextureUpdate writer = written(false);
    name = writer.name();
  }
  EXPECT_EQ(names(*store_), std::vector<std::string>{"7_old"});
  EXPECT_EQ(recorder.lines(),
            std::vector<std::string>{fmt::format("ERROR wuv_storage::texture::update: Cannot "
                                                 "remove texture file e=object store failure at "
                                                 "\"{}\": injected abort failure",
                                                 name)});
}

// The database step of a replacement, on both backends: the replaced object goes only after
// the record's rewrite committed.
class TextureUpdateDatabaseTest : public wuv_database::testing::MigratedBackendTest {
protected:
  void SetUp() override {
    MigratedBackendTest::SetUp();
    if (IsSkipped()) return;
    c.emplace(migrated_connection());
    run("INSERT INTO feature_classes (id, name, geometry_type, owner, coordinatesystem_id, "
        "crs_code_type, crs_code_name) VALUES (10, 'surfaces', 2, 1, 1, 'EPSG', '1')");
    run("INSERT INTO bounding_boxes (id) VALUES (1)");
    run("INSERT INTO geometries (id, name, geometry_type, bbox, feature_class) VALUES "
        "(100, 'a', 2, 1, 10)");
    run("INSERT INTO textures (id, geom_id, tex_tile_size, original_file_name, tex_tile) VALUES "
        "(7, 100, 5, 'rock.png', '100_old')");
    ASSERT_TRUE(store_->put(*ObjectPath::parse("100_old"), bytes(5, 'o')));
  }

  void run(const std::string& text) {
    if (auto done = c->execute_raw(text); !done)
      throw std::runtime_error(text + ": " + done.error().full());
  }

  wuv_database::core::texture::Texture current() {
    auto found = wuv_database::core::texture::get_for_geometry(100, *c);
    if (!found || !*found) throw std::runtime_error("no texture");
    return **found;
  }

  TextureUpdate written() {
    auto writer = TextureUpdate::create(store_, 100, "100_old");
    if (!writer || !writer->write_chunk(bytes(64, 'n')) || !writer->finish(64))
      throw std::runtime_error("write failed");
    return std::move(*writer);
  }

  std::shared_ptr<object_store::ObjectStore> store_ = object_store::new_memory_store();
  std::optional<wuv_database_core::connection::DatabaseConnection> c;
};

TEST_P(TextureUpdateDatabaseTest, CommittedReplacementRemovesTheOldObject) {
  TextureUpdate writer = written();
  const std::string name = writer.name();
  auto updated = wuv_database::core::texture::run_texture_update(
      PendingReplacement(std::move(writer), current(), "new.png"), *c);
  ASSERT_TRUE(updated.has_value()) << updated.error().full();
  EXPECT_EQ(updated->tex_tile, name);
  EXPECT_EQ(updated->tex_tile_size, 64);
  EXPECT_EQ(current().original_file_name, "new.png");
  EXPECT_EQ(names(*store_), std::vector<std::string>{name});
}

TEST_P(TextureUpdateDatabaseTest, FailedRecordRewriteKeepsTheOldObjectAndRecord) {
  TextureUpdate writer = written();
  const std::string name = writer.name();
  // The file name column holds at most 2000 characters.
  auto updated = wuv_database::core::texture::run_texture_update(
      PendingReplacement(std::move(writer), current(), std::string(2001, 'x')), *c);
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(current().tex_tile, "100_old");
  EXPECT_EQ(sorted(names(*store_)), sorted({"100_old", name}));
}

WUV_INSTANTIATE_BACKEND_TESTS(TextureUpdateDatabaseTest);

} // namespace
} // namespace wuv_storage::texture::update
