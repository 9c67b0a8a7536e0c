#include "wuv_geometry/spatial_selection.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace wuv_geometry::spatial_selection {

namespace helper_json = wuv_geometryhelper::types::json;
namespace srs = wuv_geometryhelper::types::srs_params;

// ---- Writing ---------------------------------------------------------------------------

namespace {

void append(fmt::memory_buffer& out, std::string_view text) { out.append(text); }

void write_string(fmt::memory_buffer& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
    case '"': append(out, "\\\""); break;
    case '\\': append(out, "\\\\"); break;
    case '\n': append(out, "\\n"); break;
    case '\r': append(out, "\\r"); break;
    case '\t': append(out, "\\t"); break;
    case '\b': append(out, "\\b"); break;
    case '\f': append(out, "\\f"); break;
    default:
      if (static_cast<unsigned char>(c) < 0x20) {
        fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
      } else {
        out.push_back(c);
      }
    }
  }
  out.push_back('"');
}

void write_tagged_text(fmt::memory_buffer& out, std::string_view tag, std::string_view text) {
  append(out, "{");
  write_string(out, tag);
  append(out, ":");
  write_string(out, text);
  append(out, "}");
}

} // namespace

void write_json(fmt::memory_buffer& out, const SpatialSelection& selection) {
  if (const auto* box = std::get_if<selection::BBox>(&selection)) {
    append(out, "{\"BBox\":");
    helper_json::write_json(out, box->box);
    append(out, "}");
  } else if (const auto* polygons = std::get_if<selection::Polygons>(&selection)) {
    append(out, "{\"Polygons\":");
    helper_json::write_json(out, polygons->set);
    append(out, "}");
  } else {
    append(out, "\"TakeAll\"");
  }
}

void write_json(fmt::memory_buffer& out, const SrsVariant& variant) {
  if (const auto* v = std::get_if<srs::DbId>(&variant)) {
    fmt::format_to(std::back_inserter(out), "{{\"DbId\":{}}}", v->code);
  } else if (const auto* v = std::get_if<srs::Epsg>(&variant)) {
    fmt::format_to(std::back_inserter(out), "{{\"Epsg\":{}}}", static_cast<std::uint32_t>(v->code));
  } else if (const auto* v = std::get_if<srs::EsriWkt>(&variant)) {
    write_tagged_text(out, "EsriWkt", v->text);
  } else if (const auto* v = std::get_if<srs::Wkt>(&variant)) {
    write_tagged_text(out, "Wkt", v->text);
  } else if (const auto* v = std::get_if<srs::Proj4>(&variant)) {
    write_tagged_text(out, "Proj4", v->text);
  } else {
    append(out, "\"Current\"");
  }
}

void write_json(fmt::memory_buffer& out, AxisMapping mapping) {
  append(out, mapping == AxisMapping::AuthorityCompliant ? "\"AuthorityCompliant\""
                                                         : "\"TraditionalGisOrder\"");
}

void write_json(fmt::memory_buffer& out, const SrsParams& params) {
  append(out, "{\"variant\":");
  write_json(out, params.variant);
  append(out, ",\"axis_mapping\":");
  if (params.axis_mapping) {
    write_json(out, *params.axis_mapping);
  } else {
    append(out, "null");
  }
  append(out, "}");
}

void write_json(fmt::memory_buffer& out, LoadThreshold threshold) {
  append(out, threshold == LoadThreshold::Contained ? "\"Contained\"" : "\"Intersected\"");
}

void write_json(fmt::memory_buffer& out, const SpatialFilter& filter) {
  append(out, "{\"selection\":");
  write_json(out, filter.selection);
  append(out, ",\"srs\":");
  write_json(out, filter.srs);
  append(out, ",\"load_threshold\":");
  write_json(out, filter.load_threshold);
  append(out, ",\"safe_area_width\":");
  if (filter.safe_area_width && std::isfinite(*filter.safe_area_width)) {
    wuv::text::write_float(out, *filter.safe_area_width, wuv::text::Options{});
  } else {
    append(out, "null");
  }
  append(out, ",\"load_primitives_touching_selection\":");
  append(out, filter.load_primitives_touching_selection ? "true" : "false");
  append(out, "}");
}

// ---- Reading ---------------------------------------------------------------------------
// The whole text is checked once (syntax and nesting depth); the readers below then walk
// spans of that valid text and hand the spans of points, boxes and polygon sets to their
// own readers, so those forms have one reader only.

namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxDepth = 128;

class Checker {
public:
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return fail("unexpected binary value"); }
  bool start_object(std::size_t) { return open(); }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail(e.what());
  }

  std::string error;

private:
  bool open() {
    if (depth_ >= kMaxDepth) return fail("recursion limit exceeded");
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }
  std::size_t depth_ = 0;
};

wuv::Report error(std::string message) { return wuv::Report(JsonError{std::move(message)}); }

// One value of the checked text, without surrounding blanks.
using Raw = std::string_view;

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

Kind kind_of(Raw r) {
  switch (r.empty() ? 'n' : r.front()) {
  case 'n': return Kind::Null;
  case 't':
  case 'f': return Kind::Bool;
  case '"': return Kind::String;
  case '[': return Kind::Array;
  case '{': return Kind::Object;
  default: return Kind::Number;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_blanks(std::string_view t, std::size_t i) {
  while (i < t.size() && is_blank(t[i])) ++i;
  return i;
}

// The end of the value that starts at i; the text is valid JSON.
std::size_t value_end(std::string_view t, std::size_t i) {
  std::size_t depth = 0;
  bool in_string = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    switch (c) {
    case '"': in_string = true; break;
    case '{':
    case '[': ++depth; break;
    case '}':
    case ']':
      if (depth == 0) return i;
      if (--depth == 0) return i + 1;
      break;
    case ',':
      if (depth == 0) return i;
      break;
    default:
      if (depth == 0 && is_blank(c)) return i;
    }
  }
  return t.size();
}

Json scalar(Raw r) { return Json::parse(r.begin(), r.end(), nullptr, false); }

std::string decode_string(Raw r) {
  const Json value = scalar(r);
  return value.is_string() ? value.get<std::string>() : std::string();
}

struct Entry {
  std::string key;
  Raw value;
};

// The members (keys present) or elements of a container, in text order.
std::vector<Entry> members(Raw r, bool with_keys) {
  std::vector<Entry> entries;
  std::size_t i = skip_blanks(r, 1);
  while (i < r.size() && r[i] != '}' && r[i] != ']') {
    Entry entry;
    if (with_keys) {
      const std::size_t key_end = value_end(r, i);
      entry.key = decode_string(r.substr(i, key_end - i));
      i = skip_blanks(r, skip_blanks(r, key_end) + 1); // past the colon
    }
    const std::size_t end = value_end(r, i);
    entry.value = r.substr(i, end - i);
    entries.push_back(std::move(entry));
    i = skip_blanks(r, end);
    if (i < r.size() && r[i] == ',') i = skip_blanks(r, i + 1);
  }
  return entries;
}

std::string describe(Raw r) {
  switch (kind_of(r)) {
  case Kind::Null: return "null";
  case Kind::Bool: return fmt::format("boolean `{}`", r);
  case Kind::String: return fmt::format("string \"{}\"", decode_string(r));
  case Kind::Array: return "sequence";
  case Kind::Object: return "map";
  case Kind::Number: break;
  }
  const Json n = scalar(r);
  if (n.is_number_float()) return fmt::format("floating point `{}`", n.get<double>());
  return fmt::format("integer `{}`", r);
}

wuv::Report invalid_type(Raw r, std::string_view expected) {
  return error(fmt::format("invalid type: {}, expected {}", describe(r), expected));
}

template <class T>
wuv::Result<T> read_integer(Raw r, std::string_view width) {
  if (kind_of(r) != Kind::Number) return std::unexpected(invalid_type(r, width));
  const Json n = scalar(r);
  if (n.is_number_unsigned()) {
    if (std::in_range<T>(n.get<std::uint64_t>())) return static_cast<T>(n.get<std::uint64_t>());
  } else if (n.is_number_integer()) {
    if (std::in_range<T>(n.get<std::int64_t>())) return static_cast<T>(n.get<std::int64_t>());
  } else {
    return std::unexpected(invalid_type(r, width));
  }
  return std::unexpected(error(fmt::format("invalid value: integer `{}`, expected {}", r, width)));
}

wuv::Result<std::string> read_string(Raw r) {
  if (kind_of(r) != Kind::String) return std::unexpected(invalid_type(r, "a string"));
  return decode_string(r);
}

wuv::Result<bool> read_bool(Raw r) {
  if (kind_of(r) != Kind::Bool) return std::unexpected(invalid_type(r, "a boolean"));
  return r.front() == 't';
}

wuv::Result<std::optional<double>> read_optional_f64(Raw r) {
  if (kind_of(r) == Kind::Null) return std::nullopt;
  if (kind_of(r) != Kind::Number) return std::unexpected(invalid_type(r, "f64"));
  return scalar(r).get<double>();
}

// A tagged value: its variant's position among `names`, and the data when it was given in
// object form.
struct Tagged {
  std::size_t index = 0;
  std::optional<Raw> data;
};

wuv::Result<std::size_t> variant_index(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  std::string expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) expected += (names.size() == 2) ? " or " : ", ";
    expected += fmt::format("`{}`", names[i]);
  }
  return std::unexpected(error(fmt::format("unknown variant `{}`, expected {}{}", name,
                                           names.size() > 2 ? "one of " : "", expected)));
}

wuv::Result<Tagged> read_tagged(Raw r, std::string_view type, std::span<const std::string_view> names) {
  if (kind_of(r) == Kind::String) return Tagged{WUV_TRY(variant_index(decode_string(r), names)), {}};
  if (kind_of(r) != Kind::Object) return std::unexpected(invalid_type(r, fmt::format("enum {}", type)));
  const std::vector<Entry> entries = members(r, true);
  if (entries.size() != 1) {
    return std::unexpected(error(fmt::format(
        "invalid length {}, expected map with a single key for enum {}", entries.size(), type)));
  }
  return Tagged{WUV_TRY(variant_index(entries[0].key, names)), entries[0].value};
}

wuv::Result<void> unit_data(const Tagged& t) {
  if (t.data && kind_of(*t.data) != Kind::Null) return std::unexpected(invalid_type(*t.data, "unit"));
  return {};
}

wuv::Result<Raw> newtype_data(const Tagged& t) {
  if (!t.data) return std::unexpected(error("invalid type: unit variant, expected newtype variant"));
  return *t.data;
}

// The members of a record in field order, from the object form (any order, unknown keys
// skipped, each at most once, all but the optional ones required) or the array form
// (exactly N elements).
template <std::size_t N>
wuv::Result<std::array<std::optional<Raw>, N>> record_fields(
    Raw r, std::string_view type, const std::array<std::string_view, N>& names,
    const std::array<bool, N>& optional) {
  std::array<std::optional<Raw>, N> fields;
  if (kind_of(r) == Kind::Array) {
    const std::vector<Entry> elements = members(r, false);
    if (elements.size() != N) {
      return std::unexpected(error(fmt::format("invalid length {}, expected struct {} with {} elements",
                                               elements.size(), type, N)));
    }
    for (std::size_t i = 0; i < N; ++i) fields[i] = elements[i].value;
    return fields;
  }
  if (kind_of(r) != Kind::Object) return std::unexpected(invalid_type(r, fmt::format("struct {}", type)));
  for (const Entry& entry : members(r, true)) {
    for (std::size_t i = 0; i < N; ++i) {
      if (entry.key != names[i]) continue;
      if (fields[i]) return std::unexpected(error(fmt::format("duplicate field `{}`", names[i])));
      fields[i] = entry.value;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!fields[i] && !optional[i])
      return std::unexpected(error(fmt::format("missing field `{}`", names[i])));
  }
  return fields;
}

constexpr std::array<std::string_view, 3> kSelectionNames{"TakeAll", "BBox", "Polygons"};
constexpr std::array<std::string_view, 6> kSrsNames{"Current", "DbId", "EsriWkt",
                                                    "Wkt",     "Proj4", "Epsg"};
constexpr std::array<std::string_view, 2> kAxisNames{"TraditionalGisOrder", "AuthorityCompliant"};
constexpr std::array<std::string_view, 2> kThresholdNames{"Intersected", "Contained"};

wuv::Result<SpatialSelection> selection_from(Raw r) {
  const Tagged t = WUV_TRY(read_tagged(r, "SpatialSelection", kSelectionNames));
  switch (t.index) {
  case 0: WUV_TRY(unit_data(t)); return selection::TakeAll{};
  case 1: return selection::BBox{WUV_TRY(helper_json::read_bounding_box(WUV_TRY(newtype_data(t))))};
  default:
    return selection::Polygons{WUV_TRY(helper_json::read_extensible_polygons(WUV_TRY(newtype_data(t))))};
  }
}

wuv::Result<SrsVariant> srs_variant_from(Raw r) {
  const Tagged t = WUV_TRY(read_tagged(r, "SrsVariant", kSrsNames));
  if (t.index == 0) {
    WUV_TRY(unit_data(t));
    return srs::Current{};
  }
  const Raw data = WUV_TRY(newtype_data(t));
  switch (t.index) {
  case 1: return srs::DbId{WUV_TRY(read_integer<std::int32_t>(data, "i32"))};
  case 2: return srs::EsriWkt{WUV_TRY(read_string(data))};
  case 3: return srs::Wkt{WUV_TRY(read_string(data))};
  case 4: return srs::Proj4{WUV_TRY(read_string(data))};
  default:
    // The shared record keeps the unsigned code's bits in a signed field.
    return srs::Epsg{static_cast<std::int32_t>(WUV_TRY(read_integer<std::uint32_t>(data, "u32")))};
  }
}

template <class E, std::size_t N>
wuv::Result<E> unit_enum_from(Raw r, std::string_view type, const std::array<std::string_view, N>& names) {
  const Tagged t = WUV_TRY(read_tagged(r, type, names));
  WUV_TRY(unit_data(t));
  return static_cast<E>(t.index);
}

wuv::Result<AxisMapping> axis_mapping_from(Raw r) {
  return unit_enum_from<AxisMapping>(r, "AxisMapping", kAxisNames);
}

wuv::Result<LoadThreshold> load_threshold_from(Raw r) {
  return unit_enum_from<LoadThreshold>(r, "LoadThreshold", kThresholdNames);
}

wuv::Result<SrsParams> srs_params_from(Raw r) {
  const auto f = WUV_TRY(record_fields<2>(r, "SrsParams", {"variant", "axis_mapping"}, {false, true}));
  SrsParams params{WUV_TRY(srs_variant_from(*f[0])), std::nullopt};
  if (f[1] && kind_of(*f[1]) != Kind::Null) params.axis_mapping = WUV_TRY(axis_mapping_from(*f[1]));
  return params;
}

wuv::Result<SpatialFilter> spatial_filter_from(Raw r) {
  const auto f = WUV_TRY(record_fields<5>(
      r, "SpatialFilter",
      {"selection", "srs", "load_threshold", "safe_area_width", "load_primitives_touching_selection"},
      {false, false, false, true, false}));
  SpatialFilter filter;
  filter.selection = WUV_TRY(selection_from(*f[0]));
  filter.srs = WUV_TRY(srs_params_from(*f[1]));
  filter.load_threshold = WUV_TRY(load_threshold_from(*f[2]));
  if (f[3]) filter.safe_area_width = WUV_TRY(read_optional_f64(*f[3]));
  filter.load_primitives_touching_selection = WUV_TRY(read_bool(*f[4]));
  return filter;
}

template <class F>
auto read_text(std::string_view text, F convert) -> decltype(convert(Raw{})) {
  Checker checker;
  if (!Json::sax_parse(text, &checker)) {
    return std::unexpected(error(checker.error.empty() ? "invalid JSON" : checker.error));
  }
  const std::size_t begin = skip_blanks(text, 0);
  return convert(text.substr(begin, value_end(text, begin) - begin));
}

} // namespace

wuv::Result<SpatialSelection> read_spatial_selection(std::string_view text) {
  return read_text(text, selection_from);
}
wuv::Result<SrsVariant> read_srs_variant(std::string_view text) {
  return read_text(text, srs_variant_from);
}
wuv::Result<SrsParams> read_srs_params(std::string_view text) {
  return read_text(text, srs_params_from);
}
wuv::Result<AxisMapping> read_axis_mapping(std::string_view text) {
  return read_text(text, axis_mapping_from);
}
wuv::Result<LoadThreshold> read_load_threshold(std::string_view text) {
  return read_text(text, load_threshold_from);
}
wuv::Result<SpatialFilter> read_spatial_filter(std::string_view text) {
  return read_text(text, spatial_filter_from);
}

} // namespace wuv_geometry::spatial_selection
