/*
 * Words a BacktestError for display, taking the detail from the member that its kind selects, and
 * sorts feed failures into plain messages and feed errors.
 */
#include "backtest/error.hpp"

#include <cstring>

namespace qx::backtest {

std::string backtest_error_text(const BacktestError& e) {
  switch (e.kind) {
    case BacktestErrorKind::Config:
      return "backtest configuration error: " + e.text;
    case BacktestErrorKind::Message:
      return e.text;
    case BacktestErrorKind::Feed:
      return "backtest feed error: " + feed::format_feed_error(e.feed);
    case BacktestErrorKind::Store:
      return "backtest store error: " + store::store_error_text(e.store);
    case BacktestErrorKind::Engine:
      return "backtest engine error: " + engine::engine_error_text(e.engine);
    case BacktestErrorKind::StrategyCore:
      return "backtest strategy core error: " + e.text;
    case BacktestErrorKind::Io:
      // Text already worded by the failing layer wins; otherwise the saved errno is worded here.
      return "backtest I/O error: " + (e.text.empty() ? std::string(std::strerror(e.sys_errno)) : e.text);
    case BacktestErrorKind::Cancelled:
      return "backtest cancelled";
    case BacktestErrorKind::Failed:
      return "backtest_failed: " + e.text;
  }
  // Reached only when kind holds a value outside the enumerators; it then reads like Failed.
  return "backtest_failed: " + e.text;
}

BacktestError feed_error_to_backtest(const feed::FeedError& e) {
  // Missing recordings are recognised by these exact, case-sensitive words, so rewording them in
  // the feed would bring the feed error prefix back.
  if (!e.text.empty() &&
      (e.text.find("no recording") != std::string::npos || e.text.find("no_data") != std::string::npos))
    return BacktestError::message(e.text);
  return BacktestError::from_feed(e);
}

}  // namespace qx::backtest
