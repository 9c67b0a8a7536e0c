// Small s-grids for the segmentation tests and benchmarks: node (i, j, k) sits at (i, j, k)
// unless moved, flag words are set per node, split nodes are appended. Test-only helpers.
#pragma once

#include <cstdint>
#include <vector>

#include "wuv_geometry/buffered_geometry.hpp"

namespace wuv_algorithms::testing {

class SGridBuilder {
public:
  // Nodes from (0, 0, 0) up to (nx, ny, nz), exclusive.
  SGridBuilder(std::int64_t nx, std::int64_t ny, std::int64_t nz) : n_{nx, ny, nz} {
    for (std::int64_t k = 0; k < nz; ++k)
      for (std::int64_t j = 0; j < ny; ++j)
        for (std::int64_t i = 0; i < nx; ++i)
          points_.push_back(
              {static_cast<double>(i), static_cast<double>(j), static_cast<double>(k)});
  }

  std::uint64_t node(std::int64_t i, std::int64_t j, std::int64_t k) const {
    return static_cast<std::uint64_t>(i + n_[0] * (j + n_[1] * k));
  }

  SGridBuilder& flag(std::uint64_t node, std::uint32_t bits) {
    if (words_.empty()) words_.assign(points_.size(), 0);
    words_.at(node) |= bits;
    return *this;
  }
  SGridBuilder& flag_all(std::uint32_t bits) {
    for (std::uint64_t n = 0; n < points_.size(); ++n) flag(n, bits);
    return *this;
  }
  SGridBuilder& move(std::uint64_t node, wuv_geometry::buffered_geometry::Point to) {
    points_.at(node) = to;
    return *this;
  }
  SGridBuilder& split(wuv_geometry::buffered_geometry::FullSplitNode node) {
    split_.push_back(node);
    return *this;
  }

  wuv_geometry::buffered_geometry::BufferedSGrid build() const {
    namespace bg = wuv_geometry::buffered_geometry;
    bg::BufferedSGrid sgrid;
    sgrid.metadata.name = "grid";
    sgrid.bounds = bg::GridBound{{0, 0, 0}, {n_[0], n_[1], n_[2]}};
    sgrid.points = wuv::Cow<std::vector<bg::Point>>(points_);
    if (!words_.empty()) {
      std::vector<std::uint8_t> bytes;
      for (std::uint32_t w : words_)
        for (int shift = 24; shift >= 0; shift -= 8)
          bytes.push_back(static_cast<std::uint8_t>(w >> shift));
      sgrid.flags = bg::BufferedNodeFlags{4, wuv::Cow<std::vector<std::uint8_t>>(bytes)};
    }
    sgrid.split_nodes = wuv_geometry::s_grids::split_nodes::new_split_nodes();
    for (const auto& s : split_)
      wuv_geometry::s_grids::split_nodes::push_split_node(sgrid.split_nodes, s);
    sgrid.prop_alignment = false;
    return sgrid;
  }

private:
  std::int64_t n_[3];
  std::vector<wuv_geometry::buffered_geometry::Point> points_;
  std::vector<std::uint32_t> words_;
  std::vector<wuv_geometry::buffered_geometry::FullSplitNode> split_;
};

} // namespace wuv_algorithms::testing
