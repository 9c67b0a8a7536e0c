#include "wuv_database/statements/node_tree.hpp"

#include <charconv>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database_core/sql/dialect.hpp"

namespace wuv_database::statements::node_tree {

namespace sql = wuv_database_core::sql;
namespace sql_value = wuv_database_core::sql_value;
using moma_visibility::Rights;
using moma_visibility::TargetType;
using schema::table_def;
using sql::and_;
using sql::eq;
using sql::or_;
using sql::SqlValue;
using sql_value::Bind;

namespace {

// The fixed pieces of the tree expression, blanks exactly as the statement cache knows them.
constexpr std::string_view kTreeHead =
    " node_tree(id, ref_id, target_type, parent_id, owner_id, sibling_rank) AS(";
constexpr std::string_view kRawLinkList =
    "node_links.id, node_links.ref_id, node_links.target_type, node_links.parent_id, "
    "node_links.owner_id, node_links.sibling_rank";
constexpr std::string_view kClosing =
    "element_property_values.element_link_id IN(SELECT node_tree.id FROM node_tree WHERE "
    "node_tree.target_type = 0)";

// A statement assembled from raw text, single binds and typed fragments with one placeholder
// counter over all of them.
// raw until the renderer has a sequence of raw pieces and typed fragments without separators
using Piece = std::variant<std::string, Bind, Fragment>;

wuv::Report render_error(std::string message) {
  return wuv::Report(sql::RenderError{std::move(message)});
}

// Appends `text` (a fragment rendered alone, placeholders from 0) with every placeholder
// moved up by `offset`; names are quoted in the dialects that number placeholders, so only
// text outside double quotes can hold one. Returns how many placeholders it moved.
std::size_t append_shifted(std::string& out, std::string_view text, std::uint32_t offset,
                           Dialect dialect) {
  if (dialect == Dialect::Notation) {
    out.append(text);
    std::size_t n = 0;
    for (char c : text) n += c == '?' ? 1 : 0;
    return n;
  }
  const std::string_view marker = dialect == Dialect::Postgres ? "$" : ":in";
  std::size_t moved = 0;
  bool quoted = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') quoted = !quoted; // a doubled quote toggles twice
    if (!quoted && text.substr(i).starts_with(marker)) {
      const std::size_t digits = i + marker.size();
      std::uint32_t number = 0;
      const auto [end, ec] = std::from_chars(text.data() + digits, text.data() + text.size(),
                                             number);
      // "$1" is the bind with index 0.
      const std::uint32_t first = dialect == Dialect::Postgres ? 1 : 0;
      if (ec == std::errc{} && end != text.data() + digits && number >= first) {
        sql::write_placeholder(out, number - first + offset, dialect);
        i = static_cast<std::size_t>(end - text.data());
        ++moved;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return moved;
}

wuv::Result<Statement> render_pieces(const std::vector<Piece>& pieces, Dialect dialect) {
  Statement out;
  for (const Piece& piece : pieces) {
    if (const auto* text = std::get_if<std::string>(&piece)) {
      out.sql.append(*text);
      out.cacheable = false;
    } else if (const auto* bind = std::get_if<Bind>(&piece)) {
      sql::write_placeholder(out.sql, static_cast<std::uint32_t>(out.binds.size()), dialect);
      out.binds.push_back(*bind);
    } else {
      auto part = sql::render(std::get<Fragment>(piece), dialect);
      if (!part) return std::unexpected(std::move(part).error());
      const std::size_t moved = append_shifted(
          out.sql, part->sql, static_cast<std::uint32_t>(out.binds.size()), dialect);
      if (moved != part->binds.size()) {
        return std::unexpected(render_error(fmt::format(
            "A statement piece holds {} placeholders for {} binds", moved, part->binds.size())));
      }
      out.binds.insert(out.binds.end(), part->binds.begin(), part->binds.end());
      out.cacheable = out.cacheable && part->cacheable;
    }
  }
  return out;
}

// (((((granted) OR (admin = true)) OR (owner = ?)) OR (owner IN (group owners)))
Fragment item_visible(Rights rights, const ItemVisibility& v) {
  const sql::Column owner = rights == Rights::Element
                                ? sql::column(table_def("elements"), "owner_id")
                                : sql::column(table_def("element_properties"), "owner_id");
  return or_(or_(or_(moma_visibility::granted(rights, v.holder, v.member, v.mapped, v.levels),
                     eq(sql::value(Bind{SqlValue{v.admin}}), sql::value(Bind{SqlValue{true}}))),
                 eq(owner, SqlValue{v.owner})),
             moma_visibility::owned_through_group(rights, v.group_owner));
}

sql::SelectQuery main_select(const PropertyValuesOfParents& q) {
  const auto& links = table_def("node_links");
  const auto col = [](std::string_view table, std::string_view name) {
    return sql::column(table_def(table), name);
  };
  const Fragment child_count = sql::single_value(
      sql::select(sql::count_rows())
          .from(sql::table(links, "node_link_count_alias"))
          .where(eq(col("node_links", "id"),
                    sql::column(links, "node_link_count_alias", "parent_id")))
          .limit(q.child_count_limit));
  const Fragment source = sql::inner_join(
      sql::inner_join(sql::table(table_def("element_property_values")),
                      sql::inner_join(sql::table(links), sql::table(table_def("elements")),
                                      eq(col("node_links", "ref_id"), col("elements", "id"))),
                      eq(col("element_property_values", "element_link_id"),
                         col("node_links", "id"))),
      sql::table(table_def("element_properties")),
      eq(col("element_properties", "id"), col("element_property_values", "element_property_id")));
  return sql::select(sql::select_list({moma::node_link_list(), moma::element_list(), child_count,
                                       moma::property_value_list(),
                                       moma::property_description_list()}))
      .from(source)
      .where(and_(and_(item_visible(Rights::Element, q.element),
                       item_visible(Rights::ElementProperty, q.property)),
                  sql::raw(std::string(kClosing))));
}

ItemVisibility item_visibility_for(UserId user, bool admin) {
  return ItemVisibility{moma_visibility::granting_levels(), user, user, user, admin, user, user};
}

} // namespace

Fragment geometry_links_anchor(Key geometry_id) {
  const auto& links = table_def("node_links");
  return and_(eq(sql::column(links, "ref_id"), SqlValue{geometry_id}),
              eq(sql::column(links, "target_type"),
                 SqlValue{std::to_underlying(TargetType::Geometry)}));
}

PropertyValuesOfParents property_values_of_feature_parents(UserId user, bool admin,
                                                           Key geometry_id) {
  return PropertyValuesOfParents{moma_visibility::visible_node_links_for(user),
                                 item_visibility_for(user, admin),
                                 item_visibility_for(user, admin),
                                 1,
                                 geometry_links_anchor(geometry_id),
                                 admin};
}

wuv::Result<Statement> render(const PropertyValuesOfParents& q, Dialect dialect) {
  const Fragment visible = moma_visibility::visible_node_link_ids(q.links);
  const Bind admin{SqlValue{q.admin}};
  const std::vector<Piece> pieces{
      std::string(dialect == Dialect::Postgres ? "WITH RECURSIVE " : "WITH "),
      std::string(kTreeHead),
      std::string(" SELECT "),
      std::string(kRawLinkList),
      std::string("    FROM node_links WHERE ("),
      q.anchor,
      std::string(") AND ("),
      admin,
      std::string(" = 1"),
      std::string(" OR node_links.id IN ("),
      visible,
      std::string("))"),
      std::string(" UNION ALL "),
      std::string("SELECT "),
      std::string(kRawLinkList),
      std::string(" FROM node_links INNER JOIN node_tree ON node_tree.parent_id = node_links.id"),
      std::string(" WHERE node_links.id != 0 AND ("),
      admin,
      std::string(" = 1"),
      std::string(" OR node_links.id IN ("),
      visible,
      std::string(")))"),
      Fragment(main_select(q)),
  };
  return render_pieces(pieces, dialect);
}

wuv::Result<ParentPropertyValue> read_parent_property_value(const Row& row) {
  ParentPropertyValue out;
  out.link = WUV_TRY(moma::read_node_link(row, 0));
  out.element = WUV_TRY(moma::read_element(row, 6));
  out.child_count = WUV_TRY(sql_value::int_at(row, 9));
  out.value = WUV_TRY(moma::read_property_value(row, 10));
  out.description = WUV_TRY(moma::read_property_description(row, 13));
  return out;
}

} // namespace wuv_database::statements::node_tree
