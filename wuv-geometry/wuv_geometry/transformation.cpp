#include "wuv_geometry/transformation.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <vector>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <ogr_srs_api.h>

#include "wuv/trace.hpp"

namespace wuv_geometry::transformation {
namespace {

constexpr std::string_view kOtherHolderMessage =
    "no other holder of a spatial reference handle may exist";

wuv::Report gdal_failure(GdalError error) { return wuv::Report(std::move(error)); }

wuv::Report ogr_failure(std::string_view function, int code) {
  return gdal_failure(GdalError{OgrMethodError{std::string(function), code}});
}

// Takes GDAL's last message of this thread and resets the error state.
wuv::Report null_pointer_failure(std::string_view function) {
  std::string msg = CPLGetLastErrorMsg();
  CPLErrorReset();
  return gdal_failure(GdalError{GdalNullPointer{std::string(function), std::move(msg)}});
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A signed 32-bit decimal: an optional "+" or "-", then digits only.
std::optional<std::int32_t> parse_i32(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (!is_digits(digits)) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > std::int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// An unsigned 32-bit decimal: an optional "+", then digits; the errors name the first
// problem found.
wuv::Result<std::uint32_t> parse_u32(std::string_view s) {
  if (s.empty()) return std::unexpected(wuv::Report(SrsError{"cannot parse integer from empty string"}));
  std::string_view digits = s;
  if (digits.front() == '+' && digits.size() > 1) digits.remove_prefix(1);
  if (!is_digits(digits)) return std::unexpected(wuv::Report(SrsError{"invalid digit found in string"}));
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX)
      return std::unexpected(wuv::Report(SrsError{"number too large to fit in target type"}));
  }
  return static_cast<std::uint32_t>(value);
}

// GDAL takes C strings; an embedded NUL would silently cut the text short.
wuv::Result<void> check_no_nul(std::string_view s) {
  if (const auto pos = s.find('\0'); pos != std::string_view::npos)
    return std::unexpected(
        wuv::Report(SrsError{fmt::format("nul byte found in provided data at position: {}", pos)}));
  return {};
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

wuv::Result<OwnedSpatialRef> new_spatial_ref() {
  OwnedSpatialRef srs(OSRNewSpatialReference(nullptr));
  if (!srs) return std::unexpected(null_pointer_failure("OSRNewSpatialReference"));
  return srs;
}

wuv::Result<OwnedSpatialRef> clone_ref(void* srs) {
  OwnedSpatialRef copy(OSRClone(static_cast<OGRSpatialReferenceH>(srs)));
  if (!copy) return std::unexpected(null_pointer_failure("OSRClone"));
  return copy;
}

struct TransformationDestroyer {
  void operator()(void* ct) const noexcept {
    OCTDestroyCoordinateTransformation(static_cast<OGRCoordinateTransformationH>(ct));
  }
};
using OwnedTransformation = std::unique_ptr<void, TransformationDestroyer>;

struct CplFree {
  void operator()(char* p) const noexcept { CPLFree(p); }
};

} // namespace

std::optional<std::string> gdal_message(const char* msg) {
  if (msg == nullptr) return std::nullopt;
  std::string_view text(msg);
  const bool blank = std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
  if (blank) return std::nullopt;
  return std::string(text);
}

// ---- Records and references --------------------------------------------------------------

wuv::Result<SrsDefinition> srs_definition_from_record(SrsRecord record) {
  std::int32_t code = -1;
  if (!(record.code_type == "OGC" && record.code_name == "CRS84")) {
    const auto parsed = parse_i32(record.code_name);
    if (!parsed)
      return std::unexpected(wuv::Report(
          SrsError{fmt::format("issue parsing srs {}:{}", record.code_type, record.code_name)}));
    code = *parsed;
  }
  return SrsDefinition{std::move(record.name), std::move(record.code_type),
                       std::move(record.code_name), std::move(record.proj4_param), code};
}

void SpatialRefReleaser::operator()(void* srs) const noexcept {
  OSRRelease(static_cast<OGRSpatialReferenceH>(srs));
}

wuv::Result<OwnedSpatialRef> spatial_ref_from_definition(const SrsDefinition& definition) {
  const std::string auth = upper_ascii(definition.code_type);
  OwnedSpatialRef srs;
  if (definition.proj4_param && definition.code >= 0) {
    WUV_TRY(check_no_nul(*definition.proj4_param));
    srs = WUV_TRY(new_spatial_ref());
    if (const OGRErr err = OSRImportFromProj4(srs.get(), definition.proj4_param->c_str());
        err != OGRERR_NONE)
      return std::unexpected(ogr_failure("OSRImportFromProj4", err));
  } else if (auth == "EPSG") {
    const std::uint32_t code = WUV_TRY(parse_u32(definition.code_name));
    srs = WUV_TRY(new_spatial_ref());
    // Codes above INT_MAX wrap to negative numbers, which GDAL refuses.
    if (const OGRErr err = OSRImportFromEPSG(srs.get(), static_cast<int>(code)); err != OGRERR_NONE)
      return std::unexpected(ogr_failure("OSRImportFromEPSG", err));
  } else if (auth == "ESRI" || auth == "IGNF" || auth == "IAU_2015" || auth == "NKG" ||
             auth == "OGC") {
    const std::string text = fmt::format("{}:{}", auth, definition.code_name);
    WUV_TRY(check_no_nul(text));
    srs = WUV_TRY(new_spatial_ref());
    if (const OGRErr err = OSRSetFromUserInput(srs.get(), text.c_str()); err != OGRERR_NONE)
      return std::unexpected(ogr_failure("OSRSetFromUserInput", err));
  } else {
    WUV_ERROR("Unknown SRS definition").field("auth", auth).field("code", definition.code_name);
    return std::unexpected(wuv::Report(SrsError{
        "Any custom SRS authority needs to use `proj4_param` to define how the SRS actually "
        "looks like"}));
  }
  OSRSetAxisMappingStrategy(srs.get(), OAMS_TRADITIONAL_GIS_ORDER);
  return srs;
}

wuv::Result<std::string> describe_spatial_ref(void* srs) {
  const auto h = static_cast<OGRSpatialReferenceH>(srs);
  const char* name = OSRGetAuthorityName(h, nullptr);
  const char* code = OSRGetAuthorityCode(h, nullptr);
  if (name != nullptr && code != nullptr) return fmt::format("{}:{}", name, code);
  char* raw = nullptr;
  const OGRErr err = OSRExportToProj4(h, &raw);
  const std::unique_ptr<char, CplFree> text(raw);
  if (err != OGRERR_NONE) return std::unexpected(ogr_failure("OSRExportToProj4", err));
  return std::string(text ? text.get() : "");
}

SharedSpatialRef::SharedSpatialRef(OwnedSpatialRef ref) : state_(std::make_shared<State>()) {
  if (!ref) wuv::panic("a shared spatial reference needs a reference");
  state_->srs = std::move(ref);
}

SharedSpatialRef::Locked SharedSpatialRef::lock() const {
  if (!state_) wuv::panic("the spatial reference handle was released");
  std::unique_lock lock(state_->mutex);
  return Locked{std::move(lock), state_->srs.get()};
}

void SharedSpatialRef::write_readable(wuv::text::Formatter& f) const {
  wuv::text::TupleText t(f, "SharedSpatialRef");
  if (!state_) {
    t.value(std::optional<std::string>{});
  } else if (std::unique_lock lock(state_->mutex, std::try_to_lock); !lock.owns_lock()) {
    // Another thread is transforming with it; waiting here could deadlock a logger.
    t.value(std::string_view("<in use>"));
  } else if (auto description = describe_spatial_ref(state_->srs.get())) {
    t.value(*description);
  } else {
    CPLErrorReset();
    t.value(std::string_view("<undescribed>"));
  }
  t.finish();
}

wuv::Result<SharedSpatialRef> into_shared_spatial_ref(OwnedSpatialRef ref) {
  if (!ref) wuv::panic("a shared spatial reference needs a reference");
  OwnedSpatialRef copy = WUV_TRY(clone_ref(ref.get()));
  ref.reset();
  return SharedSpatialRef(std::move(copy));
}

wuv::Result<SharedSpatialRef> clone_shared_spatial_ref(const SharedSpatialRef& handle) {
  OwnedSpatialRef copy;
  {
    const auto locked = handle.lock();
    copy = WUV_TRY(clone_ref(locked.srs));
  }
  return SharedSpatialRef(std::move(copy));
}

void release_spatial_ref(SharedSpatialRef&& handle) {
  if (handle.state_ && handle.state_.use_count() != 1) wuv::panic(std::string(kOtherHolderMessage));
  handle.state_.reset();
}

// ---- The transformation pass --------------------------------------------------------------

GdalTransformation::GdalTransformation(SharedSpatialRef source, SharedSpatialRef target,
                                       bool temporal_z_axis)
    : source_(std::move(source)), target_(std::move(target)), temporal_z_axis_(temporal_z_axis) {
  if (!source_.state_ || !target_.state_) wuv::panic("the spatial reference handle was released");
  if (source_.same_handle(target_) || source_.holders() != 1 || target_.holders() != 1)
    wuv::panic(std::string(kOtherHolderMessage));
}

wuv::Result<std::shared_ptr<GdalTransformation>> GdalTransformation::create(
    OwnedSpatialRef source, OwnedSpatialRef target, bool temporal_z_axis) {
  SharedSpatialRef shared_source = WUV_TRY(into_shared_spatial_ref(std::move(source)));
  SharedSpatialRef shared_target = WUV_TRY(into_shared_spatial_ref(std::move(target)));
  return std::make_shared<GdalTransformation>(std::move(shared_source), std::move(shared_target),
                                              temporal_z_axis);
}

void GdalTransformation::write_readable(wuv::text::Formatter& f) const {
  wuv::text::RecordText r(f, "GdalTransformation");
  r.field("source", source_);
  r.field("target", target_);
  r.field("temporal_z_axis", temporal_z_axis_);
  r.finish();
}

wuv::Result<void> GdalTransformation::apply(std::span<double> x, std::span<double> y,
                                            std::span<double> z) const {
  if (x.empty() || y.empty() || z.empty()) return {};
  const std::size_t n = x.size();
  std::vector<double> zeros;
  std::span<double> gdal_z = z;
  if (temporal_z_axis_) {
    zeros.assign(n, 0.0);
    gdal_z = zeros;
  }

  // Declaration order is release order in reverse: the GDAL transformation first, then the
  // target copy and lock, then the source copy and lock.
  const auto source = source_.lock();
  const OwnedSpatialRef source_copy = WUV_TRY(clone_ref(source.srs));
  const auto target = target_.lock();
  const OwnedSpatialRef target_copy = WUV_TRY(clone_ref(target.srs));
  const OwnedTransformation transformation(
      OCTNewCoordinateTransformation(source_copy.get(), target_copy.get()));
  if (!transformation) return std::unexpected(null_pointer_failure("OCTNewCoordinateTransformation"));

  const std::string from = WUV_TRY(describe_spatial_ref(source_copy.get()));
  const std::string to = WUV_TRY(describe_spatial_ref(target_copy.get()));

  for (const std::size_t other : {y.size(), gdal_z.size()}) {
    if (other != n)
      wuv::panic(fmt::format("transform coordinate slices have different lengths: {} != {}", n,
                             other));
  }

  // GDAL counts points in an int.
  for (std::size_t offset = 0; offset < n;) {
    const std::size_t count = std::min<std::size_t>(n - offset, INT_MAX);
    const int ok = OCTTransform(transformation.get(), static_cast<int>(count), x.data() + offset,
                                y.data() + offset, gdal_z.data() + offset);
    if (ok != TRUE) {
      std::optional<std::string> msg = gdal_message(CPLGetLastErrorMsg());
      CPLErrorReset();
      return std::unexpected(gdal_failure(GdalError{InvalidCoordinateRange{from, to, std::move(msg)}}));
    }
    offset += count;
  }
  return {};
}

wuv::Result<std::shared_ptr<GdalTransformation>> GdalTransformation::try_inverse() const {
  SharedSpatialRef new_source = WUV_TRY(clone_shared_spatial_ref(target_));
  SharedSpatialRef new_target = WUV_TRY(clone_shared_spatial_ref(source_));
  return std::make_shared<GdalTransformation>(std::move(new_source), std::move(new_target),
                                              temporal_z_axis_);
}

std::shared_ptr<passes::BatchPointPass> GdalTransformation::inverse_batch() const {
  auto inverse = try_inverse();
  if (!inverse) wuv::panic(inverse.error().display());
  return std::move(*inverse);
}

void release_spatial_ref_pair(GdalTransformation& transformation) {
  release_spatial_ref(std::move(transformation.source_));
  release_spatial_ref(std::move(transformation.target_));
}

} // namespace wuv_geometry::transformation

fmt::format_context::iterator fmt::formatter<wuv_geometry::transformation::GdalError>::format(
    const wuv_geometry::transformation::GdalError& e, fmt::format_context& ctx) const {
  using namespace wuv_geometry::transformation;
  struct Visitor {
    fmt::format_context& ctx;
    auto operator()(const OgrMethodError& k) const {
      return fmt::format_to(ctx.out(), "OGR method '{}' returned error: '{}'", k.function, k.code);
    }
    auto operator()(const GdalNullPointer& k) const {
      return fmt::format_to(ctx.out(), "GDAL method '{}' returned a NULL pointer. Error msg: '{}'",
                            k.function, k.msg);
    }
    auto operator()(const InvalidCoordinateRange& k) const {
      return fmt::format_to(ctx.out(),
                            "Invalid coordinate range while transforming points from '{}' to "
                            "'{}': '{}'",
                            k.from, k.to, wuv::dbg(k.msg));
    }
  };
  return std::visit(Visitor{ctx}, e.kind);
}
