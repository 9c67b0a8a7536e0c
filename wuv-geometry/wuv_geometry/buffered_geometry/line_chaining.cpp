#include "wuv_geometry/buffered_geometry/line_chaining.hpp"

#include <cstdint>
#include <deque>
#include <vector>

#include <fmt/format.h>

#include "wuv/report.hpp"

namespace wuv_geometry::buffered_geometry::mesh {

namespace {

using Segment = geometry::SegmentMesh::Primitive;

// new value k = old value order[k], by swapping along each cycle of the permutation.
void permute_in_place(PropertyContainer& values, const std::vector<std::size_t>& order) {
  std::vector<bool> done(order.size(), false);
  for (std::size_t c = 0; c < order.size(); ++c) {
    if (done[c]) continue;
    done[c] = true;
    std::size_t at = c;
    while (order[at] != c) {
      properties::swap(values, at, order[at]);
      at = order[at];
      done[at] = true;
    }
  }
}

} // namespace

void chain_segments(geometry::SegmentMesh& mesh) {
  const std::size_t n = mesh.primitives->size();
  if (n == 0) return;
  for (const RawPropertyKind& p : mesh.metadata.properties)
    if (p.attachment == PropertyAttachment::Primitive && properties::len(p.property.data) != n)
      wuv::panic(fmt::format("segment property {} holds {} values for {} segments",
                             p.property.name, properties::len(p.property.data), n));

  std::vector<Segment> remaining = *mesh.primitives;
  std::vector<std::size_t> positions(n);
  for (std::size_t i = 0; i < n; ++i) positions[i] = i;

  std::deque<Segment> ordered;
  std::deque<std::size_t> order;
  while (!remaining.empty()) {
    // A new chain from the last unplaced segment, appended after all earlier chains.
    const std::size_t chain_begin = ordered.size();
    ordered.push_back(remaining.back());
    order.push_back(positions.back());
    remaining.pop_back();
    positions.pop_back();
    std::uint64_t start = ordered.back()[0];
    std::uint64_t end = ordered.back()[1];

    bool placed = true;
    while (placed) {
      placed = false;
      for (std::size_t i = 0; i < remaining.size(); ++i) {
        const auto [f, s] = remaining[i];
        const std::size_t position = positions[i];
        if (end == f) {
          ordered.push_back({f, s});
          order.push_back(position);
          end = s;
        } else if (start == s) {
          ordered.insert(ordered.begin() + chain_begin, Segment{f, s});
          order.insert(order.begin() + chain_begin, position);
          start = f;
        } else if (end == s) {
          ordered.push_back({s, f});
          order.push_back(position);
          end = f;
        } else if (start == f) {
          ordered.insert(ordered.begin() + chain_begin, Segment{s, f});
          order.insert(order.begin() + chain_begin, position);
          start = s;
        } else {
          continue;
        }
        remaining.erase(remaining.begin() + i);
        positions.erase(positions.begin() + i);
        placed = true;
        break; // rescan from the first remaining segment
      }
    }
  }

  mesh.primitives =
      wuv::Cow<std::vector<Segment>>(std::vector<Segment>(ordered.begin(), ordered.end()));

  const std::vector<std::size_t> permutation(order.begin(), order.end());
  bool moved = false;
  for (std::size_t k = 0; k < n && !moved; ++k) moved = permutation[k] != k;
  if (!moved) return;
  for (RawPropertyKind& p : mesh.metadata.properties)
    if (p.attachment == PropertyAttachment::Primitive)
      permute_in_place(p.property.data, permutation);
}

} // namespace wuv_geometry::buffered_geometry::mesh
