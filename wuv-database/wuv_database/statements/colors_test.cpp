#include "wuv_database/statements/colors.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "wuv_database/testing/migrated.hpp"
#include "wuv_database/testing/statement_cases.hpp"

namespace wuv_database::statements::colors {
namespace {

namespace sql = wuv_database_core::sql;
using wuv_database_core::sql_value::Dialect;
namespace sv = wuv_database_core::sql_value;
using wuv_database_core::sql_value::SqlValue;
using wuv_database_core::sql_value::Statement;

struct Case {
  const char* name;
  std::function<sql::Fragment()> build;
  const char* text;
  std::vector<SqlValue> binds;
  bool cacheable;
};

TEST(ColorStatements, NotationTextBindsAndCacheDecision) {
  DynamicColorScaleRewrite scale{.id = 7,
                                 .scale_type = ColorValueType::Continuous,
                                 .label = "depth",
                                 .ndv_color_red = 0.25F,
                                 .ndv_color_green = 0.5F,
                                 .ndv_color_blue = 0.75F,
                                 .ndv_color_alpha = 1.0F,
                                 .regex = ".*",
                                 .ndv_color_dominates = true,
                                 .ndv_label = "none",
                                 .access_level = 2};
  const std::vector<Case> cases = {
      {"C1", [] { return colormap_by_id(42); },
       "SELECT colormaps.id, colormaps.name, colormaps.nodata_color_red, colormaps.nodata_color_green, "
       "colormaps.nodata_color_blue, colormaps.regex, colormaps.access_level, "
       "colormaps.nodata_is_transparent, colormaps.map_type, colormaps.updated_at FROM colormaps "
       "WHERE (colormaps.id = ?)",
       {std::int64_t{42}}, true},
      {"C2", [] { return color_scheme_by_id(3); },
       "SELECT color_schemes.id, color_schemes.name, color_schemes.scheme_type FROM color_schemes "
       "WHERE (color_schemes.id = ?)",
       {std::int64_t{3}}, true},
      {"C3", [] { return rewrite_color_scheme(3, "Ramp", SchemeType::Discrete); },
       "UPDATE color_schemes SET name = ?, scheme_type = ? WHERE (color_schemes.id = ?)",
       {std::string("Ramp"), std::int16_t{1}, std::int64_t{3}}, false},
      {"C4", [&] { return rewrite_dynamic_color_scale(scale); },
       "UPDATE dynamic_color_scales SET label = ?, ndv_color_red = ?, ndv_color_green = ?, "
       "ndv_color_blue = ?, ndv_color_alpha = ?, regex = ?, ndv_color_dominates = ?, ndv_label = ?, "
       "access_level = ? WHERE ((dynamic_color_scales.id = ?) AND (dynamic_color_scales.scale_type = ?))",
       {std::string("depth"), 0.25F, 0.5F, 0.75F, 1.0F, std::string(".*"), true,
        std::string("none"), std::int16_t{2}, std::int64_t{7}, std::int16_t{0}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::expect_rendered(c.build(), sv::Dialect::Notation, c.text, c.binds, c.cacheable);
  }
}

TEST(ColorStatements, ReadableNamesOfCodes) {
  EXPECT_EQ(name_of(ColorValueType{2}), "ConstraintContinuous");
  EXPECT_EQ(name_of(ColorValueType{3}), "ConstraintDiscrete");
  EXPECT_EQ(name_of(ColorValueType{4}), "");
  EXPECT_EQ(name_of(SchemeType{1}), "Discrete");
  EXPECT_EQ(fmt::format("{}", wuv::dbg(ColorValueType::Discrete)), "Discrete");
}

class ColorStatementsDb : public wuv_database::testing::MigratedBackendTest {};

TEST_P(ColorStatementsDb, ScaleRewriteSkipsAScaleStoredWithAnotherType) {
  auto c = migrated_connection();
  const auto run = [&](const sql::Fragment& f) {
    auto s = sql::render(f, c.dialect());
    if (!s) throw std::runtime_error(s.error().display());
    return s;
  };
  // No colour map has this id.
  auto none = c.load(*run(colormap_by_id(987654)));
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->empty());

  // The seeded scheme 1 is renamed and turned discrete.
  auto changed = c.execute(*run(rewrite_color_scheme(1, "Renamed", SchemeType::Discrete)));
  ASSERT_TRUE(changed) << changed.error().display();
  EXPECT_EQ(*changed, 1U);
  auto scheme = c.load_one(*run(color_scheme_by_id(1)));
  ASSERT_TRUE(scheme) << scheme.error().display();
  EXPECT_EQ(*sv::text_at(*scheme, 1), "Renamed");
  EXPECT_EQ(*sv::int_at(*scheme, 2), 1);

  ASSERT_TRUE(c.execute(statement(
      "INSERT INTO dynamic_color_scales (id, label, ndv_color_red, ndv_color_green, ndv_color_blue, "
      "ndv_color_alpha, scale_type, regex, ndv_color_dominates, ndv_label, access_level) "
      "VALUES (500, 'old', 0, 0, 0, 0, 1, 'x', 0, 'n', 0)")));
  DynamicColorScaleRewrite scale{.id = 500, .scale_type = ColorValueType::Continuous,
                                 .label = "new", .ndv_color_red = 0.5F, .regex = "y",
                                 .ndv_color_dominates = true, .ndv_label = "m", .access_level = 1};
  // Stored as Discrete, given as Continuous: untouched.
  auto untouched = c.execute(*run(rewrite_dynamic_color_scale(scale)));
  ASSERT_TRUE(untouched) << untouched.error().display();
  EXPECT_EQ(*untouched, 0U);
  scale.scale_type = ColorValueType::Discrete;
  auto rewritten = c.execute(*run(rewrite_dynamic_color_scale(scale)));
  ASSERT_TRUE(rewritten) << rewritten.error().display();
  EXPECT_EQ(*rewritten, 1U);
  auto row = c.load_one(statement(
      "SELECT label, ndv_color_red, ndv_color_dominates, access_level FROM dynamic_color_scales "
      "WHERE id = 500"));
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(*sv::text_at(*row, 0), "new");
  EXPECT_EQ(*sv::double_at(*row, 1), 0.5);
  EXPECT_EQ(*sv::int_at(*row, 2), 1);
  EXPECT_EQ(*sv::int_at(*row, 3), 1);
}

WUV_INSTANTIATE_BACKEND_TESTS(ColorStatementsDb);

} // namespace
} // namespace wuv_database::statements::colors
