// Feature attribute inserts, changes of one row, and deletes.
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/core/constrained_attributes.hpp"
#include "wuv_database/core/feature_attribute.hpp"
#include "wuv_database/helper/inserts.hpp"
#include "wuv_database/statements/attributes.hpp"
#include "wuv_database/statements/chunks.hpp"
#include "wuv_database/statements/constrained_urls.hpp"
#include "wuv_database/user_management.hpp"
#include "wuv_database_core/sql/fragment.hpp"
#include "wuv_database_core/sql/insert.hpp"

namespace wuv_database::core::feature_attribute {

namespace sql = wuv_database_core::sql;
namespace st = statements::attributes;

namespace {

// Five bound values per row within a budget of 1000 per batch.
constexpr std::size_t kRowsPerBatch = 1000 / 5;

helper::inserts::NewFeatureAttribute insert_record(const NewFeatureAttributeRow& row) {
  helper::inserts::NewFeatureAttribute r;
  r.name = row.name;
  r.property_type = static_cast<std::int16_t>(row.property_type);
  r.feature_class = row.feature_class;
  r.for_subfeature_kind = row.for_subfeature_kind; // absent: DEFAULT, which is NULL here
  r.ordering = row.ordering;
  return r;
}

wuv::Result<void> execute(DatabaseConnection& connection, const sql::Fragment& statement) {
  const auto rendered = WUV_TRY(sql::render(statement, connection.dialect()));
  WUV_TRY(connection.execute(rendered));
  return {};
}

} // namespace

wuv::Result<void> insert_vec(DatabaseConnection& connection,
                             std::span<const NewFeatureAttributeRow> rows) {
  const auto span = WUV_INFO_SPAN("insert_vec").entered();
  const std::vector<NewFeatureAttributeRow> owned(rows.begin(), rows.end());
  return connection.run_in_transaction([&](DatabaseConnection& tx) -> wuv::Result<void> {
    for (const auto& batch : statements::chunks::chunk_ranges(owned.size(), kRowsPerBatch)) {
      for (std::size_t i = batch.offset; i < batch.offset + batch.size; ++i) {
        sql::InsertQuery query = helper::inserts::insert_query(insert_record(owned[i]));
        query.returning = false;
        const auto statement = WUV_TRY(sql::render(query, tx.dialect()));
        WUV_TRY(tx.execute(statement));
      }
    }
    return {};
  });
}

wuv::Result<FeatureAttribute> insert_returning(DatabaseConnection& connection,
                                               const NewFeatureAttributeRow& row) {
  const auto span = WUV_INFO_SPAN("insert_returning").entered();
  const Row stored = WUV_TRY(helper::inserts::insert(connection, insert_record(row)));
  return read_feature_attribute(stored);
}

wuv::Result<void> update_type(const FeatureAttribute& attribute, DatabaseConnection& connection,
                              AttributeType new_tpe) {
  const auto span = WUV_INFO_SPAN("update_type")
                        .field("self", wuv::text::to_readable(attribute))
                        .field("new_tpe", std::string(type_name(new_tpe)))
                        .entered();
  return execute(connection,
                 st::set_attribute_type(attribute.id, static_cast<std::int16_t>(new_tpe)));
}

wuv::Result<void> rename(FeatureAttribute& attribute, DatabaseConnection& connection,
                         std::string new_name) {
  const auto span = WUV_INFO_SPAN("rename").entered();
  WUV_TRY(execute(connection, st::set_attribute_name(attribute.id, new_name)));
  attribute.name = std::move(new_name);
  return {};
}

wuv::Result<void> update_ordering(const FeatureAttribute& attribute,
                                  DatabaseConnection& connection, std::int32_t new_ordering) {
  const auto span = WUV_INFO_SPAN("update_ordering")
                        .field("self", wuv::text::to_readable(attribute))
                        .field("new_ordering", static_cast<std::int64_t>(new_ordering))
                        .entered();
  return execute(connection, st::set_attribute_ordering(attribute.id, new_ordering));
}

wuv::Result<void> delete_by_id(DatabaseConnection& connection, Key id) {
  return execute(connection, statements::constrained_urls::delete_feature_attribute(id));
}

wuv::Result<void> delete_attribute(DatabaseConnection& connection, FeatureAttribute attribute) {
  const auto span = WUV_INFO_SPAN("delete").entered();
  return connection.run_in_transaction([&](DatabaseConnection& tx) -> wuv::Result<void> {
    // The table definition first: its cascade also takes the field rows of other owners.
    if (attribute.constrained_data)
      WUV_TRY(constrained_attributes::delete_definition(tx, *attribute.constrained_data));
    return delete_by_id(tx, attribute.id);
  });
}

wuv::Result<void> delete_attribute_as(const UserLibraryRemote& user,
                                      const FeatureClassDescription& feature_class,
                                      DatabaseConnection& connection,
                                      FeatureAttribute attribute) {
  // The class must be the attribute's own: a right on another class proves nothing.
  if (feature_class.id != attribute.feature_class)
    return std::unexpected(wuv::Report::message(
        "The feature class given is not the feature class of the attribute"));
  WUV_TRY(user_management::assert_right_for_fc(user, wuv_geometry::enums::AccessLevel::Admin,
                                               feature_class, connection));
  return delete_attribute(connection, std::move(attribute));
}

} // namespace wuv_database::core::feature_attribute
