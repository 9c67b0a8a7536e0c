#include "wuv_server/config.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wuv_server::config {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr std::string_view kServer = "[server]\ncert_path = \"c.pem\"\nkey_path = \"k.pem\"\n";
constexpr std::string_view kStorage = "[storage]\ntile_size = 64\ndata_path = \"/data\"\n";
constexpr std::string_view kDatabase = "[database]\nurl = \"sqlite:///var/wuv.db\"\n";

std::string minimal(std::string_view extra = "") {
  return fmt::format("{}{}{}{}", kServer, kStorage, kDatabase, extra);
}

std::vector<std::string> builtin_users() { return {std::begin(kBuiltInSystemUsers), std::end(kBuiltInSystemUsers)}; }

std::vector<std::string> users_then_builtin(std::vector<std::string> configured) {
  for (auto name : kBuiltInSystemUsers) configured.emplace_back(name);
  return configured;
}

TEST(ConfigTest, MinimalFileLoadsWithEveryOptionalKeyAbsent) {
  auto config = parse_config(minimal());
  ASSERT_TRUE(config.has_value()) << config.error().display();
  Config expected;
  expected.server.cert_path = "c.pem";
  expected.server.key_path = "k.pem";
  expected.storage.tile_size = 64;
  expected.storage.data_path = "/data";
  expected.database.url = "sqlite:///var/wuv.db";
  expected.database.oracle_system_users = builtin_users();
  EXPECT_EQ(*config, expected);
  EXPECT_EQ(config->database.oracle_system_users.size(), 13u);
}

TEST(ConfigTest, EveryKeyIsRead) {
  auto config = parse_config(R"(
[server]
ip = "0.0.0.0"
port = 0
cert_path = "c.pem"
key_path = "k.pem"
threads = 8
grpc_compression = "none"
[storage]
tile_size = 9223372036854775807
cpu_count = 4
data_path = "/data"
[database]
url = "postgresql://wuv@db/wuv"
constrained_search_urls = ["postgresql://a@x/y", "sqlite:///c.db"]
oracle_system_users = ["APP"]
pool_size = 4294967295
pool_wait_timeout = 1500
pool_create_timeout = 0
pool_recycle_timeout = 9223372036854775807
[environment]
gdal_data = "/gdal"
grid_path = "/grids"
internal_gdal_path = "/proj"
)");
  ASSERT_TRUE(config.has_value()) << config.error().display();
  EXPECT_EQ(config->server, (ServerConfig{"0.0.0.0", 0, "c.pem", "k.pem", 8, GrpcCompression::None}));
  EXPECT_EQ(config->storage, (StorageConfig{INT64_MAX, 4, "/data"}));
  const DatabaseConfig& db = config->database;
  EXPECT_EQ(db.url, "postgresql://wuv@db/wuv");
  EXPECT_THAT(*db.constrained_search_urls, ElementsAre("postgresql://a@x/y", "sqlite:///c.db"));
  EXPECT_EQ(db.oracle_system_users, users_then_builtin({"APP"}));
  EXPECT_EQ(db.pool_size, 4294967295u);
  EXPECT_EQ(db.pool_wait_timeout, 1500ms);
  EXPECT_EQ(db.pool_create_timeout, 0ms);
  EXPECT_EQ(db.pool_recycle_timeout, std::chrono::milliseconds(INT64_MAX));
  EXPECT_EQ(config->environment, (EnvConfig{"/gdal", "/grids", "/proj"}));
}

struct AcceptCase {
  std::string name;
  std::string document;
  std::function<void(const Config&)> check;
};

class ConfigAcceptTest : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(ConfigAcceptTest, Loads) {
  auto config = parse_config(GetParam().document);
  ASSERT_TRUE(config.has_value()) << config.error().display();
  GetParam().check(*config);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigAcceptTest,
    ::testing::Values(
        AcceptCase{"EmptySystemUserListGivesTheBuiltInOnes",
                   minimal("oracle_system_users = []\n"),
                   [](const Config& c) { EXPECT_EQ(c.database.oracle_system_users, builtin_users()); }},
        AcceptCase{"ConfiguredSysStaysAndOccursTwice",
                   minimal("oracle_system_users = [\"SYS\"]\n"),
                   [](const Config& c) { EXPECT_EQ(c.database.oracle_system_users, users_then_builtin({"SYS"})); }},
        AcceptCase{"EmptyEnvironmentTable",
                   minimal("[environment]\n"),
                   [](const Config& c) { EXPECT_EQ(c.environment, EnvConfig{}); }},
        AcceptCase{"UnknownKeysAndTablesIgnored",
                   "colour = [1, {a = 2}]\n[server]\ncert_path = \"c\"\nkey_path = \"k\"\nworkers = \"x\"\n"
                   "[server.tls]\nx = 1\n[storage]\ntile_size = 2\ndata_path = \"d\"\n[database]\nurl = \"u\"\n"
                   "[metrics]\nport = \"not checked\"\n",
                   [](const Config& c) { EXPECT_EQ(c.server.cert_path, "c"); }},
        AcceptCase{"CompressionZstd",
                   minimal().replace(0, kServer.size(), std::string(kServer) + "grpc_compression = \"zstd\"\n"),
                   [](const Config& c) { EXPECT_EQ(c.server.grpc_compression, GrpcCompression::Zstd); }},
        AcceptCase{"CompressionAsTableWithEmptyTable",
                   minimal().replace(0, kServer.size(), std::string(kServer) + "grpc_compression = { zstd = {} }\n"),
                   [](const Config& c) { EXPECT_EQ(c.server.grpc_compression, GrpcCompression::Zstd); }},
        AcceptCase{"CompressionAsTableWithEmptyArray",
                   minimal().replace(0, kServer.size(), std::string(kServer) + "grpc_compression = { none = [] }\n"),
                   [](const Config& c) { EXPECT_EQ(c.server.grpc_compression, GrpcCompression::None); }},
        AcceptCase{"RecordsAsArrays",
                   "server = [\"::1\", 7000, \"c\", \"k\", 2]\nstorage = [8, 2, \"d\"]\n"
                   "database = [\"u\", [], [\"A\"], 3, 1, 2, 3]\nenvironment = [\"g\", \"p\", \"i\"]\n",
                   [](const Config& c) {
                     EXPECT_EQ(c.server, (ServerConfig{"::1", 7000, "c", "k", 2, std::nullopt}));
                     EXPECT_EQ(c.storage, (StorageConfig{8, 2, "d"}));
                     EXPECT_EQ(c.database.pool_size, 3u);
                     EXPECT_EQ(c.database.pool_recycle_timeout, 3ms);
                     EXPECT_EQ(c.database.oracle_system_users, users_then_builtin({"A"}));
                     EXPECT_EQ(c.environment, (EnvConfig{"g", "p", "i"}));
                   }}),
    [](const ::testing::TestParamInfo<AcceptCase>& info) { return info.param.name; });

struct RefuseCase {
  std::string name;
  std::string document;
  std::string reason; // the last line of the reader's message
};

class ConfigRefuseTest : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(ConfigRefuseTest, GivesTheReason) {
  auto config = parse_config(GetParam().document);
  ASSERT_FALSE(config.has_value());
  const std::string text = config.error().display();
  EXPECT_THAT(text, ::testing::StartsWith("Error parsing the config file. Failed with: TOML parse error at line "));
  EXPECT_THAT(text, EndsWith("\n" + GetParam().reason));
  ASSERT_NE(config.error().root_as<ConfigError>(), nullptr);
  EXPECT_EQ(config.error().root_as<ConfigError>()->kind, ConfigErrorKind::Parse);
}

std::string server_with(std::string_view line) {
  return fmt::format("{}{}{}{}\n", kStorage, kDatabase, kServer, line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigRefuseTest,
    ::testing::Values(
        RefuseCase{"MissingDatabaseNamedBeforeServer", std::string(kStorage), "missing field `database`"},
        RefuseCase{"MissingStorage", std::string(kServer) + std::string(kDatabase), "missing field `storage`"},
        RefuseCase{"EmptyDocument", "", "missing field `database`"},
        RefuseCase{"CertPathNamedBeforeKeyPath",
                   fmt::format("{}{}[server]\nport = 1\n", kStorage, kDatabase), "missing field `cert_path`"},
        RefuseCase{"TileSizeNamedBeforeDataPath",
                   fmt::format("{}{}[storage]\ncpu_count = 1\n", kServer, kDatabase), "missing field `tile_size`"},
        RefuseCase{"DatabaseUrlMissing", fmt::format("{}{}[database]\npool_size = 1\n", kServer, kStorage),
                   "missing field `url`"},
        RefuseCase{"PortTooLarge", server_with("port = 65536"), "invalid value: integer `65536`, expected u16"},
        RefuseCase{"PortNegative", server_with("port = -1"), "invalid value: integer `-1`, expected u16"},
        RefuseCase{"PortAsText", server_with("port = \"50051\""), "invalid type: string \"50051\", expected u16"},
        RefuseCase{"ThreadsAsFloat", server_with("threads = 2.0"), "invalid type: floating point `2.0`, expected usize"},
        RefuseCase{"CertPathAsBoolean", fmt::format("{}{}[server]\ncert_path = true\n", kStorage, kDatabase),
                   "invalid type: boolean `true`, expected path string"},
        RefuseCase{"IpAsArray", server_with("ip = [127, 0, 0, 1]"), "invalid type: sequence, expected a string"},
        RefuseCase{"CompressionLetterCase", server_with("grpc_compression = \"Zstd\""),
                   "unknown variant `Zstd`, expected `zstd` or `none`"},
        RefuseCase{"CompressionOtherWord", server_with("grpc_compression = \"gzip\""),
                   "unknown variant `gzip`, expected `zstd` or `none`"},
        RefuseCase{"CompressionNumber", server_with("grpc_compression = 1"), "wanted string or table"},
        RefuseCase{"CompressionEmptyTable", server_with("grpc_compression = {}"),
                   "wanted exactly 1 element, found 0 elements"},
        RefuseCase{"CompressionTwoKeys", server_with("grpc_compression = { zstd = {}, none = {} }"),
                   "wanted exactly 1 element, more than 1 element"},
        RefuseCase{"CompressionUnknownTableKey", server_with("grpc_compression = { lz4 = {} }"),
                   "unknown variant `lz4`, expected `zstd` or `none`"},
        RefuseCase{"CompressionNonEmptyTable", server_with("grpc_compression = { zstd = { level = 3 } }"),
                   "expected empty table"},
        RefuseCase{"CompressionNonEmptyArray", server_with("grpc_compression = { none = [1] }"),
                   "expected empty array"},
        RefuseCase{"CompressionTableOfText", server_with("grpc_compression = { zstd = \"yes\" }"),
                   "expected table, found string"},
        RefuseCase{"TileSizeAsText", fmt::format("{}{}[storage]\ntile_size = \"64\"\n", kServer, kDatabase),
                   "invalid type: string \"64\", expected i64"},
        RefuseCase{"TileSizeOne", fmt::format("{}{}[storage]\ntile_size = 1\ndata_path = \"d\"\n", kServer, kDatabase),
                   "invalid value: integer `1` for `tile_size`, expected at least 2"},
        RefuseCase{"TileSizeZero", fmt::format("{}{}[storage]\ntile_size = 0\ndata_path = \"d\"\n", kServer, kDatabase),
                   "invalid value: integer `0` for `tile_size`, expected at least 2"},
        RefuseCase{"TileSizeNegative", fmt::format("storage = [-9223372036854775808, 1, \"d\"]\n{}{}", kServer, kDatabase),
                   "invalid value: integer `-9223372036854775808` for `tile_size`, expected at least 2"},
        RefuseCase{"PoolSizeTooLarge", minimal("pool_size = 4294967296\n"),
                   "invalid value: integer `4294967296`, expected u32"},
        RefuseCase{"NegativeTimeout", minimal("pool_wait_timeout = -1\n"), "invalid value: integer `-1`, expected u64"},
        RefuseCase{"ConstrainedUrlsAsText", minimal("constrained_search_urls = \"x\"\n"),
                   "invalid type: string \"x\", expected a sequence"},
        RefuseCase{"SystemUserNotText", minimal("oracle_system_users = [\"A\", 1]\n"),
                   "invalid type: integer `1`, expected a string"},
        RefuseCase{"ServerNotATable", fmt::format("server = 5\n{}{}", kStorage, kDatabase),
                   "invalid type: integer `5`, expected struct ServerConfig"},
        RefuseCase{"EnvironmentValueNotText", minimal("[environment]\ngdal_data = 1\n"),
                   "invalid type: integer `1`, expected a string"},
        RefuseCase{"StorageArrayTooShort", fmt::format("storage = [64, 2]\n{}{}", kDatabase, kServer),
                   "invalid length 2, expected struct StorageConfig with 3 elements"},
        RefuseCase{"ServerArrayWithoutThreads", fmt::format("server = [\"::1\", 1, \"c\", \"k\"]\n{}{}", kStorage, kDatabase),
                   "invalid length 4, expected struct ServerConfig with 6 elements"},
        RefuseCase{"DatabaseArrayEndingBeforePoolSize",
                   fmt::format("database = [\"u\", [], []]\n{}{}", kServer, kStorage),
                   "invalid length 4, expected struct DatabaseConfig with 7 elements"},
        RefuseCase{"KeyGivenTwice", server_with("port = 1\nport = 2"), "duplicate key `port`"},
        RefuseCase{"FirstFaultInDocumentOrder", server_with("threads = -1\nport = -1"),
                   "invalid value: integer `-1`, expected usize"}),
    [](const ::testing::TestParamInfo<RefuseCase>& info) { return info.param.name; });

TEST(ConfigTest, StoreFlagsAreNoFileKeysAndLoadOff) {
  // The keys are unknown to the file and skipped; a file always gives the directory store.
  auto config = parse_config(fmt::format("{}[storage]\ntile_size = 2\ndata_path = \"d\"\ndisk_store = false\n"
                                         "[database]\nurl = \"u\"\nmemory_store = true\n",
                                         kServer));
  ASSERT_TRUE(config.has_value()) << config.error().display();
  EXPECT_EQ(config->storage.tile_size, 2);
  EXPECT_FALSE(config->database.memory_store);
  EXPECT_FALSE(config->storage.disk_store);
}

TEST(ConfigTest, ParseErrorShowsTheLineAndMarksTheValue) {
  auto config = parse_config("# line one\n" + server_with("port = 65536"));
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().display(),
            "Error parsing the config file. Failed with: TOML parse error at line 10, column 8\n"
            "   |\n"
            "10 | port = 65536\n"
            "   |        ^^^^^\n"
            "invalid value: integer `65536`, expected u16");
}

TEST(ConfigTest, PasswordsNeverAppearInErrors) {
  // An unterminated string: the reader quotes the faulty line.
  auto config = parse_config("[database]\nurl = \"postgresql://wuv:s3cret@db/wuv\n");
  ASSERT_FALSE(config.has_value());
  EXPECT_THAT(config.error().display(), Not(HasSubstr("s3cret")));
  EXPECT_THAT(config.error().display(), HasSubstr("postgresql://wuv:***@db/wuv"));
  EXPECT_THAT(config.error().full(), Not(HasSubstr("s3cret")));
}

TEST(ConfigTest, ReadableTextMasksDatabasePasswords) {
  auto config = parse_config(fmt::format(
      "{}{}[database]\nurl = \"postgresql://wuv:s3cret@db/wuv\"\n"
      "constrained_search_urls = [\"postgresql://db/x?user=a&password=hush\"]\n",
      kServer, kStorage));
  ASSERT_TRUE(config.has_value());
  const std::string text = wuv::text::to_readable(*config);
  EXPECT_THAT(text, Not(HasSubstr("s3cret")));
  EXPECT_THAT(text, Not(HasSubstr("hush")));
  EXPECT_THAT(text, HasSubstr("url: \"postgresql://wuv:***@db/wuv\""));
  EXPECT_THAT(text, HasSubstr("grpc_compression: None"));
}

TEST(ConfigTest, MaskPasswords) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"postgresql://u:p@h:5432/db", "postgresql://u:***@h:5432/db"},
      {"postgresql://u@h/db", "postgresql://u@h/db"},
      {"postgresql://h/db?password=x&user=u", "postgresql://h/db?password=***&user=u"},
      {"sqlite:///var/wuv.db", "sqlite:///var/wuv.db"},
      {"a \"oracle://u:p:q@h\" b ftp://x:y@z", "a \"oracle://u:***@h\" b ftp://x:***@z"},
      {"no url at all", "no url at all"},
      {"trailing://", "trailing://"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask_passwords(in), out) << in;
}

class ConfigFileTest : public ::testing::Test {
protected:
  std::filesystem::path dir_ = std::filesystem::path(::testing::TempDir()) /
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
  void SetUp() override { std::filesystem::create_directories(dir_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(std::string_view name, std::string_view content) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
};

TEST_F(ConfigFileTest, LoadsAFile) {
  auto config = load_config(write("wuv.toml", minimal()));
  ASSERT_TRUE(config.has_value()) << config.error().display();
  EXPECT_EQ(config->storage.tile_size, 64);
}

TEST_F(ConfigFileTest, MissingFileNamesThePathAndTheSystemError) {
  const std::string path = (dir_ / "absent.toml").string();
  auto config = load_config(path);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().display(),
            "Error opening config file " + path + ". Failed with: No such file or directory (os error 2)");
  EXPECT_EQ(config.error().root_as<ConfigError>()->kind, ConfigErrorKind::Open);
}

TEST_F(ConfigFileTest, DirectoryCannotBeOpened) {
  auto config = load_config(dir_.string());
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().display(),
            "Error opening config file " + dir_.string() + ". Failed with: Is a directory (os error 21)");
}

TEST_F(ConfigFileTest, InvalidUtf8IsAReadError) {
  for (std::string_view bytes : {std::string_view("a = \"\xff\"\n"), std::string_view("a = \"\xc0\xaf\"\n"),
                                 std::string_view("a = \"\xed\xa0\x80\"\n"), std::string_view("a = \"\xe2\x82\"")}) {
    auto config = load_config(write("bad.toml", bytes));
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().display(),
              "Error reading config file contents. Failed with: stream did not contain valid UTF-8");
    EXPECT_EQ(config.error().root_as<ConfigError>()->kind, ConfigErrorKind::Read);
  }
}

TEST(ConfigTest, SocketAddress) {
  struct Case {
    std::optional<std::string> ip;
    std::optional<std::uint16_t> port;
    std::string expected; // "" for a refusal
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "127.0.0.1:50051"},
      {"0.0.0.0", 7000, "0.0.0.0:7000"},
      {"::1", std::nullopt, "[::1]:50051"},
      {"::ffff:10.0.0.1", 0, "[::ffff:10.0.0.1]:0"},
      {"fe80:0:0:0:0:0:0:1", std::nullopt, "[fe80::1]:50051"},
      {"localhost", std::nullopt, ""},
      {"010.0.0.1", std::nullopt, ""},
      {"10.0.0.1:80", std::nullopt, ""},
      {"[::1]", std::nullopt, ""},
      {"256.0.0.1", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    ServerConfig server;
    server.ip = c.ip;
    server.port = c.port;
    auto address = socket_address(server);
    if (c.expected.empty()) {
      ASSERT_FALSE(address.has_value()) << c.ip.value_or("(absent)");
      EXPECT_EQ(address.error().display(), "invalid IP address syntax");
    } else {
      ASSERT_TRUE(address.has_value()) << c.ip.value_or("(absent)");
      EXPECT_EQ(fmt::format("{}", *address), c.expected);
    }
  }
}

TEST(ConfigTest, PoolSizeDefaultsToTwiceTheProcessors) {
  DatabaseConfig database;
  EXPECT_EQ(pool_size_or_default(database, 8), 16u);
  database.pool_size = 3;
  EXPECT_EQ(pool_size_or_default(database, 8), 3u);
}

} // namespace
} // namespace wuv_server::config
