// Property iso-faces: one property of an s-grid segmented by a section colour map. Every cell
// falls into a colour-map class by its value; the faces between cells of different classes,
// the flag-marked faces and the outer faces become one triangle mesh per class (plus one for
// values without a class), each carrying the class colour and description as attributes.
// Pure functions on values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv_algorithms/segmentation/common.hpp"
#include "wuv_geometry/buffered_geometry.hpp"
#include "wuv_geometry/buffered_geometry/geometry.hpp"

namespace wuv_algorithms::segmentation::iso_faces {

inline constexpr std::string_view kLogTarget = "wuv_algorithms::segmentation::iso_faces";

using common::VertexLimitExceeded;
using wuv_geometry::buffered_geometry::BufferedSGrid;
using wuv_geometry::buffered_geometry::geometry::TriangleMesh;

struct Rgb {
  float r = 0.0F;
  float g = 0.0F;
  float b = 0.0F;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// One discrete class. `position` numbers the classes of a table 0 to n - 1.
struct QuantumEntry {
  std::string label;
  std::size_t position = 0;
  Rgb color;
};

// Discrete classes, keyed by the value's text ("2", "true", "sand").
struct Quanta {
  std::map<std::string, QuantumEntry, std::less<>> entries;
};

// Continuous classes: class k holds the values v with to_values[k-1] < v <= to_values[k].
// One colour per bound; bounds without a colour fall to the no-data class.
struct Segments {
  std::vector<double> to_values; // ascending
  std::vector<Rgb> colors;
};

// The colour map the intersection service builds for a property section.
struct SectionColormap {
  std::string name;
  std::string regex; // property-name patterns separated by ";"
  std::variant<Quanta, Segments> classes;
  Rgb nodata_color;
  bool nodata_is_transparent = false;
};

// The non-empty class meshes in class order, the no-data mesh last.
using IsoFaces = std::variant<std::vector<TriangleMesh>, VertexLimitExceeded>;

// Segments the first property whose name matches the colour map's patterns. Errors: no
// matching property, class attribute JSON that is not an object of objects or holds values
// the attribute conversion refuses, quantum positions that are not 0 to n - 1, a property
// with fewer values than the grid has cells, a malformed s-grid. VertexLimitExceeded when the
// faces of a large, fragmented grid would create more vertices than vertex_limit allows.
wuv::Result<IsoFaces> convert_to_property_isofaces(const BufferedSGrid& sgrid,
                                                   const SectionColormap& colormap);

// The cap on created vertices for a grid of `node_count` nodes: none up to about a million
// nodes, then falling steeply towards half the node count.
std::optional<std::uint64_t> vertex_limit(std::uint64_t node_count) noexcept;

} // namespace wuv_algorithms::segmentation::iso_faces
