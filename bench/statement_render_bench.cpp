// Rendering speed of a typical metadata select: the feature class list over its four-table
// join with a filter and a row limit, rendered for an executed dialect each iteration.
#include <benchmark/benchmark.h>

#include "wuv_database/schema/typed_tables.hpp"
#include "wuv_database/statements/select_lists.hpp"
#include "wuv_database_core/sql/fragment.hpp"

namespace {

namespace sql = wuv_database_core::sql;
using wuv_database::schema::table_def;

sql::Column col(std::string_view table, std::string_view name) {
  return sql::column(table_def(table), name);
}

sql::Fragment feature_class_by_name() {
  const sql::Fragment source = sql::inner_join(
      sql::left_outer_join(
          sql::inner_join(sql::table(table_def("feature_classes")), sql::table(table_def("users")),
                          sql::eq(col("feature_classes", "owner"), col("users", "id"))),
          sql::table(table_def("srs")), sql::eq(col("feature_classes", "srs"), col("srs", "id"))),
      sql::table(table_def("coordinate_system_descriptions")),
      sql::eq(col("feature_classes", "coordinatesystem_id"),
              col("coordinate_system_descriptions", "id")));
  return sql::select(wuv_database::statements::select_lists::feature_class_select_list())
      .from(source)
      .where(sql::eq(col("feature_classes", "name"), std::string("Faults")))
      .where(sql::eq(col("users", "id"), std::int64_t{1}))
      .first();
}

void BM_RenderFeatureClassSelectWithJoins(benchmark::State& state) {
  const sql::Fragment statement = feature_class_by_name();
  const auto dialect = static_cast<sql::Dialect>(state.range(0));
  for (auto _ : state) {
    auto rendered = sql::render(statement, dialect);
    benchmark::DoNotOptimize(rendered);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderFeatureClassSelectWithJoins)
    ->Arg(static_cast<int>(sql::Dialect::Postgres))
    ->Arg(static_cast<int>(sql::Dialect::Oracle));

} // namespace
