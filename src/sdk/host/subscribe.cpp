/*
 * Carries subscription requests to the engine as ctl-lane jobs and closes the subscriptions that
 * nobody will claim. Posting a subscribe or update files a new generation under its key, and the
 * job compares its own generation with the filed one before it calls the engine. A subscribe job
 * compares again while storing, because the key may have moved on during the call. Ids left
 * without an owner go to the shared release list, which the jobs here drain before their own work.
 * Generations, pending slots and releases have separate locks, and none of the three is held
 * across an engine call.
 */
#include "sdk/host/subscribe.hpp"

#include <atomic>

namespace qx::sdk {

namespace {

// A ctl-lane job with a slot and the key generation it was posted under.
template <class V>
class AnsweringJob : public CtlJob {
 public:
  AnsweringJob(std::shared_ptr<CtlShared> shared, std::shared_ptr<CtlSlot<V>> slot, uint64_t key, uint64_t generation)
      : shared_(std::move(shared)), slot_(std::move(slot)), key_(key), generation_(generation) {}

 protected:
  // Superseded before the engine call: counted, answered, no engine call.
  bool superseded() {
    if (ctl_generation_is_current(*shared_, key_, generation_)) return false;
    shared_->counters.add(kCtlSuperseded);
    answer(std::unexpected(ctl_superseded()));
    return true;
  }
  void answer(V v) { slot_->deliver(std::move(v)); }

  std::shared_ptr<CtlShared> shared_;
  std::shared_ptr<CtlSlot<V>> slot_;
  uint64_t key_;
  uint64_t generation_;
};

// Opens one subscription and stores its record. An abandoned slot or an outdated generation is
// looked for both before the engine call, where it saves the call, and after it, where the new
// subscription has to be closed again.
class SubscribeJob final : public AnsweringJob<SubscribeAnswer> {
 public:
  SubscribeJob(std::shared_ptr<CtlShared> shared, std::shared_ptr<CtlSlot<SubscribeAnswer>> slot, uint64_t key,
               uint64_t generation, PanelDataNeed need, std::shared_ptr<spsc::WakeSignal> wake)
      : AnsweringJob(std::move(shared), std::move(slot), key, generation),
        need_(std::move(need)),
        wake_(std::move(wake)) {}

  void run(engine::EngineApi& engine) override {
    // Runs ahead of the checks, so even a superseded job closes what was queued, such as the
    // record its own post displaced.
    ctl_drain_releases(*shared_, engine);
    if (superseded()) return;
    if (slot_->closed()) {
      shared_->counters.add(kCtlAbandoned);  // nobody reads this slot any more
      return;
    }
    auto r = engine.subscribe_with_signal(need_, wake_);
    SubscribeAnswer answer;
    if (r) {
      auto view = std::make_shared<engine::EngineView>(std::move(*r));
      SubscriptionRecord rec;
      rec.id = view->handle;
      // Both fields share one view object; the copy must come before the move below, which empties
      // `view`.
      rec.stream = view;
      rec.view = std::move(view);
      rec.wake = wake_;
      answer = std::move(rec);
    } else {
      answer = std::unexpected(r.error());
    }
    // Closes ids that were queued while the engine call ran, without waiting for another job.
    ctl_drain_releases(*shared_, engine);
    // Stored only when the key's generation is still this one at the moment
    // of storing; a record nobody will install is closed at once.
    std::optional<uint64_t> close_id;
    // The callback only notes the id to close; the engine is called after `complete` has returned.
    slot_->complete([&](bool closed, std::optional<SubscribeAnswer>& value) {
      if (closed) {
        if (answer) close_id = answer->id;
        return;
      }
      // Pairs with `ctl_forget_key` and `ctl_post_subscribe`, which change the generation first
      // and search the slot second. A store that came too early for this check is found by that
      // search. This relies on `complete` and `with_value` excluding each other.
      if (ctl_generation_is_current(*shared_, key_, generation_)) {
        value.emplace(std::move(answer));
        return;
      }
      // For example, generation 5 is in the engine call when 6 is filed: the record of 5 is closed
      // and its slot reads "superseded".
      shared_->counters.add(kCtlSuperseded);
      if (answer) close_id = answer->id;
      value.emplace(std::unexpected(ctl_superseded()));
    });
    if (close_id) {
      (void)engine.unsubscribe(*close_id);
      shared_->counters.add(kCtlReleased);
    }
  }

 private:
  PanelDataNeed need_;
  std::shared_ptr<spsc::WakeSignal> wake_;
};

// Checks the generation only before the call, so an update overtaken during it still answers with
// the engine's result. A dropped handle does not stop the update either.
class UpdateJob final : public AnsweringJob<UpdateAnswer> {
 public:
  UpdateJob(std::shared_ptr<CtlShared> shared, std::shared_ptr<CtlSlot<UpdateAnswer>> slot, uint64_t key,
            uint64_t generation, uint64_t id, PanelDataNeed need)
      : AnsweringJob(std::move(shared), std::move(slot), key, generation), id_(id), need_(std::move(need)) {}
  void run(engine::EngineApi& engine) override {
    ctl_drain_releases(*shared_, engine);
    if (superseded()) return;
    answer(engine.update_subscription(id_, need_));
  }

 private:
  uint64_t id_;
  PanelDataNeed need_;
};

// Close and flush jobs: no slot; both drain the release list first.
class CloseJob final : public CtlJob {
 public:
  CloseJob(std::shared_ptr<CtlShared> shared, std::optional<uint64_t> id) : shared_(std::move(shared)), id_(id) {}
  void run(engine::EngineApi& engine) override {
    ctl_drain_releases(*shared_, engine);
    // Without an id the job is a pure flush, and the drain above was its whole work.
    if (id_) (void)engine.unsubscribe(*id_);
  }

 private:
  std::shared_ptr<CtlShared> shared_;
  std::optional<uint64_t> id_;
};

void post_plain(AsyncCtl& ctl, std::optional<uint64_t> id) {
  ctl.shared()->counters.add(kCtlCtlPosted);
  std::unique_ptr<CtlJob> job = std::make_unique<CloseJob>(ctl.shared(), id);
  (void)ctl.lane(CtlLane::Ctl).send(job);
}

// A record left unclaimed in a displaced or forgotten slot goes to the
// release list; whether anything was queued.
bool release_unclaimed(CtlShared& shared, const std::weak_ptr<CtlSlot<SubscribeAnswer>>& entry) {
  // The pending map holds weak references, so a slot already gone, or a key with no earlier
  // subscribe, ends here.
  auto slot = entry.lock();
  if (!slot) return false;
  std::optional<uint64_t> id;
  slot->with_value([&](std::optional<SubscribeAnswer>& value) {
    // Nothing to release if the job has not answered yet, the record was taken, or the answer is
    // an error.
    if (!value || !value->has_value()) return;
    id = (*value)->id;
    // Replaced in place, so a requester still holding the handle cannot take a record whose
    // subscription is about to be closed.
    value.emplace(std::unexpected(ctl_superseded()));
  });
  if (!id) return false;
  shared.counters.add(kCtlSuperseded);
  std::lock_guard g(shared.releases_lock);
  shared.releases.push_back(*id);
  return true;
}

}  // namespace

core::ApiError ctl_superseded() {
  return core::ApiError::invalid("superseded");
}

uint64_t ctl_next_synthetic_key() {
  static std::atomic<uint64_t> next{1};
  // The first key is 1 with bit 63 set, 0x8000000000000001. Relaxed order is enough because only
  // uniqueness matters.
  return next.fetch_add(1, std::memory_order_relaxed) | kSyntheticKeyBit;
}

uint64_t ctl_register_generation(AsyncCtl& ctl, uint64_t key) {
  auto& s = *ctl.shared();
  // One counter serves all keys, so a key forgotten at 5 and registered again gets a higher
  // number, and a job left from 5 stays superseded.
  const uint64_t g = s.next_generation.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(s.generations_lock);
  s.generations[key] = g;
  return g;
}

// The answer holds only for the moment of the lookup, since the lock is released on return.
bool ctl_generation_is_current(CtlShared& shared, uint64_t key, uint64_t generation) {
  std::lock_guard lock(shared.generations_lock);
  auto it = shared.generations.find(key);
  return it != shared.generations.end() && it->second == generation;
}

CtlHandle<SubscribeAnswer> ctl_post_subscribe(AsyncCtl& ctl, uint64_t key, const PanelDataNeed& need,
                                              std::shared_ptr<spsc::WakeSignal> wake) {
  const auto& shared = ctl.shared();
  // The release continuation: a record that arrives after its requester gave
  // the slot up is closed by the next ctl job.
  auto slot = std::make_shared<CtlSlot<SubscribeAnswer>>([shared, lane = ctl.lane(CtlLane::Ctl)](SubscribeAnswer&& a) {
    if (!a) return;
    {
      std::lock_guard g(shared->releases_lock);
      // The id must be listed before the flush is sent, or the flush could drain the list too
      // early.
      shared->releases.push_back(a->id);
    }
    shared->counters.add(kCtlCtlPosted);
    std::unique_ptr<CtlJob> job = std::make_unique<CloseJob>(shared, std::nullopt);
    (void)lane.send(job);
  });
  // Must precede the displacement below: from here on an older job can no longer store a record
  // that the search of its slot would miss.
  const uint64_t generation = ctl_register_generation(ctl, key);
  std::weak_ptr<CtlSlot<SubscribeAnswer>> displaced;
  {
    std::lock_guard g(shared->pending_lock);
    displaced = std::exchange(shared->pending[key], slot);
  }
  release_unclaimed(*shared, displaced);  // the subscribe job drains the list anyway
  shared->counters.add(kCtlCtlPosted);
  std::unique_ptr<CtlJob> job = std::make_unique<SubscribeJob>(shared, slot, key, generation, need, std::move(wake));
  if (!ctl.lane(CtlLane::Ctl).send(job)) {
    // The unsent job shares the slot, so it is dropped before the handle is given up. The caller
    // gets a fresh slot instead, already answered and without a release continuation.
    job.reset();
    CtlHandle<SubscribeAnswer>(std::move(slot)).reset();
    auto ready = std::make_shared<CtlSlot<SubscribeAnswer>>();
    ready->deliver(std::unexpected(core::ApiError::engine_stopped()));
    return CtlHandle<SubscribeAnswer>(std::move(ready));
  }
  return CtlHandle<SubscribeAnswer>(std::move(slot));
}

CtlHandle<UpdateAnswer> ctl_post_update(AsyncCtl& ctl, uint64_t key, uint64_t id, const PanelDataNeed& need) {
  auto slot = std::make_shared<CtlSlot<UpdateAnswer>>();
  // Supersedes whatever is still queued under the key, a subscribe included. Of three updates
  // queued together, just the last reaches the engine.
  const uint64_t generation = ctl_register_generation(ctl, key);
  ctl.shared()->counters.add(kCtlCtlPosted);
  std::unique_ptr<CtlJob> job = std::make_unique<UpdateJob>(ctl.shared(), slot, key, generation, id, need);
  if (!ctl.lane(CtlLane::Ctl).send(job)) {
    job.reset();
    CtlHandle<UpdateAnswer>(std::move(slot)).reset();
    auto ready = std::make_shared<CtlSlot<UpdateAnswer>>();
    ready->deliver(ctl_stopped_void());
    return CtlHandle<UpdateAnswer>(std::move(ready));
  }
  return CtlHandle<UpdateAnswer>(std::move(slot));
}

void ctl_post_close(AsyncCtl& ctl, uint64_t id) {
  // Takes no generation, so a later request under any key cannot supersede a close.
  post_plain(ctl, id);
}

void ctl_forget_key(AsyncCtl& ctl, uint64_t key) {
  auto& s = *ctl.shared();
  {
    std::lock_guard g(s.generations_lock);
    // Erased before the pending slot is searched, so a subscribe job finishing in between sees its
    // key as forgotten and closes its own record.
    s.generations.erase(key);
  }
  std::weak_ptr<CtlSlot<SubscribeAnswer>> entry;
  {
    std::lock_guard g(s.pending_lock);
    auto it = s.pending.find(key);
    if (it != s.pending.end()) {
      entry = std::move(it->second);
      s.pending.erase(it);
    }
  }
  // Unlike a new subscribe, forgetting posts no job of its own, so a queued id needs a flush to be
  // closed.
  if (release_unclaimed(s, entry)) post_plain(ctl, std::nullopt);
}

void ctl_drain_releases(CtlShared& shared, engine::EngineApi& engine) {
  std::vector<uint64_t> ids;
  {
    std::lock_guard g(shared.releases_lock);
    if (shared.releases.empty()) return;
    // Swapped out so that the engine calls run without the lock; ids added meanwhile wait for the
    // next drain.
    ids.swap(shared.releases);
  }
  // Results are ignored, so an id counts as released even when the engine refuses it.
  for (uint64_t id : ids) {
    (void)engine.unsubscribe(id);
    shared.counters.add(kCtlReleased);
  }
}

}  // namespace qx::sdk
