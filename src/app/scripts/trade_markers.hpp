#pragma once
// The "Trade markers" overlay of a chart: a strategy's entries and exits, kept in a
// shared time-ordered list by whoever runs the strategy (a test on history, paper
// trading), turned into two series of the chart, one point per candle: "Entries"
// (series 0) and "Exits" (series 1), each the price of the candle's last marker of
// its kind. The overlay copies the list only when its version moved.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "sdk/indicators/indicator.hpp"

namespace qx::app {

struct TradeMarker {
  int64_t time = 0;  // ns since 1970 UTC
  double price = 0;  // price units
  bool exit = false;
  friend bool operator==(const TradeMarker&, const TradeMarker&) = default;
};

// The writer replaces the list under the lock and moves the version; readers check
// the version without the lock.
struct SharedTradeMarkers {
  std::mutex lock;
  std::vector<TradeMarker> list;  // by time
  std::atomic<uint64_t> version{0};
};

// Replaces a chart's markers: sorted by time (equal times keep their order), version + 1.
void show_trade_markers(SharedTradeMarkers& shared, std::vector<TradeMarker> markers);

// The colours of the two series (RGBA bytes as 0xAABBGGRR).
inline constexpr uint32_t kEntryMarkerColour = 0xFF60C830;  // #30C860
inline constexpr uint32_t kExitMarkerColour = 0xFF3080F0;   // #F08030

class TradeMarkersOverlay final : public sdk::Indicator {
 public:
  explicit TradeMarkersOverlay(std::shared_ptr<SharedTradeMarkers> shared) : shared_(std::move(shared)) {}
  std::string_view label() const override { return "Trade markers"; }
  // A candle (key = bar index, [open time, max(end, open) + 1)): the markers of that
  // range, and those that came after the previous candle's last update onto it.
  void update(const bars::Bar& bar, core::SeriesList& out) override;
  void reset() override { previous_.reset(); }
  // True (and the new list taken) when the writer changed it since the last check.
  bool needs_refeed() override;

 private:
  void emit(int64_t from, int64_t to, uint64_t key, core::SeriesList& out) const;
  // Takes the candle's points of both series back (a candle's points are the last ones).
  static void drop(uint64_t key, core::SeriesList& out);
  std::shared_ptr<SharedTradeMarkers> shared_;
  std::vector<TradeMarker> copy_;
  uint64_t version_ = 0;
  struct Candle {
    uint64_t key;
    int64_t open;
    int64_t end;  // the end of the range it was given (exclusive)
  };
  std::optional<Candle> previous_;
};

}  // namespace qx::app
