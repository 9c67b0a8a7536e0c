#include "wuv_storage/backend/capnp_backend/split_face_tiles.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/versioning/geometry_tile.hpp"
#include "wuv_geometry/s_grids/split_faces.hpp"
#include "wuv_storage/backend/capnp_backend/envelope.hpp"
#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"
#include "wuv_storage/backend/tile_rows.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::backend::capnp_backend {

namespace {

constexpr std::string_view kWrongKind = "Expected split faces, but found a different tile type.";
constexpr std::uint16_t kMaxOrientationCode = 5;

wuv::Report invalid_face(std::string message) {
  return wuv::Report(StorageError{storage_error::InvalidTileSet{std::move(message)}});
}

} // namespace

wuv::Result<WriteResult> store_split_face(const Context& context, std::string directory,
                                          TileSplitFace face) {
  const auto span =
      WUV_INFO_SPAN("wuv_storage::backend::capnp_backend::store_split_face").entered();
  std::string name = std::move(face.name);
  const std::size_t n = face.cells.size();
  if (n > kMaxSplitFaceCellsPerTile) {
    return std::unexpected(invalid_face(fmt::format(
        "Too many cell faces of split face '{}' for one tile: {} (at most {})", name, n,
        kMaxSplitFaceCellsPerTile)));
  }
  if (face.orientations.size() != n) {
    return std::unexpected(invalid_face(
        fmt::format("Split face '{}' has {} cells but {} orientations", name, n,
                    face.orientations.size())));
  }
  for (std::size_t q = 0; q < n; ++q) {
    if (face.orientations[q] > kMaxOrientationCode) {
      return std::unexpected(invalid_face(
          fmt::format("Split face '{}' has the invalid orientation code {} at cell {}", name,
                      face.orientations[q], q)));
    }
  }

  std::unique_ptr<capnp::MallocMessageBuilder> message = new_message_builder();
  try {
    const auto count = static_cast<unsigned>(n);
    auto member = start_member<TileContent::SplitFace>(*message);
    // This build order fixes the bytes of one-segment tiles.
    auto indices = member.initCellIndices(3 * count);
    auto orientations = member.initCellOrientations(count);
    for (unsigned q = 0; q < count; ++q) {
      for (unsigned a = 0; a < 3; ++a) {
        indices.set(3 * q + a, static_cast<std::uint64_t>(face.cells[q][a]));
      }
      orientations.set(q, static_cast<schema::FaceOrientation>(face.orientations[q]));
    }
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
  face = {};
  WriteResult written = WUV_TRY(write_tile_object(*message, context, directory, name));
  written.original_name = std::move(name);
  return written;
}

SplitFaceIter::SplitFaceIter(std::vector<std::uint64_t> indices,
                             std::vector<std::uint16_t> orientations)
    : indices_(std::move(indices)), orientations_(std::move(orientations)) {
  count_ = std::min(indices_.size() / 3, orientations_.size());
}

std::optional<wuv::Result<CellFace>> SplitFaceIter::next() {
  if (position_ >= count_) return std::nullopt;
  const std::size_t q = position_++;
  const std::uint16_t code = orientations_[q];
  if (code > kMaxOrientationCode) {
    return wuv::Result<CellFace>(std::unexpected(wuv::Report(
        DecodeError{fmt::format("Face orientation code {} is not part of the tile format", code)})));
  }
  CellFace face;
  for (std::size_t a = 0; a < 3; ++a) {
    // The stored unsigned index, bit for bit.
    face.cell[a] = static_cast<std::int64_t>(indices_[3 * q + a]);
  }
  face.orientation = static_cast<FaceOrientation>(code);
  return wuv::Result<CellFace>(face);
}

std::optional<wuv::Result<CellFace>> SplitFaceIter::nth(std::size_t n) {
  // Nothing runs per skipped item, so skipping is a jump.
  position_ = n < count_ - position_ ? position_ + n : count_;
  return next();
}

wuv::Result<SplitFaceIter> load_split_face(const Context& context, const SplitFaceTile& tile) {
  wuv::Result<WriteResult> stored = write_result_of_tile(tile);
  if (!stored) {
    // A row recorded with another storage kind is refused as such, whatever else is wrong.
    WUV_TRY(check_storage_kind(stored_kind(tile)));
    return std::unexpected(std::move(stored).error());
  }
  OpenedTile<TileContent::SplitFace> opened =
      WUV_TRY(open_tile<TileContent::SplitFace>(context, stored_kind(tile), *stored, kWrongKind));

  std::vector<std::uint64_t> indices;
  std::vector<std::uint16_t> orientations;
  try {
    // Each list is taken once: reading it again counts against the traversal limit again.
    const capnp::List<std::uint64_t>::Reader index_list = opened.member.getCellIndices();
    indices.resize(index_list.size());
    for (unsigned i = 0; i < index_list.size(); ++i) indices[i] = index_list[i];
    const capnp::List<schema::FaceOrientation>::Reader orientation_list =
        opened.member.getCellOrientations();
    orientations.resize(orientation_list.size());
    for (unsigned i = 0; i < orientation_list.size(); ++i) {
      orientations[i] = static_cast<std::uint16_t>(orientation_list[i]);
    }
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
  return SplitFaceIter(std::move(indices), std::move(orientations));
}

} // namespace wuv_storage::backend::capnp_backend
