#include "wuv_database/error.hpp"

#include <array>
#include <iterator>

namespace wuv_database::error {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

constexpr std::string_view kAreaLocked = "The requested area of feature {} is already locked";

// Indexed by the kind's number; 222 to 225 belong to no kind.
constexpr std::array<int, std::variant_size_v<DatabaseError>> kExitCodes = {
    205, 228, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216,
    217, 218, 219, 220, 229, 221, 226, 227, 230, 231, 232, 233, 234,
};

void write_display(fmt::memory_buffer& out, const DatabaseError& error) {
  if (error.valueless_by_exception()) {
    out.append(std::string_view("<valueless>"));
    return;
  }
  auto to = std::back_inserter(out);
  auto text = [&out](std::string_view s) { out.append(s); };
  std::visit(
      Overloaded{
          [&](const AccessDenied& e) {
            fmt::format_to(to, "Access denied {}. You need {} access, but have {} access.",
                           e.details, e.requested_access_level, display_text(e.access_info));
          },
          [&](const ProtectedFCAccessDenied&) {
            text("Write access denied to write-protected feature class.");
          },
          [&](const AttributeTypeMismatch& e) {
            fmt::format_to(to, "Mismatch in attribute types for {}: Got {}, expected {}",
                           e.attribute, e.got, e.expected);
          },
          [&](const FeatureClassOwnerNameUniqueViolated&) {
            text("Feature class owner + name must be unique");
          },
          [&](const IdNotFound& e) {
            fmt::format_to(to, "Given Id {} was not found in database", e.id);
          },
          [&](const MissingConstrainedValue& e) {
            text("Missing constrained attribute value for key ");
            wuv::text::write(out, e.key);
          },
          [&](const InvalidConstrainedAttributeKey& e) {
            text("Invalid key for a constrained attribute: ");
            wuv::text::write(out, e.key);
          },
          [&](const MissingConstrainedDatabaseConnection& e) {
            fmt::format_to(to, "No database connection for {} found", e.url);
          },
          [&](const MissingConstrainedDatabase& e) {
            fmt::format_to(to, "No database with id {} found", e.id);
          },
          [&](const MismatchedConstrainedPropertyValue&) {
            text("A constrained property key/value does not match the actual type");
          },
          [&](const PoisonedError&) { text("Some lock is poisoned"); },
          [&](const AreaAlreadyLocked& e) {
            fmt::format_to(to, fmt::runtime(kAreaLocked), e.feature_name);
          },
          [&](const GeometryFullyLocked& e) {
            fmt::format_to(to, fmt::runtime(kAreaLocked), e.feature_name);
          },
          [&](const CannotLockSubgeometry& e) {
            fmt::format_to(to, "The requested geometry {} is only a part and cannot be locked.",
                           e.feature_name);
          },
          [&](const CannotLockGeometryFully& e) {
            fmt::format_to(to, "It is not possible to lock the whole feature {}.",
                           e.feature_name);
          },
          [&](const GeometryNotFound& e) {
            fmt::format_to(to, "Geometry with id {} not found.", e.id);
          },
          [&](const VersionNotFound& e) {
            fmt::format_to(to, "Missing version {} for geometry.", e.id);
          },
          [&](const GeometryHasNoVersion& e) {
            fmt::format_to(to,
                           "The requested geometry with id {} has no version in the database.",
                           e.id);
          },
          [&](const NaNCoordinateInsert&) {
            text("Attempted to insert NaN Coordinate value into database.");
          },
          [&](const InternalDatabaseError& e) {
            fmt::format_to(to, "Internal error in database: {}.", e.msg);
          },
          [&](const InvalidFeatureClassTagCombination&) {
            text("This combination of tags is not allowed.");
          },
          [&](const InvalidQueryFilter& e) {
            fmt::format_to(to, "An invalid query filter has been detected: {}", e.msg);
          },
          [&](const InvalidSafeAreaWidth&) { text("The safe area width must not be negative."); },
          [&](const SafeAreaWidthMissingBox&) {
            text("A box or polygon needs to be provided around which the safe area will be "
                 "located.");
          },
          [&](const InvalidUserName& e) {
            fmt::format_to(to, "`{}` cannot be used as username", e.name);
          },
          [&](const PoolError& e) { text(e.text); },
      },
      error);
}

} // namespace

std::string display_text(const AccessInfo& info) {
  return std::visit(Overloaded{
                        [](const UserLevel& l) { return fmt::format("{} (user-based)", l.level); },
                        [](const GroupLevel& l) { return fmt::format("{} (group-based)", l.level); },
                        [](const NoLevel&) { return std::string("no"); },
                    },
                    info);
}

std::string display_text(const DatabaseError& e) {
  fmt::memory_buffer out;
  write_display(out, e);
  return fmt::to_string(out);
}

wuv::Report report(DatabaseError e, std::source_location where) {
  return wuv::Report(std::move(e), where);
}

int maintenance_exit_code(const DatabaseError& e) noexcept {
  // Only a failed assignment leaves the variant empty; it counts as an internal failure.
  constexpr std::size_t kInternal = 19;
  return kExitCodes[e.valueless_by_exception() ? kInternal : e.index()];
}

std::optional<int> maintenance_exit_code(const wuv::Report& report) noexcept {
  if (const auto* e = report.root_as<DatabaseError>()) return maintenance_exit_code(*e);
  return std::nullopt;
}

} // namespace wuv_database::error

fmt::format_context::iterator fmt::formatter<wuv_database::error::DatabaseError>::format(
    const wuv_database::error::DatabaseError& e, fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(wuv_database::error::display_text(e), ctx);
}
