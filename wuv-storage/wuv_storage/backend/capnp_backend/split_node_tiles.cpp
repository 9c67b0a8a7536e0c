#include "wuv_storage/backend/capnp_backend/split_node_tiles.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/versioning/split_node_tile.hpp"
#include "wuv_storage/backend/capnp_backend/envelope.hpp"
#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"
#include "wuv_storage/backend/tile_rows.hpp"
#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::backend::capnp_backend {

namespace {

using wuv_geometry::s_grids::split_nodes::kCellCorners;
using wuv_geometryhelper::types::bounding_box::Point;

constexpr std::string_view kWrongKind = "Expected split nodes, but found a different tile type.";

template <class T>
std::vector<T> copy_list(const typename capnp::List<T>::Reader& list) {
  std::vector<T> out(list.size());
  for (unsigned i = 0; i < list.size(); ++i) out[i] = list[i];
  return out;
}

} // namespace

wuv::Result<void> apply_passes_to_split_nodes(const PassManager& passes,
                                              std::vector<PlacedSplitNode>& nodes) {
  if (nodes.empty()) return {};
  std::vector<Point> destinations(nodes.size());
  for (std::size_t q = 0; q < nodes.size(); ++q) destinations[q] = nodes[q].destination;
  wuv::Result<void> moved = wuv_geometry::passes::apply_to_points(passes, destinations);
  for (std::size_t q = 0; q < nodes.size(); ++q) nodes[q].destination = destinations[q];
  return moved;
}

wuv::Result<WriteResult> store_split_nodes(const Context& context, std::string directory,
                                           PassManager passes, PlacedSplitNodes nodes) {
  const auto span =
      WUV_INFO_SPAN("wuv_storage::backend::capnp_backend::store_split_nodes").entered();
  const std::size_t n = nodes.nodes.size();
  if (n > kMaxSplitNodesPerTile) {
    return std::unexpected(wuv::Report(StorageError{storage_error::InvalidTileSet{fmt::format(
        "Too many split nodes for one tile: {} (at most {})", n, kMaxSplitNodesPerTile)}}));
  }
  // The message is built only after the passes succeeded, so a failing pass writes nothing.
  WUV_TRY(apply_passes_to_split_nodes(passes, nodes.nodes));
  nodes.places = {};

  std::unique_ptr<capnp::MallocMessageBuilder> message = new_message_builder();
  try {
    const auto count = static_cast<unsigned>(n);
    auto member = start_member<TileContent::SplitNodes>(*message);
    // This build order fixes the bytes of one-segment tiles.
    auto indices = member.initIndices(3 * count);
    auto shifted = member.initShiftedCells(8 * count);
    auto destinations = member.initDestinations();
    auto x = destinations.initX(count);
    auto y = destinations.initY(count);
    auto z = destinations.initZ(count);
    for (unsigned q = 0; q < count; ++q) {
      const PlacedSplitNode& node = nodes.nodes[q];
      for (unsigned a = 0; a < 3; ++a) {
        indices.set(3 * q + a, static_cast<std::uint64_t>(node.position[a]));
      }
      for (unsigned b = 0; b < kCellCorners; ++b) shifted.set(8 * q + b, node.shifted_cells[b]);
      x.set(q, node.destination.x);
      y.set(q, node.destination.y);
      z.set(q, node.destination.z);
    }
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
  nodes = {};
  return write_tile_object(*message, context, directory, "split_nodes");
}

SplitNodeIter::SplitNodeIter(std::vector<std::uint64_t> indices, std::vector<double> x,
                             std::vector<double> y, std::vector<double> z,
                             std::vector<std::uint8_t> shifted_cells, PassManager passes)
    : indices_(std::move(indices)),
      x_(std::move(x)),
      y_(std::move(y)),
      z_(std::move(z)),
      shifted_cells_(std::move(shifted_cells)),
      passes_(std::move(passes)) {
  count_ = std::min({indices_.size() / 3, x_.size(), y_.size(), z_.size(),
                     shifted_cells_.size() / kCellCorners});
}

std::optional<wuv::Result<PlacedSplitNode>> SplitNodeIter::next() {
  if (position_ >= count_) return std::nullopt;
  const std::size_t q = position_++;
  Point destination{x_[q], y_[q], z_[q]};
  wuv::Result<void> moved = passes_.single_point_pass->apply(destination);
  if (!moved) return wuv::Result<PlacedSplitNode>(std::unexpected(std::move(moved).error()));
  PlacedSplitNode node;
  for (std::size_t a = 0; a < 3; ++a) {
    // The stored unsigned index, bit for bit.
    node.position[a] = static_cast<std::int64_t>(indices_[3 * q + a]);
  }
  for (std::size_t b = 0; b < kCellCorners; ++b) {
    node.shifted_cells[b] = shifted_cells_[kCellCorners * q + b] != 0;
  }
  node.destination = destination;
  return wuv::Result<PlacedSplitNode>(std::move(node));
}

std::optional<wuv::Result<PlacedSplitNode>> SplitNodeIter::nth(std::size_t n) {
  for (std::size_t skipped = 0; skipped < n; ++skipped) {
    if (!next()) return std::nullopt;
  }
  return next();
}

wuv::Result<SplitNodeIter> load_split_nodes(const Context& context, const SplitNodeTile& tile,
                                            const PassManager& passes) {
  wuv::Result<WriteResult> stored = write_result_of_tile(tile);
  if (!stored) {
    // A row recorded with another storage kind is refused as such, whatever else is wrong.
    WUV_TRY(check_storage_kind(stored_kind(tile)));
    return std::unexpected(std::move(stored).error());
  }
  OpenedTile<TileContent::SplitNodes> opened =
      WUV_TRY(open_tile<TileContent::SplitNodes>(context, stored_kind(tile), *stored, kWrongKind));

  std::vector<std::uint64_t> indices;
  std::vector<std::uint8_t> shifted;
  std::vector<double> x, y, z;
  try {
    // Each list is taken once: reading it again counts against the traversal limit again.
    indices = copy_list<std::uint64_t>(opened.member.getIndices());
    const capnp::List<bool>::Reader shifted_list = opened.member.getShiftedCells();
    shifted.resize(shifted_list.size());
    for (unsigned i = 0; i < shifted_list.size(); ++i) shifted[i] = shifted_list[i] ? 1 : 0;
    const auto destinations = opened.member.getDestinations();
    x = copy_list<double>(destinations.getX());
    y = copy_list<double>(destinations.getY());
    z = copy_list<double>(destinations.getZ());
  } catch (const kj::Exception& e) {
    return std::unexpected(report_from_exception(e));
  }
  opened = {};

  // A damaged tile may hold coordinate lists of different lengths; the batch pass only ever
  // sees three equally long arrays (the points that can become nodes at all).
  const std::size_t points = std::min({x.size(), y.size(), z.size()});
  WUV_TRY(passes.batch_point_pass->apply(std::span<double>(x.data(), points),
                                          std::span<double>(y.data(), points),
                                          std::span<double>(z.data(), points)));
  return SplitNodeIter(std::move(indices), std::move(x), std::move(y), std::move(z),
                       std::move(shifted), passes);
}

} // namespace wuv_storage::backend::capnp_backend
