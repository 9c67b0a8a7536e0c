#include "wuv_storage/backend/capnp_backend/point_tiles.hpp"

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <capnp/any.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_geometry/testing/doubling_batch.hpp"
#include "wuv_storage/backend/capnp_backend/envelope.hpp"
#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"
#include "wuv_storage/backend/capnp_backend/point_tiles_codec.hpp"
#include "wuv_storage/testing.hpp"

namespace wuv_storage::backend::capnp_backend {
namespace {

using wuv_database::versioning::geometry_tile::GeometryTile;
using wuv_geometry::enums::GeometryType;
using wuv_geometry::passes::PassManager;
using wuv_geometry::testing::DoublingBatch;
using wuv_storage::testing::memory_context;
using wuv_storage::testing::object_names;
using wuv_storage::testing::row_of;
using wuv_storage::testing::shifting_and_doubling;
using wuv_storage::testing::ShiftX;
using wuv_storage::testing::storage_root;

std::vector<Point> drain(PointIterator& it) {
  std::vector<Point> out;
  while (auto item = it.next()) {
    EXPECT_TRUE(*item) << item->error().full();
    if (*item) out.push_back(**item);
  }
  return out;
}

TEST(PointTilesTest, StoresPointsAfterSinglePassThenBatchPassAndLoadsThemBack) {
  const Context context = memory_context();
  const std::vector<Point> points = {{1, 2, 3}, {-4.5, 0.25, 1e300}, {0, -0.0, 7}};
  const auto written = store_pointset(context, "part", shifting_and_doubling(), stream_of(points));
  ASSERT_TRUE(written) << written.error().full();
  EXPECT_EQ(written->identifier, "part/points.bin");
  EXPECT_EQ(written->size, 144u);
  EXPECT_EQ(written->original_name, "");
  EXPECT_EQ(written->corresponding_id, CorrespondingId{});

  // Read without passes: the stored values are 2 * (x + 1), 2y, 2z.
  auto stored = load_point_set(context, row_of<GeometryTile>(*written), GeometryType::PointSet,
                               PassManager{});
  ASSERT_TRUE(stored) << stored.error().full();
  EXPECT_EQ(stored->size_hint(), 3u);
  const std::vector<Point> expected_stored = {{4, 4, 6}, {-7, 0.5, 2e300}, {2, -0.0, 14}};
  EXPECT_EQ(drain(*stored), expected_stored);

  // Read with passes: batch first (2s), then single (+1 on x).
  auto loaded = load_point_set(context, row_of<GeometryTile>(*written), GeometryType::SGrid,
                               shifting_and_doubling());
  ASSERT_TRUE(loaded) << loaded.error().full();
  const std::vector<Point> expected_loaded = {{9, 8, 12}, {-13, 1, 4e300}, {5, -0.0, 28}};
  EXPECT_EQ(drain(*loaded), expected_loaded);
}

TEST(PointTilesTest, RecordsTheUnpackedSizeAndNamesTilesInOrder) {
  const Context context = memory_context();
  struct Case {
    std::size_t points;
    std::uint64_t size;
    std::string name;
  };
  // One segment up to 338 points: 72 + 24n bytes.
  const std::vector<Case> cases = {
      {0, 72, "part/points.bin"}, {3, 144, "part/points_0.bin"}, {338, 8184, "part/points_1.bin"}};
  for (const Case& c : cases) {
    const std::vector<Point> points(c.points, Point{1, 2, 3});
    const auto written = store_pointset(context, "part", PassManager{}, stream_of(points));
    ASSERT_TRUE(written) << written.error().full();
    EXPECT_EQ(written->size, c.size) << c.points;
    EXPECT_EQ(written->identifier, c.name);
    auto loaded = load_point_set(context, row_of<GeometryTile>(*written), GeometryType::PointSet,
                                 PassManager{});
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(drain(*loaded).size(), c.points);
  }
}

TEST(PointTilesTest, ReadsWithExactlyTheRecordedSizeAndNotOneWordLess) {
  const Context context = memory_context();
  // 3 points fit one segment, 500 need two.
  for (const std::size_t n : {std::size_t{3}, std::size_t{500}}) {
    const std::vector<Point> points(n, Point{1, 2, 3});
    const auto written = store_pointset(context, "part", PassManager{}, stream_of(points));
    ASSERT_TRUE(written) << written.error().full();
    auto row = row_of<GeometryTile>(*written);
    auto loaded = load_point_set(context, row, GeometryType::PointSet, PassManager{});
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(drain(*loaded).size(), n);
  }
  const auto written = store_pointset(context, "part", PassManager{},
                                      stream_of(std::vector<Point>(3, Point{1, 2, 3})));
  ASSERT_TRUE(written);
  auto row = row_of<GeometryTile>(*written);
  row.filesize -= 8;
  const auto short_limit = load_point_set(context, row, GeometryType::PointSet, PassManager{});
  ASSERT_FALSE(short_limit);
  EXPECT_TRUE(short_limit.error().root_is<DecodeError>()) << short_limit.error().full();
}

TEST(PointTilesTest, FailuresWhileCollectingStoreNothing) {
  auto error_after_two = [] {
    std::vector<wuv::Result<Point>> items;
    items.emplace_back(Point{1, 1, 1});
    items.emplace_back(Point{2, 2, 2});
    items.emplace_back(std::unexpected(wuv::Report::message("stream broke")));
    items.emplace_back(Point{3, 3, 3});
    return std::make_unique<VectorStream<Point>>(std::move(items));
  };
  auto failing_batch = shifting_and_doubling();
  std::static_pointer_cast<DoublingBatch>(failing_batch.batch_point_pass)->fails = true;
  struct Case {
    std::string name;
    std::function<std::unique_ptr<PointStream>()> stream;
    PassManager passes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"stream error", error_after_two, PassManager{}, "stream broke"},
      {"single pass",
       [] {
         return stream_of(std::vector<Point>{{1, 0, 0}, {5, 0, 0}});
       },
       shifting_and_doubling(5), "point refused"},
      {"batch pass",
       [] {
         return stream_of(std::vector<Point>{{1, 0, 0}});
       },
       failing_batch, "batch refused"},
      {"absent stream", [] { return nullptr; }, PassManager{}, "Missing stream"},
  };
  for (const Case& c : cases) {
    const Context context = memory_context();
    const auto written = store_pointset(context, "part", c.passes, c.stream());
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error().display(), c.message) << c.name;
    EXPECT_TRUE(object_names(context).empty()) << c.name; // not even a reserved name
  }
}

TEST(PointTilesTest, RefusesAStoredKindOtherThanUncompressedBeforeReading) {
  const Context context = memory_context();
  auto row = row_of<GeometryTile>(WriteResult{
      .identifier = "part/absent.bin", .original_name = "", .size = 72, .corresponding_id = {}});
  row.backend = wuv_database::versioning::geometry_tile::TileBackend::PackedCapnp;
  wuv::testing::TraceRecorder recorder("error");
  const auto loaded = load_point_set(context, row, GeometryType::PointSet, PassManager{});
  ASSERT_FALSE(loaded);
  const auto* invalid = storage_root<storage_error::InvalidBackend>(loaded.error());
  ASSERT_NE(invalid, nullptr) << loaded.error().full(); // not the store's NotFound
  EXPECT_EQ(invalid->stored_with, StorageKind::PackedCapnp);
  EXPECT_EQ(invalid->load_with, StorageKind::UncompressedCapnp);
  EXPECT_EQ(recorder.messages(),
            std::vector<std::string>{"Mismatched Backend type: Tile was stored with PackedCapnp, "
                                     "but the current backend is UncompressedCapnp"});
}

// ---- Damaged and foreign tiles ----------------------------------------------------------

capnp::AnyStruct::Builder root_of(capnp::MessageBuilder& message) {
  return message.getRoot<capnp::AnyPointer>().getAs<capnp::AnyStruct>();
}
capnp::AnyStruct::Builder geometry_of(capnp::MessageBuilder& message) {
  return root_of(message).getPointerSection()[0].getAs<capnp::AnyStruct>();
}

void point_tile(capnp::MessageBuilder& m) {
  auto points = start_member<TileContent::Geometry>(m).initPoints();
  points.initX(1).set(0, 1.0);
  points.initY(1).set(0, 2.0);
  points.initZ(1).set(0, 3.0);
}
void mesh_tile(capnp::MessageBuilder& m) {
  auto vertices = start_member<TileContent::Geometry>(m).initMesh().initVertices();
  vertices.initX(1).set(0, 1.0);
  vertices.initY(1).set(0, 2.0);
  vertices.initZ(1).set(0, 3.0);
}

struct DamagedCase {
  std::string name;
  std::function<void(capnp::MessageBuilder&)> build;
  GeometryType kind;
  std::vector<std::string> logged; // ERROR events
  std::string error;               // the report's display text
};

std::vector<DamagedCase> damaged_cases() {
  const std::string corrupt = "Corrupt file: 'part/points.bin'";
  const std::string not_points = "expected points, but found something other";
  const std::string not_geometry = "Expected geometry, but found property tile";
  return {
      {"property tile",
       [](auto& m) { start_member<TileContent::Property>(m); },
       GeometryType::PointSet,
       {not_geometry},
       corrupt},
      {"node flag tile",
       [](auto& m) { start_member<TileContent::NodeFlags>(m).initBytes(2); },
       GeometryType::PointSet,
       {not_geometry},
       corrupt},
      {"geometry member is a list",
       [](auto& m) {
         build_envelope(m);
         root_of(m).getPointerSection()[0].initAsAnyList(capnp::ElementSize::EIGHT_BYTES, 2);
         root_of(m).getDataSection()[2] = kj::byte(1);
       },
       GeometryType::PointSet,
       {not_geometry},
       corrupt},
      {"mesh tile as points", mesh_tile, GeometryType::PointSet, {not_points}, corrupt},
      {"point tile as mesh",
       point_tile,
       GeometryType::Tin,
       {"expected mesh, but found something other"},
       corrupt},
      {"point tile as voxet",
       point_tile,
       GeometryType::Voxet,
       {"expected points or mesh, but found something other"},
       corrupt},
      {"third geometry member",
       [](auto& m) { start_member<TileContent::Geometry>(m).initReserved().initAsAnyStruct(0, 3); },
       GeometryType::PointSet,
       {not_points},
       corrupt},
      {"points member is a list",
       [](auto& m) {
         start_member<TileContent::Geometry>(m).initReserved().initAsAnyList(
             capnp::ElementSize::EIGHT_BYTES, 3);
         geometry_of(m).getDataSection()[0] = kj::byte(0);
       },
       GeometryType::PointSet,
       {not_points},
       corrupt},
      {"geometry discriminant 3",
       [](auto& m) {
         point_tile(m);
         geometry_of(m).getDataSection()[0] = kj::byte(3);
       },
       GeometryType::PointSet,
       {},
       "Union discriminant 3 is not part of the tile format"},
      {"content discriminant 6",
       [](auto& m) {
         point_tile(m);
         root_of(m).getDataSection()[2] = kj::byte(6);
       },
       GeometryType::PointSet,
       {},
       "Union discriminant 6 is not part of the tile format"},
      {"schema version 2",
       [](auto& m) {
         point_tile(m);
         root_of(m).getDataSection()[0] = kj::byte(2);
       },
       GeometryType::PointSet,
       {},
       "Storage schema version mismatched: found 2 required 1\n Try to update your database "
       "schema"},
      {"root without data section",
       [](auto& m) { m.template initRoot<capnp::AnyPointer>().initAsAnyStruct(0, 1); },
       GeometryType::PointSet,
       {},
       "Storage schema version mismatched: found 0 required 1\n Try to update your database "
       "schema"},
  };
}

TEST(PointTilesTest, RefusesForeignAndDamagedTilesWithoutHandingOutPoints) {
  for (const DamagedCase& c : damaged_cases()) {
    const Context context = memory_context();
    auto message = new_message_builder();
    c.build(*message);
    const auto written = write_tile_object(*message, context, "part", "points");
    ASSERT_TRUE(written) << c.name << written.error().full();
    wuv::testing::TraceRecorder recorder("wuv_storage::backend::capnp_backend=error");
    const auto loaded =
        load_point_set(context, row_of<GeometryTile>(*written), c.kind, PassManager{});
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().display(), c.error) << c.name;
    EXPECT_EQ(recorder.messages(), c.logged) << c.name;
    if (c.error.starts_with("Corrupt")) {
      const auto* corrupt = storage_root<storage_error::FileCorrupted>(loaded.error());
      ASSERT_NE(corrupt, nullptr) << c.name;
      EXPECT_EQ(corrupt->filename, "part/points.bin");
    }
  }
}

TEST(PointTilesTest, MeshTilesGiveTheirVerticesToEveryMeshKind) {
  for (const GeometryType kind :
       {GeometryType::Tin, GeometryType::MultiLine, GeometryType::Tetrahedral}) {
    const Context context = memory_context();
    auto message = new_message_builder();
    mesh_tile(*message);
    const auto written = write_tile_object(*message, context, "part", "mesh");
    ASSERT_TRUE(written) << written.error().full();
    auto loaded = load_point_set(context, row_of<GeometryTile>(*written), kind, PassManager{});
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(drain(*loaded), (std::vector<Point>{{1, 2, 3}}));
  }
}

TEST(PointTilesTest, NullCoordinateListsGiveAnEmptyIterator) {
  const Context context = memory_context();
  auto message = new_message_builder();
  start_member<TileContent::Geometry>(*message).initPoints();
  const auto written = write_tile_object(*message, context, "part", "points");
  ASSERT_TRUE(written);
  auto loaded = load_point_set(context, row_of<GeometryTile>(*written), GeometryType::PointSet,
                               PassManager{});
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(loaded->size_hint(), 0u);
  EXPECT_FALSE(loaded->next());
}

TEST(PointTilesTest, AFailingBatchPassEndsTheLoad) {
  const Context context = memory_context();
  const auto written =
      store_pointset(context, "part", PassManager{}, stream_of(std::vector<Point>{{1, 2, 3}}));
  ASSERT_TRUE(written);
  auto passes = shifting_and_doubling();
  std::static_pointer_cast<DoublingBatch>(passes.batch_point_pass)->fails = true;
  const auto loaded =
      load_point_set(context, row_of<GeometryTile>(*written), GeometryType::PointSet, passes);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "batch refused");
}

TEST(PointTilesTest, UnequalListsOfADamagedTileEndAtTheShortestAndReachTheBatchPassCut) {
  const Context context = memory_context();
  auto message = new_message_builder();
  auto points = start_member<TileContent::Geometry>(*message).initPoints();
  points.initX(4);
  points.initY(4);
  points.initZ(3);
  const auto written = write_tile_object(*message, context, "part", "points");
  ASSERT_TRUE(written);
  auto passes = shifting_and_doubling();
  const auto batch = std::static_pointer_cast<DoublingBatch>(passes.batch_point_pass);
  auto loaded =
      load_point_set(context, row_of<GeometryTile>(*written), GeometryType::PointSet, passes);
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(loaded->size_hint(), 3u);
  EXPECT_EQ(drain(*loaded).size(), 3u);
  EXPECT_EQ(batch->call_sizes, std::vector<std::size_t>{3});
}

TEST(PointTilesTest, RunsInsideSpansNamedByTheirPaths) {
  const Context context = memory_context();
  wuv::testing::TraceRecorder recorder("wuv_storage::backend::capnp_backend=info");
  const auto written =
      store_pointset(context, "part", PassManager{}, stream_of(std::vector<Point>{{1, 2, 3}}));
  ASSERT_TRUE(written);
  ASSERT_TRUE(load_point_set(context, row_of<GeometryTile>(*written), GeometryType::PointSet,
                             PassManager{}));
  std::vector<std::string> closed;
  for (const auto& span : recorder.spans()) {
    EXPECT_EQ(span.target, "wuv_storage::backend::capnp_backend");
    closed.push_back(span.name);
  }
  EXPECT_EQ(closed, (std::vector<std::string>{
                        "wuv_storage::backend::capnp_backend::store_pointset",
                        "wuv_storage::backend::capnp_backend::load_points",
                        "wuv_storage::backend::capnp_backend::load_point_set",
                    }));
}

// ---- Point iterator ---------------------------------------------------------------------

TEST(PointIteratorTest, YieldsAnErrorItemForARefusedPointAndGoesOn) {
  PointIterator it({{1, 2, 3, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}},
                   PassManager{.single_point_pass = std::make_shared<ShiftX>(2.0)});
  std::vector<std::string> items;
  while (auto item = it.next()) {
    items.push_back(*item ? fmt::format("{}", (*item)->x) : item->error().display());
  }
  EXPECT_EQ(items, (std::vector<std::string>{"2", "point refused", "4", "5"}));
}

TEST(PointIteratorTest, SkipsOverRefusedPointsSilently) {
  PointIterator it({{1, 2, 3}, {0, 0, 0}, {0, 0, 0}},
                   PassManager{.single_point_pass = std::make_shared<ShiftX>(1.0)});
  EXPECT_EQ(it.advance_by(2), 0u);
  const auto third = it.next();
  ASSERT_TRUE(third && *third);
  EXPECT_EQ((*third)->x, 4.0);
  EXPECT_EQ(it.advance_by(5), 5u);
}

TEST(PointIteratorTest, NthAndSizeHintCountWhatIsLeft) {
  PointIterator it({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11}}, PassManager{});
  EXPECT_EQ(it.size_hint(), 3u);
  const auto second = it.nth(1);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, (Point{2, 6, 10}));
  EXPECT_EQ(it.size_hint(), 1u);
  EXPECT_FALSE(it.nth(1));
  EXPECT_EQ(it.size_hint(), 0u);
  EXPECT_FALSE(it.next());
}

TEST(PointTilesTest, RefusesMoreCoordinatesThanAListCanHold) {
  const auto refused = check_list_length(std::size_t{1} << 29, "points");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Invalid tile set: Too many points for one tile: 536870912 (at most 536870911)");
  EXPECT_TRUE(check_list_length((std::size_t{1} << 29) - 1, "points"));
}

} // namespace
} // namespace wuv_storage::backend::capnp_backend
