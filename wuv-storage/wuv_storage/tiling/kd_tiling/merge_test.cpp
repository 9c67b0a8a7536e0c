#include "wuv_storage/tiling/kd_tiling/merge.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv_geometry/properties.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::tiling::kd_tiling {
namespace {

namespace bg = wuv_geometry::buffered_geometry;
namespace geo = wuv_geometry::buffered_geometry::geometry;
namespace properties = wuv_geometry::properties;
using geo::GeometryKind;
using geo::make_geometry;
using Ids = std::vector<std::uint64_t>;

DbGeometry stored(GeometryType type) {
  DbGeometry g;
  g.geom.id = 1;
  g.geom.geometry_type = type;
  g.feature_class.geometry_type = type;
  return g;
}

TileEntry entry(std::int64_t id) {
  TileEntry e;
  e.geometry_tile.id = id;
  return e;
}

BufferedGeometryData point_set(std::vector<bg::Point> points) {
  auto set = geo::new_point_set("p", {}, {}, {}, false);
  for (const auto& p : points) geo::push_point(set, p);
  return make_geometry<GeometryKind::PointSet>(std::move(set));
}

BufferedGeometryData tin(std::vector<bg::Point> points, std::vector<std::array<std::uint64_t, 3>> triangles) {
  auto mesh = geo::new_mesh<3>("t", {}, {}, {}, false);
  for (const auto& p : points) geo::push_point(mesh, p);
  for (const auto& t : triangles) geo::push_primitive(mesh, t);
  return make_geometry<GeometryKind::Tin>(std::move(mesh));
}

BufferedGeometryData voxet_target(GeometryKind kind) {
  bg::BufferedVoxet v;
  v.bounds = GridBound{{0, 0, 0}, {2, 1, 1}};
  switch (kind) {
  case GeometryKind::ElevationGrid:
    return make_geometry<GeometryKind::ElevationGrid>(std::move(v));
  case GeometryKind::Segy3D:
    return make_geometry<GeometryKind::Segy3D>(std::move(v));
  default:
    return make_geometry<GeometryKind::Voxet>(std::move(v));
  }
}

bool is_invalid_tile_set(const wuv::Report& report, std::string_view message) {
  const auto* error = report.root_as<StorageError>();
  const auto* invalid =
      error == nullptr ? nullptr : std::get_if<storage_error::InvalidTileSet>(error);
  return invalid != nullptr && invalid->m == message;
}

// Fake merges that write what happens, in order, to a shared log.
struct Recorder {
  std::vector<std::string> log;
  Ids ids_to_return;
};

class RecordingMeshMerger final : public detail::MeshPartMerger {
public:
  explicit RecordingMeshMerger(Recorder& r) : r_(r) {}
  wuv::Result<void> merge(LoadedGeometry loaded) override {
    r_.log.push_back(fmt::format("merge {}", geo::metadata(loaded.geometry).name));
    return {};
  }
  Ids take_merged_ids() override { return std::move(r_.ids_to_return); }

private:
  Recorder& r_;
};

detail::MergePaths recording_paths(Recorder& r) {
  detail::MergePaths paths;
  paths.mesh = [&r](BufferedGeometryData&) -> std::unique_ptr<detail::MeshPartMerger> {
    r.log.push_back("mesh");
    return std::make_unique<RecordingMeshMerger>(r);
  };
  paths.voxet = [&r](std::vector<LoadedPart> parts, bg::BufferedVoxet&) -> wuv::Result<void> {
    r.log.push_back(fmt::format("voxet {}", parts.size()));
    return {};
  };
  return paths;
}

// A part whose read logs "read {name}" and yields a point set named `name`, nothing (empty
// name) or an error (name "error").
LoadedPart logged_part(Recorder& r, std::int64_t id, std::string name) {
  return pending_part(entry(id), [&r, name]() -> TileRead {
    r.log.push_back(fmt::format("read {}", name));
    if (name == "error") return std::unexpected(wuv::Report::message("tile unreadable"));
    if (name.empty()) return std::optional<LoadedGeometry>{};
    auto g = point_set({});
    geo::metadata(g).name = name;
    return std::optional<LoadedGeometry>(LoadedGeometry{std::move(g), std::nullopt});
  });
}

// ---- The loaded part -----------------------------------------------------------------------

TEST(LoadedPart, APendingReadRunsOnlyWhenTakenAndOnlyOnce) {
  Recorder r;
  LoadedPart part = logged_part(r, 7, "a");
  EXPECT_TRUE(r.log.empty());
  const TileRead first = take_read(part);
  ASSERT_TRUE(first);
  EXPECT_EQ(r.log, (std::vector<std::string>{"read a"}));
  const TileRead second = take_read(part);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), kPartWithoutRead);
  EXPECT_EQ(r.log.size(), 1u);
  LoadedPart empty;
  EXPECT_EQ(take_read(empty).error().display(), kPartWithoutRead);
}

TEST(LoadedPart, AReadyPartHandsOverItsResult) {
  LoadedPart nothing = ready_part(entry(1), std::optional<LoadedGeometry>{});
  const TileRead read = take_read(nothing);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->has_value());
  LoadedPart failed = ready_part(entry(2), std::unexpected(wuv::Report::message("gone")));
  EXPECT_EQ(take_read(failed).error().display(), "gone");
  EXPECT_EQ(failed.entry.geometry_tile.id, 2);
}

// ---- Dispatch ------------------------------------------------------------------------------

TEST(MergeInto, NoPartsFailForEveryTypeBeforeAnythingElse) {
  for (const GeometryType type : wuv_geometry::enums::kGeometryTypes) {
    SCOPED_TRACE(fmt::format("{}", wuv::dbg(type)));
    Recorder r;
    BufferedGeometryData target = tin({{1, 2, 3}}, {});
    const auto merged = detail::merge_into_with(recording_paths(r), std::nullopt, {},
                                                api::helper::grid_params::No{}, stored(type), target);
    ASSERT_FALSE(merged);
    EXPECT_TRUE(is_invalid_tile_set(merged.error(), kEmptyMerge)) << merged.error().full();
    EXPECT_EQ(merged.error().display(), "Invalid tile set: Try to merge a set of empty geometries");
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(geo::payload_if<GeometryKind::Tin>(target)->points.get().size(), 1u);
  }
}

TEST(MergeInto, TheStoredTypeChoosesThePath) {
  const struct {
    GeometryType type;
    GeometryKind target;
    std::vector<std::string> log;
    std::optional<std::string> error;
  } cases[] = {
      {GeometryType::PointSet, GeometryKind::PointSet, {"mesh", "read a", "merge a"}, {}},
      {GeometryType::Tin, GeometryKind::Tin, {"mesh", "read a", "merge a"}, {}},
      {GeometryType::MultiLine, GeometryKind::Tin, {"mesh", "read a", "merge a"}, {}},
      {GeometryType::Tetrahedral, GeometryKind::Tin, {"mesh", "read a", "merge a"}, {}},
      {GeometryType::SubdividedGeometry, GeometryKind::Tin, {"mesh", "read a", "merge a"}, {}},
      {GeometryType::Profile, GeometryKind::Tin, {"mesh", "read a", "merge a"}, {}},
      {GeometryType::Segy2D, GeometryKind::Tin, {"mesh", "read a", "merge a"}, {}},
      {GeometryType::Voxet, GeometryKind::Voxet, {"voxet 1"}, {}},
      {GeometryType::ElevationGrid, GeometryKind::ElevationGrid, {"voxet 1"}, {}},
      {GeometryType::Segy3D, GeometryKind::Segy3D, {"voxet 1"}, {}},
      // A grid target of another grid kind is still a grid.
      {GeometryType::Voxet, GeometryKind::Segy3D, {"voxet 1"}, {}},
      {GeometryType::Voxet, GeometryKind::Tin, {}, std::string(kNotAVoxetTarget)},
      {GeometryType::ElevationGrid, GeometryKind::PointSet, {}, std::string(kNotAVoxetTarget)},
      {GeometryType::Segy3D, GeometryKind::Tin, {}, std::string(kNotAVoxetTarget)},
      // S-grids need s-grid parameters before anything else.
      {GeometryType::SGrid, GeometryKind::SGrid, {},
       fmt::format("{}: {}", kGridParamsNotSGrid, api::helper::kNotAnSGrid)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(fmt::format("{} into {}", wuv::dbg(k.type), wuv::dbg(k.target)));
    Recorder r;
    BufferedGeometryData target;
    switch (k.target) {
    case GeometryKind::PointSet:
      target = point_set({});
      break;
    case GeometryKind::Tin:
      target = tin({}, {});
      break;
    case GeometryKind::SGrid:
      target = make_geometry<GeometryKind::SGrid>(bg::BufferedSGrid{});
      break;
    default:
      target = voxet_target(k.target);
    }
    std::vector<LoadedPart> parts;
    parts.push_back(logged_part(r, 1, "a"));
    const auto merged = detail::merge_into_with(recording_paths(r), std::nullopt, std::move(parts),
                                                api::helper::grid_params::No{}, stored(k.type), target);
    EXPECT_EQ(r.log, k.log);
    if (k.error) {
      ASSERT_FALSE(merged);
      EXPECT_EQ(merged.error().display(), *k.error);
    } else {
      ASSERT_TRUE(merged) << merged.error().full();
      EXPECT_FALSE(merged->has_value());
    }
  }
}

TEST(MergeInto, AnUnknownStoredTypeIsRefused) {
  Recorder r;
  BufferedGeometryData target = tin({}, {});
  std::vector<LoadedPart> parts;
  parts.push_back(logged_part(r, 1, "a"));
  const auto merged =
      detail::merge_into_with(recording_paths(r), std::nullopt, std::move(parts),
                              api::helper::grid_params::No{},
                              stored(static_cast<GeometryType>(42)), target);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().display(), "Cannot merge tiles of a geometry of stored type 42");
  EXPECT_TRUE(r.log.empty());
}

// ---- The mesh path -------------------------------------------------------------------------

TEST(MergeInto, MeshPartsAreReadAndMergedOneAtATimeAndAFailedReadEndsTheRun) {
  Recorder r;
  std::vector<LoadedPart> parts;
  for (const char* name : {"a", "", "error", "d", "e"})
    parts.push_back(logged_part(r, static_cast<std::int64_t>(parts.size()), name));
  BufferedGeometryData target = tin({}, {});
  const auto merged = detail::merge_into_with(recording_paths(r), std::nullopt, std::move(parts),
                                              api::helper::grid_params::No{},
                                              stored(GeometryType::Tin), target);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().display(), "tile unreadable");
  EXPECT_EQ(r.log, (std::vector<std::string>{"mesh", "read a", "merge a", "read ", "read error"}));
}

TEST(MergeInto, TheMeshPathReturnsIdsOnlyWhenSomeWereAdded) {
  for (const Ids& ids : {Ids{}, Ids{4, 2}}) {
    Recorder r;
    r.ids_to_return = ids;
    std::vector<LoadedPart> parts;
    parts.push_back(logged_part(r, 1, ""));
    parts.push_back(logged_part(r, 2, ""));
    BufferedGeometryData target = point_set({});
    const auto merged = detail::merge_into_with(recording_paths(r), std::nullopt, std::move(parts),
                                                api::helper::grid_params::No{},
                                                stored(GeometryType::PointSet), target);
    ASSERT_TRUE(merged) << merged.error().full();
    EXPECT_EQ(merged->has_value(), !ids.empty());
    if (!ids.empty()) {
      EXPECT_EQ(**merged, ids);
    }
    EXPECT_EQ(r.log, (std::vector<std::string>{"mesh", "read ", "read "}));
  }
}

// ---- With the real merges ------------------------------------------------------------------

TEST(MergeInto, TinTilesSharingVerticesByIdMergeIntoOneMesh) {
  // Two triangles sharing the edge of vertex ids 11 and 12.
  std::vector<LoadedPart> parts;
  parts.push_back(ready_part(
      entry(1), std::optional<LoadedGeometry>(LoadedGeometry{
                    tin({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}), Ids{10, 11, 12}})));
  parts.push_back(ready_part(entry(2), std::optional<LoadedGeometry>{}));
  parts.push_back(ready_part(
      entry(3), std::optional<LoadedGeometry>(LoadedGeometry{
                    tin({{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 2, 1}}), Ids{11, 12, 13}})));
  BufferedGeometryData target = tin({}, {});
  const auto merged = merge_into(std::nullopt, std::move(parts), api::helper::grid_params::No{},
                                 stored(GeometryType::Tin), target);
  ASSERT_TRUE(merged) << merged.error().full();
  EXPECT_EQ(*merged, (Ids{10, 11, 12, 13}));
  const auto* mesh = geo::payload_if<GeometryKind::Tin>(target);
  EXPECT_EQ(mesh->points.get(),
            (std::vector<bg::Point>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
  EXPECT_EQ(mesh->primitives.get(),
            (std::vector<std::array<std::uint64_t, 3>>{{0, 1, 2}, {1, 3, 2}}));
}

TEST(MergeInto, MeshTilesWithoutIdsMergeByPositionAndReturnNoIds) {
  std::vector<LoadedPart> parts;
  for (double x : {0.0, 1.0})
    parts.push_back(ready_part(
        entry(1), std::optional<LoadedGeometry>(LoadedGeometry{
                      tin({{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}}, {{0, 1, 2}}), std::nullopt})));
  BufferedGeometryData target = tin({}, {});
  const auto merged = merge_into(std::nullopt, std::move(parts), api::helper::grid_params::No{},
                                 stored(GeometryType::Tin), target);
  ASSERT_TRUE(merged) << merged.error().full();
  EXPECT_FALSE(merged->has_value());
  EXPECT_EQ(geo::payload_if<GeometryKind::Tin>(target)->points.get().size(), 5u);
}

TEST(MergeInto, VoxetTilesFillTheGridTarget) {
  const auto tile = [](std::int64_t x, double value) {
    bg::BufferedVoxet v;
    v.bounds = GridBound{{x, 0, 0}, {x + 1, 1, 1}};
    bg::RawPropertyKind p{properties::PropertyAttachment::Primitive,
                          {"n", properties::new_container(properties::PropertyKind::Float64)}};
    EXPECT_TRUE(properties::push_value(p.property.data,
                                       properties::PropertyValue(std::in_place_index<1>, value)));
    v.metadata.properties.push_back(std::move(p));
    TileEntry e = entry(x);
    e.geometry_tile.tile_grid_bounds = v.bounds;
    return ready_part(std::move(e), std::optional<LoadedGeometry>(LoadedGeometry{
                                        make_geometry<GeometryKind::Voxet>(std::move(v)), {}}));
  };
  std::vector<LoadedPart> parts;
  parts.push_back(tile(1, 7.5));
  parts.push_back(tile(0, -1));
  BufferedGeometryData target = voxet_target(GeometryKind::Voxet);
  geo::metadata(target).properties.push_back(bg::RawPropertyKind{
      properties::PropertyAttachment::Primitive,
      {"n", properties::new_container(properties::PropertyKind::Float64)}});
  const auto merged = merge_into(std::nullopt, std::move(parts), api::helper::grid_params::No{},
                                 stored(GeometryType::Voxet), target);
  ASSERT_TRUE(merged) << merged.error().full();
  EXPECT_FALSE(merged->has_value());
  const auto& data = geo::metadata(target).properties[0].property.data;
  ASSERT_EQ(properties::len(data), 2u);
  EXPECT_EQ(std::get<1>(*properties::get_value_at(data, 0)), -1.0);
  EXPECT_EQ(std::get<1>(*properties::get_value_at(data, 1)), 7.5);
}

} // namespace
} // namespace wuv_storage::tiling::kd_tiling
