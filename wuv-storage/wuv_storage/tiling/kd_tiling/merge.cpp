#include "wuv_storage/tiling/kd_tiling/merge.hpp"

#include <utility>

#include <fmt/format.h>

#include "wuv/trace.hpp"
#include "wuv_storage/storage_error.hpp"
#include "wuv_storage/tiling/kd_tiling.hpp"
#include "wuv_storage/tiling/kd_tiling/grid_tiler/sgrid_merge.hpp"
#include "wuv_storage/tiling/kd_tiling/grid_tiler/voxet.hpp"
#include "wuv_storage/tiling/kd_tiling/mesh_merge.hpp"

namespace wuv_storage::tiling::kd_tiling {

using wuv_geometry::buffered_geometry::BufferedSGrid;
using wuv_geometry::buffered_geometry::BufferedVoxet;
using wuv_geometry::buffered_geometry::geometry::GeometryKind;
using wuv_geometry::buffered_geometry::geometry::payload_if;

LoadedPart pending_part(TileEntry entry, PendingTileRead read) {
  return LoadedPart{std::move(entry), std::move(read)};
}

LoadedPart ready_part(TileEntry entry, TileRead result) {
  return LoadedPart{std::move(entry),
                    [result = std::move(result)]() mutable { return std::move(result); }};
}

TileRead take_read(LoadedPart& part) {
  PendingTileRead read = std::exchange(part.read, nullptr);
  if (!read) return std::unexpected(wuv::Report::message(std::string(kPartWithoutRead)));
  return read();
}

namespace {

constexpr std::string_view kNoMerge = "No merge is available for this geometry type";

enum class Path { Mesh, Voxet, SGrid, Unknown };

Path path_of(GeometryType type) {
  switch (type) {
  case GeometryType::Voxet:
  case GeometryType::ElevationGrid:
  case GeometryType::Segy3D:
    return Path::Voxet;
  case GeometryType::SGrid:
    return Path::SGrid;
  case GeometryType::PointSet:
  case GeometryType::Tin:
  case GeometryType::MultiLine:
  case GeometryType::Tetrahedral:
  case GeometryType::SubdividedGeometry:
  case GeometryType::Profile:
  case GeometryType::Segy2D:
    return Path::Mesh;
  }
  return Path::Unknown;
}

// The grid every voxet-like target kind holds; null for any other kind.
BufferedVoxet* voxet_of(BufferedGeometryData& target) {
  if (auto* v = payload_if<GeometryKind::Voxet>(target)) return v;
  if (auto* v = payload_if<GeometryKind::ElevationGrid>(target)) return v;
  if (auto* v = payload_if<GeometryKind::Segy3D>(target)) return v;
  return nullptr;
}

// One read at a time, in order; each loaded geometry is merged and dropped before the next
// read starts, so at most one loaded tile is held besides the merged state.
wuv::Result<MergedIds> merge_meshes(const detail::MergePaths& paths,
                                    std::vector<LoadedPart> parts, BufferedGeometryData& target) {
  std::unique_ptr<detail::MeshPartMerger> merger = paths.mesh ? paths.mesh(target) : nullptr;
  if (merger == nullptr) return std::unexpected(wuv::Report::message(std::string(kNoMerge)));
  for (LoadedPart& part : parts) {
    std::optional<LoadedGeometry> loaded = WUV_TRY(take_read(part));
    part = LoadedPart{};
    if (!loaded) continue;
    WUV_TRY(merger->merge(std::move(*loaded)));
  }
  std::vector<std::uint64_t> ids = merger->take_merged_ids();
  if (ids.empty()) return MergedIds{};
  return MergedIds{std::move(ids)};
}

} // namespace

namespace detail {

wuv::Result<MergedIds> merge_into_with(const MergePaths& paths,
                                       std::optional<GridBound> loaded_bound,
                                       std::vector<LoadedPart> parts,
                                       api::helper::GridParams grid_params,
                                       const DbGeometry& geometry, BufferedGeometryData& target) {
  const auto span = WUV_INFO_SPAN("wuv_storage::tiling::kd_tiling::merge_into").entered();
  if (parts.empty())
    return std::unexpected(
        wuv::Report(StorageError{storage_error::InvalidTileSet{std::string(kEmptyMerge)}}));

  switch (path_of(geometry.geom.geometry_type)) {
  case Path::Mesh:
    return merge_meshes(paths, std::move(parts), target);
  case Path::Voxet: {
    BufferedVoxet* voxet = voxet_of(target);
    if (voxet == nullptr)
      return std::unexpected(wuv::Report::message(std::string(kNotAVoxetTarget)));
    if (!paths.voxet) return std::unexpected(wuv::Report::message(std::string(kNoMerge)));
    WUV_TRY(paths.voxet(std::move(parts), *voxet));
    return MergedIds{};
  }
  case Path::SGrid: {
    // The caller always hands s-grid parameters and the loaded bound for an s-grid; anything
    // else is a broken invariant, reported as an internal error instead of stopping.
    auto params = api::helper::get_sgrid_params(std::move(grid_params));
    if (!params)
      return std::unexpected(wuv::Report(wuv::PanicError{
          fmt::format("{}: {}", kGridParamsNotSGrid, params.error().display())}));
    if (!loaded_bound)
      return std::unexpected(wuv::Report(wuv::PanicError{std::string(kNoLoadedSGridBound)}));
    BufferedSGrid* sgrid = payload_if<GeometryKind::SGrid>(target);
    if (sgrid == nullptr)
      return std::unexpected(wuv::Report::message(std::string(kNotAnSGridTarget)));
    if (!paths.sgrid) return std::unexpected(wuv::Report::message(std::string(kNoMerge)));
    WUV_TRY(paths.sgrid(*params, std::move(parts), *sgrid, *loaded_bound));
    return MergedIds{};
  }
  case Path::Unknown:
    break;
  }
  return std::unexpected(wuv::Report::message(
      fmt::format("Cannot merge tiles of a geometry of stored type {}",
                  static_cast<std::int16_t>(geometry.geom.geometry_type))));
}

namespace {

// The per-part mesh merge into an in-memory geometry; the accumulator lives as long as the
// mesh path of one call.
class InMemoryMeshMerger final : public MeshPartMerger {
public:
  explicit InMemoryMeshMerger(BufferedGeometryData& target) : target_(target), acc_(target_) {}

  wuv::Result<void> merge(LoadedGeometry loaded) override {
    return kd_tiling::merge(acc_, loaded.geometry, std::move(loaded.vertex_ids));
  }
  std::vector<std::uint64_t> take_merged_ids() override { return std::move(acc_.merged_ids); }

private:
  InMemoryTarget target_;
  MeshAccumulator acc_;
};

} // namespace

MergePaths default_merge_paths() {
  MergePaths paths;
  paths.mesh = [](BufferedGeometryData& target) -> std::unique_ptr<MeshPartMerger> {
    return std::make_unique<InMemoryMeshMerger>(target);
  };
  paths.voxet = [](std::vector<LoadedPart> parts, BufferedVoxet& target) {
    return grid_tiler::voxet::merge_voxet(std::move(parts), target);
  };
  paths.sgrid = [](const api::helper::SGridParams& params, std::vector<LoadedPart> parts,
                   BufferedSGrid& target, const GridBound& loaded_bound) {
    return grid_tiler::sgrid_merge::merge_sgrid(params, std::move(parts), target, loaded_bound);
  };
  return paths;
}

} // namespace detail

wuv::Result<MergedIds> merge_into(std::optional<GridBound> loaded_bound,
                                  std::vector<LoadedPart> parts,
                                  api::helper::GridParams grid_params,
                                  const DbGeometry& geometry, BufferedGeometryData& target) {
  static const detail::MergePaths paths = detail::default_merge_paths();
  return detail::merge_into_with(paths, loaded_bound, std::move(parts), std::move(grid_params),
                                 geometry, target);
}

} // namespace wuv_storage::tiling::kd_tiling
