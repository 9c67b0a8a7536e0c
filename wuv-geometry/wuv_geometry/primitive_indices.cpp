#include "wuv_geometry/primitive_indices.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include <fmt/format.h>

namespace wuv_geometry::primitive_indices {
namespace {

template <std::size_t N>
wuv::Result<std::array<std::uint64_t, N>> to_primitive(std::vector<std::uint64_t> indices,
                                                       std::string_view kind) {
  if (indices.size() != N)
    return std::unexpected(wuv::Report(IndexListError{
        fmt::format("A {} needs {} vertex indices, the uploaded primitive has {}", kind, N,
                    indices.size())}));
  std::array<std::uint64_t, N> primitive{};
  std::copy_n(indices.begin(), N, primitive.begin());
  return primitive;
}

} // namespace

wuv::Result<Segment> indices_to_segment(std::vector<std::uint64_t> indices) {
  return to_primitive<2>(std::move(indices), "segment");
}

wuv::Result<Tetrahedron> indices_to_tetrahedron(std::vector<std::uint64_t> indices) {
  return to_primitive<4>(std::move(indices), "tetrahedron");
}

} // namespace wuv_geometry::primitive_indices
