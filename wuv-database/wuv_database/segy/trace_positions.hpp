// Positions of the traces of an imported SEG-Y line taken from the trace headers themselves:
// each trace header becomes one point (x, y, z) by the header's scalars, the file's unit and
// the import's vertical axis. The sequence is lazy: a position is computed only when asked for,
// so skipping traces costs nothing. Pure functions over borrowed data; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>

#include "wuv/text.hpp"
#include "wuv_geometry/enums.hpp"

namespace wuv_database::segy {

using wuv_geometry::enums::MeasurementSystem;

// What the positions need of one decoded 240-byte trace header (byte positions from 1).
struct SegyTraceRecord {
  // At the byte positions the import settings name (standard: 181-184 and 185-188).
  std::int32_t ensemble_x = 0;
  std::int32_t ensemble_y = 0;
  std::int16_t elevation_scalar = 0;                  // bytes 69-70
  std::int16_t coordinate_scalar = 0;                 // bytes 71-72
  std::int32_t datum_elevation_at_receiver_group = 0; // bytes 53-56
  std::uint16_t uphole_time_at_group = 0;             // bytes 97-98, read as unsigned
};
WUV_TEXT_RECORD(SegyTraceRecord, ensemble_x, ensemble_y, elevation_scalar, coordinate_scalar,
                datum_elevation_at_receiver_group, uphole_time_at_group)

// What the vertical axis of an import measures.
enum class ZAxisType : std::uint8_t { Spatial, Temporal, Any };
WUV_TEXT_ENUM(ZAxisType, Spatial, Temporal, Any)

// The part of the import settings that the positions read.
struct TracePositionSettings {
  ZAxisType z_axis_type = ZAxisType::Any;
  // Temporal imports divide the uphole time by minus this; by -1000.0 when absent.
  std::optional<double> custom_depth_unit;
};
WUV_TEXT_RECORD(TracePositionSettings, z_axis_type, custom_depth_unit)

struct TracePosition {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  friend bool operator==(const TracePosition&, const TracePosition&) = default;
};
WUV_TEXT_RECORD(TracePosition, x, y, z)

// The multiplier a 16-bit SEG-Y scalar stands for: c when positive, 1 / |c| when negative,
// 1 when 0.
double scalar_factor(std::int16_t scalar) noexcept;

// The position of one trace; `measurement_system` is the file's binary header value.
TracePosition trace_position(const SegyTraceRecord& record, MeasurementSystem measurement_system,
                             const TracePositionSettings& settings) noexcept;

// One position per record, in record order. Borrows the records: they must outlive the view.
class TracePositions {
public:
  class Iterator {
  public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::forward_iterator_tag;
    using value_type = TracePosition;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    TracePosition operator*() const noexcept { return (*view_)[index_]; }
    Iterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    Iterator operator++(int) noexcept {
      Iterator before = *this;
      ++index_;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept {
      return a.index_ == b.index_;
    }

  private:
    friend class TracePositions;
    Iterator(const TracePositions* view, std::size_t index) noexcept
        : view_(view), index_(index) {}
    const TracePositions* view_ = nullptr;
    std::size_t index_ = 0;
  };

  TracePositions(std::span<const SegyTraceRecord> records, MeasurementSystem measurement_system,
                 TracePositionSettings settings) noexcept
      : records_(records), measurement_system_(measurement_system), settings_(settings) {}

  std::size_t size() const noexcept { return records_.size(); }
  bool empty() const noexcept { return records_.empty(); }
  Iterator begin() const noexcept { return Iterator(this, 0); }
  Iterator end() const noexcept { return Iterator(this, records_.size()); }

  // The position of record n, computing only that one; none past the last record.
  std::optional<TracePosition> nth(std::size_t n) const noexcept {
    if (n >= records_.size()) return std::nullopt;
    return (*this)[n];
  }

private:
  // REQUIRES: n < size()
  TracePosition operator[](std::size_t n) const noexcept {
    return trace_position(records_[n], measurement_system_, settings_);
  }

  std::span<const SegyTraceRecord> records_;
  MeasurementSystem measurement_system_;
  TracePositionSettings settings_;
};

inline TracePositions trace_positions(std::span<const SegyTraceRecord> records,
                                      MeasurementSystem measurement_system,
                                      const TracePositionSettings& settings) noexcept {
  return TracePositions(records, measurement_system, settings);
}

} // namespace wuv_database::segy
