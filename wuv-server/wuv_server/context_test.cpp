#include "wuv_server/context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wuv_server::context {
namespace {

using ::testing::ElementsAre;

config::Config loaded(std::string_view database_extra) {
  auto config = config::parse_config(fmt::format(
      "[server]\ncert_path = \"c\"\nkey_path = \"k\"\n[storage]\ntile_size = 48\n"
      "data_path = \"/srv/wuv/tiles\"\n[database]\nurl = \"postgresql://u:pw@db/wuv\"\n{}",
      database_extra));
  if (!config) ADD_FAILURE() << config.error().display();
  return config ? *config : config::Config{};
}

TEST(StorageStart, SettingsComeFromTheConfigurationAndAFileNeverSelectsMemory) {
  const auto settings =
      storage_settings(loaded("constrained_search_urls = [\"sqlite:///a.db\"]\n"));
  EXPECT_EQ(settings.data_path, "/srv/wuv/tiles");
  EXPECT_EQ(settings.tile_size, 48);
  EXPECT_EQ(settings.database_url, "postgresql://u:pw@db/wuv");
  EXPECT_THAT(settings.constrained_search_urls, ElementsAre("sqlite:///a.db"));
  EXPECT_FALSE(settings.memory_store);
  EXPECT_FALSE(settings.disk_store);

  EXPECT_TRUE(storage_settings(loaded("")).constrained_search_urls.empty());
}

TEST(StorageStart, MemoryFlagSetInCodeSelectsTheMemoryStore) {
  config::Config config = loaded("");
  config.database.memory_store = true;
  auto storage = wuv_storage::build_context(storage_settings(config), nullptr);
  ASSERT_TRUE(storage.has_value()) << storage.error().full();
  EXPECT_EQ(storage->storage_url, ":in_memory:");
  EXPECT_EQ(storage->lookup.at(wuv_storage::LookupKey::TileSize),
            wuv_storage::LookupValue{std::int64_t{48}});
}

} // namespace
} // namespace wuv_server::context
