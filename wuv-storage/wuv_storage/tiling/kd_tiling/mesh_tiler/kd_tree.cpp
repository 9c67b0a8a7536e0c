#include "wuv_storage/tiling/kd_tiling/mesh_tiler/kd_tree.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "wuv_storage/storage_error.hpp"

namespace wuv_storage::tiling::kd_tiling::mesh_tiler {

namespace {

namespace primitives = wuv_geometry::primitives;

// Room reserved in the root leaf at creation: a full leaf for ordinary tile sizes, without
// letting a huge configured size allocate memory that no part may ever need.
constexpr std::uint64_t kMaxReservedEntries = 1u << 16;

Axis next_axis(Axis axis) noexcept {
  switch (axis) {
  case Axis::X:
    return Axis::Y;
  case Axis::Y:
    return Axis::Z;
  case Axis::Z:
    return Axis::X;
  }
  return Axis::Y;
}

// How entries of one kind are keyed and sorted. Points carry their own coordinates; the
// primitives' vertex indices are checked before an entry enters the tree, so the lookups
// below stay inside `points`.
struct PointKeys {
  double key(const Point& p, Axis axis) const { return primitives::coordinate(p, axis); }
  void sort(std::vector<Point>& entries, std::vector<std::uint64_t>& ids, Axis axis) const {
    std::vector<primitives::PointEntry> pairs;
    pairs.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) pairs.push_back({entries[i], ids[i]});
    primitives::sort_by_coordinate(pairs, axis);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      entries[i] = pairs[i].point;
      ids[i] = pairs[i].value;
    }
  }
};

template <class Primitive>
struct PrimitiveKeys {
  std::span<const Point> points;
  double key(const Primitive& p, Axis axis) const {
    return primitives::center(p, points, axis);
  }
  void sort(std::vector<Primitive>& entries, std::vector<std::uint64_t>& ids, Axis axis) const {
    std::vector<primitives::SortEntry<Primitive>> pairs;
    pairs.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) pairs.push_back({entries[i], ids[i]});
    primitives::sort_by_center(pairs, points, axis);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      entries[i] = pairs[i].primitive;
      ids[i] = pairs[i].value;
    }
  }
};

// Turns the full leaf at `node` into a split on `axis` at the upper median of its entries.
template <class Entry, class Keys>
void split_leaf(KdTree<Entry>& tree, std::size_t node, Axis axis, const Keys& keys) {
  KdLeaf<Entry> full = std::move(std::get<KdLeaf<Entry>>(tree.nodes[node]));
  keys.sort(full.entries, full.ids, axis);
  const std::size_t m = full.entries.size() / 2;

  KdLeaf<Entry> lower;
  lower.entries.assign(full.entries.begin(), full.entries.begin() + m);
  lower.ids.assign(full.ids.begin(), full.ids.begin() + m);
  KdLeaf<Entry> upper;
  upper.entries.assign(full.entries.begin() + m, full.entries.end());
  upper.ids.assign(full.ids.begin() + m, full.ids.end());
  const double split_value = keys.key(upper.entries.front(), axis);

  const std::size_t left = tree.nodes.size();
  tree.nodes.emplace_back(std::move(lower));
  tree.nodes.emplace_back(std::move(upper));
  tree.nodes[node] = KdSplit{left, left + 1, split_value, axis};
  ++tree.leaf_count;
}

template <class Entry, class Keys>
void insert_entry(KdTree<Entry>& tree, std::uint64_t id, const Entry& entry, const Keys& keys) {
  ++tree.entry_count;
  std::size_t node = 0;
  Axis axis = Axis::X; // the root's leaf splits on the successor of x, which is y
  for (;;) {
    if (const auto* split = std::get_if<KdSplit>(&tree.nodes[node])) {
      axis = split->axis;
      // Only a key strictly below the split value goes left: equal keys and NaN go right.
      node = split->split_value > keys.key(entry, axis) ? split->left : split->right;
      continue;
    }
    auto& leaf = std::get<KdLeaf<Entry>>(tree.nodes[node]);
    if (leaf.entries.size() < tree.leaf_capacity) {
      leaf.entries.push_back(entry);
      leaf.ids.push_back(id);
      return;
    }
    // With a capacity of at least 2 both halves have room, so the next round ends above.
    split_leaf(tree, node, next_axis(axis), keys);
  }
}

template <class Primitive>
wuv::Result<void> insert_checked(KdTree<Primitive>& tree, std::uint64_t id,
                                 const Primitive& primitive, std::span<const Point> points) {
  for (const std::uint64_t index : primitive.vertices) {
    if (index >= points.size()) {
      return std::unexpected(invalid_tile_set(
          fmt::format("Primitive {} refers to vertex {} but the part has {} points", id, index,
                      points.size())));
    }
  }
  insert_entry(tree, id, primitive, PrimitiveKeys<Primitive>{points});
  return {};
}

} // namespace

template <class Entry>
wuv::Result<KdTree<Entry>> new_tile_buffers(std::int64_t capacity) {
  if (capacity < kMinLeafCapacity) {
    return std::unexpected(invalid_tile_set(fmt::format(
        "Tile size {} is too small to split tiles; it must be at least {}", capacity,
        kMinLeafCapacity)));
  }
  KdTree<Entry> tree;
  tree.leaf_capacity = static_cast<std::uint64_t>(capacity);
  KdLeaf<Entry> root;
  const std::uint64_t reserved = std::min(tree.leaf_capacity, kMaxReservedEntries);
  root.entries.reserve(reserved);
  root.ids.reserve(reserved);
  tree.nodes.emplace_back(std::move(root));
  return tree;
}

void insert_point(KdTree<Point>& tree, std::uint64_t id, const Point& point) {
  insert_entry(tree, id, point, PointKeys{});
}

wuv::Result<void> insert_primitive(KdTree<LineSegment>& tree, std::uint64_t id,
                                   const LineSegment& segment, std::span<const Point> points) {
  return insert_checked(tree, id, segment, points);
}
wuv::Result<void> insert_primitive(KdTree<Triangle>& tree, std::uint64_t id,
                                   const Triangle& triangle, std::span<const Point> points) {
  return insert_checked(tree, id, triangle, points);
}
wuv::Result<void> insert_primitive(KdTree<Tetrahedron>& tree, std::uint64_t id,
                                   const Tetrahedron& tetrahedron, std::span<const Point> points) {
  return insert_checked(tree, id, tetrahedron, points);
}

template <class Entry>
std::vector<KdLeaf<Entry>> into_leaves(KdTree<Entry>&& tree) {
  std::vector<KdLeaf<Entry>> leaves;
  leaves.reserve(static_cast<std::size_t>(tree.leaf_count));
  if (tree.nodes.empty()) return leaves;
  std::deque<std::size_t> queue{0};
  while (!queue.empty()) {
    const std::size_t node = queue.front();
    queue.pop_front();
    if (const auto* split = std::get_if<KdSplit>(&tree.nodes[node])) {
      queue.push_back(split->left);
      queue.push_back(split->right);
    } else {
      leaves.push_back(std::move(std::get<KdLeaf<Entry>>(tree.nodes[node])));
    }
  }
  tree = KdTree<Entry>{};
  return leaves;
}

void TileBounds::widen(const Point& p) noexcept {
  if (min.x > p.x) min.x = p.x;
  if (min.y > p.y) min.y = p.y;
  if (min.z > p.z) min.z = p.z;
  if (p.x > max.x) max.x = p.x;
  if (p.y > max.y) max.y = p.y;
  if (p.z > max.z) max.z = p.z;
}

template wuv::Result<KdTree<Point>> new_tile_buffers<Point>(std::int64_t);
template wuv::Result<KdTree<LineSegment>> new_tile_buffers<LineSegment>(std::int64_t);
template wuv::Result<KdTree<Triangle>> new_tile_buffers<Triangle>(std::int64_t);
template wuv::Result<KdTree<Tetrahedron>> new_tile_buffers<Tetrahedron>(std::int64_t);
template std::vector<KdLeaf<Point>> into_leaves(KdTree<Point>&&);
template std::vector<KdLeaf<LineSegment>> into_leaves(KdTree<LineSegment>&&);
template std::vector<KdLeaf<Triangle>> into_leaves(KdTree<Triangle>&&);
template std::vector<KdLeaf<Tetrahedron>> into_leaves(KdTree<Tetrahedron>&&);

} // namespace wuv_storage::tiling::kd_tiling::mesh_tiler
