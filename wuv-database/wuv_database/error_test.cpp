#include "wuv_database/error.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "wuv_database_core/sql_value.hpp"

namespace wuv_database::error {
namespace {

struct KindCase {
  std::size_t number;
  DatabaseError error;
  std::string message;
  int exit_code;
};

const KindCase kKinds[] = {
    {0,
     AccessDenied{"for feature class \"Faults\" (12)", GroupLevel{AccessLevel::Reader},
                  AccessLevel::Modeler},
     "Access denied for feature class \"Faults\" (12). You need Read/Write access, but have "
     "Read (group-based) access.",
     205},
    {1, ProtectedFCAccessDenied{}, "Write access denied to write-protected feature class.", 228},
    {2, AttributeTypeMismatch{"depth", "Float", "Bool(true)"},
     "Mismatch in attribute types for depth: Got Bool(true), expected Float", 206},
    {3, FeatureClassOwnerNameUniqueViolated{}, "Feature class owner + name must be unique", 207},
    {4, IdNotFound{-1}, "Given Id -1 was not found in database", 208},
    {5, MissingConstrainedValue{std::int64_t{7}},
     "Missing constrained attribute value for key Integer(7)", 209},
    {6, InvalidConstrainedAttributeKey{std::string("north")},
     "Invalid key for a constrained attribute: String(\"north\")", 210},
    {7, MissingConstrainedDatabaseConnection{"sqlite:///tmp/x.db"},
     "No database connection for sqlite:///tmp/x.db found", 211},
    {8, MissingConstrainedDatabase{std::numeric_limits<std::int32_t>::min()},
     "No database with id -2147483648 found", 212},
    {9, MismatchedConstrainedPropertyValue{},
     "A constrained property key/value does not match the actual type", 213},
    {10, PoisonedError{}, "Some lock is poisoned", 214},
    {11, AreaAlreadyLocked{"Top Horizon"},
     "The requested area of feature Top Horizon is already locked", 215},
    {12, GeometryFullyLocked{"Top Horizon"},
     "The requested area of feature Top Horizon is already locked", 216},
    {13, CannotLockSubgeometry{"part 2"},
     "The requested geometry part 2 is only a part and cannot be locked.", 217},
    {14, CannotLockGeometryFully{"Salt"}, "It is not possible to lock the whole feature Salt.",
     218},
    {15, GeometryNotFound{std::numeric_limits<std::int64_t>::max()},
     "Geometry with id 9223372036854775807 not found.", 219},
    {16, VersionNotFound{3}, "Missing version 3 for geometry.", 220},
    {17, GeometryHasNoVersion{std::numeric_limits<std::int64_t>::min()},
     "The requested geometry with id -9223372036854775808 has no version in the database.", 229},
    {18, NaNCoordinateInsert{}, "Attempted to insert NaN Coordinate value into database.", 221},
    {19, InternalDatabaseError{"x"}, "Internal error in database: x.", 226},
    {20, InvalidFeatureClassTagCombination{}, "This combination of tags is not allowed.", 227},
    {21, InvalidQueryFilter{"x"}, "An invalid query filter has been detected: x", 230},
    {22, InvalidSafeAreaWidth{}, "The safe area width must not be negative.", 231},
    {23, SafeAreaWidthMissingBox{},
     "A box or polygon needs to be provided around which the safe area will be located.", 232},
    {24, InvalidUserName{"web$$bob"}, "`web$$bob` cannot be used as username", 233},
    {25, PoolError{"Aborted"}, "Aborted", 234},
};

TEST(DatabaseError, EveryKindHasItsNumberMessageAndExitCode) {
  static_assert(std::variant_size_v<DatabaseError> == 26);
  for (const auto& c : kKinds) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(c.error.index(), c.number);
    EXPECT_EQ(display_text(c.error), c.message);
    EXPECT_EQ(maintenance_exit_code(c.error), c.exit_code);
    const wuv::Report r = report(c.error);
    EXPECT_EQ(r.display(), c.message);
    EXPECT_EQ(maintenance_exit_code(r), c.exit_code);
  }
}

TEST(DatabaseError, HeldAccessReadsByWhereTheRightCameFrom) {
  const struct {
    AccessInfo held;
    AccessLevel requested;
    std::string message;
  } cases[] = {
      {UserLevel{AccessLevel::Admin}, AccessLevel::Admin,
       "Access denied for link with id 4. You need Admin access, but have Admin (user-based) "
       "access."},
      {GroupLevel{AccessLevel::BlackList}, AccessLevel::Reader,
       "Access denied for link with id 4. You need Read access, but have Blacklist "
       "(group-based) access."},
      {NoLevel{}, AccessLevel::Reader,
       "Access denied for link with id 4. You need Read access, but have no access."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_text(DatabaseError{AccessDenied{"for link with id 4", c.held, c.requested}}),
              c.message);
  }
}

TEST(DatabaseError, EmptyDetailsKeepTheBlankBeforeTheFullStop) {
  EXPECT_EQ(display_text(DatabaseError{AccessDenied{"", NoLevel{}, AccessLevel::Reader}}),
            "Access denied . You need Read access, but have no access.");
}

TEST(DatabaseError, ReadableTextNamesTheKindAndItsFields) {
  const struct {
    DatabaseError error;
    std::string readable;
  } cases[] = {
      {IdNotFound{17}, "IdNotFound(17)"},
      {AccessDenied{"for \"x\"", UserLevel{AccessLevel::Reader}, AccessLevel::Modeler},
       "AccessDenied { details: \"for \\\"x\\\"\", access_info: UserLevel(Reader), "
       "requested_access_level: Modeler }"},
      {AccessDenied{"", NoLevel{}, AccessLevel::Admin},
       "AccessDenied { details: \"\", access_info: NoLevel, requested_access_level: Admin }"},
      {MissingConstrainedValue{wuv_geometry::types::NotSet{}},
       "MissingConstrainedValue { key: NotSet }"},
      {AttributeTypeMismatch{"a", "b", "c"},
       "AttributeTypeMismatch { attribute: \"a\", expected: \"b\", got: \"c\" }"},
      {MissingConstrainedDatabase{-3}, "MissingConstrainedDatabase(-3)"},
      {PoolError{"line\nbreak"}, "PoolError(\"line\\nbreak\")"},
      {NaNCoordinateInsert{}, "NaNCoordinateInsert"},
  };
  for (const auto& c : cases) EXPECT_EQ(wuv::text::to_readable(c.error), c.readable);
}

TEST(DatabaseError, ReportRecordsWhereItWasRaised) {
  const int line = __LINE__ + 1;
  const wuv::Report r = report(GeometryFullyLocked{"Salt"});
  EXPECT_EQ(r.location().line(), static_cast<std::uint_least32_t>(line));
  EXPECT_NE(std::string_view(r.location().file_name()).find("error_test.cpp"),
            std::string_view::npos);
}

wuv::Result<int> find_row() { return std::unexpected(report(VersionNotFound{-8})); }
wuv::Result<int> load_version() { return wuv::with_context(find_row(), "loading the version"); }
wuv::Result<int> handle_call() {
  const int v = WUV_TRY(load_version());
  return v + 1;
}

TEST(DatabaseError, IsRecognisedThroughLayersOfContext) {
  const auto result = wuv::with_context(handle_call(), "handling the call");
  ASSERT_FALSE(result.has_value());
  const auto* e = result.error().root_as<DatabaseError>();
  ASSERT_NE(e, nullptr);
  const auto* kind = std::get_if<VersionNotFound>(e);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->id, -8);
  EXPECT_EQ(result.error().root_display(), "Missing version -8 for geometry.");
  EXPECT_EQ(maintenance_exit_code(result.error()), 220);
}

TEST(DatabaseError, OtherKindsOfErrorAreNotRecognised) {
  const wuv::Report statement(wuv_database_core::sql_value::DbError{
      wuv_database_core::sql_value::DbErrorKind::NotFound, "", "no row", std::nullopt});
  EXPECT_EQ(statement.root_as<DatabaseError>(), nullptr);
  EXPECT_EQ(maintenance_exit_code(statement), std::nullopt);
  EXPECT_EQ(maintenance_exit_code(wuv::Report::message("Aborted")), std::nullopt);
}

} // namespace
} // namespace wuv_database::error
