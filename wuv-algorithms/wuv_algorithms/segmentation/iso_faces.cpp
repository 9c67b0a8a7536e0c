#include "wuv_algorithms/segmentation/iso_faces.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "wuv/trace.hpp"
#include "wuv_geometry/attribute_conversion.hpp"
#include "wuv_geometry/attribute_key.hpp"
#include "wuv_geometry/buffered_geometry/property.hpp"
#include "wuv_geometry/buffered_geometry/s_grid.hpp"
#include "wuv_geometry/error.hpp"
#include "wuv_geometry/name_pattern.hpp"
#include "wuv_helper/floats.hpp"

namespace wuv_algorithms::segmentation::iso_faces {
namespace {

namespace bg = wuv_geometry::buffered_geometry;
namespace purpose = bg::purpose;
using bg::AttributeEntry;
using bg::AttributePurpose;
using bg::RawPropertyKind;
using common::OutputMesh;
using wuv_geometry::attribute_conversion::ClassAttributes;
using wuv_geometry::properties::PropertyValue;
using wuv_geometry::types::Color;
using wuv_geometry::types::NotSet;
using wuv_geometry::types::TypedAttributeValue;

constexpr std::string_view kColormapAttributesPrefix = "colormap_";
constexpr std::string_view kColormapAttributesSuffix = "_attributes";

AttributePurpose custom(std::string_view name) { return purpose::Custom{std::string(name)}; }

bool has_key(const AttributeEntry& entry, const AttributePurpose& key) {
  return bg::same_key(entry.first, key);
}

void remove_keys(std::vector<AttributeEntry>& attributes,
                 const std::vector<AttributePurpose>& keys) {
  std::erase_if(attributes, [&keys](const AttributeEntry& entry) {
    return std::any_of(keys.begin(), keys.end(),
                       [&entry](const AttributePurpose& key) { return has_key(entry, key); });
  });
}

Color opaque(const Rgb& c) { return Color{1.0F, c.r, c.g, c.b}; }

// The shortest text of the float's own digits (not those of its widened double), in the
// same fixed form as floats::to_plain_string.
std::string plain_f32_text(float x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // The longest fixed form is that of the smallest subnormal: "0." and 45 digits, plus sign.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
  if (ec != std::errc{}) return wuv_helper::floats::to_plain_string(x); // buffer is large enough
  return std::string(buffer, end);
}

const RawPropertyKind* select_property(const BufferedSGrid& sgrid, std::string_view patterns) {
  for (const RawPropertyKind& property : sgrid.metadata.properties) {
    if (wuv_geometry::name_pattern::matches_any_pattern(patterns, property.property.name))
      return &property;
  }
  return nullptr;
}

// The class attribute text of the grid, parsed; nothing when the grid carries none.
wuv::Result<std::optional<ClassAttributes>> read_class_attributes(
    const std::vector<AttributeEntry>& attributes, std::string_view colormap_name) {
  const AttributePurpose key = custom(fmt::format("{}{}{}", kColormapAttributesPrefix,
                                                  colormap_name, kColormapAttributesSuffix));
  const auto found = std::find_if(attributes.begin(), attributes.end(),
                                  [&key](const AttributeEntry& e) { return has_key(e, key); });
  if (found == attributes.end()) return std::nullopt;
  const auto* text = std::get_if<std::string>(&found->second);
  if (text == nullptr) return std::nullopt;

  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(wuv::Report::message(
        fmt::format("Invalid class attributes of colormap {}: {}", colormap_name, e.what())));
  }
  if (!parsed.is_object())
    return std::unexpected(wuv::Report::message(
        fmt::format("Invalid class attributes of colormap {}: expected an object, found {}",
                    colormap_name, parsed.type_name())));
  ClassAttributes classes;
  for (auto& [class_key, value] : parsed.items()) {
    if (!value.is_object())
      return std::unexpected(wuv::Report::message(fmt::format(
          "Invalid class attributes of colormap {}: class {} holds {}, expected an object",
          colormap_name, class_key, value.type_name())));
    classes.emplace(class_key, std::move(value));
  }
  return classes;
}

// The grid's attributes without its colour and without any stored class attribute text,
// followed by the colour map and property names.
std::vector<AttributeEntry> base_attributes(const std::vector<AttributeEntry>& attributes,
                                            std::string_view colormap_name,
                                            std::string_view property_name) {
  std::vector<AttributeEntry> base;
  base.reserve(attributes.size() + 2);
  for (const AttributeEntry& entry : attributes) {
    if (std::holds_alternative<purpose::Color>(entry.first)) continue;
    if (const auto* name = std::get_if<purpose::Custom>(&entry.first);
        name != nullptr && name->name.starts_with(kColormapAttributesPrefix) &&
        name->name.ends_with(kColormapAttributesSuffix))
      continue;
    base.push_back(entry);
  }
  base.emplace_back(custom("colormap name"), std::string(colormap_name));
  base.emplace_back(custom("property name"), std::string(property_name));
  return base;
}

wuv::Result<std::vector<AttributeEntry>> class_attributes(
    const std::optional<ClassAttributes>& parsed, std::string_view class_key) {
  const auto named = WUV_TRY(
      wuv_geometry::attribute_conversion::json_to_object_attribute_values(parsed, class_key));
  std::vector<AttributeEntry> entries;
  entries.reserve(named.size());
  for (const auto& attribute : named)
    entries.emplace_back(wuv_geometry::attribute_key::parse(attribute.name), attribute.value);
  return entries;
}

OutputMesh new_output(std::string_view name, std::vector<AttributeEntry> attributes,
                      bool temporal_z_axis) {
  return OutputMesh{bg::geometry::new_mesh<3>(name, bg::Point{0, 0, 0}, {},
                                              std::move(attributes), temporal_z_axis),
                    {}};
}

wuv::Result<std::vector<OutputMesh>> quanta_meshes(const Quanta& quanta,
                                                   const std::vector<AttributeEntry>& base,
                                                   const std::optional<ClassAttributes>& parsed,
                                                   std::string_view colormap_name,
                                                   bool temporal_z_axis) {
  const std::size_t n = quanta.entries.size();
  std::vector<std::optional<OutputMesh>> placed(n);
  for (const auto& [value_text, entry] : quanta.entries) {
    if (entry.position >= n || placed[entry.position].has_value())
      return std::unexpected(wuv::Report::message(fmt::format(
          "Colormap {}: class positions must number the {} classes 0 to {} once each, "
          "class {} has position {}",
          colormap_name, n, n - 1, value_text, entry.position)));
    std::vector<AttributeEntry> attributes = base;
    std::vector<AttributeEntry> own = WUV_TRY(class_attributes(parsed, value_text));
    std::vector<AttributePurpose> replaced = {purpose::Color{}, custom("class value"),
                                              custom("class label")};
    for (const AttributeEntry& e : own) replaced.push_back(e.first);
    remove_keys(attributes, replaced);
    attributes.emplace_back(purpose::Color{}, opaque(entry.color));
    attributes.emplace_back(custom("class value"), value_text);
    attributes.emplace_back(custom("class label"), entry.label);
    attributes.insert(attributes.end(), std::make_move_iterator(own.begin()),
                      std::make_move_iterator(own.end()));
    placed[entry.position] = new_output(entry.label, std::move(attributes), temporal_z_axis);
  }
  std::vector<OutputMesh> meshes;
  meshes.reserve(n + 1);
  for (auto& mesh : placed) meshes.push_back(std::move(*mesh));
  return meshes;
}

wuv::Result<std::vector<OutputMesh>> segment_meshes(const Segments& segments,
                                                    const std::vector<AttributeEntry>& base,
                                                    const std::optional<ClassAttributes>& parsed,
                                                    std::string_view colormap_name,
                                                    bool temporal_z_axis) {
  using wuv_helper::floats::to_plain_string;
  using wuv_helper::floats::to_short_string;
  const std::vector<double>& bounds = segments.to_values;
  const std::size_t count = std::min(bounds.size(), segments.colors.size());
  std::vector<OutputMesh> meshes;
  meshes.reserve(count + 1);
  for (std::size_t k = 0; k < count; ++k) {
    std::vector<AttributeEntry> attributes = base;
    std::vector<AttributeEntry> own = WUV_TRY(class_attributes(parsed, to_plain_string(bounds[k])));
    attributes.insert(attributes.end(), std::make_move_iterator(own.begin()),
                      std::make_move_iterator(own.end()));
    const std::string label =
        k == 0 ? "<" + to_short_string(bounds[0])
               : to_short_string(bounds[k - 1]) + "-" + to_short_string(bounds[k]);
    remove_keys(attributes,
                {purpose::Color{}, custom("class upper bound"), custom("class lower bound")});
    attributes.emplace_back(purpose::Color{}, opaque(segments.colors[k]));
    attributes.emplace_back(custom("class upper bound"), bounds[k]);
    attributes.emplace_back(custom("class lower bound"),
                            k == 0 ? -std::numeric_limits<double>::infinity() : bounds[k - 1]);
    meshes.push_back(new_output(fmt::format("{}/{}", colormap_name, label), std::move(attributes),
                                temporal_z_axis));
  }
  return meshes;
}

OutputMesh nodata_mesh(const SectionColormap& colormap, const std::vector<AttributeEntry>& base,
                       bool temporal_z_axis) {
  const bool quanta = std::holds_alternative<Quanta>(colormap.classes);
  const Rgb& c = colormap.nodata_color;
  std::vector<AttributeEntry> own;
  own.emplace_back(purpose::Color{},
                   Color{colormap.nodata_is_transparent ? 0.0F : 1.0F, c.r, c.g, c.b});
  for (std::string_view name : quanta ? std::array<std::string_view, 2>{"class value",
                                                                        "class label"}
                                      : std::array<std::string_view, 2>{"class lower bound",
                                                                        "class upper bound"})
    own.emplace_back(custom(name), NotSet{});

  std::vector<AttributeEntry> attributes = base;
  std::vector<AttributePurpose> keys;
  for (const AttributeEntry& e : own) keys.push_back(e.first);
  remove_keys(attributes, keys);
  attributes.insert(attributes.end(), own.begin(), own.end());
  const std::string name = quanta ? "no-data" : fmt::format("{}/no-data", colormap.name);
  return new_output(name, std::move(attributes), temporal_z_axis);
}

// Output index of a value: its class mesh, else `nodata`.
std::size_t quanta_class(const PropertyValue& value, const Quanta& quanta, std::size_t nodata) {
  std::string text;
  const std::string* key = &text;
  switch (value.index()) {
  case 0:
    if (const auto& v = std::get<0>(value)) text = fmt::format("{}", *v);
    else return nodata;
    break;
  case 1:
    if (const auto& v = std::get<1>(value)) text = wuv_helper::floats::to_plain_string(*v);
    else return nodata;
    break;
  case 2:
    if (const auto& v = std::get<2>(value)) text = plain_f32_text(*v);
    else return nodata;
    break;
  case 3:
    if (const auto& v = std::get<3>(value)) text = *v ? "true" : "false";
    else return nodata;
    break;
  case 4:
    if (const auto& v = std::get<4>(value)) key = &*v;
    else return nodata;
    break;
  default: return nodata;
  }
  const auto found = quanta.entries.find(*key);
  return found == quanta.entries.end() ? nodata : found->second.position;
}

std::optional<double> segment_number(const PropertyValue& value) {
  switch (value.index()) {
  case 0:
    if (const auto& v = std::get<0>(value)) return static_cast<double>(*v);
    return std::nullopt;
  case 1: return std::get<1>(value);
  case 2:
    if (const auto& v = std::get<2>(value)) return static_cast<double>(*v);
    return std::nullopt;
  case 3:
    if (const auto& v = std::get<3>(value)) return *v ? 1.0 : 0.0;
    return std::nullopt;
  default: return std::nullopt;
  }
}

std::size_t segment_class(const PropertyValue& value, const std::vector<double>& bounds,
                          bool bounds_sorted, std::size_t nodata) {
  const std::optional<double> v = segment_number(value);
  if (!v || !std::isfinite(*v)) return nodata;
  const auto below = [x = *v](double bound) { return bound < x; };
  // Bounds out of order (or NaN) would break the binary search's precondition; counting
  // gives the same answer for sorted bounds and a defined one for the rest.
  const auto k = static_cast<std::size_t>(
      bounds_sorted ? std::partition_point(bounds.begin(), bounds.end(), below) - bounds.begin()
                    : std::count_if(bounds.begin(), bounds.end(), below));
  return k < nodata ? k : nodata;
}

// The output index of every cell, excluded cells included: they still count as neighbours.
std::vector<std::size_t> classify_cells(const RawPropertyKind& property,
                                        const SectionColormap& colormap, std::uint64_t cells,
                                        std::size_t nodata) {
  std::vector<std::size_t> classes(cells);
  const auto* quanta = std::get_if<Quanta>(&colormap.classes);
  const auto* segments = std::get_if<Segments>(&colormap.classes);
  const bool sorted =
      segments != nullptr &&
      std::none_of(segments->to_values.begin(), segments->to_values.end(),
                   [](double b) { return std::isnan(b); }) &&
      std::is_sorted(segments->to_values.begin(), segments->to_values.end());
  for (std::uint64_t cell = 0; cell < cells; ++cell) {
    const bg::property::TypedValue value = bg::property::value_at(property, cell);
    if (!value) wuv::panic("Inside of the grid");
    classes[cell] = quanta != nullptr
                        ? quanta_class(*value, *quanta, nodata)
                        : segment_class(*value, segments->to_values, sorted, nodata);
  }
  return classes;
}

class IsoFaceMatcher final : public common::Matcher {
public:
  explicit IsoFaceMatcher(std::vector<std::size_t> classes) : classes_(std::move(classes)) {}

  common::MatchAnswer match(const common::FaceQuery& query) override {
    const std::size_t own = classes_[query.cell.index];
    common::MatchAnswer answer;
    if (query.flag_marked) {
      answer.push_back(own);
      return answer;
    }
    const std::optional<std::uint64_t> neighbour = neighbour_cell(*query.grid, query.cell,
                                                                  query.face);
    if (!neighbour || classes_[*neighbour] != own) answer.push_back(own);
    return answer;
  }

private:
  // The cell across the face, or nothing on the outside of the grid.
  static std::optional<std::uint64_t> neighbour_cell(const bg::s_grid::CellGrid& grid,
                                                     const common::Cell& cell,
                                                     std::uint8_t face) {
    const std::uint64_t position[3] = {cell.i, cell.j, cell.k};
    const std::uint64_t stride[3] = {1, grid.cells[0], grid.cells[0] * grid.cells[1]};
    const std::size_t axis = face / 2;
    if (face % 2 == 0) {
      if (position[axis] == 0) return std::nullopt;
      return cell.index - stride[axis];
    }
    if (position[axis] + 1 >= grid.cells[axis]) return std::nullopt;
    return cell.index + stride[axis];
  }

  std::vector<std::size_t> classes_;
};

} // namespace

std::optional<std::uint64_t> vertex_limit(std::uint64_t node_count) noexcept {
  constexpr double kE = 2.718281828459045;
  const double n = static_cast<double>(node_count);
  const double s = 1.0 - 1.0 / (std::pow(kE, 1000000.0 - n) + 1.0);
  const float v = static_cast<float>(node_count) * 0.5F + static_cast<float>(s * n);
  // Saturating cuts: NaN gives 0, out-of-range values the nearest end.
  const auto cut_signed = [](float x) -> std::int64_t {
    if (std::isnan(x)) return 0;
    if (x >= 9223372036854775808.0F) return std::numeric_limits<std::int64_t>::max();
    if (x < -9223372036854775808.0F) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
  };
  const auto cut_unsigned = [](float x) -> std::uint64_t {
    if (std::isnan(x) || x <= 0.0F) return 0;
    if (x >= 18446744073709551616.0F) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
  };
  const std::int64_t as_signed = cut_signed(v);
  if (as_signed >= 0 && static_cast<std::uint64_t>(as_signed) >= node_count) return std::nullopt;
  return cut_unsigned(v);
}

wuv::Result<IsoFaces> convert_to_property_isofaces(const BufferedSGrid& sgrid,
                                                   const SectionColormap& colormap) {
  auto span = WUV_INFO_SPAN("convert_to_property_isofaces").entered();
  const RawPropertyKind* property = select_property(sgrid, colormap.regex);
  if (property == nullptr)
    return std::unexpected(wuv::Report::message(
        fmt::format("No matching property for colormap {} found", colormap.name)));

  const std::optional<ClassAttributes> parsed =
      WUV_TRY(read_class_attributes(sgrid.metadata.attributes, colormap.name));
  const std::vector<AttributeEntry> base =
      base_attributes(sgrid.metadata.attributes, colormap.name, property->property.name);
  const bool temporal = sgrid.metadata.temporal_z_axis;
  std::vector<OutputMesh> outputs = WUV_TRY(std::visit(
      [&](const auto& classes) -> wuv::Result<std::vector<OutputMesh>> {
        if constexpr (std::is_same_v<std::decay_t<decltype(classes)>, Quanta>)
          return quanta_meshes(classes, base, parsed, colormap.name, temporal);
        else
          return segment_meshes(classes, base, parsed, colormap.name, temporal);
      },
      colormap.classes));
  const std::size_t nodata = outputs.size();
  outputs.push_back(nodata_mesh(colormap, base, temporal));

  const bg::s_grid::CellGrid grid = WUV_TRY(bg::s_grid::checked_cell_grid(sgrid));
  const std::size_t values = wuv_geometry::properties::len(property->property.data);
  if (values < grid.cell_count)
    return std::unexpected(wuv::Report(wuv_geometry::error::GeometryError{
        wuv_geometry::error::InvalidSGrid{fmt::format(
            "Property {} holds {} values for {} cells", property->property.name, values,
            grid.cell_count)}}));
  IsoFaceMatcher matcher(classify_cells(*property, colormap, grid.cell_count, nodata));

  std::optional<common::VertexLimit> limit;
  if (const std::optional<std::uint64_t> cap = vertex_limit(grid.node_count))
    limit = common::VertexLimit{*cap, 0};
  auto walked = WUV_TRY(
      common::convert_to_mesh_with_matcher(sgrid, std::move(outputs), matcher, limit));
  auto* built = std::get_if<std::vector<OutputMesh>>(&walked);
  if (built == nullptr) return VertexLimitExceeded{};

  std::vector<TriangleMesh> meshes;
  meshes.reserve(built->size());
  for (OutputMesh& output : *built) {
    if (output.mesh.points->empty() || output.mesh.primitives->empty()) continue;
    meshes.push_back(std::move(output.mesh));
  }
  return meshes;
}

} // namespace wuv_algorithms::segmentation::iso_faces
