// Spatial reference systems from stored `srs` records, turned into GDAL references, shared
// between threads behind a lock, and GdalTransformation: the batch point pass that moves
// coordinate arrays from one reference system to another.
//
// GDAL reference objects are not safe for concurrent use: every use goes through the
// handle's mutex. Requires wuv_helper::gdal_helper::setup_gdal to have run.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/passes.hpp"

namespace wuv_geometry::transformation {

inline constexpr std::string_view kLogTarget = "wuv_geometry::transformation";

// ---- Errors ----------------------------------------------------------------------------

// A GDAL function returned a non-zero OGRErr.
struct OgrMethodError {
  std::string function;
  int code = 0;
};
WUV_TEXT_RECORD(OgrMethodError, function, code)

// A GDAL function returned nothing; `msg` is GDAL's last error message at that moment.
struct GdalNullPointer {
  std::string function;
  std::string msg;
};
WUV_TEXT_RECORD(GdalNullPointer, function, msg)

// OCTTransform failed; `from` and `to` describe the two systems.
struct InvalidCoordinateRange {
  std::string from;
  std::string to;
  std::optional<std::string> msg; // absent when GDAL said nothing but white space
};
WUV_TEXT_RECORD(InvalidCoordinateRange, from, to, msg)

// The error kind of every GDAL failure.
struct GdalError {
  std::variant<OgrMethodError, GdalNullPointer, InvalidCoordinateRange> kind;
};
inline void write_readable(wuv::text::Formatter& f, const GdalError& e) {
  wuv::text::write_readable(f, e.kind);
}

// Failures to read a stored record before GDAL is involved (codes, NUL bytes, authorities).
using SrsError = wuv::TextError<struct SrsErrorTag>;

// GDAL's last error message of the calling thread, as reported: absent when empty or only
// white space. Does not reset GDAL's error state.
std::optional<std::string> gdal_message(const char* msg);

// ---- Records and references --------------------------------------------------------------

// A row of the `srs` table.
struct SrsRecord {
  std::string name;
  std::string code_type;
  std::string code_name;
  std::optional<std::string> proj4_param;
};

struct SrsDefinition {
  std::string name;
  std::string code_type; // the authority, e.g. "EPSG"
  std::string code_name; // the code within the authority
  std::optional<std::string> proj4_param;
  std::int32_t code = 0; // code_name as a number; -1 for OGC:CRS84
  friend bool operator==(const SrsDefinition&, const SrsDefinition&) = default;
};
WUV_TEXT_RECORD(SrsDefinition, name, code_type, code_name, proj4_param, code)

// Fails with "issue parsing srs {code_type}:{code_name}" unless the code name is a signed
// 32-bit decimal (OGC:CRS84 apart).
wuv::Result<SrsDefinition> srs_definition_from_record(SrsRecord record);

// An OGRSpatialReferenceH (GDAL's opaque handle), released with OSRRelease.
struct SpatialRefReleaser {
  void operator()(void* srs) const noexcept;
};
using OwnedSpatialRef = std::unique_ptr<void, SpatialRefReleaser>;

// A GDAL reference in the traditional GIS axis order (longitude or easting first). An
// authority other than EPSG, ESRI, IGNF, IAU_2015, NKG and OGC needs `proj4_param`.
wuv::Result<OwnedSpatialRef> spatial_ref_from_definition(const SrsDefinition& definition);

// "AUTH:CODE", or the PROJ.4 text when the reference has no authority and code.
// REQUIRES: the caller holds the reference's lock if it is shared.
wuv::Result<std::string> describe_spatial_ref(void* srs);

// A reference shared by count, each use under its own mutex. Copies share the reference;
// the last holder releases it. Prints as SharedSpatialRef("EPSG:4326").
class SharedSpatialRef {
public:
  // Takes the reference over. REQUIRES: not null.
  explicit SharedSpatialRef(OwnedSpatialRef ref);

  // The reference under its lock, for as long as this lives.
  struct Locked {
    std::unique_lock<std::recursive_mutex> lock;
    void* srs;
  };
  Locked lock() const;

  long holders() const noexcept { return state_.use_count(); }
  bool same_handle(const SharedSpatialRef& other) const noexcept {
    return state_ == other.state_;
  }
  void write_readable(wuv::text::Formatter& f) const;

private:
  friend void release_spatial_ref(SharedSpatialRef&& handle);
  friend class GdalTransformation;
  struct State {
    std::recursive_mutex mutex; // recursive: printing a handle while using it is safe
    OwnedSpatialRef srs;
  };
  std::shared_ptr<State> state_;
};

// Holds a clone of `ref` and releases `ref`. Fails when GDAL cannot clone it.
wuv::Result<SharedSpatialRef> into_shared_spatial_ref(OwnedSpatialRef ref);
// A new, independent handle to a clone of the reference.
wuv::Result<SharedSpatialRef> clone_shared_spatial_ref(const SharedSpatialRef& handle);
// Lets go of a handle the caller holds alone; any other holder is a programming error
// (panic).
void release_spatial_ref(SharedSpatialRef&& handle);

// ---- The transformation pass --------------------------------------------------------------

// Moves coordinates from `source` to `target`. Each application builds its own GDAL
// transformation from private clones of both references; two applications of one
// transformation run one after the other. With `temporal_z_axis` the z values (not
// spatial) are left as they are.
class GdalTransformation final : public passes::BatchPointPass {
public:
  // REQUIRES: two distinct handles, each held by nobody else (panics otherwise).
  GdalTransformation(SharedSpatialRef source, SharedSpatialRef target, bool temporal_z_axis);
  // A copy would give the handles a second holder.
  GdalTransformation(const GdalTransformation&) = delete;
  GdalTransformation& operator=(const GdalTransformation&) = delete;

  // From two references made by spatial_ref_from_definition.
  static wuv::Result<std::shared_ptr<GdalTransformation>> create(OwnedSpatialRef source,
                                                                 OwnedSpatialRef target,
                                                                 bool temporal_z_axis);

  const SharedSpatialRef& source() const noexcept { return source_; }
  const SharedSpatialRef& target() const noexcept { return target_; }
  bool temporal_z_axis() const noexcept { return temporal_z_axis_; }

  // "GdalTransformation { source: ..., target: ..., temporal_z_axis: false }"
  void write_readable(wuv::text::Formatter& f) const override;
  bool is_identity() const override { return false; }
  // Empty arrays succeed without GDAL. REQUIRES: equal lengths (panics otherwise). A
  // failure may leave the arrays partly transformed.
  wuv::Result<void> apply(std::span<double> x, std::span<double> y,
                          std::span<double> z) const override;
  // From target to source, on clones of both references. A failure to clone the
  // references (GDAL out of memory) is a panic: the pass interface has no error here.
  std::shared_ptr<passes::BatchPointPass> inverse_batch() const override;

  // The inverse as a value, with GDAL's failure.
  wuv::Result<std::shared_ptr<GdalTransformation>> try_inverse() const;

private:
  friend void release_spatial_ref_pair(GdalTransformation& transformation);
  SharedSpatialRef source_; // empty once released
  SharedSpatialRef target_;
  bool temporal_z_axis_;
};

// Releases source, then target; each must be held by the transformation alone (panic).
// The transformation is unusable afterwards (its use panics).
void release_spatial_ref_pair(GdalTransformation& transformation);

} // namespace wuv_geometry::transformation

template <>
struct fmt::formatter<wuv_geometry::transformation::GdalError> : fmt::formatter<std::string_view> {
  format_context::iterator format(const wuv_geometry::transformation::GdalError& e,
                                  format_context& ctx) const;
};
