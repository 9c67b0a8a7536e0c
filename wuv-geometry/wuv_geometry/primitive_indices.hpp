// Fixed-size primitives (segments, tetrahedra) from the variable-length index lists a client
// uploads, one list at a time as the upload stream is read. The indices are not checked
// against the points here; a list of the wrong length is the client's fault and ends the
// upload with an error. Free functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "wuv/report.hpp"

namespace wuv_geometry::primitive_indices {

// "A segment needs 2 vertex indices, the uploaded primitive has 3".
using IndexListError = wuv::TextError<struct IndexListTag>;

using Segment = std::array<std::uint64_t, 2>;
using Tetrahedron = std::array<std::uint64_t, 4>;

// The list's entries in order; fails unless it has exactly two (four) entries.
wuv::Result<Segment> indices_to_segment(std::vector<std::uint64_t> indices);
wuv::Result<Tetrahedron> indices_to_tetrahedron(std::vector<std::uint64_t> indices);

} // namespace wuv_geometry::primitive_indices
