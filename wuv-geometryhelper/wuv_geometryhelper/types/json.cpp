#include "wuv_geometryhelper/types/json.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "wuv/text.hpp"

namespace wuv_geometryhelper::types::json {

// ---- Writing ---------------------------------------------------------------------------

namespace {

void write_number(fmt::memory_buffer& out, double value) {
  if (!std::isfinite(value)) {
    out.append(std::string_view("null"));
    return;
  }
  wuv::text::write_float(out, value, wuv::text::Options{});
}

void append(fmt::memory_buffer& out, std::string_view text) { out.append(text); }

template <class T>
void write_list(fmt::memory_buffer& out, const std::vector<T>& items) {
  append(out, "[");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) append(out, ",");
    write_json(out, items[i]);
  }
  append(out, "]");
}

} // namespace

void write_json(fmt::memory_buffer& out, const Point& p) {
  append(out, "{\"x\":");
  write_number(out, p.x);
  append(out, ",\"y\":");
  write_number(out, p.y);
  append(out, ",\"z\":");
  write_number(out, p.z);
  append(out, "}");
}

void write_json(fmt::memory_buffer& out, const Vec3& v) {
  append(out, "{\"u\":");
  write_number(out, v.u);
  append(out, ",\"v\":");
  write_number(out, v.v);
  append(out, ",\"w\":");
  write_number(out, v.w);
  append(out, "}");
}

void write_json(fmt::memory_buffer& out, const BoundingBox& box) {
  append(out, "{\"o\":");
  write_json(out, box.o);
  append(out, ",\"u\":");
  write_json(out, box.u);
  append(out, ",\"v\":");
  write_json(out, box.v);
  append(out, ",\"w\":");
  write_json(out, box.w);
  append(out, "}");
}

void write_json(fmt::memory_buffer& out, const Point2& p) {
  append(out, "{\"x\":");
  write_number(out, p.x);
  append(out, ",\"y\":");
  write_number(out, p.y);
  append(out, "}");
}

void write_json(fmt::memory_buffer& out, const Polygon& polygon) {
  append(out, "{\"points\":");
  write_list(out, polygon.points);
  append(out, "}");
}

void write_json(fmt::memory_buffer& out, PolygonType type) {
  append(out, type == PolygonType::Outer ? "\"Outer\"" : "\"Inner\"");
}

void write_json(fmt::memory_buffer& out, const ExtensiblePolygons& set) {
  append(out, "{\"polygons\":");
  write_list(out, set.polygons);
  append(out, ",\"polygon_types\":");
  write_list(out, set.polygon_types);
  append(out, ",\"height\":");
  if (set.height) {
    append(out, "[");
    write_number(out, set.height->first);
    append(out, ",");
    write_number(out, set.height->second);
    append(out, "]");
  } else {
    append(out, "null");
  }
  append(out, "}");
}

// ---- Reading ---------------------------------------------------------------------------

namespace {

// A parsed document that keeps every key of an object, duplicates included, so that the
// typed readers can refuse a field given twice.
struct Node {
  enum class Kind : std::uint8_t { Null, Bool, Integer, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<std::string> keys; // objects: one per value, in text order
  std::vector<Node> values;      // array elements or object values
};

Node node_of(Node::Kind kind) {
  Node n;
  n.kind = kind;
  return n;
}

constexpr std::size_t kMaxDepth = 128;

class Builder {
public:
  using json = nlohmann::json;

  bool null() { return leaf(Node{}); }
  bool boolean(bool b) {
    Node n = node_of(Node::Kind::Bool);
    n.boolean = b;
    return leaf(std::move(n));
  }
  bool number_integer(json::number_integer_t v) { return integer(static_cast<double>(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return integer(static_cast<double>(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) {
    Node n = node_of(Node::Kind::Number);
    n.number = v;
    return leaf(std::move(n));
  }
  bool string(json::string_t& s) {
    Node n = node_of(Node::Kind::String);
    n.text = std::move(s);
    return leaf(std::move(n));
  }
  bool binary(json::binary_t&) { return fail("unexpected binary value"); }
  bool start_object(std::size_t) { return open(Node::Kind::Object); }
  bool key(json::string_t& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail(e.what());
  }

  Node root;
  std::string error;

private:
  bool integer(double v) {
    Node n = node_of(Node::Kind::Integer);
    n.number = v;
    return leaf(std::move(n));
  }
  Node* place(Node node) {
    if (stack_.empty()) {
      root = std::move(node);
      return &root;
    }
    Node& parent = *stack_.back();
    if (parent.kind == Node::Kind::Object) parent.keys.push_back(std::move(pending_key_));
    parent.values.push_back(std::move(node));
    return &parent.values.back();
  }
  bool leaf(Node node) {
    place(std::move(node));
    return true;
  }
  bool open(Node::Kind kind) {
    if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded");
    // Only the innermost open container grows, so pointers to the open ones stay valid.
    stack_.push_back(place(node_of(kind)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }

  std::vector<Node*> stack_;
  std::string pending_key_;
};

wuv::Report error(std::string message) { return wuv::Report(JsonError{std::move(message)}); }

std::string describe(const Node& n) {
  switch (n.kind) {
  case Node::Kind::Null: return "null";
  case Node::Kind::Bool: return fmt::format("boolean `{}`", n.boolean);
  case Node::Kind::Integer: return fmt::format("integer `{}`", n.number);
  case Node::Kind::Number: return fmt::format("floating point `{}`", n.number);
  case Node::Kind::String: return fmt::format("string \"{}\"", n.text);
  case Node::Kind::Array: return "sequence";
  case Node::Kind::Object: return "map";
  }
  return "value";
}

wuv::Report invalid_type(const Node& n, std::string_view expected) {
  return error(fmt::format("invalid type: {}, expected {}", describe(n), expected));
}

wuv::Result<Node> parse(std::string_view text) {
  Builder builder;
  const bool ok = nlohmann::json::sax_parse(text, &builder);
  if (!ok) return std::unexpected(error(builder.error.empty() ? "invalid JSON" : builder.error));
  return std::move(builder.root);
}

wuv::Result<double> read_number(const Node& n) {
  if (n.kind != Node::Kind::Integer && n.kind != Node::Kind::Number)
    return std::unexpected(invalid_type(n, "f64"));
  return n.number;
}

// The nodes of a record's fields in field order, from the object form (any key order,
// unknown keys skipped, each field exactly once) or the array form (exactly N elements).
template <std::size_t N>
wuv::Result<std::array<const Node*, N>> record_fields(const Node& n, std::string_view type,
                                                      const std::array<std::string_view, N>& names) {
  const std::string expected = fmt::format("struct {}", type);
  std::array<const Node*, N> fields{};
  if (n.kind == Node::Kind::Array) {
    if (n.values.size() != N) {
      return std::unexpected(error(fmt::format("invalid length {}, expected {} with {} element{}",
                                               n.values.size(), expected, N, N == 1 ? "" : "s")));
    }
    for (std::size_t i = 0; i < N; ++i) fields[i] = &n.values[i];
    return fields;
  }
  if (n.kind != Node::Kind::Object) return std::unexpected(invalid_type(n, expected));
  for (std::size_t k = 0; k < n.keys.size(); ++k) {
    for (std::size_t i = 0; i < N; ++i) {
      if (n.keys[k] != names[i]) continue;
      if (fields[i] != nullptr)
        return std::unexpected(error(fmt::format("duplicate field `{}`", names[i])));
      fields[i] = &n.values[k];
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i] == nullptr)
      return std::unexpected(error(fmt::format("missing field `{}`", names[i])));
  }
  return fields;
}

template <class T, class F>
wuv::Result<std::vector<T>> read_list(const Node& n, F read_item) {
  if (n.kind != Node::Kind::Array) return std::unexpected(invalid_type(n, "a sequence"));
  std::vector<T> items;
  items.reserve(n.values.size());
  for (const Node& item : n.values) items.push_back(WUV_TRY(read_item(item)));
  return items;
}

wuv::Result<Point> point_from(const Node& n) {
  const auto f = WUV_TRY(record_fields<3>(n, "Point", {"x", "y", "z"}));
  return Point{WUV_TRY(read_number(*f[0])), WUV_TRY(read_number(*f[1])), WUV_TRY(read_number(*f[2]))};
}

bool has_key(const Node& n, std::string_view key) {
  return std::find(n.keys.begin(), n.keys.end(), key) != n.keys.end();
}

wuv::Result<Vec3> vec3_from(const Node& n) {
  // Stored query filters written elsewhere name the components of edge vectors like a
  // point's; both spellings read, "u"/"v"/"w" is written.
  const bool point_names = n.kind == Node::Kind::Object && !has_key(n, "u") && has_key(n, "x");
  const auto f = WUV_TRY(point_names ? record_fields<3>(n, "Vec3", {"x", "y", "z"})
                                     : record_fields<3>(n, "Vec3", {"u", "v", "w"}));
  return Vec3{WUV_TRY(read_number(*f[0])), WUV_TRY(read_number(*f[1])), WUV_TRY(read_number(*f[2]))};
}

wuv::Result<BoundingBox> bounding_box_from(const Node& n) {
  const auto f = WUV_TRY(record_fields<4>(n, "BoundingBox", {"o", "u", "v", "w"}));
  return BoundingBox{WUV_TRY(point_from(*f[0])), WUV_TRY(vec3_from(*f[1])),
                     WUV_TRY(vec3_from(*f[2])), WUV_TRY(vec3_from(*f[3]))};
}

wuv::Result<Point2> point2_from(const Node& n) {
  const auto f = WUV_TRY(record_fields<2>(n, "Point2", {"x", "y"}));
  return Point2{WUV_TRY(read_number(*f[0])), WUV_TRY(read_number(*f[1]))};
}

wuv::Result<Polygon> polygon_from(const Node& n) {
  const auto f = WUV_TRY(record_fields<1>(n, "Polygon", {"points"}));
  return Polygon{WUV_TRY(read_list<Point2>(*f[0], point2_from))};
}

wuv::Result<PolygonType> polygon_type_from(const Node& n) {
  if (n.kind != Node::Kind::String) return std::unexpected(invalid_type(n, "variant identifier"));
  if (n.text == "Outer") return PolygonType::Outer;
  if (n.text == "Inner") return PolygonType::Inner;
  return std::unexpected(
      error(fmt::format("unknown variant `{}`, expected `Outer` or `Inner`", n.text)));
}

wuv::Result<std::optional<polygon::HeightRange>> height_from(const Node& n) {
  if (n.kind == Node::Kind::Null) return std::nullopt;
  if (n.kind != Node::Kind::Array) return std::unexpected(invalid_type(n, "a tuple of size 2"));
  if (n.values.size() != 2) {
    return std::unexpected(
        error(fmt::format("invalid length {}, expected a tuple of size 2", n.values.size())));
  }
  return polygon::HeightRange{WUV_TRY(read_number(n.values[0])), WUV_TRY(read_number(n.values[1]))};
}

wuv::Result<ExtensiblePolygons> extensible_polygons_from(const Node& n) {
  const auto f = WUV_TRY(
      record_fields<3>(n, "ExtensiblePolygons", {"polygons", "polygon_types", "height"}));
  return ExtensiblePolygons{WUV_TRY(read_list<Polygon>(*f[0], polygon_from)),
                            WUV_TRY(read_list<PolygonType>(*f[1], polygon_type_from)),
                            WUV_TRY(height_from(*f[2]))};
}

template <class F>
auto read_text(std::string_view text, F convert) -> decltype(convert(std::declval<const Node&>())) {
  const Node root = WUV_TRY(parse(text));
  return convert(root);
}

} // namespace

wuv::Result<Point> read_point(std::string_view text) { return read_text(text, point_from); }
wuv::Result<Vec3> read_vec3(std::string_view text) { return read_text(text, vec3_from); }
wuv::Result<BoundingBox> read_bounding_box(std::string_view text) {
  return read_text(text, bounding_box_from);
}
wuv::Result<Point2> read_point2(std::string_view text) { return read_text(text, point2_from); }
wuv::Result<Polygon> read_polygon(std::string_view text) { return read_text(text, polygon_from); }
wuv::Result<PolygonType> read_polygon_type(std::string_view text) {
  return read_text(text, polygon_type_from);
}
wuv::Result<ExtensiblePolygons> read_extensible_polygons(std::string_view text) {
  return read_text(text, extensible_polygons_from);
}

} // namespace wuv_geometryhelper::types::json
