#pragma once
// The panel host: owns one panel and turns the panel's ordered data needs into
// engine subscriptions, one per need position. Changed positions are updated
// in place when kind, instruments and bar type stay, resubscribed otherwise;
// replies are installed strictly in position order. Every engine call runs on
// the control worker; the host itself runs on the UI thread and never waits.
//
// A request the engine refuses is not dropped: the panel shows the error as
// its error text, a position whose stream no longer matches its need stops
// being drawn (the panel's stream for it is taken away), and the request is
// retried with a growing back-off until the need is served or changes.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/host/ctl.hpp"
#include "sdk/host/errors.hpp"
#include "sdk/host/panel.hpp"
#include "sdk/host/subscribe.hpp"

namespace qx::sdk {

// The engine connection's background request source, shared by the panels.
class BackgroundSource {
 public:
  virtual ~BackgroundSource() = default;
  // Starts a request that notifies `wake`; the token names it afterwards.
  virtual uint64_t start(const BackgroundRequest& r, std::shared_ptr<spsc::WakeSignal> wake) = 0;
  virtual void change(uint64_t token, const BackgroundRequest& r) = 0;
  virtual void end(uint64_t token) = 0;
};

// What is on its way for one position.
struct SubscriptionHandle {
  enum class Kind : uint8_t { None = 0, Subscribe, Update };
  Kind kind = Kind::None;
  uint64_t key = 0;
  CtlHandle<SubscribeAnswer> subscribe;
  CtlHandle<UpdateAnswer> update;
};

// Retry bookkeeping of one position after the engine refused its request.
struct PositionRetry {
  bool failed = false;             // the last request failed; a retry is due at `due_ns`
  bool stream_outdated = false;    // the position's record was made for other instruments or bars
  bool other_instruments = false;  // ... for other instruments: not drawn until the new one is in
  int64_t due_ns = 0;
  int64_t backoff_ns = 0;
  std::string error;  // "engine error: ..."
};

// First retry after 250 ms, doubling up to 8 s.
inline constexpr int64_t kRetryFirstNs = 250'000'000;
inline constexpr int64_t kRetryMaxNs = 8'000'000'000;
// The render pass refreshes the background request at least this often.
inline constexpr int64_t kRequestRefreshNs = 250'000'000;
// A symbol switch not completed within this long stops being timed.
inline constexpr int64_t kSwitchTimeoutNs = 4'000'000'000;
inline constexpr uint16_t kNoZoneOverride = 0xFFFF;

enum class RequestState : uint8_t { NoSource = 0, Idle, Active };

struct PanelHost {
  PanelHost() = default;
  PanelHost(const PanelHost&) = delete;
  PanelHost& operator=(const PanelHost&) = delete;
  // Ends the background request, closes the records' subscriptions and gives up what is on its way.
  ~PanelHost();

  std::unique_ptr<Panel> panel;
  std::shared_ptr<AsyncCtl> ctl;
  std::vector<core::Instrument> instruments;  // the engine's list when the host was built
  std::vector<PanelDataNeed> needs;           // as last reconciled, one per position
  std::vector<SubscriptionHandle> handles;    // as long as `needs`
  std::vector<PositionRetry> retries;         // as long as `needs`
  std::vector<SubscriptionRecord> records;    // a prefix of the positions
  // One per instrument of each installed record, in position order; the panel is
  // handed a copy whenever it changes.
  std::vector<PanelSubscription> subscriptions;
  std::vector<std::pair<uint64_t, SubscriptionRecord>> waiting;  // arrived before an earlier position
  uint64_t in_flight = 0;  // bit min(p, 63): a new subscription for p is on its way
  uint64_t updates_started = 0;
  uint64_t subscribes_started = 0;
  uint32_t failed_positions = 0;  // positions whose retry is pending
  core::Instrument primary;
  uint16_t zone_kind = kNoZoneOverride;
  int16_t zone_offset = 0;
  bool switch_timing = false;
  std::optional<std::pair<PanelDataNeed, PanelDataNeed>> switch_needs;  // (before, after)
  int64_t switch_started = 0;
  int64_t switch_target_set = 0;
  std::shared_ptr<BackgroundSource> request_source;
  RequestState request_state = RequestState::NoSource;
  BackgroundRequest request;  // Active: the request last described
  uint64_t request_token = 0;
  std::shared_ptr<spsc::WakeSignal> request_wake;
  int64_t request_refreshed = INT64_MIN / 2;
  bool request_refresh = true;
  bool changed = true;
  uint64_t settings_epoch = 0;         // settings patches offered to the panel, applied or not
  std::string error_text;              // the engine error the panel shows, empty when served
  int64_t (*clock_ns)() = nullptr;     // retry timing; a steady clock when null
  std::vector<PanelDataNeed> scratch;  // the panel's needs of this frame, reused
  std::vector<PanelSubscription> scratch_subscriptions;
};

// Builds a host: subscribes the panel's needs synchronously in position order
// (all with `wake`), gives each stream to the panel, and fails with the
// engine's error after closing what it made. `clock_ns` times retries (null: steady clock).
std::expected<std::unique_ptr<PanelHost>, PanelError> panel_host_new(std::unique_ptr<Panel> panel,
                                                                     std::shared_ptr<AsyncCtl> ctl,
                                                                     std::shared_ptr<spsc::WakeSignal> wake,
                                                                     std::shared_ptr<BackgroundSource> source = nullptr,
                                                                     int64_t (*clock_ns)() = nullptr);

// Applies a settings patch; rolls it back when a need names an instrument the
// host does not know ("engine error: UnknownInstrument(InstrumentId(42))").
std::expected<void, PanelError> panel_host_sync(PanelHost& h, const core::JsonValue& patch);
// Brings the subscriptions in line with the panel's current needs; with
// unchanged needs and nothing to retry it touches nothing.
void panel_host_reconcile(PanelHost& h);
// Takes finished replies in and installs records in position order (each frame, before the panel's work).
void panel_host_collect_replies(PanelHost& h);
// Sets or clears (kNoZoneOverride) the time-zone override of the drawn instrument.
void panel_host_set_zone_override(PanelHost& h, uint16_t kind, int16_t offset_minutes);

// Render-pass upkeep: refreshes the background request when asked or every
// 250 ms, starting, changing or ending the source's request to match the panel.
void panel_host_refresh_request(PanelHost& h, int64_t now_ns);
// Render-pass upkeep of a timed symbol switch: stamps its start, and ends it
// when `completed` (answering the time it took) or after 4 s without completion.
std::optional<int64_t> panel_host_switch_tick(PanelHost& h, int64_t now_ns, bool completed);

// The views of the installed positions in order; a position whose record was made for
// other instruments than its need names gives null (not drawn); one for other bars of
// the same instruments is drawn until the new record is in.
void panel_host_views(const PanelHost& h, std::vector<const engine::EngineView*>& out);

// Order replies the per-frame update keeps after posting (close position,
// flatten) instead of dropping them, so a refusal reaches the user.
struct OrderRefusal {
  std::string action;                    // what the user asked for, e.g. "Close position"
  std::optional<oms::OmsReject> reject;  // the engine refused: worded by the application's refusal texts
  std::optional<core::ApiError> error;   // the request failed ("engine error: ...")
};
struct OrderWatch {
  struct Entry {
    CtlHandle<OrderAnswer> reply;
    std::string action;
  };
  std::vector<Entry> pending;
};
void order_watch_post(OrderWatch& w, AsyncCtl& ctl, const oms::OmsMessage& m, std::string action);
// Takes every finished reply (never waits) and appends the refused or failed ones.
void order_watch_poll(OrderWatch& w, std::vector<OrderRefusal>& out);

}  // namespace qx::sdk
