#include "wuv_database/schema/seeds.hpp"

#include <fmt/format.h>

#include <variant>

#include "wuv/report.hpp"
#include "wuv_database/schema/ddl.hpp"

namespace wuv_database::schema {
namespace {

struct Blob {
  std::string bytes;
};
using Value = std::variant<std::monostate, std::int64_t, std::string, Blob>;

struct SeedRow {
  std::string table;
  std::vector<std::string> columns;
  std::vector<Value> values;
};

std::string literal(const Value& v, Dialect dialect) {
  struct Visitor {
    Dialect dialect;
    std::string operator()(std::monostate) const { return "NULL"; }
    std::string operator()(std::int64_t n) const { return fmt::format("{}", n); }
    std::string operator()(const std::string& s) const {
      std::string out = "'";
      for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
      }
      return out + "'";
    }
    std::string operator()(const Blob& b) const {
      std::string hex;
      for (unsigned char c : b.bytes) hex += fmt::format("{:02x}", c);
      // decode() reads the same whatever standard_conforming_strings says.
      return dialect == Dialect::Sqlite ? fmt::format("X'{}'", hex) : fmt::format("decode('{}', 'hex')", hex);
    }
  };
  return std::visit(Visitor{dialect}, v);
}

const std::vector<SeedRow>& seed_rows() {
  using S = std::string;
  static const std::vector<SeedRow> rows = {
      {"users", {"id", "username", "password", "access_level"}, {1, S("admin"), Blob{S(kUnusablePasswordHash)}, 8}},
      {"users", {"id", "username", "password", "access_level"},
       {2, S("EVERYBODY_pool"), Blob{S(kUnusablePasswordHash)}, 4}},
      {"groups", {"id", "group_name", "mapped_user_id"}, {1, S("EVERYBODY"), 2}},
      {"webaccesslvls", {"lvl", "description"}, {0, S("public access")}},
      {"webaccesslvls", {"lvl", "description"}, {1, S("public partner access")}},
      {"webaccesslvls", {"lvl", "description"}, {2, S("partner access")}},
      // The tree root is its own parent.
      {"node_links", {"id", "ref_id", "target_type", "parent_id", "owner_id", "sibling_rank"}, {0, -1, 0, 0, 1, 0}},
      {"element_properties", {"id", "property_type", "name", "owner_id", "ordering"}, {1, 3, S("M_AUTO_SORTING"), 1, 0}},
      {"element_property_rights", {"id", "element_property_id", "group_id", "user_id", "access_level"},
       {1, 1, 1, std::monostate{}, 2}},
      {"coordinate_system_descriptions",
       {"id", "name", "c1_label", "c1_reversed", "c1_unit", "c2_label", "c2_reversed", "c2_unit", "c3_label",
        "c3_reversed", "c3_unit", "srs_type", "temporal_z_axis"},
       {1, S("Cartesian coordinate system"), S("x"), 0, S("m"), S("y"), 0, S("m"), S("z"), 0, S("m"), 0, 0}},
      {"coordinate_system_descriptions",
       {"id", "name", "c1_label", "c1_reversed", "c1_unit", "c2_label", "c2_reversed", "c2_unit", "c3_label",
        "c3_reversed", "c3_unit", "srs_type", "temporal_z_axis"},
       {2, S("Cartesian coordinate system z axis time ms"), S("x"), 0, S("m"), S("y"), 0, S("m"), S("z"), 0,
        S("ms"), 0, 1}},
  };
  return rows;
}

} // namespace

const std::vector<IdentityPosition>& seeded_identity_positions() {
  // The reference systems once seeded and removed again used up ids 1 to 13.
  static const std::vector<IdentityPosition> positions = {
      {"users", 3},
      {"groups", 2},
      {"node_links", 1},
      {"element_properties", 2},
      {"element_property_rights", 2},
      {"srs", 14},
      {"coordinate_system_descriptions", 3},
  };
  return positions;
}

std::vector<std::string> seed_statements(Dialect dialect) {
  if (dialect != Dialect::Sqlite && dialect != Dialect::Postgres) {
    wuv::panic("schema seeds exist only for the SQLite and PostgreSQL dialects");
  }
  std::vector<std::string> out;
  for (const SeedRow& row : seed_rows()) {
    std::vector<std::string> columns;
    std::vector<std::string> values;
    for (const auto& c : row.columns) columns.push_back(quoted_identifier(c));
    for (const auto& v : row.values) values.push_back(literal(v, dialect));
    out.push_back(fmt::format("INSERT INTO {} ({}) VALUES ({})", quoted_identifier(row.table), fmt::join(columns, ", "),
                              fmt::join(values, ", ")));
  }
  for (const IdentityPosition& p : seeded_identity_positions()) {
    if (dialect == Dialect::Postgres) {
      // Explicit ids leave a PostgreSQL identity where it was.
      out.push_back(fmt::format("SELECT setval(pg_get_serial_sequence('{}', 'id'), {})", quoted_identifier(p.table),
                                p.next - 1));
    } else {
      out.push_back(fmt::format("DELETE FROM sqlite_sequence WHERE name = '{}'", p.table));
      out.push_back(fmt::format("INSERT INTO sqlite_sequence (name, seq) VALUES ('{}', {})", p.table, p.next - 1));
    }
  }
  return out;
}

} // namespace wuv_database::schema
