// Test helpers for the trace export: a minimal protobuf reader to check the
// OTLP bytes field by field, and an exporter that collects batches.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wuv_helper/opentelemetry_helper_export.hpp"

namespace wuv_helper::opentelemetry_helper::testing {

// One decoded protobuf message: each field number with its values in order
// (varints and fixed values as numbers, length-delimited values as bytes).
struct Message {
  struct Value {
    std::uint64_t number = 0;
    std::string bytes;
    int wire = 0;
  };
  std::multimap<std::uint32_t, Value> fields;

  std::vector<Value> all(std::uint32_t field) const {
    std::vector<Value> out;
    for (auto [it, end] = fields.equal_range(field); it != end; ++it) out.push_back(it->second);
    return out;
  }
  std::size_t count(std::uint32_t field) const { return fields.count(field); }
  std::string bytes(std::uint32_t field) const {
    auto it = fields.find(field);
    return it == fields.end() ? std::string() : it->second.bytes;
  }
  std::uint64_t number(std::uint32_t field) const {
    auto it = fields.find(field);
    return it == fields.end() ? 0 : it->second.number;
  }
};

// Refuses malformed input (truncated values, unknown wire types).
inline std::optional<Message> decode(std::string_view bytes) {
  Message m;
  std::size_t at = 0;
  const auto varint = [&](std::uint64_t& out) {
    out = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at >= bytes.size()) return false;
      const auto b = std::uint8_t(bytes[at++]);
      out |= std::uint64_t(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  };
  while (at < bytes.size()) {
    std::uint64_t tag = 0;
    if (!varint(tag)) return std::nullopt;
    Message::Value v;
    v.wire = int(tag & 7);
    switch (v.wire) {
    case 0:
      if (!varint(v.number)) return std::nullopt;
      break;
    case 1:
    case 5: {
      const std::size_t size = v.wire == 1 ? 8 : 4;
      if (bytes.size() - at < size) return std::nullopt;
      for (std::size_t i = 0; i < size; ++i) v.number |= std::uint64_t(std::uint8_t(bytes[at + i])) << (8 * i);
      at += size;
      break;
    }
    case 2: {
      std::uint64_t size = 0;
      if (!varint(size) || bytes.size() - at < size) return std::nullopt;
      v.bytes = std::string(bytes.substr(at, size));
      at += size;
      break;
    }
    default: return std::nullopt;
    }
    m.fields.emplace(std::uint32_t(tag >> 3), std::move(v));
  }
  return m;
}

inline Message sub(const Message& m, std::uint32_t field) { return decode(m.bytes(field)).value(); }

// Collects exported spans; `wait_for` blocks until at least `n` arrived (or a
// generous deadline passed, so a broken pipeline fails instead of hanging).
struct Collector {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<ExportSpan> spans;
  std::vector<std::string> bodies;
  std::vector<std::string> paths;

  SpanExporter exporter() {
    return [this](std::span<const ExportSpan> batch) {
      std::lock_guard lock(mutex);
      spans.insert(spans.end(), batch.begin(), batch.end());
      arrived.notify_all();
      return true;
    };
  }
  OtlpSender sender() {
    return [this](std::string_view path, std::string body) {
      std::lock_guard lock(mutex);
      paths.emplace_back(path);
      bodies.push_back(std::move(body));
      arrived.notify_all();
      return true;
    };
  }
  bool wait_for_bodies(std::size_t n) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(20), [&] { return bodies.size() >= n; });
  }
};

} // namespace wuv_helper::opentelemetry_helper::testing
