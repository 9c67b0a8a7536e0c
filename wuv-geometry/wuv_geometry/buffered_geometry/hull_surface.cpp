#include "wuv_geometry/buffered_geometry/hull_surface.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "wuv/report.hpp"
#include "wuv/trace.hpp"

namespace wuv_geometry::buffered_geometry::mesh {

namespace {

using geometry::TetrahedralMesh;
using geometry::TriangleMesh;
using Id = std::uint64_t;

// 2^-52: below it a cross product or a distance counts as zero.
constexpr double kEpsilon = 2.220446049250313e-16;

// Seeded once per process from the system's entropy, so that inputs cannot be chosen to
// collide; no output order depends on it.
std::uint64_t hash_seed() {
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return seed;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) noexcept {
  // splitmix64 finaliser over the running state.
  std::uint64_t z = h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// -0.0 hashes as +0.0 and every NaN alike, matching the float equality of the keys.
std::uint64_t canonical_bits(double v) noexcept {
  if (std::isnan(v)) return 0x7ff8000000000000ULL;
  if (v == 0.0) return 0;
  return std::bit_cast<std::uint64_t>(v);
}

struct CoordKey {
  double x, y, z;
  // Float equality on purpose: +0.0 equals -0.0 and a NaN point never merges.
  friend bool operator==(const CoordKey& a, const CoordKey& b) noexcept {
    return a.x == b.x && a.y == b.y && a.z == b.z;
  }
};

struct CoordHash {
  std::uint64_t seed = hash_seed();
  std::size_t operator()(const CoordKey& k) const noexcept {
    return mix(mix(mix(seed, canonical_bits(k.x)), canonical_bits(k.y)), canonical_bits(k.z));
  }
};

using FaceKey = std::array<Id, 3>;
struct FaceHash {
  std::uint64_t seed = hash_seed();
  std::size_t operator()(const FaceKey& k) const noexcept {
    return mix(mix(mix(seed, k[0]), k[1]), k[2]);
  }
};

// The cells using one face; almost always one or two, kept inline.
class CellList {
public:
  void push(Id t) {
    if (size_ < inline_.size()) {
      inline_[size_] = t;
    } else {
      if (heap_.empty()) heap_.assign(inline_.begin(), inline_.end());
      heap_.push_back(t);
    }
    ++size_;
  }
  std::size_t size() const noexcept { return size_; }
  Id operator[](std::size_t i) const noexcept {
    return size_ <= inline_.size() ? inline_[i] : heap_[i];
  }

private:
  std::array<Id, 2> inline_{};
  std::vector<Id> heap_;
  std::size_t size_ = 0;
};

struct FaceEntry {
  CellList tets;
  std::uint64_t sound_uses = 0;
  std::uint64_t degenerate_uses = 0;
  std::array<Id, 3> face{};
};

// Entries in order of first insertion; the hash map only finds them.
class FaceTable {
public:
  FaceEntry& entry(const std::array<Id, 3>& face) {
    FaceKey key = face;
    std::sort(key.begin(), key.end());
    const auto [it, inserted] = index_.try_emplace(key, entries_.size());
    if (inserted) entries_.push_back(FaceEntry{{}, 0, 0, face});
    return entries_[it->second];
  }
  const std::vector<FaceEntry>& entries() const noexcept { return entries_; }
  void reserve(std::size_t n) {
    entries_.reserve(n);
    index_.reserve(n);
  }

private:
  std::vector<FaceEntry> entries_;
  std::unordered_map<FaceKey, std::size_t, FaceHash> index_;
};

struct TetRecord {
  std::array<Id, 4> ids{};
  bool degenerate = false;
};

struct Vec {
  double x, y, z;
};
Vec sub(const Point& a, const Point& b) noexcept { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec cross(const Vec& a, const Vec& b) noexcept {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(const Vec& a, const Vec& b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }
double dot(const Vec& a, const Point& b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Plane {
  Vec unit_normal;
  double offset;
  double distance(const Point& p) const noexcept { return std::abs(dot(unit_normal, p) + offset); }
};

// Nothing when the three points are (nearly) on one line.
std::optional<Plane> plane_through(const Point& p, const Point& q, const Point& r) noexcept {
  const Vec n = cross(sub(q, p), sub(r, p));
  if (std::abs(n.x) <= kEpsilon && std::abs(n.y) <= kEpsilon && std::abs(n.z) <= kEpsilon)
    return std::nullopt;
  const double length = std::sqrt(dot(n, n)); // > 0 here, or NaN/inf, which stays harmless
  const Vec u{n.x / length, n.y / length, n.z / length};
  return Plane{u, -dot(u, p)};
}

bool is_degenerate(const std::vector<Point>& points, std::array<Id, 4> ids) noexcept {
  std::sort(ids.begin(), ids.end());
  if (ids[0] == ids[1] || ids[1] == ids[2] || ids[2] == ids[3]) return true;
  const Point& p0 = points[ids[0]];
  const Point& p1 = points[ids[1]];
  const Point& p2 = points[ids[2]];
  const Point& p3 = points[ids[3]];
  const auto first = plane_through(p0, p1, p2);
  const auto second = plane_through(p0, p1, p3);
  if (!first || !second) return true;
  return first->distance(p3) < kEpsilon || second->distance(p2) < kEpsilon;
}

const char* attachment_name(PropertyAttachment a) {
  return a == PropertyAttachment::Vertex ? "vertex" : "cell";
}

void check_solid(const TetrahedralMesh& solid, bool with_props) {
  const std::size_t point_count = solid.points->size();
  for (const auto& tet : *solid.primitives)
    for (const Id id : tet)
      if (id >= point_count)
        wuv::panic(fmt::format("vertex id {} of a solid with {} points", id, point_count));
  if (!with_props) return;
  for (const RawPropertyKind& p : solid.metadata.properties) {
    const std::size_t expected = p.attachment == PropertyAttachment::Vertex
                                     ? point_count
                                     : solid.primitives->size();
    if (properties::len(p.property.data) != expected)
      wuv::panic(fmt::format("{} property {} holds {} values, expected {}",
                             attachment_name(p.attachment), p.property.name,
                             properties::len(p.property.data), expected));
  }
}

// Step 3: canon[i] is the id of the earlier vertex that i merges with, or i itself.
std::vector<Id> merge_vertices(const TetrahedralMesh& solid, bool with_props) {
  const std::vector<Point>& points = *solid.points;
  std::vector<Id> canon(points.size());
  if (!with_props) {
    std::unordered_map<CoordKey, Id, CoordHash> first_seen;
    first_seen.reserve(points.size());
    for (Id i = 0; i < points.size(); ++i) {
      const Point& p = points[i];
      const auto [it, inserted] = first_seen.try_emplace(CoordKey{p.x, p.y, p.z}, i);
      canon[i] = inserted ? i : it->second;
    }
    return canon;
  }
  const auto& props = solid.metadata.properties;
  const auto same_values = [&props](Id a, Id b) {
    for (const RawPropertyKind& p : props) {
      if (p.attachment != PropertyAttachment::Vertex) continue;
      if (properties::get_value_at(p.property.data, a) !=
          properties::get_value_at(p.property.data, b))
        return false;
    }
    return true;
  };
  std::unordered_map<CoordKey, std::vector<Id>, CoordHash> representatives;
  representatives.reserve(points.size());
  for (Id i = 0; i < points.size(); ++i) {
    const Point& p = points[i];
    auto [it, inserted] = representatives.try_emplace(CoordKey{p.x, p.y, p.z});
    canon[i] = i;
    if (!inserted) {
      const auto match = std::find_if(it->second.begin(), it->second.end(),
                                      [&](Id r) { return same_values(i, r); });
      if (match != it->second.end()) {
        canon[i] = *match;
        continue;
      }
    }
    it->second.push_back(i);
  }
  return canon;
}

// Steps 4 and 5 in one pass over the cells: every record lands in its own slot, so the order
// is the cells' order whatever the split between workers.
std::vector<TetRecord> build_records(const TetrahedralMesh& solid, const std::vector<Id>& canon) {
  const auto& tets = *solid.primitives;
  const std::vector<Point>& points = *solid.points;
  std::vector<TetRecord> records(tets.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tets.size(), 1024),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t t = range.begin(); t != range.end(); ++t) {
                        TetRecord& r = records[t];
                        for (std::size_t c = 0; c < 4; ++c) r.ids[c] = canon[tets[t][c]];
                        r.degenerate = is_degenerate(points, r.ids);
                      }
                    });
  return records;
}

FaceTable build_faces(const std::vector<TetRecord>& records) {
  FaceTable table;
  table.reserve(records.size() * 2 + 4);
  for (std::size_t t = 0; t < records.size(); ++t) {
    const auto [a, b, c, d] = records[t].ids;
    const std::array<std::array<Id, 3>, 4> faces{{{c, b, a}, {b, c, d}, {a, b, d}, {c, a, d}}};
    for (const auto& face : faces) {
      if (face[0] == face[1] || face[1] == face[2] || face[0] == face[2]) continue;
      FaceEntry& e = table.entry(face);
      if (records[t].degenerate)
        ++e.degenerate_uses;
      else
        ++e.sound_uses;
      e.tets.push(t);
    }
  }
  return table;
}

// The cell whose values a surface face carries: its sound cell when it has one, else the
// first degenerate cell that used it.
Id face_cell(const FaceEntry& e, const std::vector<TetRecord>& records) {
  for (std::size_t i = 0; i < e.tets.size(); ++i)
    if (!records[e.tets[i]].degenerate) return e.tets[i];
  return e.tets[0];
}

void push_values(const std::vector<RawPropertyKind>& from, std::vector<RawPropertyKind>& to,
                 PropertyAttachment attachment, Id index) {
  const std::size_t pairs = std::min(from.size(), to.size());
  for (std::size_t k = 0; k < pairs; ++k) {
    if (from[k].attachment != attachment || to[k].attachment != attachment) continue;
    auto value = properties::get_value_at(from[k].property.data, index);
    if (!value) wuv::panic("property values were checked against the solid's sizes");
    if (!properties::push_value(to[k].property.data, std::move(*value)))
      wuv::panic("surface properties are made with the solid's value kinds");
  }
}

} // namespace

TriangleMesh extract_hull_surface(const TetrahedralMesh& solid, bool dedup_points,
                                  bool with_props) {
  auto span = WUV_INFO_SPAN("extract_hull_surface")
                  .field("dedup_points", dedup_points)
                  .field("with_props", with_props)
                  .entered();
  check_solid(solid, with_props);

  std::vector<RawPropertyKind> out_props;
  if (with_props) {
    out_props.reserve(solid.metadata.properties.size());
    for (const RawPropertyKind& p : solid.metadata.properties)
      out_props.push_back(RawPropertyKind{
          p.attachment,
          RawProperty{p.property.name, properties::new_container(p.property.data.kind())}});
  }
  TriangleMesh surface = geometry::new_mesh<3>(
      fmt::format("{}_hull_surface", solid.metadata.name), solid.metadata.origin,
      std::move(out_props), solid.metadata.attributes, false);

  const std::vector<Id> canon = merge_vertices(solid, with_props);
  const std::vector<TetRecord> records = build_records(solid, canon);
  const FaceTable faces = build_faces(records);

  const std::vector<Point>& points = *solid.points;
  const auto& solid_props = solid.metadata.properties;
  auto& out_props_ref = surface.metadata.properties;
  const auto add_vertex = [&](Id id) {
    const Id out = geometry::push_point(surface, points[id]);
    if (with_props) push_values(solid_props, out_props_ref, PropertyAttachment::Vertex, id);
    return out;
  };
  std::unordered_map<Id, Id> output_ids; // ids are handed out 0, 1, ...: insertion order
  for (const FaceEntry& e : faces.entries()) {
    const bool on_surface =
        e.sound_uses == 1 || (e.sound_uses == 0 && e.degenerate_uses >= 2);
    if (!on_surface) continue;
    std::array<Id, 3> triangle{};
    for (std::size_t c = 0; c < 3; ++c) {
      const Id id = e.face[c];
      if (dedup_points) {
        const auto it = output_ids.find(id);
        if (it != output_ids.end()) {
          triangle[c] = it->second;
        } else {
          triangle[c] = add_vertex(id);
          output_ids.emplace(id, triangle[c]);
        }
      } else {
        triangle[c] = add_vertex(id);
      }
    }
    geometry::push_primitive(surface, triangle);
    if (with_props)
      push_values(solid_props, out_props_ref, PropertyAttachment::Primitive,
                  face_cell(e, records));
  }
  return surface;
}

} // namespace wuv_geometry::buffered_geometry::mesh
