#include "wuv_database/statements/colors.hpp"

#include <string>
#include <utility>
#include <vector>

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/enum_binds.hpp"

namespace wuv_database::statements::colors {
namespace sql = wuv_database_core::sql;
namespace sql_value = wuv_database_core::sql_value;
namespace {

using sql::Bind;
using sql::SqlValue;

sql::Column col(std::string_view table, std::string_view name) {
  return sql::column(schema::table_def(table), name);
}

} // namespace

std::string_view name_of(ColorValueType type) noexcept {
  switch (type) {
  case ColorValueType::Continuous:
    return "Continuous";
  case ColorValueType::Discrete:
    return "Discrete";
  case ColorValueType::ConstraintContinuous:
    return "ConstraintContinuous";
  case ColorValueType::ConstraintDiscrete:
    return "ConstraintDiscrete";
  }
  return {};
}

std::string_view name_of(SchemeType type) noexcept {
  switch (type) {
  case SchemeType::Continuous:
    return "Continuous";
  case SchemeType::Discrete:
    return "Discrete";
  }
  return {};
}

SelectQuery colormap_by_id(Key colormap_id) {
  std::vector<sql::Fragment> list;
  for (const char* name : {"id", "name", "nodata_color_red", "nodata_color_green",
                           "nodata_color_blue", "regex", "access_level", "nodata_is_transparent",
                           "map_type", "updated_at"}) {
    list.emplace_back(col("colormaps", name));
  }
  return sql::select(sql::select_list(std::move(list)))
      .from(sql::table(schema::table_def("colormaps")))
      .where(sql::eq(col("colormaps", "id"), SqlValue{colormap_id}));
}

SelectQuery color_scheme_by_id(Key color_scheme_id) {
  return sql::select(sql::select_list({col("color_schemes", "id"), col("color_schemes", "name"),
                                       col("color_schemes", "scheme_type")}))
      .from(sql::table(schema::table_def("color_schemes")))
      .where(sql::eq(col("color_schemes", "id"), SqlValue{color_scheme_id}));
}

UpdateQuery rewrite_color_scheme(Key color_scheme_id, std::string name, SchemeType type) {
  return sql::update(schema::table_def("color_schemes"))
      .set(col("color_schemes", "name"), SqlValue{std::move(name)})
      .set(col("color_schemes", "scheme_type"),
           sql::value(col("color_schemes", "scheme_type"),
                      sql_value::labelled(static_cast<std::int16_t>(type),
                                          std::string(name_of(type)))))
      .where(sql::eq(col("color_schemes", "id"), SqlValue{color_scheme_id}));
}

UpdateQuery rewrite_dynamic_color_scale(const DynamicColorScaleRewrite& scale) {
  constexpr std::string_view t = "dynamic_color_scales";
  return sql::update(schema::table_def(t))
      .set(col(t, "label"), SqlValue{scale.label})
      .set(col(t, "ndv_color_red"), SqlValue{scale.ndv_color_red})
      .set(col(t, "ndv_color_green"), SqlValue{scale.ndv_color_green})
      .set(col(t, "ndv_color_blue"), SqlValue{scale.ndv_color_blue})
      .set(col(t, "ndv_color_alpha"), SqlValue{scale.ndv_color_alpha})
      .set(col(t, "regex"), SqlValue{scale.regex})
      // The flag column is a small integer; the flag itself goes as a Bool (0/1 on the wire).
      .set(col(t, "ndv_color_dominates"), sql::value(Bind{SqlValue{scale.ndv_color_dominates}}))
      .set(col(t, "ndv_label"), SqlValue{scale.ndv_label})
      .set(col(t, "access_level"), SqlValue{scale.access_level})
      .where(sql::and_(
          sql::eq(col(t, "id"), SqlValue{scale.id}),
          sql::eq(col(t, "scale_type"),
                  sql::value(col(t, "scale_type"), enum_binds::bind(scale.scale_type)))));
}

} // namespace wuv_database::statements::colors
