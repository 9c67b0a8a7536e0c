// Test support: the message of the wuv::Panic that a callable raises.
#pragma once

#include <string>
#include <utility>

#include "wuv/report.hpp"

namespace wuv::testing {

// The panic's message, or "" when `fn` returned normally.
template <class F>
std::string panic_message(F&& fn) {
  try {
    std::forward<F>(fn)();
  } catch (const wuv::Panic& p) {
    return p.message;
  }
  return "";
}

} // namespace wuv::testing
