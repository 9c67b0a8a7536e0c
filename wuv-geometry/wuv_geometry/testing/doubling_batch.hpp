// Test support: a batch point pass that doubles every coordinate and records
// the size of each call. It can claim to be an identity (to prove that a
// shortcut asks) and can fail every call or one chosen call (counted from 0);
// a failing call moves nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "wuv/report.hpp"
#include "wuv/text.hpp"
#include "wuv_geometry/passes.hpp"

namespace wuv_geometry::testing {

class DoublingBatch final : public passes::BatchPointPass {
public:
  bool claims_identity = false;
  bool fails = false;
  std::optional<std::size_t> fail_call;
  mutable std::vector<std::size_t> call_sizes;

  void write_readable(wuv::text::Formatter& f) const override { f.write("DoublingBatch"); }
  bool is_identity() const override { return claims_identity; }
  wuv::Result<void> apply(std::span<double> x, std::span<double> y,
                          std::span<double> z) const override {
    call_sizes.push_back(x.size());
    if (fails || fail_call == call_sizes.size() - 1)
      return std::unexpected(wuv::Report::message("batch refused"));
    for (std::size_t i = 0; i < x.size(); ++i) {
      x[i] *= 2;
      y[i] *= 2;
      z[i] *= 2;
    }
    return {};
  }
  std::shared_ptr<passes::BatchPointPass> inverse_batch() const override {
    return std::make_shared<DoublingBatch>();
  }
};

} // namespace wuv_geometry::testing
