#include "wuv_geometry/buffered_geometry.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "wuv/trace.hpp"
#include "wuv_geometry/error.hpp"

namespace wuv_geometry::buffered_geometry {

namespace {

using error::GeometryError;
using s_grids::split_nodes::kCellCorners;

// |upper - 1 - lower| per axis; nothing when one does not fit 64 bits.
std::optional<std::array<std::uint64_t, 3>> cell_extents(const GridBound& bound) {
  std::array<std::uint64_t, 3> extents{};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const __int128 d =
        static_cast<__int128>(bound.upper[axis]) - 1 - static_cast<__int128>(bound.lower[axis]);
    const __int128 magnitude = d < 0 ? -d : d;
    if (magnitude > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max()))
      return std::nullopt;
    extents[axis] = static_cast<std::uint64_t>(magnitude);
  }
  return extents;
}

std::optional<std::uint64_t> product(const std::array<std::uint64_t, 3>& e) {
  std::uint64_t xy = 0;
  std::uint64_t xyz = 0;
  if (__builtin_mul_overflow(e[0], e[1], &xy) || __builtin_mul_overflow(xy, e[2], &xyz))
    return std::nullopt;
  return xyz;
}

// The bound of the cells (or nodes) that property values are numbered over.
GridBound property_bound(const GridBound& nodes, bool prop_alignment) {
  GridBound bound = nodes;
  if (!prop_alignment)
    for (auto& u : bound.upper)
      if (u != std::numeric_limits<std::int64_t>::min()) --u;
  return bound;
}

bool within(const GridBound& bound, const CellIndex& position) {
  for (std::size_t axis = 0; axis < 3; ++axis)
    if (!(bound.lower[axis] <= position[axis] && position[axis] < bound.upper[axis])) return false;
  return true;
}

template <class Item, class View>
Item to_item(const View& view) {
  if constexpr (std::is_same_v<Item, View>)
    return view;
  else
    return Item(view.begin(), view.end());
}

// The values at `kept`, in order, in a new store of the same kind held by the result alone.
template <std::size_t I>
PropertyContainer select_values_at(const PropertyContainer& c,
                                   std::span<const std::uint64_t> kept) {
  const auto& source = std::get<I>(c.holder).get();
  using Store = std::remove_cvref_t<decltype(source)>;
  using Item = typename Store::Item;
  Store selected;
  selected.reserve(kept.size());
  for (const std::uint64_t p : kept) {
    if (p >= source.len()) wuv::panic("We are inside the bounds");
    const auto value = source.get(p);
    selected.push(value ? std::optional<Item>(to_item<Item>(*value)) : std::nullopt);
  }
  return PropertyContainer{
      PropertyContainer::Holder(std::in_place_index<I>, wuv::Cow<Store>(std::move(selected)))};
}

template <std::size_t... I>
PropertyContainer select_values(const PropertyContainer& c, std::span<const std::uint64_t> kept,
                                std::index_sequence<I...>) {
  using Select = PropertyContainer (*)(const PropertyContainer&, std::span<const std::uint64_t>);
  static constexpr Select kSelect[] = {&select_values_at<I>...};
  return kSelect[c.holder.index()](c, kept);
}

PropertyContainer select_values(const PropertyContainer& c, std::span<const std::uint64_t> kept) {
  if (c.holder.valueless_by_exception()) wuv::panic("We know that type");
  return select_values(
      c, kept, std::make_index_sequence<std::variant_size_v<PropertyContainer::Holder>>{});
}

} // namespace

// ---- Attribute keys and metadata -------------------------------------------------------

bool same_key(const AttributePurpose& a, const AttributePurpose& b) { return a == b; }

void write_readable(wuv::text::Formatter& f, const RawProperty& property) {
  wuv::text::RecordText text(f, "RawProperty");
  text.field("name", property.name);
  text.field("data", property.data);
  text.finish();
}

void write_readable(wuv::text::Formatter& f, const RawPropertyKind& property) {
  wuv::text::TupleText text(f, property.attachment == PropertyAttachment::Primitive ? "Primitive"
                                                                                    : "Vertex");
  text.value(property.property);
  text.finish();
}

CommonData new_common_data(std::string_view name, Point origin,
                           std::vector<RawPropertyKind> properties,
                           std::vector<AttributeEntry> attributes, bool temporal_z_axis) {
  return CommonData{std::string(name), std::move(properties), origin, std::move(attributes),
                    temporal_z_axis};
}

std::vector<AttributeEntry> merge_attributes(std::vector<AttributeEntry> incoming,
                                             std::vector<AttributeEntry> accumulated) {
  for (AttributeEntry& entry : incoming) {
    const auto found = std::find_if(accumulated.begin(), accumulated.end(),
                                    [&entry](const AttributeEntry& existing) {
                                      return same_key(existing.first, entry.first);
                                    });
    if (found == accumulated.end())
      accumulated.push_back(std::move(entry));
    else if (std::holds_alternative<types::NotSet>(found->second))
      found->second = std::move(entry.second);
  }
  return accumulated;
}

// ---- Split faces -----------------------------------------------------------------------

void write_readable(wuv::text::Formatter& f, const BufferedSplitFace& face) {
  wuv::text::RecordText(f, "BufferedSplitFace")
      .field("sided", face.sided)
      .field("name", face.name)
      .field("cell_indices", face.cell_indices.get())
      .field("cell_orientations", face.cell_orientations.get())
      .finish();
}

BufferedSplitFace new_split_face(bool sided, std::string name, std::size_t capacity) {
  std::vector<std::uint64_t> cells;
  cells.reserve(capacity);
  std::vector<std::uint8_t> orientations;
  orientations.reserve(capacity);
  return BufferedSplitFace{std::move(name), wuv::Cow(std::move(cells)),
                           wuv::Cow(std::move(orientations)), sided};
}

void push_face_cell(BufferedSplitFace& face, std::uint64_t cell_index, std::uint8_t orientation) {
  face.cell_indices.make_mut().push_back(cell_index);
  face.cell_orientations.make_mut().push_back(orientation);
}

SplitFaceParts split_face_into_parts(BufferedSplitFace face) {
  // make_mut on a sole holder hands out the store itself, so the move below takes it.
  return SplitFaceParts{std::move(face.name), face.sided,
                        std::move(face.cell_indices.make_mut()),
                        std::move(face.cell_orientations.make_mut())};
}

// ---- S-grids ---------------------------------------------------------------------------

wuv::Result<BufferedSGrid> new_sgrid(CommonData metadata, GridBound bounds,
                                     std::vector<Point> points,
                                     std::optional<RegionFlags> region_flags,
                                     bool with_node_flags, BufferedSplitNodes split_nodes,
                                     std::vector<BufferedSplitFace> split_faces,
                                     bool prop_alignment) {
  const PropertyAttachment refused =
      prop_alignment ? PropertyAttachment::Primitive : PropertyAttachment::Vertex;
  for (const RawPropertyKind& property : metadata.properties)
    if (property.attachment == refused)
      return std::unexpected(wuv::Report::message(std::string(kAlignmentMismatch)));
  if (!grids::grid_bounds::position_count(bounds))
    return std::unexpected(wuv::Report(GeometryError{
        error::InvalidSGrid{"the node count of the bounds does not fit 64 bits"}}));
  const auto cells = cell_extents(bounds);
  if (!cells || !product(*cells))
    return std::unexpected(wuv::Report(GeometryError{
        error::InvalidSGrid{"the cell count of the bounds does not fit 64 bits"}}));
  if (region_flags) {
    WUV_TRY(grids::region_flags::check_layout(region_flags->flag_esize, region_flags->flag_offset,
                                              region_flags->flag_data->size()));
  }
  std::optional<BufferedNodeFlags> flags;
  if (with_node_flags) flags = BufferedNodeFlags{};
  return BufferedSGrid{std::move(metadata),
                       bounds,
                       wuv::Cow(std::move(points)),
                       std::move(region_flags),
                       std::move(flags),
                       std::move(split_nodes),
                       std::move(split_faces),
                       prop_alignment};
}

void reserve_points(BufferedSGrid& sgrid, std::size_t n) {
  std::vector<Point>& points = sgrid.points.make_mut();
  if (n > points.max_size() - points.size()) properties::detail::capacity_overflow();
  points.reserve(points.size() + n);
}

std::uint64_t push_point(BufferedSGrid& sgrid, const Point& point) {
  std::vector<Point>& points = sgrid.points.make_mut();
  points.push_back(point);
  return points.size() - 1;
}

PointsIter points_iter(const BufferedSGrid& sgrid) { return PointsIter(sgrid.points); }

std::optional<std::span<const std::uint8_t>> RegionFlagChunks::next() {
  const std::vector<std::uint8_t>& data = *data_;
  if (chunk_size_ == 0 || offset_ >= data.size()) return std::nullopt;
  const std::uint64_t size = std::min<std::uint64_t>(chunk_size_, data.size() - offset_);
  const std::span<const std::uint8_t> chunk(data.data() + offset_, size);
  offset_ += size;
  return chunk;
}

std::uint64_t RegionFlagChunks::count() const noexcept {
  if (chunk_size_ == 0) return 0;
  const std::uint64_t size = data_->size();
  return size / chunk_size_ + (size % chunk_size_ != 0 ? 1 : 0);
}

std::optional<RegionFlagChunks> region_flag_chunks(const BufferedSGrid& sgrid) {
  if (!sgrid.region_flags) return std::nullopt;
  return RegionFlagChunks(sgrid.region_flags->flag_data, sgrid.region_flags->flag_esize);
}

void add_split_face(BufferedSGrid& sgrid, std::size_t capacity, bool sided, std::string name) {
  for (const BufferedSplitFace& face : sgrid.split_faces)
    if (face.sided == sided && face.name == name) return;
  sgrid.split_faces.push_back(new_split_face(sided, std::move(name), capacity));
}

bool push_split_face_cell(BufferedSGrid& sgrid, std::size_t face_index, std::uint64_t cell_index,
                          std::uint8_t orientation) {
  if (face_index >= sgrid.split_faces.size()) return false;
  push_face_cell(sgrid.split_faces[face_index], cell_index, orientation);
  return true;
}

wuv::Result<std::optional<std::uint64_t>> push_node_flag(BufferedSGrid& sgrid,
                                                         std::vector<std::uint8_t> record) {
  return s_grids::node_flags::push_node_flag(sgrid.flags, std::move(record));
}

s_grids::split_nodes::AddedSplitNode add_split_node(BufferedSGrid& sgrid, FullSplitNode node) {
  return s_grids::split_nodes::add_split_node(sgrid.split_nodes, std::move(node));
}

Point sgrid_corner_point(const BufferedSGrid& sgrid, std::size_t corner, const CellIndex& node) {
  const GridBound& b = sgrid.bounds;
  if (!within(b, node)) wuv::panic("we only look at included vertices");
  // Inside a bound means lower < upper on every axis, so the differences are positive.
  const auto offset = [&](std::size_t axis) {
    return static_cast<std::uint64_t>(node[axis]) - static_cast<std::uint64_t>(b.lower[axis]);
  };
  const std::uint64_t nx = grids::grid_bounds::extent(b, 0);
  const std::uint64_t ny = grids::grid_bounds::extent(b, 1);
  std::uint64_t flat = 0;
  std::uint64_t nxy = 0;
  if (__builtin_mul_overflow(nx, ny, &nxy) || __builtin_mul_overflow(offset(2), nxy, &flat) ||
      __builtin_add_overflow(flat, offset(1) * nx, &flat) ||
      __builtin_add_overflow(flat, offset(0), &flat))
    wuv::panic("we only look at included vertices");
  if (const FullSplitNode* split =
          s_grids::split_nodes::split_node_for_corner(sgrid.split_nodes, flat, corner))
    return split->destination;
  if (flat >= sgrid.points->size()) wuv::panic("Matching bounds.");
  return (*sgrid.points)[flat];
}

std::optional<std::array<Point, 8>> cell_corners(const BufferedSGrid& sgrid, std::uint64_t cell,
                                                 std::span<const std::uint8_t> cell_mask) {
  if (cell >= cell_mask.size()) wuv::panic("within bounds");
  if (cell_mask[cell] != 0) return std::nullopt;
  const auto extents = cell_extents(sgrid.bounds);
  const auto count = extents ? product(*extents) : std::nullopt;
  if (!count || cell >= *count) wuv::panic("within bounds");
  // cell < count makes every extent non-zero.
  const std::uint64_t cx = (*extents)[0];
  const std::uint64_t cxy = cx * (*extents)[1];
  const std::uint64_t r = cell % cxy;
  const std::array<std::uint64_t, 3> offsets{r % cx, r / cx, cell / cxy};
  CellIndex first{};
  for (std::size_t axis = 0; axis < 3; ++axis)
    if (__builtin_add_overflow(sgrid.bounds.lower[axis], offsets[axis], &first[axis]))
      wuv::panic("within bounds");
  std::array<Point, 8> corners{};
  for (std::size_t s = 0; s < kCellCorners; ++s) {
    CellIndex node = first;
    for (std::size_t axis = 0; axis < 3; ++axis)
      if (__builtin_add_overflow(node[axis], static_cast<std::int64_t>((s >> axis) & 1U),
                                 &node[axis]))
        wuv::panic("we only look at included vertices");
    corners[s] = sgrid_corner_point(sgrid, s, node);
  }
  return corners;
}

VisibleVertices::VisibleVertices(const BufferedSGrid& sgrid)
    : sgrid_(&sgrid), end_(sgrid.points->size()) {
  if (sgrid.flags) {
    words_ = s_grids::node_flags::be_words_to_native(*sgrid.flags->flag_data);
    end_ = std::min(end_, words_->size());
  }
}

std::optional<Point> VisibleVertices::next() {
  const std::vector<FullSplitNode>& split = *sgrid_->split_nodes.vec;
  while (true) {
    while (pending_pos_ < pending_.size()) {
      const std::uint64_t position = pending_[pending_pos_++];
      if (position < split.size()) return split[position].destination;
    }
    if (node_ == end_) return std::nullopt;
    const std::size_t node = node_++;
    if (words_ && ((*words_)[node] & s_grids::node_flags::kHiddenNodeBit) != 0) continue;
    const auto found = sgrid_->split_nodes.lookup->find(node);
    if (found != sgrid_->split_nodes.lookup->end() && !found->second.empty()) {
      pending_ = found->second;
      pending_pos_ = 0;
      continue;
    }
    return (*sgrid_->points)[node];
  }
}

VisibleVertices visible_vertices(const BufferedSGrid& sgrid) { return VisibleVertices(sgrid); }

BoundingBox sgrid_bounding_box(const BufferedSGrid& sgrid) {
  VisibleVertices vertices(sgrid);
  std::optional<Point> p = vertices.next();
  if (!p) return BoundingBox{};
  Point lo = *p;
  Point hi = *p;
  while ((p = vertices.next())) {
    lo = Point{std::min(lo.x, p->x), std::min(lo.y, p->y), std::min(lo.z, p->z)};
    hi = Point{std::max(hi.x, p->x), std::max(hi.y, p->y), std::max(hi.z, p->z)};
  }
  return BoundingBox{lo, {hi.x - lo.x, 0, 0}, {0, hi.y - lo.y, 0}, {0, 0, hi.z - lo.z}};
}

// ---- Crop ------------------------------------------------------------------------------

void crop_sgrid_to_box(BufferedSGrid& sgrid, const BoundingBox& box) {
  auto span = WUV_DEBUG_SPAN("crop_sgrid_to_box").entered();
  const GridBound old_bound = sgrid.bounds;
  const std::vector<Point>& points = *sgrid.points;
  const std::optional<std::uint64_t> node_count = grids::grid_bounds::position_count(old_bound);
  if (!node_count || *node_count != points.size()) wuv::panic("Matching bounds.");

  std::vector<CellIndex> positions(points.size());
  std::size_t inside_count = 0;
  GridBound bound{old_bound.upper, old_bound.lower};
  for (std::size_t f = 0; f < points.size(); ++f) {
    const std::optional<CellIndex> position = grids::grid_bounds::ijk_of_flat_index(old_bound, f);
    if (!position) wuv::panic("Matching bounds.");
    positions[f] = *position;
    if (!box.contains_point(points[f])) continue;
    ++inside_count;
    for (std::size_t axis = 0; axis < 3; ++axis) {
      std::int64_t next = 0;
      if (__builtin_add_overflow((*position)[axis], 1, &next)) wuv::panic("Matching bounds.");
      bound.lower[axis] = std::min(bound.lower[axis], (*position)[axis]);
      bound.upper[axis] = std::max(bound.upper[axis], next);
    }
  }
  // No node inside would give an inverted bound that later extents and indexing trip over;
  // callers crop only to boxes that touch the grid, so the s-grid stays as it is.
  if (inside_count == points.size() || inside_count == 0 || bound == old_bound) return;
  WUV_DEBUG("New bound: {}", wuv::dbg(bound));

  std::vector<std::uint64_t> kept;
  for (std::size_t f = 0; f < positions.size(); ++f)
    if (within(bound, positions[f])) kept.push_back(f);

  std::vector<Point> new_points;
  new_points.reserve(kept.size());
  for (const std::uint64_t f : kept) new_points.push_back(points[f]);

  BufferedSplitNodes new_split = s_grids::split_nodes::new_split_nodes();
  for (std::size_t n = 0; n < kept.size(); ++n) {
    const auto old_nodes = s_grids::split_nodes::split_nodes_at(sgrid.split_nodes, kept[n]);
    if (!old_nodes) continue;
    for (const FullSplitNode& node : *old_nodes) {
      FullSplitNode moved = node;
      moved.vertex_index = n;
      s_grids::split_nodes::push_split_node(new_split, std::move(moved));
    }
  }

  for (BufferedSplitFace& face : sgrid.split_faces) {
    SplitFaceParts parts = split_face_into_parts(std::move(face));
    const std::size_t pairs = std::min(parts.cell_indices.size(), parts.cell_orientations.size());
    face = new_split_face(parts.sided, std::move(parts.name), 0);
    for (std::size_t c = 0; c < pairs; ++c) {
      // `kept` ascends without repeats: the first match is the only one.
      const auto found = std::lower_bound(kept.begin(), kept.end(), parts.cell_indices[c]);
      if (found == kept.end() || *found != parts.cell_indices[c]) continue;
      push_face_cell(face, static_cast<std::uint64_t>(found - kept.begin()),
                     parts.cell_orientations[c]);
    }
  }

  if (sgrid.flags) sgrid.flags = s_grids::node_flags::select_node_flags(*sgrid.flags, kept);
  if (sgrid.region_flags)
    sgrid.region_flags = grids::region_flags::select_records(*sgrid.region_flags, kept);

  if (!sgrid.metadata.properties.empty()) {
    const GridBound old_props = property_bound(old_bound, sgrid.prop_alignment);
    const GridBound new_props = property_bound(bound, sgrid.prop_alignment);
    // Never more elements than nodes, and the node count matched the points.
    const std::uint64_t element_count = grids::grid_bounds::position_count(old_props).value_or(0);
    std::vector<std::uint64_t> kept_elements;
    for (std::uint64_t p = 0; p < std::min<std::uint64_t>(element_count, points.size()); ++p)
      if (grids::grid_bounds::flat_index_within(old_props, new_props, p))
        kept_elements.push_back(p);
    for (RawPropertyKind& property : sgrid.metadata.properties)
      property.property.data = select_values(property.property.data, kept_elements);
  }

  sgrid.bounds = bound;
  sgrid.split_nodes = std::move(new_split);
  sgrid.points = wuv::Cow(std::move(new_points));
}

// ---- Voxets ----------------------------------------------------------------------------

BufferedVoxet new_voxet(std::string_view name, Point origin, GridBound bounds,
                        GridOrientation orientation, std::vector<RawPropertyKind> properties,
                        std::vector<AttributeEntry> attributes, bool temporal_z_axis,
                        std::optional<RegionFlags> region_flags, ElevationStore elevation) {
  return BufferedVoxet{
      new_common_data(name, origin, std::move(properties), std::move(attributes),
                      temporal_z_axis),
      bounds, orientation, std::move(elevation), std::move(region_flags)};
}

} // namespace wuv_geometry::buffered_geometry
