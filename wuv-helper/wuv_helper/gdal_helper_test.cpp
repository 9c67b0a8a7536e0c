#include "wuv_helper/gdal_helper.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <ogr_srs_api.h>
#include <zip.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_helper/proj_data_archive.hpp"

namespace wuv_helper::gdal_helper {
namespace {

namespace fs = std::filesystem;
using wuv::trace::Level;

// A fresh directory under the system's temporary directory, removed at the end.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "wuv-gdal-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& p, std::string_view content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

// A zip archive (as bytes) holding the given members.
std::vector<unsigned char> make_archive(const std::vector<std::pair<std::string, std::string>>& members) {
  ScratchDir dir;
  const fs::path file = dir.path / "a.zip";
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& [name, content] : members) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      throw std::runtime_error("zip_file_add failed");
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  const std::string bytes = read_file(file);
  return {bytes.begin(), bytes.end()};
}

const std::vector<std::pair<std::string, std::string>> kMembers = {
    {"proj.db", "database bytes"}, {"proj.ini", "network = off\n"}, {"world", "<4326> +proj=longlat\n"}};
constexpr std::string_view kTag = "0123456789ab";

// Logging at `level` into a recorder for the life of the scope.
struct Capture {
  explicit Capture(Level level) : recorder(wuv::trace::level_name(level)) {}
  std::vector<wuv::testing::RecordedEvent> events() const { return recorder.events(); }
  wuv::testing::TraceRecorder recorder;
};

TEST(UnpackIfNeeded, UnpacksUnlessTheVersionFileHoldsExactlyTheTag) {
  struct Case {
    const char* name;
    std::optional<std::string> version_file; // absent when nullopt
    UnpackOutcome expected;
  };
  const Case cases[] = {
      {"absent", std::nullopt, UnpackOutcome::Unpacked},
      {"empty", "", UnpackOutcome::Unpacked},
      {"other tag", "ffffffffffff", UnpackOutcome::Unpacked},
      {"tag with line end", std::string(kTag) + "\n", UnpackOutcome::Unpacked},
      {"longer text beginning with the tag", std::string(kTag) + "-and-more-old-bytes", UnpackOutcome::Unpacked},
      {"the tag", std::string(kTag), UnpackOutcome::Reused},
  };
  const auto archive = make_archive(kMembers);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.version_file) write_file(dir.path / "wuv-version.txt", *c.version_file);
    write_file(dir.path / "world", "stale");
    write_file(dir.path / "unrelated.txt", "kept");

    const auto outcome = unpack_if_needed(dir.path, archive, kTag);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().full();
    EXPECT_EQ(*outcome, c.expected);
    EXPECT_EQ(read_file(dir.path / "wuv-version.txt"), kTag);
    EXPECT_EQ(read_file(dir.path / "unrelated.txt"), "kept");
    if (c.expected == UnpackOutcome::Unpacked) {
      for (const auto& [name, content] : kMembers) EXPECT_EQ(read_file(dir.path / name), content) << name;
    } else {
      EXPECT_EQ(read_file(dir.path / "world"), "stale");
      EXPECT_FALSE(fs::exists(dir.path / "proj.db"));
    }
    // No temporary member file stays behind.
    for (const auto& entry : fs::directory_iterator(dir.path)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
  }
}

TEST(UnpackIfNeeded, CreatesMissingParentsAndLogsEachMember) {
  ScratchDir scratch;
  const fs::path dir = scratch.path / "a" / "b";
  Capture capture(Level::Debug);
  ASSERT_TRUE(unpack_if_needed(dir, make_archive(kMembers), kTag).has_value());
  std::vector<std::string> messages;
  for (const auto& e : capture.events()) {
    EXPECT_EQ(e.level, Level::Debug);
    EXPECT_EQ(e.target, "wuv_helper::gdal_helper");
    messages.push_back(e.message);
  }
  EXPECT_THAT(messages, ::testing::UnorderedElementsAre((dir / "proj.db").string() + " -> 14",
                                                       (dir / "proj.ini").string() + " -> 14",
                                                       (dir / "world").string() + " -> 21"));
}

TEST(UnpackIfNeeded, RefusesMemberNamesThatLeaveTheDirectory) {
  for (const std::string name : {"../escape", "sub/file", "back\\slash", "..", "a..b"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    write_file(dir.path / "wuv-version.txt", "old");
    const auto outcome = unpack_if_needed(dir.path, make_archive({{"proj.db", "x"}, {name, "y"}}), kTag);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().display(), "Refused the member name `" + name + "` of the zip in `setup_gdal`");
    EXPECT_EQ(read_file(dir.path / "wuv-version.txt"), "old");
    EXPECT_FALSE(fs::exists(dir.path.parent_path() / "escape"));
  }
}

TEST(UnpackIfNeeded, ReportsTheArchiveReadersErrorAlone) {
  ScratchDir dir;
  const std::vector<unsigned char> garbage(100, 0x42);
  const auto outcome = unpack_if_needed(dir.path, garbage, kTag);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().root_is<ArchiveError>());
  EXPECT_TRUE(outcome.error().contexts().empty());
  EXPECT_EQ(read_file(dir.path / "wuv-version.txt"), "");
}

TEST(UnpackIfNeeded, DataDirectoryThatIsARegularFileFailsWithItsOsCause) {
  ScratchDir scratch;
  const fs::path file = scratch.path / "plain";
  write_file(file, "x");
  const auto outcome = unpack_if_needed(file, make_archive(kMembers), kTag);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().display(), "Couldn't create the directory " + file.string() + " in `setup_gdal`");
  EXPECT_TRUE(outcome.error().root_is<OsError>());
}

TEST(UnpackIfNeeded, VersionFileThatIsNotUtf8CannotBeRead) {
  ScratchDir dir;
  write_file(dir.path / "wuv-version.txt", "\xFF\xFE");
  const auto outcome = unpack_if_needed(dir.path, make_archive(kMembers), kTag);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().display(),
            "Couldn't read the version file at " + (dir.path / "wuv-version.txt").string() + " in `setup_gdal`");
}

TEST(UnpackIfNeeded, MemberFileFailuresNameTheMembersFullPath) {
  struct Case {
    const char* name;
    std::string blocker; // made a non-empty directory so that the step fails
    std::string message_start;
  };
  const Case cases[] = {
      {"temporary file cannot be created", "proj.db.tmp-" + std::to_string(::getpid()), "Couldn't create file "},
      {"file cannot be moved into place", "proj.db", "Couldn't write file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    fs::create_directories(dir.path / c.blocker / "inside");
    write_file(dir.path / "wuv-version.txt", "old");
    const auto outcome = unpack_if_needed(dir.path, make_archive({{"proj.db", "x"}}), kTag);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().display(), c.message_start + (dir.path / "proj.db").string() + " in `setup_gdal`");
    EXPECT_TRUE(outcome.error().root_is<OsError>());
    EXPECT_EQ(read_file(dir.path / "wuv-version.txt"), "old");
  }
}

TEST(UnpackIfNeeded, TwoStartersOnOneDirectoryUnpackOnce) {
  const auto archive = make_archive(kMembers);
  for (int round = 0; round < 20; ++round) {
    ScratchDir dir;
    std::barrier start(2);
    std::optional<wuv::Result<UnpackOutcome>> results[2];
    auto run = [&](int i) {
      start.arrive_and_wait();
      results[i] = unpack_if_needed(dir.path, archive, kTag);
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    ASSERT_TRUE(results[0]->has_value() && results[1]->has_value());
    const std::vector<UnpackOutcome> outcomes{**results[0], **results[1]};
    EXPECT_THAT(outcomes, ::testing::UnorderedElementsAre(UnpackOutcome::Unpacked, UnpackOutcome::Reused));
  }
}

TEST(UnpackIfNeeded, WaitsForTheLockHolderAndThenReadsItsStamp) {
  ScratchDir dir;
  const fs::path version = dir.path / "wuv-version.txt";
  const int fd = ::open(version.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::optional<wuv::Result<UnpackOutcome>> result;
  std::thread starter([&] { result = unpack_if_needed(dir.path, make_archive(kMembers), kTag); });
  // Give the starter the chance to run past the lock if it did not wait for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(::write(fd, kTag.data(), kTag.size()), static_cast<ssize_t>(kTag.size()));
  ::close(fd);
  starter.join();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, UnpackOutcome::Reused);
  EXPECT_FALSE(fs::exists(dir.path / "proj.db"));
}

TEST(EmbeddedArchive, HoldsPlainMemberNamesAndACountedVersion) {
  EXPECT_EQ(proj_data_version().size(), 12u);
  EXPECT_TRUE(std::all_of(proj_data_version().begin(), proj_data_version().end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  EXPECT_NE(proj_data_version(), "064032d42b2a");
  ScratchDir dir;
  ASSERT_TRUE(unpack_if_needed(dir.path, proj_data_archive(), proj_data_version()).has_value());
  for (const char* member : {"proj.db", "proj.ini", "world", "nad.lst", "BETA2007.gsb", "egm96_15.gtx"}) {
    EXPECT_TRUE(fs::is_regular_file(dir.path / member)) << member;
  }
}

// Runs with no system PROJ path, so PROJ can only find what setup_gdal unpacked.
struct SetupGdal : ::testing::Test {
  void SetUp() override {
    ::unsetenv("PROJ_DATA");
    ::unsetenv("PROJ_LIB");
  }
};

TEST_F(SetupGdal, TemporaryDirectoryIsNamedUnpackedAndRemovedWithItsGuard) {
  fs::path dir;
  {
    auto guard = setup_gdal(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(guard.has_value()) << guard.error().full();
    ASSERT_TRUE(guard->has_value());
    dir = (*guard)->path();
    const std::string name = dir.filename().string();
    ASSERT_EQ(name.size(), std::string("nuva-lumokraften-").size() + 6);
    EXPECT_TRUE(name.starts_with("nuva-lumokraften-"));
    EXPECT_EQ(dir.parent_path(), fs::temp_directory_path());
    EXPECT_EQ(read_file(dir / "wuv-version.txt"), proj_data_version());
  }
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(SetupGdal, TransformsBetweenEpsgSystemsWithTheUnpackedDataAlone) {
  auto guard = setup_gdal(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(guard.has_value()) << guard.error().full();
  OGRSpatialReferenceH wgs84 = OSRNewSpatialReference(nullptr);
  OGRSpatialReferenceH utm32 = OSRNewSpatialReference(nullptr);
  ASSERT_EQ(OSRImportFromEPSG(wgs84, 4326), OGRERR_NONE);
  ASSERT_EQ(OSRImportFromEPSG(utm32, 25832), OGRERR_NONE);
  OSRSetAxisMappingStrategy(wgs84, OAMS_TRADITIONAL_GIS_ORDER);
  OSRSetAxisMappingStrategy(utm32, OAMS_TRADITIONAL_GIS_ORDER);
  OGRCoordinateTransformationH transform = OCTNewCoordinateTransformation(wgs84, utm32);
  ASSERT_NE(transform, nullptr);
  // On the zone's central meridian (9°E) and 1° either side of it.
  double x[] = {9.0, 8.0, 10.0};
  double y[] = {51.0, 51.0, 51.0};
  double z[] = {0.0, 0.0, 0.0};
  EXPECT_TRUE(OCTTransform(transform, 3, x, y, z));
  char** paths = OSRGetPROJSearchPaths();
  ASSERT_NE(paths, nullptr);
  EXPECT_EQ(CSLCount(paths), 1);
  EXPECT_EQ(std::string(paths[0]), (*guard)->path().string());
  CSLDestroy(paths);
  EXPECT_NEAR(x[0], 500000.0, 1e-3);
  EXPECT_NEAR(y[0], 5649824.888, 1e-2);
  EXPECT_NEAR(x[1] + x[2], 1000000.0, 1e-3);
  EXPECT_NEAR(y[1], y[2], 1e-3);
  EXPECT_GT(y[1], y[0]);
  OCTDestroyCoordinateTransformation(transform);
  OSRRelease(wgs84);
  OSRRelease(utm32);
}

TEST_F(SetupGdal, NulInGridPathFailsAfterTheVersionStamp) {
  ScratchDir dir;
  const auto result = setup_gdal(std::string("grids\0x", 7), std::nullopt, dir.path);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "path mustn't contain a nul byte");
  EXPECT_EQ(read_file(dir.path / "wuv-version.txt"), proj_data_version());
}

TEST_F(SetupGdal, DataDirectoryThatIsNotUnicodeIsRefused) {
  ScratchDir dir;
  const auto result = setup_gdal(std::nullopt, std::nullopt, dir.path / "bad\xFFname");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "Invalid path encoding");
}

TEST_F(SetupGdal, ConfiguredDirectoryGivesNoGuardAndSetsGdalData) {
  ScratchDir dir;
  Capture capture(Level::Debug);
  const auto result = setup_gdal(std::nullopt, std::string("/nowhere/gdal-data"), dir.path / "data");
  ASSERT_TRUE(result.has_value()) << result.error().full();
  EXPECT_FALSE(result->has_value());
  EXPECT_STREQ(CPLGetConfigOption("GDAL_DATA", nullptr), "/nowhere/gdal-data");
  EXPECT_EQ(read_file(dir.path / "data" / "wuv-version.txt"), proj_data_version());
  const auto events = capture.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].message, "Setup gdal");
  EXPECT_EQ(events[0].fields, "dir=" + (dir.path / "data").string());
  CPLSetConfigOption("GDAL_DATA", nullptr);
}

TEST_F(SetupGdal, DatabaseDerivedSystemsAreCrs84AndTheSelectedEpsgCodes) {
  auto guard = setup_gdal(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(guard.has_value()) << guard.error().full();
  const auto cache = proj_db_srs_definitions();
  ASSERT_TRUE(cache.has_value()) << cache.error().full();
  ASSERT_EQ(cache->proj_srs.size(), 22u);
  EXPECT_EQ(cache->proj_srs[0].code_type, "OGC");
  EXPECT_EQ(cache->proj_srs[0].code, "CRS84");
  EXPECT_EQ(cache->find_by_id(-1), &cache->proj_srs[0]);
  const auto selected = selected_epsg_codes();
  for (std::size_t i = 1; i < cache->proj_srs.size(); ++i) {
    const ProjSrs& srs = cache->proj_srs[i];
    EXPECT_EQ(srs.code_type, "EPSG");
    EXPECT_NE(std::find(selected.begin(), selected.end(), std::stoi(srs.code)), selected.end()) << srs.code;
    EXPECT_EQ(cache->find_by_id(-std::stoi(srs.code)), &srs);
  }
  // The database agrees with the built-in table on every built-in system.
  for (const ProjSrs& builtin : builtin_srs_definitions().proj_srs) {
    const ProjSrs* derived = cache->find_by_code(builtin.code_type, builtin.code);
    ASSERT_NE(derived, nullptr) << builtin.code;
    EXPECT_EQ(*derived, builtin) << builtin.code;
  }
}

// ---------------------------------------------------------------------------
// Message forwarding

TEST(GdalErrorHandler, ForwardsEachMessageClassAtItsLevel) {
  install_gdal_error_handler();
  struct Case {
    int error_class;
    int number;
    const char* text;
    Level level;
    std::string message;
    std::string fields;
  };
  const Case cases[] = {
      {CE_None, 1, "note", Level::Trace, "GDAL Note: note", "error_code=1"},
      {CE_Debug, 2, "dbg", Level::Debug, "GDAL Debug: dbg", "error_code=2"},
      {CE_Warning, 42, "x", Level::Warn, "GDAL Warning: x", "desktop=true error_code=42"},
      {CE_Failure, -3, "bad", Level::Error, "GDAL Error: bad", "desktop=true error_code=-3"},
      {7, 5, "odd class", Level::Trace, "GDAL Note: odd class", "error_code=5"},
      {CE_Warning, 1, "a\xFF" "b", Level::Warn, "GDAL Warning: a\xEF\xBF\xBD" "b", "desktop=true error_code=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Capture capture(Level::Trace);
    CPLError(static_cast<CPLErr>(c.error_class), c.number, "%s", c.text);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    const auto& e = events[0];
    EXPECT_EQ(e.level, c.level);
    EXPECT_EQ(e.target, "wuv_helper::gdal_helper");
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.fields, c.fields);
  }
  CPLErrorReset();
}

TEST(GdalErrorHandler, FilterAtInfoDropsDebugButKeepsFailures) {
  install_gdal_error_handler();
  install_gdal_error_handler(); // a second installation replaces the first
  Capture capture(Level::Info);
  CPLError(CE_Debug, 1, "quiet");
  CPLError(CE_Failure, 2, "loud");
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "GDAL Error: loud");
  CPLErrorReset();
}

// ---------------------------------------------------------------------------
// Default reference systems

TEST(BuiltinSrs, HoldsTheSevenSystemsInOrderWithTheirLookups) {
  const ProjSrsCache cache = builtin_srs_definitions();
  std::vector<std::string> codes;
  for (const ProjSrs& srs : cache.proj_srs) codes.push_back(srs.code_type + ":" + srs.code);
  EXPECT_THAT(codes, ::testing::ElementsAre("OGC:CRS84", "EPSG:4326", "EPSG:32633", "EPSG:31468", "EPSG:31469",
                                            "EPSG:25832", "EPSG:25833"));
  struct Case {
    std::int32_t id;
    const char* code_type;
    const char* code;
    const char* name;
  };
  const Case cases[] = {
      {-1, "OGC", "CRS84", "WGS 84 (CRS84)"},
      {-4326, "EPSG", "4326", "WGS 84"},
      {-31469, "EPSG", "31469", "DHDN / 3-degree Gauss-Kruger zone 5"},
      {-25832, "EPSG", "25832", "ETRS89 / UTM zone 32N"},
  };
  for (const Case& c : cases) {
    const ProjSrs* by_id = cache.find_by_id(c.id);
    ASSERT_NE(by_id, nullptr) << c.id;
    EXPECT_EQ(by_id->name, c.name);
    EXPECT_EQ(cache.find_by_code(c.code_type, c.code), by_id);
  }
  EXPECT_EQ(cache.find_by_id(-32633)->proj4_param, "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs");
  EXPECT_EQ(cache.find_by_id(-32633)->projection_type, ProjectionType::Projected);
  EXPECT_EQ(cache.find_by_id(4326), nullptr);
  EXPECT_EQ(cache.find_by_code("epsg", "4326"), nullptr);
}

TEST(ProjSrsCacheInsert, MapsIdsByAuthorityAndCode) {
  struct Case {
    std::string code_type;
    std::string code;
    std::optional<std::int32_t> id; // nullopt: no id
  };
  const Case cases[] = {
      {"EPSG", "4326", -4326},     {"EPSG", "+4326", -4326}, {"EPSG", "-7", 7},
      {"EPSG", "2147483647", -2147483647},
      {"OGC", "CRS84", -1},        {"ogc", "CRS84", std::nullopt}, {"OGC", "CRS83", std::nullopt},
      {"ESRI", "102100", std::nullopt}, {"ESRI", "x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_type + ":" + c.code);
    ProjSrsCache cache;
    ASSERT_TRUE(cache.insert(ProjSrs{"n", c.code, c.code_type, ProjectionType::Other, ""}).has_value());
    EXPECT_EQ(cache.proj_srs.size(), 1u);
    EXPECT_EQ(cache.find_by_code(c.code_type, c.code), &cache.proj_srs[0]);
    if (c.id) {
      EXPECT_EQ(cache.lookup_by_id.size(), 1u);
      EXPECT_EQ(cache.find_by_id(*c.id), &cache.proj_srs[0]);
    } else {
      EXPECT_TRUE(cache.lookup_by_id.empty());
    }
  }
}

TEST(ProjSrsCacheInsert, RefusesEpsgCodesThatAreNotInt32AndStaysUnchanged) {
  for (const std::string code : {"abc", "", "+", "12a", "+-5", " 5", "2147483648", "-2147483648"}) {
    SCOPED_TRACE(code);
    ProjSrsCache cache = builtin_srs_definitions();
    const auto result = cache.insert(ProjSrs{"n", code, "EPSG", ProjectionType::Other, ""});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "SRS code type not a number");
    EXPECT_EQ(cache.proj_srs.size(), 7u);
    EXPECT_EQ(cache.lookup_by_code.size(), 7u);
    EXPECT_EQ(cache.lookup_by_id.size(), 7u);
  }
}

TEST(ProjSrsCacheInsert, SamePairTwiceKeepsBothRecordsAndMapsTheSecond) {
  ProjSrsCache cache;
  ASSERT_TRUE(cache.insert(ProjSrs{"first", "4326", "EPSG", ProjectionType::Geographic2d, ""}).has_value());
  ASSERT_TRUE(cache.insert(ProjSrs{"second", "4326", "EPSG", ProjectionType::Geographic2d, ""}).has_value());
  ASSERT_EQ(cache.proj_srs.size(), 2u);
  EXPECT_EQ(cache.find_by_id(-4326)->name, "second");
  EXPECT_EQ(cache.find_by_code("EPSG", "4326")->name, "second");
}

} // namespace
} // namespace wuv_helper::gdal_helper
