// What one load of a stored geometry concerns: the geometry record, the version the request
// resolves to, the property definitions that travel with it and the geometry's attribute
// values at that version. Resolved on the caller's connection inside its database work, read
// only, without a transaction of its own; call it on the thread holding the connection.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_database/core/property.hpp"
#include "wuv_database/helper/hulls.hpp"
#include "wuv_database/records.hpp"
#include "wuv_geometry/common/attribute_name.hpp"
#include "wuv_geometry/types.hpp"

namespace wuv_database_core::connection {
class DatabaseConnection;
}

namespace wuv_database::geometry_selection {

using helper::Version;
using records::DbGeometry;
using wuv_database_core::connection::DatabaseConnection;

// The version a request names: the newest, one by its key, or the newest at a commit.
struct LatestVersion {};
struct VersionId {
  std::int64_t id = 0;
};
struct CommitId {
  std::int64_t id = 0;
};
using RequestedVersion = std::variant<LatestVersion, VersionId, CommitId>;

// Which property definitions to load. Ids and names keep their order and repeats.
struct AllProperties {};
struct NoProperties {};
struct PropertyIds {
  std::vector<std::int64_t> ids;
};
struct PropertyNames {
  std::vector<std::string> names;
};
using PropertySelection = std::variant<AllProperties, NoProperties, PropertyIds, PropertyNames>;

// The geometry's attribute values with the classified names of their attributes.
using AttributeValues = std::vector<std::pair<wuv_geometry::common::attribute_name::AttributeName,
                                              wuv_geometry::types::TypedAttributeValue>>;

struct GeometrySelection {
  DbGeometry geometry;
  Version version;
  std::vector<core::property::Property> properties;
  AttributeValues attribute_values;
};

// Resolves the selection. A subgeometry record is refused unless `allow_subgeometries` ("Loading
// subgeometries is not allowed", before any statement); its versions are those of its parent.
// Requested ids or names must each name a distinct property of the geometry's feature class,
// else "Could not resolve all requested properties". The properties of AllProperties are the
// class's own, then those of each sub-feature kind by ascending kind key; requested ones come
// in the database's order. Version lookups that find nothing fail with the statement layer's
// not-found error.
wuv::Result<GeometrySelection> create(DbGeometry geometry, const RequestedVersion& version,
                                      const PropertySelection& properties,
                                      bool allow_subgeometries, DatabaseConnection& conn);

} // namespace wuv_database::geometry_selection
