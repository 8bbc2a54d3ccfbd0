#pragma once
// The panel host's subscription control on the ctl lane: subscribe, update,
// close and flush jobs filed under keys, with a generation per key so that a
// newer request supersedes an older one still queued or running, and a
// release list through which unclaimed subscriptions are closed in batches.
#include <cstdint>
#include <memory>

#include "sdk/host/ctl.hpp"
#include "sdk/host/panel.hpp"

namespace qx::sdk {

// The engine's answer to a subscription, as the host keeps it.
struct SubscriptionRecord {
  uint64_t id = 0;                         // the engine's subscription id
  PanelStream stream;                      // taken out once and given to the panel
  PanelStream view;                        // what the render pass reads
  std::shared_ptr<spsc::WakeSignal> wake;  // the signal the subscription notifies
};

// A key no engine subscription id equals: a process-wide counter with bit 63 set.
uint64_t ctl_next_synthetic_key();
inline constexpr uint64_t kSyntheticKeyBit = uint64_t{1} << 63;

// Takes the next generation and files it under the key (older jobs of the key become superseded).
uint64_t ctl_register_generation(AsyncCtl& ctl, uint64_t key);
// Whether `generation` is still the key's generation (false for a forgotten key).
bool ctl_generation_is_current(CtlShared& shared, uint64_t key, uint64_t generation);
// Posts a subscribe job; its slot closes an unclaimed record through the release list.
CtlHandle<SubscribeAnswer> ctl_post_subscribe(AsyncCtl& ctl, uint64_t key, const PanelDataNeed& need,
                                              std::shared_ptr<spsc::WakeSignal> wake);
// Posts an update of subscription `id` filed under `key`.
CtlHandle<UpdateAnswer> ctl_post_update(AsyncCtl& ctl, uint64_t key, uint64_t id, const PanelDataNeed& need);
// Posts a close of subscription `id` (nothing when the lane has ended).
void ctl_post_close(AsyncCtl& ctl, uint64_t id);
// Forgets a key's generation and pending subscribe slot; a record already
// waiting in that slot is replaced by "superseded" and closed.
void ctl_forget_key(AsyncCtl& ctl, uint64_t key);
// Closes every id of the release list (worker side).
void ctl_drain_releases(CtlShared& shared, engine::EngineApi& engine);
// The answer of superseded work.
core::ApiError ctl_superseded();

}  // namespace qx::sdk
