// Grids in buffered form, as uploads, tilers, merges, loads and intersections hold them: the
// metadata every geometry carries (CommonData), the s-grid with its points, flags, split nodes
// and split faces, and the voxet. Construction, the fill operations of uploads and merges, the
// readers (points, region-flag records, cell corners, visible vertices, bounding box) and the
// crop of an s-grid to a box.
//
// Plain values. Buffers are copy-on-write (wuv::Cow): iterators handed out share them and keep
// seeing the data as it was; fill operations need exclusive access to the s-grid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "wuv/cow.hpp"
#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/grids.hpp"
#include "wuv_geometry/grids/elevation_values.hpp"
#include "wuv_geometry/grids/grid_bounds.hpp"
#include "wuv_geometry/grids/region_flags.hpp"
#include "wuv_geometry/properties.hpp"
#include "wuv_geometry/s_grids/node_flags.hpp"
#include "wuv_geometry/s_grids/split_nodes.hpp"
#include "wuv_geometry/types.hpp"
#include "wuv_geometryhelper/types/bounding_box.hpp"

namespace wuv_geometry::buffered_geometry {

inline constexpr std::string_view kLogTarget = "wuv_geometry::buffered_geometry";

using grids::CellIndex;
using grids::GridOrientation;
using grids::elevation_values::ElevationStore;
using grids::grid_bounds::GridBound;
using grids::region_flags::RegionFlags;
using properties::PropertyAttachment;
using properties::PropertyContainer;
using s_grids::node_flags::BufferedNodeFlags;
using s_grids::split_nodes::BufferedSplitNodes;
using s_grids::split_nodes::FullSplitNode;
using types::TypedAttributeValue;
using wuv_geometryhelper::types::bounding_box::BoundingBox;
using wuv_geometryhelper::types::bounding_box::Point;

// ---- Attribute keys --------------------------------------------------------------------
// What an attribute of a geometry is for. Only equality matters here; the meaning of each
// kind belongs to the feature-attribute code.

namespace segy_setting {
struct SampleInterval {
  friend bool operator==(const SampleInterval&, const SampleInterval&) = default;
};
struct MaxTraceLength {
  friend bool operator==(const MaxTraceLength&, const MaxTraceLength&) = default;
};
struct TextHeader {
  friend bool operator==(const TextHeader&, const TextHeader&) = default;
};
struct BinaryHeader {
  friend bool operator==(const BinaryHeader&, const BinaryHeader&) = default;
};
struct VolumeLabel {
  friend bool operator==(const VolumeLabel&, const VolumeLabel&) = default;
};
struct SegySettings {
  friend bool operator==(const SegySettings&, const SegySettings&) = default;
};
struct ExtraTextHeader {
  std::uint16_t number = 0;
  friend bool operator==(const ExtraTextHeader&, const ExtraTextHeader&) = default;
};
WUV_TEXT_RECORD(SampleInterval)
WUV_TEXT_RECORD(MaxTraceLength)
WUV_TEXT_RECORD(TextHeader)
WUV_TEXT_RECORD(BinaryHeader)
WUV_TEXT_RECORD(VolumeLabel)
WUV_TEXT_RECORD(SegySettings)
WUV_TEXT_TUPLE(ExtraTextHeader, number)
} // namespace segy_setting

using SegySettingKind =
    std::variant<segy_setting::SampleInterval, segy_setting::MaxTraceLength,
                 segy_setting::TextHeader, segy_setting::BinaryHeader, segy_setting::VolumeLabel,
                 segy_setting::SegySettings, segy_setting::ExtraTextHeader>;

namespace purpose {
struct Color {
  friend bool operator==(const Color&, const Color&) = default;
};
struct ConstrainedColor {
  friend bool operator==(const ConstrainedColor&, const ConstrainedColor&) = default;
};
struct Id {
  friend bool operator==(const Id&, const Id&) = default;
};
struct Oname {
  friend bool operator==(const Oname&, const Oname&) = default;
};
struct CapturedVersion {
  friend bool operator==(const CapturedVersion&, const CapturedVersion&) = default;
};
struct SubfeatureKind {
  friend bool operator==(const SubfeatureKind&, const SubfeatureKind&) = default;
};
struct SubfeatureImageMetadata {
  friend bool operator==(const SubfeatureImageMetadata&, const SubfeatureImageMetadata&) = default;
};
struct Segy {
  SegySettingKind setting;
  friend bool operator==(const Segy&, const Segy&) = default;
};
struct ShapeStyle {
  friend bool operator==(const ShapeStyle&, const ShapeStyle&) = default;
};
struct ShapeType {
  friend bool operator==(const ShapeType&, const ShapeType&) = default;
};
struct AdditionalDownload {
  bool replace = false;
  std::optional<std::string> suffix;
  friend bool operator==(const AdditionalDownload&, const AdditionalDownload&) = default;
};
struct RelativeSurfaceSectionHeight {
  friend bool operator==(const RelativeSurfaceSectionHeight&,
                         const RelativeSurfaceSectionHeight&) = default;
};
struct WebPopTilingLimit {
  friend bool operator==(const WebPopTilingLimit&, const WebPopTilingLimit&) = default;
};
struct Custom {
  std::string name;
  friend bool operator==(const Custom&, const Custom&) = default;
};
WUV_TEXT_RECORD(Color)
WUV_TEXT_RECORD(ConstrainedColor)
WUV_TEXT_RECORD(Id)
WUV_TEXT_RECORD(Oname)
WUV_TEXT_RECORD(CapturedVersion)
WUV_TEXT_RECORD(SubfeatureKind)
WUV_TEXT_RECORD(SubfeatureImageMetadata)
WUV_TEXT_TUPLE(Segy, setting)
WUV_TEXT_RECORD(ShapeStyle)
WUV_TEXT_RECORD(ShapeType)
WUV_TEXT_RECORD(AdditionalDownload, replace, suffix)
WUV_TEXT_RECORD(RelativeSurfaceSectionHeight)
WUV_TEXT_RECORD(WebPopTilingLimit)
WUV_TEXT_TUPLE(Custom, name)
} // namespace purpose

using AttributePurpose =
    std::variant<purpose::Color, purpose::ConstrainedColor, purpose::Id, purpose::Oname,
                 purpose::CapturedVersion, purpose::SubfeatureKind,
                 purpose::SubfeatureImageMetadata, purpose::Segy, purpose::ShapeStyle,
                 purpose::ShapeType, purpose::AdditionalDownload,
                 purpose::RelativeSurfaceSectionHeight, purpose::WebPopTilingLimit,
                 purpose::Custom>;

// Same kind and equal payloads.
bool same_key(const AttributePurpose& a, const AttributePurpose& b);

using AttributeEntry = std::pair<AttributePurpose, TypedAttributeValue>;

// ---- Metadata --------------------------------------------------------------------------

struct RawProperty {
  std::string name;
  PropertyContainer data;
};
void write_readable(wuv::text::Formatter& f, const RawProperty& property);

// A property with what its values attach to: Vertex (one per node or vertex) or Primitive
// (one per cell or primitive). Prints as Vertex(RawProperty { ... }).
struct RawPropertyKind {
  PropertyAttachment attachment = PropertyAttachment::Vertex;
  RawProperty property;
};
void write_readable(wuv::text::Formatter& f, const RawPropertyKind& property);

struct CommonData {
  std::string name;
  std::vector<RawPropertyKind> properties;
  Point origin;
  std::vector<AttributeEntry> attributes;
  bool temporal_z_axis = false;
};
WUV_TEXT_RECORD(CommonData, name, properties, origin, attributes, temporal_z_axis)

CommonData new_common_data(std::string_view name, Point origin,
                           std::vector<RawPropertyKind> properties,
                           std::vector<AttributeEntry> attributes, bool temporal_z_axis);

// Gathers the attributes of geometry parts: an incoming entry whose key is already there
// fills that entry only when it is NotSet; a new key is appended. Returns `accumulated`.
std::vector<AttributeEntry> merge_attributes(std::vector<AttributeEntry> incoming,
                                             std::vector<AttributeEntry> accumulated);

// ---- Split faces -----------------------------------------------------------------------

// Cells of an s-grid that lie on one side of a named face, with one orientation byte each.
struct BufferedSplitFace {
  std::string name;
  wuv::Cow<std::vector<std::uint64_t>> cell_indices;
  wuv::Cow<std::vector<std::uint8_t>> cell_orientations; // one per entry of cell_indices
  bool sided = false;
};
// Fields print as sided, name, cell_indices, cell_orientations.
void write_readable(wuv::text::Formatter& f, const BufferedSplitFace& face);

// Two new empty lists, held by the face alone, with room for `capacity` entries each.
BufferedSplitFace new_split_face(bool sided, std::string name, std::size_t capacity);
// Appends one cell; shared lists are copied first.
void push_face_cell(BufferedSplitFace& face, std::uint64_t cell_index, std::uint8_t orientation);

struct SplitFaceParts {
  std::string name;
  bool sided = false;
  std::vector<std::uint64_t> cell_indices;
  std::vector<std::uint8_t> cell_orientations;
};
// Lists held by the face alone are moved out, shared ones copied.
SplitFaceParts split_face_into_parts(BufferedSplitFace face);

// ---- S-grids ---------------------------------------------------------------------------

struct BufferedSGrid {
  CommonData metadata;
  GridBound bounds;                      // of the nodes
  wuv::Cow<std::vector<Point>> points;   // one per node, flat node order
  std::optional<RegionFlags> region_flags;
  std::optional<BufferedNodeFlags> flags;
  BufferedSplitNodes split_nodes;
  std::vector<BufferedSplitFace> split_faces;
  bool prop_alignment = true; // true: one property value per node; false: one per cell
};

inline constexpr std::string_view kAlignmentMismatch =
    "Expected SGrid property alignment does not match property alignments.";

// Fails with kAlignmentMismatch when a property attaches to cells of a node-aligned s-grid or
// to nodes of a cell-aligned one, with InvalidSGrid when the node or cell count of `bounds`
// does not fit 64 bits, and with InvalidRegionFlags when the region-flag layout is unsound
// (zero record size, offset past the record, data not a whole number of records).
// `with_node_flags` gives empty node flags of record size 4.
wuv::Result<BufferedSGrid> new_sgrid(CommonData metadata, GridBound bounds,
                                     std::vector<Point> points,
                                     std::optional<RegionFlags> region_flags,
                                     bool with_node_flags, BufferedSplitNodes split_nodes,
                                     std::vector<BufferedSplitFace> split_faces,
                                     bool prop_alignment);

void reserve_points(BufferedSGrid& sgrid, std::size_t n);
// The index of the new point.
std::uint64_t push_point(BufferedSGrid& sgrid, const Point& point);

// The points present when it was made; shares the buffer with the s-grid.
class PointsIter {
public:
  explicit PointsIter(wuv::Cow<std::vector<Point>> points)
      : points_(std::move(points)), end_(points_->size()) {}
  std::optional<Point> next() {
    if (pos_ == end_) return std::nullopt;
    return (*points_)[pos_++];
  }
  std::size_t remaining() const noexcept { return end_ - pos_; }

private:
  wuv::Cow<std::vector<Point>> points_;
  std::size_t pos_ = 0;
  std::size_t end_;
};
PointsIter points_iter(const BufferedSGrid& sgrid);

// The region-flag data in pieces of flag_esize bytes; the last may be shorter. A record size
// of 0 gives no pieces. Shares the buffer with the s-grid; a piece lives as long as the
// iterator.
class RegionFlagChunks {
public:
  RegionFlagChunks(grids::region_flags::FlagBuffer data, std::uint64_t chunk_size)
      : data_(std::move(data)), chunk_size_(chunk_size) {}
  std::optional<std::span<const std::uint8_t>> next();
  std::uint64_t count() const noexcept;

private:
  grids::region_flags::FlagBuffer data_;
  std::uint64_t chunk_size_;
  std::uint64_t offset_ = 0;
};
std::optional<RegionFlagChunks> region_flag_chunks(const BufferedSGrid& sgrid);

// Adds an empty face unless one with the same name and the same `sided` flag exists.
void add_split_face(BufferedSGrid& sgrid, std::size_t capacity, bool sided, std::string name);
// False, changing nothing, when there is no face `face_index`.
bool push_split_face_cell(BufferedSGrid& sgrid, std::size_t face_index,
                          std::uint64_t cell_index, std::uint8_t orientation);

// The node-flag and split-node fill operations on an s-grid's own stores.
wuv::Result<std::optional<std::uint64_t>> push_node_flag(BufferedSGrid& sgrid,
                                                         std::vector<std::uint8_t> record);
s_grids::split_nodes::AddedSplitNode add_split_node(BufferedSGrid& sgrid, FullSplitNode node);

// The point of node `node` as the cell having it as corner `corner` sees it: the destination
// of its first split node shifting that corner, else its own point. REQUIRES: the node lies
// inside `bounds` (panic "we only look at included vertices") and has a point.
Point sgrid_corner_point(const BufferedSGrid& sgrid, std::size_t corner, const CellIndex& node);

// Nothing when the cell's mask byte is non-zero; else the eight corner points in corner order
// di + 2*dj + 4*dk. REQUIRES: the cell lies below the cell count of `bounds` and the mask
// (panic "within bounds").
std::optional<std::array<Point, 8>> cell_corners(const BufferedSGrid& sgrid, std::uint64_t cell,
                                                 std::span<const std::uint8_t> cell_mask);

// The points that stand for the nodes, in node order: nothing for a node whose flag word has
// bit 27 set, the destinations of its split nodes when it has any, else its point. With node
// flags the walk ends with the last whole flag word. Valid while the s-grid is not changed.
class VisibleVertices {
public:
  explicit VisibleVertices(const BufferedSGrid& sgrid);
  std::optional<Point> next();

private:
  const BufferedSGrid* sgrid_;
  std::optional<std::vector<std::uint32_t>> words_;
  std::size_t node_ = 0;
  std::size_t end_ = 0;
  s_grids::split_nodes::IndexList pending_; // split nodes of the current node still to yield
  std::size_t pending_pos_ = 0;
};
VisibleVertices visible_vertices(const BufferedSGrid& sgrid);

// The axis-aligned box of the visible vertices; all zero when there are none.
BoundingBox sgrid_bounding_box(const BufferedSGrid& sgrid);

// Cuts the s-grid down to the smallest node bound holding every node inside `box`, with its
// points, split nodes, split faces, flags and property values renumbered. Leaves the s-grid
// unchanged when every node or no node lies inside the box. REQUIRES: one point per node
// (panic "Matching bounds.").
void crop_sgrid_to_box(BufferedSGrid& sgrid, const BoundingBox& box);

// ---- Voxets ----------------------------------------------------------------------------

struct BufferedVoxet {
  CommonData metadata;
  GridBound bounds;
  GridOrientation orientation;
  ElevationStore elevation; // stored unchanged
  std::optional<RegionFlags> region_flags;
};

BufferedVoxet new_voxet(std::string_view name, Point origin, GridBound bounds,
                        GridOrientation orientation, std::vector<RawPropertyKind> properties,
                        std::vector<AttributeEntry> attributes, bool temporal_z_axis,
                        std::optional<RegionFlags> region_flags, ElevationStore elevation);

} // namespace wuv_geometry::buffered_geometry
