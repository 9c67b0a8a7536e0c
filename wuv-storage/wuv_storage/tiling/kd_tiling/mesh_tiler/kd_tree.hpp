// The k-d tree that decides which points or primitives of one geometry part share a tile:
// entries stream in one at a time, a full leaf splits at the upper median of its entries on
// the next axis (y, z, x, y, ... from the root), and when the stream ends every leaf becomes
// one tile, handed out breadth-first. One tree per part and tiling run, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_geometry/primitives.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_storage::tiling::kd_tiling::mesh_tiler {

using wuv_geometry::primitives::Axis;
using wuv_geometry::primitives::LineSegment;
using wuv_geometry::primitives::Tetrahedron;
using wuv_geometry::primitives::Triangle;
using wuv_geometryhelper::types::bounding_box::Point;

// The smallest leaf capacity with which a full leaf can always be split so that both halves
// have room again.
inline constexpr std::int64_t kMinLeafCapacity = 2;

// The entries of one leaf (a point, or a primitive naming its vertices by index into the
// part's points) and beside each its id: its 0-based position in the part's input stream.
template <class Entry>
struct KdLeaf {
  std::vector<Entry> entries;
  std::vector<std::uint64_t> ids; // same length and order as entries
  friend bool operator==(const KdLeaf&, const KdLeaf&) = default;
};

// Entries with a key below split_value on `axis` lie left, keys above it right; equal keys
// may lie on either side (later ones always go right, as do NaN keys). Children are
// positions in the tree's node list.
struct KdSplit {
  std::size_t left = 0;
  std::size_t right = 0;
  double split_value = 0;
  Axis axis = Axis::X;
  friend bool operator==(const KdSplit&, const KdSplit&) = default;
};

template <class Entry>
using KdNode = std::variant<KdLeaf<Entry>, KdSplit>;

// Nodes live in one flat list (the root first), so that a deep tree (for instance one grown
// down its right side by many equal keys) is built, walked and freed without recursion.
// Build it with new_tile_buffers and change it only through insert_point/insert_primitive.
template <class Entry>
struct KdTree {
  std::vector<KdNode<Entry>> nodes;
  std::uint64_t leaf_capacity = 0; // at least kMinLeafCapacity
  std::uint64_t leaf_count = 1;
  std::uint64_t entry_count = 0; // entries inserted so far
};

// An empty tree (one empty root leaf) whose leaves take up to `capacity` entries. A capacity
// below 2 could never split a full leaf and fails with InvalidTileSet "Tile size {} is too
// small to split tiles; it must be at least 2".
template <class Entry>
wuv::Result<KdTree<Entry>> new_tile_buffers(std::int64_t capacity);

// Inserts one point with its id. Keys are the point's own coordinates.
void insert_point(KdTree<Point>& tree, std::uint64_t id, const Point& point);

// Inserts one primitive with its id. Its key on an axis is the mean of its vertices'
// coordinates, looked up in `points`. A vertex index at or beyond points.size() fails with
// InvalidTileSet "Primitive {id} refers to vertex {index} but the part has {n} points" and
// leaves the tree unchanged.
wuv::Result<void> insert_primitive(KdTree<LineSegment>& tree, std::uint64_t id,
                                   const LineSegment& segment, std::span<const Point> points);
wuv::Result<void> insert_primitive(KdTree<Triangle>& tree, std::uint64_t id,
                                   const Triangle& triangle, std::span<const Point> points);
wuv::Result<void> insert_primitive(KdTree<Tetrahedron>& tree, std::uint64_t id,
                                   const Tetrahedron& tetrahedron, std::span<const Point> points);

// Consumes the tree and returns its leaves breadth-first, left child before right: level by
// level, and within a level in the order of the parents. An empty tree gives its one empty
// root leaf; otherwise no leaf is empty.
template <class Entry>
std::vector<KdLeaf<Entry>> into_leaves(KdTree<Entry>&& tree);

// The running minimum and maximum of measured points. A coordinate widens a side only when it
// is below the minimum (above the maximum), so NaN widens nothing.
struct TileBounds {
  Point min{1.7976931348623157e308, 1.7976931348623157e308, 1.7976931348623157e308};
  Point max{-1.7976931348623157e308, -1.7976931348623157e308, -1.7976931348623157e308};
  void widen(const Point& p) noexcept;
  friend bool operator==(const TileBounds&, const TileBounds&) = default;
};

} // namespace wuv_storage::tiling::kd_tiling::mesh_tiler
