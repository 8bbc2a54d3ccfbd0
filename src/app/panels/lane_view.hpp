#pragma once
// An engine view the UI thread reads without waiting: asked for on the control
// lane, read as nothing until its answer arrives, asked for again a second after
// a refusal or failure, closed with its owner.
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "app/app.hpp"
#include "app/start/clock.hpp"
#include "engine/views/read.hpp"
#include "sdk/host/subscribe.hpp"

namespace qx::app {

// A refused or failed view is asked for again after this long.
inline constexpr int64_t kLaneViewRetryNs = 1'000'000'000;

// One engine view asked for on the control lane. Until its answer arrives it reads as
// nothing; closing it closes the subscription (or the answer still on its way).
class LaneView {
 public:
  LaneView(std::shared_ptr<sdk::AsyncCtl> ctl, engine::PanelDataNeed need, std::shared_ptr<spsc::WakeSignal> wake)
      : ctl_(std::move(ctl)), need_(std::move(need)), wake_(std::move(wake)) {
    post();
  }
  LaneView(const LaneView&) = delete;
  LaneView& operator=(const LaneView&) = delete;
  ~LaneView() {
    sdk::ctl_forget_key(*ctl_, key_);
    answer_.reset();
    if (record_) sdk::ctl_post_close(*ctl_, record_->id);
  }

  // The parts' newest slots of kind T (one per shard holding the view's instruments).
  template <class T, class F>
  void each(F&& f) {
    if (!record_) take();
    if (!record_ || !record_->view) return;
    engine::view_read_latest(record_->view->parts, latest_);
    for (const engine::ViewSlot* s : latest_.slots)
      if (const T* t = s ? std::get_if<T>(&s->content) : nullptr) f(*t);
  }

 private:
  void post() {
    key_ = sdk::ctl_next_synthetic_key();
    answer_ = sdk::ctl_post_subscribe(*ctl_, key_, need_, wake_);
    posted_ns_ = clock_now_ns();
  }
  void take() {
    if (auto a = answer_.try_take()) {
      if (*a) {
        record_ = std::move(**a);
        return;
      }
      answer_.reset();
      sdk::ctl_forget_key(*ctl_, key_);
    }
    if (!answer_ && clock_now_ns() - posted_ns_ >= kLaneViewRetryNs) post();
  }

  std::shared_ptr<sdk::AsyncCtl> ctl_;
  engine::PanelDataNeed need_;
  std::shared_ptr<spsc::WakeSignal> wake_;
  uint64_t key_ = 0;
  sdk::CtlHandle<sdk::SubscribeAnswer> answer_;
  std::optional<sdk::SubscriptionRecord> record_;
  engine::ViewLatest latest_;
  int64_t posted_ns_ = 0;
};

inline std::unique_ptr<LaneView> lane_view(App& app, engine::PanelDataNeed need) {
  std::shared_ptr<sdk::AsyncCtl> ctl = app.panel_control();
  if (!ctl) return nullptr;
  auto wake = app.data_wake ? app.data_wake : std::make_shared<spsc::WakeSignal>();
  return std::make_unique<LaneView>(std::move(ctl), std::move(need), std::move(wake));
}

}  // namespace qx::app
