// The changes of one feature class row (name, SRS, tags, protection) and its deletion. Each is
// one statement addressed by key whose changed-row count is ignored: the callers loaded the
// class before.
#include <utility>

#include "wuv/trace.hpp"
#include "wuv_database/core/feature_class.hpp"
#include "wuv_database/statements/feature_classes.hpp"
#include "wuv_database_core/connection.hpp"

namespace wuv_database::core::feature_class {

namespace sql = wuv_database_core::sql;
namespace sv = wuv_database_core::sql_value;
namespace fc_statements = statements::feature_classes;

namespace {

wuv::Result<void> run(const sql::Fragment& statement, DatabaseConnection& conn) {
  const sv::Statement rendered = WUV_TRY(sql::render(statement, conn.dialect()));
  WUV_TRY(conn.execute(rendered));
  return {};
}

} // namespace

wuv::Result<void> rename(FeatureClassDescription& feature_class, std::string new_name,
                         DatabaseConnection& conn) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::feature_class::rename").entered();
  WUV_TRY(run(fc_statements::set_name(feature_class.id, new_name), conn));
  feature_class.name = std::move(new_name);
  return {};
}

wuv::Result<void> change_srs(FeatureClassDescription& feature_class, SRS srs,
                             DatabaseConnection& conn) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::feature_class::change_srs").entered();
  // Negative ids are systems of the projection database, which have no `srs` row.
  const std::optional<std::int32_t> stored_id =
      srs.id >= 0 ? std::optional<std::int32_t>(srs.id) : std::nullopt;
  WUV_TRY(run(fc_statements::set_srs(feature_class.id, stored_id, srs.code_type, srs.code_name),
              conn));
  feature_class.srs = std::move(srs);
  return {};
}

wuv::Result<void> change_tags(FeatureClassDescription& feature_class, FeatureClassTags tags,
                              DatabaseConnection& conn) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::feature_class::change_tags").entered();
  const std::int64_t packed = WUV_TRY(tags_to_stored(tags));
  WUV_TRY(run(fc_statements::set_tags(feature_class.id, packed), conn));
  feature_class.tags = std::move(tags);
  return {};
}

wuv::Result<void> protect(std::int64_t feature_class_id, DatabaseConnection& conn) {
  return run(fc_statements::set_protection(feature_class_id, true), conn);
}

wuv::Result<void> deprotect(std::int64_t feature_class_id, DatabaseConnection& conn) {
  return run(fc_statements::set_protection(feature_class_id, false), conn);
}

wuv::Result<void> delete_feature_class(const FeatureClassDescription& feature_class,
                                       DatabaseConnection& conn) {
  const auto span = WUV_INFO_SPAN("wuv_database::core::feature_class::delete").entered();
  auto deleted = run(fc_statements::delete_feature_class(feature_class.id), conn);
  if (!deleted) WUV_ERROR("").field("error", deleted.error().display());
  return deleted;
}

} // namespace wuv_database::core::feature_class
