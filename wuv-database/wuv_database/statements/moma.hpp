// Plain reads and writes of the model-management tables (node links, elements, property
// descriptions and property values), their select lists and the records their rows are read
// into. Builders and readers only; the hierarchy operations run them. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/statements/moma_visibility.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql/insert.hpp"
#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::statements::moma {

using moma_visibility::Key;
using moma_visibility::TargetType;
using moma_visibility::UserId;
using wuv_database_core::sql::Fragment;
using wuv_database_core::sql::InsertQuery;
using wuv_database_core::sql::SelectQuery;
using wuv_database_core::sql::UpdateQuery;
using wuv_database_core::sql_value::Row;

// Stored by its code in element_properties.property_type.
enum class PropertyType : std::int16_t { Bool = 0, Int = 1, Double = 2, Text = 3, Constrained = 4 };
// "BOOL", "INT", "DOUBLE", "TEXT", "CONSTRAINED".
void write_readable(wuv::text::Formatter& f, PropertyType type);

struct NodeLink {
  Key id = 0;
  Key ref_id = 0;
  TargetType target_type = TargetType::Element;
  Key parent_id = 0;
  UserId owner_id = 0;
  Key sibling_rank = 0;
  friend bool operator==(const NodeLink&, const NodeLink&) = default;
};
WUV_TEXT_RECORD(NodeLink, id, ref_id, target_type, parent_id, owner_id, sibling_rank)

struct Element {
  Key id = 0;
  std::string label;
  UserId owner_id = 0;
  friend bool operator==(const Element&, const Element&) = default;
};
WUV_TEXT_RECORD(Element, id, label, owner_id)

struct PropertyValue {
  Key element_link_id = 0;
  Key element_property_id = 0;
  std::string value;
  friend bool operator==(const PropertyValue&, const PropertyValue&) = default;
};
WUV_TEXT_RECORD(PropertyValue, element_link_id, element_property_id, value)

struct PropertyDescription {
  Key id = 0;
  PropertyType property_type = PropertyType::Bool;
  std::optional<std::string> name;
  UserId owner_id = 0;
  std::int32_t ordering = 0;
  friend bool operator==(const PropertyDescription&, const PropertyDescription&) = default;
};
WUV_TEXT_RECORD(PropertyDescription, id, property_type, name, owner_id, ordering)

// ---- Select lists (text only) and their readers ------------------------------------------
// Each reader reads the list's columns starting at `first`; a null, a wrong type or an unknown
// code fails the row (an unknown property type also logs an ERROR event with the code).

Fragment node_link_list();            // 6 columns
Fragment element_list();              // 3 columns
Fragment property_value_list();       // 3 columns
Fragment property_description_list(); // 5 columns

wuv::Result<NodeLink> read_node_link(const Row& row, std::size_t first = 0);
wuv::Result<Element> read_element(const Row& row, std::size_t first = 0);
wuv::Result<PropertyValue> read_property_value(const Row& row, std::size_t first = 0);
wuv::Result<PropertyDescription> read_property_description(const Row& row,
                                                           std::size_t first = 0);
wuv::Result<PropertyType> property_type_of_code(std::int64_t code);

// ---- Node links, elements, property descriptions ------------------------------------------

// (node_links.ref_id = ref_id)
Fragment link_references(Key ref_id);
// Links of one target; binds: target type, ref id.
SelectQuery links_of_target(TargetType type, Key ref_id);
// binds: id, limit 1.
SelectQuery link_by_id(Key id);
// The list reads take one chunk of ids (chunks::load_in_chunks cuts a list and runs one
// statement per chunk).
// Links of the listed geometries; binds: target type GEOMETRY, the ids.
SelectQuery links_of_geometries(std::span<const Key> geometry_ids);
SelectQuery elements_by_ids(std::span<const Key> ids);
SelectQuery property_descriptions_by_ids(std::span<const Key> ids);

// Links of the target other than `excluded_link`; binds: type, excluded link, ref id.
SelectQuery other_links_of_target(TargetType type, Key excluded_link, Key ref_id);
// Hands those links to `owner`; binds: owner, then as above.
UpdateQuery hand_other_links_of_target_to(UserId owner, TargetType type, Key excluded_link,
                                          Key ref_id);

// (geometries.feature_class = feature_class)
Fragment geometry_of_feature_class(Key feature_class);
// geometries.id of the feature class's geometries that are no subgeometry; binds: class.
SelectQuery main_geometries_of_feature_class(Key feature_class);
// Links of those geometries; binds: target type, feature class.
SelectQuery links_of_main_geometries(TargetType type, Key feature_class);
// Only the newest version of each (geometry, attribute) value; binds: limit 1.
Fragment latest_attribute_version();

// Ascending ordering, then name byte by byte (a prefix first; no name before any name).
void sort_property_descriptions(std::vector<PropertyDescription>& descriptions);

// ---- Property values -----------------------------------------------------------------------

// binds: link, property.
SelectQuery property_value_of(Key element_link_id, Key element_property_id);
// binds: value, link, property.
UpdateQuery update_property_value(Key element_link_id, Key element_property_id,
                                  std::string value);
// binds: link, property, value (each an optional value, so never cached).
InsertQuery insert_property_value(Key element_link_id, Key element_property_id,
                                  std::string value);
// The values stored on the link itself; binds: link.
SelectQuery local_property_values(Key element_link_id);

} // namespace wuv_database::statements::moma
