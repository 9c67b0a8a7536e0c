#include "wuv/report.hpp"

#include "wuv/text.hpp"
#include "wuv/trace.hpp"

#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

namespace {

// Two stand-ins for layer error kinds.
enum class StoreFailure { Missing, Corrupt };
struct DiskError {
  StoreFailure kind;
  std::string path;
};
struct OtherError {
  int code;
};

} // namespace

template <>
struct fmt::formatter<DiskError> : fmt::formatter<std::string_view> {
  auto format(const DiskError& e, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{} tile at {}",
                          e.kind == StoreFailure::Missing ? "missing" : "corrupt", e.path);
  }
};
template <>
struct fmt::formatter<OtherError> : fmt::formatter<std::string_view> {
  auto format(const OtherError& e, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "other {}", e.code);
  }
};

namespace {

using wuv::Report;
using wuv::Result;

std::expected<int, DiskError> read_tile(bool ok) {
  if (!ok) return std::unexpected(DiskError{StoreFailure::Corrupt, "a/b.bin"});
  return 7;
}

Result<int> load(bool ok) {
  int n = WUV_TRY(read_tile(ok));
  return n * 2;
}

Result<void> check(bool ok) {
  if (!ok) return std::unexpected(Report::message("check failed"));
  return {};
}

Result<std::string> check_then_name(bool ok) {
  WUV_TRY(check(ok));
  return std::string("named");
}

TEST(Report, AnswersWhetherItsRootIsAGivenKind) {
  Report r(DiskError{StoreFailure::Missing, "x"});
  EXPECT_TRUE(r.root_is<DiskError>());
  EXPECT_FALSE(r.root_is<OtherError>());
  ASSERT_NE(r.root_as<DiskError>(), nullptr);
  EXPECT_EQ(r.root_as<DiskError>()->kind, StoreFailure::Missing);
  EXPECT_EQ(r.root_as<OtherError>(), nullptr);
}

TEST(Report, ContextKeepsTheRootAndBecomesTheDisplayText) {
  Report r(OtherError{3});
  EXPECT_EQ(r.display(), "other 3");
  r.context("while loading").context("in call load_feature");
  EXPECT_EQ(r.display(), "in call load_feature");
  EXPECT_EQ(r.root_display(), "other 3");
  ASSERT_NE(r.root_as<OtherError>(), nullptr);
  EXPECT_EQ(r.root_as<OtherError>()->code, 3);
  EXPECT_EQ(fmt::format("{}", r), "in call load_feature");
}

TEST(Report, FullFormNumbersTheChainOutermostFirst) {
  Report r = Report(OtherError{5}).context("inner").context("outer");
  const std::string full = r.full();
  EXPECT_EQ(full.substr(0, full.find("\n\n")), "0: outer\n1: inner\n2: other 5");
  EXPECT_NE(full.find("Location:\n    "), std::string::npos);
  EXPECT_NE(full.find("report_test.cpp:"), std::string::npos);
}

TEST(Report, FullFormCarriesTheSpansOpenWhenItWasMade) {
  wuv::trace::ScopedDispatcher dispatcher(wuv::trace::filter_for_level(wuv::trace::Level::Info),
                                          {});
  auto outer = WUV_INFO_SPAN("load_feature").field("id", 7).entered();
  auto inner = WUV_INFO_SPAN("read_tiles").entered();
  const Report r = Report(OtherError{1}).context("outer");
  const std::string full = r.full();
  const auto trace = full.find("\nSpan trace:\n");
  ASSERT_NE(trace, std::string::npos) << full;
  const auto read_tiles = full.find("read_tiles", trace);
  const auto load_feature = full.find("load_feature{id=7}", trace);
  ASSERT_NE(read_tiles, std::string::npos) << full;
  ASSERT_NE(load_feature, std::string::npos) << full;
  EXPECT_LT(read_tiles, load_feature); // innermost first
  EXPECT_EQ(fmt::format("{}", wuv::dbg(r)), full);
}

TEST(Report, OutsideSpansHasNoSpanTrace) {
  EXPECT_EQ(Report(OtherError{1}).full().find("Span trace"), std::string::npos);
}

TEST(Report, CopiesAreIndependent) {
  Report a = Report(DiskError{StoreFailure::Missing, "p"}).context("one");
  Report b = a;
  b.context("two");
  EXPECT_EQ(a.display(), "one");
  EXPECT_EQ(b.display(), "two");
  EXPECT_EQ(b.root_as<DiskError>()->path, "p");
}

TEST(Try, PassesValuesAndConvertsLayerErrorsIntoReports) {
  EXPECT_EQ(load(true).value(), 14);
  auto failed = load(false);
  ASSERT_FALSE(failed);
  ASSERT_TRUE(failed.error().root_is<DiskError>());
  EXPECT_EQ(failed.error().display(), "corrupt tile at a/b.bin");
}

TEST(Try, WorksOnVoidResults) {
  EXPECT_EQ(check_then_name(true).value(), "named");
  auto failed = check_then_name(false);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().root_is<wuv::MessageError>());
  EXPECT_EQ(failed.error().display(), "check failed");
}

TEST(Try, WithContextAddsOnlyToFailures) {
  EXPECT_EQ(wuv::with_context(load(true), "ctx").value(), 14);
  EXPECT_EQ(wuv::with_context(load(false), "ctx").error().display(), "ctx");
}

asio::awaitable<Result<int>> doubled(bool ok) {
  int n = WUV_CO_TRY(load(ok));
  co_return n * 2;
}

TEST(Try, WorksInCoroutines) {
  asio::io_context io;
  auto good = asio::co_spawn(io, doubled(true), asio::use_future);
  auto bad = asio::co_spawn(io, doubled(false), asio::use_future);
  io.run();
  EXPECT_EQ(good.get().value(), 28);
  EXPECT_TRUE(bad.get().error().root_is<DiskError>());
}

TEST(CatchPanic, TurnsPanicsAndExceptionsIntoFailures) {
  auto panicked = wuv::catch_panic([]() -> int { wuv::panic("We know that type"); });
  ASSERT_FALSE(panicked);
  ASSERT_TRUE(panicked.error().root_is<wuv::PanicError>());
  EXPECT_EQ(panicked.error().display(), "We know that type");
  EXPECT_NE(std::string(panicked.error().location().file_name()).find("report_test.cpp"),
            std::string::npos);

  auto thrown = wuv::catch_panic([] { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().display(), "boom");

  auto odd = wuv::catch_panic([] { throw 42; });
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().display(), "unknown exception");
}

TEST(CatchPanic, PassesResultsThroughUnchanged) {
  EXPECT_EQ(wuv::catch_panic([] { return 5; }).value(), 5);
  EXPECT_TRUE(wuv::catch_panic([] {}).has_value());
  auto failed = wuv::catch_panic([] { return load(false); });
  static_assert(std::is_same_v<decltype(failed), Result<int>>);
  EXPECT_TRUE(failed.error().root_is<DiskError>());
}

} // namespace
