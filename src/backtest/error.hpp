#pragma once
// The one error of the strategy tester: each kind wraps the error of the
// layer that failed, and its display text names that layer first.
#include <cstdint>
#include <string>

#include "engine/runtime/config.hpp"
#include "feed/feed.hpp"
#include "store/error.hpp"

namespace qx::backtest {

enum class BacktestErrorKind : uint8_t {
  Config = 0,
  Message = 1,
  Feed = 2,
  Store = 3,
  Engine = 4,
  StrategyCore = 5,
  Io = 6,
  Cancelled = 7,
  Failed = 8,
};

struct BacktestError {
  BacktestErrorKind kind = BacktestErrorKind::Failed;
  std::string text;            // Config, Message, StrategyCore, Failed; Io when worded
  feed::FeedError feed;        // Feed
  store::StoreError store;     // Store
  engine::EngineError engine;  // Engine
  int sys_errno = 0;           // Io

  static BacktestError config(std::string t) { return make(BacktestErrorKind::Config, std::move(t)); }
  static BacktestError message(std::string t) { return make(BacktestErrorKind::Message, std::move(t)); }
  static BacktestError strategy_core(std::string t) { return make(BacktestErrorKind::StrategyCore, std::move(t)); }
  static BacktestError failed(std::string t) { return make(BacktestErrorKind::Failed, std::move(t)); }
  static BacktestError cancelled() { return make(BacktestErrorKind::Cancelled, {}); }
  static BacktestError io(int err) {
    BacktestError e = make(BacktestErrorKind::Io, {});
    e.sys_errno = err;
    return e;
  }
  // An I/O failure already worded by the layer that met it.
  static BacktestError io_text(std::string t) { return make(BacktestErrorKind::Io, std::move(t)); }
  static BacktestError from_feed(feed::FeedError f) {
    BacktestError e = make(BacktestErrorKind::Feed, {});
    e.feed = std::move(f);
    return e;
  }
  static BacktestError from_store(store::StoreError s) {
    BacktestError e = make(BacktestErrorKind::Store, {});
    e.store = s;
    return e;
  }
  static BacktestError from_engine(engine::EngineError x) {
    BacktestError e = make(BacktestErrorKind::Engine, {});
    e.engine = std::move(x);
    return e;
  }

 private:
  static BacktestError make(BacktestErrorKind k, std::string t) {
    BacktestError e;
    e.kind = k;
    e.text = std::move(t);
    return e;
  }
};

// "backtest configuration error: …", the message alone, "backtest feed
// error: …", "backtest store error: …", "backtest engine error: …",
// "backtest strategy core error: …", "backtest I/O error: …", "backtest
// cancelled", "backtest_failed: …".
std::string backtest_error_text(const BacktestError& e);

// A replay feed's failure: a missing recording ("no recording", "no_data")
// is a message for the user as it stands; anything else is a feed error.
BacktestError feed_error_to_backtest(const feed::FeedError& e);

// The runaway guard's text.
inline constexpr const char* kRunawayText =
    "the strategy keeps reacting to its own orders without market data in between";

}  // namespace qx::backtest
