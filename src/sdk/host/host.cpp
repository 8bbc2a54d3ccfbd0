#include "sdk/host/host.hpp"

#include <algorithm>
#include <chrono>

#include "sdk/host/need.hpp"

namespace qx::sdk {

namespace {

int64_t now_of(const PanelHost& h) {
  if (h.clock_ns) return h.clock_ns();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint64_t bit_of(size_t p) {
  return uint64_t{1} << std::min<size_t>(p, 63);
}

std::string engine_error_text(const core::ApiError& e) {
  return panel_error_text(PanelError::of_engine(e));
}

// Gives up what is on its way for a position: the key is forgotten (older
// jobs become superseded) and the slot cancelled.
void drop_handle(PanelHost& h, SubscriptionHandle& handle) {
  if (handle.kind != SubscriptionHandle::Kind::None) ctl_forget_key(*h.ctl, handle.key);
  handle.subscribe.reset();
  handle.update.reset();
  handle.kind = SubscriptionHandle::Kind::None;
}

// Ends a record's subscription; requests filed under its id are over too, so
// the key leaves the control maps (nothing else is filed under it any more).
void close_record(PanelHost& h, SubscriptionRecord& r) {
  if (r.view) {
    ctl_forget_key(*h.ctl, r.id);
    ctl_post_close(*h.ctl, r.id);
  }
  r.view.reset();
  r.stream.reset();
}

void set_failed(PanelHost& h, size_t p, bool failed) {
  PositionRetry& r = h.retries[p];
  if (r.failed == failed) return;
  r.failed = failed;
  if (failed)
    ++h.failed_positions;
  else
    --h.failed_positions;
}

void clear_retry(PanelHost& h, size_t p) {
  set_failed(h, p, false);
  h.retries[p].backoff_ns = 0;
  h.retries[p].error.clear();
}

// The panel shows the first refused position's error until every position is served.
void refresh_error_text(PanelHost& h) {
  std::string text;
  if (h.failed_positions != 0)
    for (const auto& r : h.retries)
      if (r.failed) {
        text = r.error;
        break;
      }
  if (text != h.error_text) {
    h.error_text = std::move(text);
    h.changed = true;
  }
}

void post_subscribe(PanelHost& h, size_t p, uint64_t key, const PanelDataNeed& need,
                    std::shared_ptr<spsc::WakeSignal> wake) {
  SubscriptionHandle& handle = h.handles[p];
  handle.kind = SubscriptionHandle::Kind::Subscribe;
  handle.key = key;
  handle.subscribe = ctl_post_subscribe(*h.ctl, key, need, std::move(wake));
  ++h.subscribes_started;
}

// A new subscription for a position that has a record; the old record stays
// in use until the new one arrives.
void resubscribe(PanelHost& h, size_t p, const PanelDataNeed& need) {
  const SubscriptionRecord& rec = h.records[p];
  post_subscribe(h, p, rec.id, need, rec.wake);
}

void post_update(PanelHost& h, size_t p, const PanelDataNeed& need) {
  SubscriptionHandle& handle = h.handles[p];
  const uint64_t id = h.records[p].id;
  handle.kind = SubscriptionHandle::Kind::Update;
  handle.key = id;
  handle.update = ctl_post_update(*h.ctl, id, id, need);
  ++h.updates_started;
}

std::shared_ptr<spsc::WakeSignal> shared_wake(const PanelHost& h) {
  return h.records.empty() ? spsc::WakeSignal::create() : h.records.front().wake;
}

// A position that failed gets its request again: immediately when its need
// changed, else once its back-off has passed. Positions with a record are
// resubscribed (an update the engine refused is not tried again as one).
void retry_position(PanelHost& h, size_t p, const PanelDataNeed& need) {
  set_failed(h, p, false);
  if (p < h.records.size()) {
    h.in_flight |= bit_of(p);
    resubscribe(h, p, need);
  } else {
    post_subscribe(h, p, ctl_next_synthetic_key(), need, shared_wake(h));
  }
}

void refresh_primary(PanelHost& h) {
  core::InstrumentId id = 0;
  if (!h.needs.empty() && !h.needs.front().instruments.empty()) id = h.needs.front().instruments.front();
  core::Instrument out;
  bool found = false;
  for (const auto& i : h.instruments)
    if (i.id == id) {
      out = i;
      found = true;
      break;
    }
  if (!found) {
    // The placeholder: no symbol, plain scales, a whole-day UTC session every day.
    out = core::Instrument{};
    out.id = id;
    out.tick_units = 1;
    out.lot_units = 1;
    out.point_value = 1000000;
    out.session.tz = core::ZoneKind::Utc;
    out.session.offset = 0;
    out.session.open = 0;
    out.session.close = 0;
    out.session.days = 127;
    out.asset_class = core::AssetClass::CryptoSpot;
    out.venue = core::VenueCode::None;
    out.price_exp = 2;
    out.qty_exp = 8;
  }
  if (h.zone_kind != kNoZoneOverride) {
    out.session.tz = static_cast<core::ZoneKind>(h.zone_kind);
    out.session.offset = h.zone_offset;
  }
  h.primary = out;
}

// Restarts a position that has a record and whose need changed.
void restart_position(PanelHost& h, size_t i, const PanelDataNeed& fresh) {
  const PanelDataNeed& old = h.needs[i];
  drop_handle(h, h.handles[i]);
  const uint64_t bit = bit_of(i);
  const uint64_t before = h.in_flight;
  const bool keeps_stream = need_same_bars(old, fresh) && need_same_set(old, fresh);
  if (!keeps_stream) {
    h.in_flight |= bit;
    h.retries[i].stream_outdated = true;
    if (!need_same_set(old, fresh)) h.retries[i].other_instruments = true;
    h.panel->view_answers_need(i, false);
  }
  if (i == 0 && h.switch_timing && !keeps_stream) {
    if (!h.switch_needs) {
      h.switch_needs.emplace(old, fresh);
      h.switch_started = 0;
    } else {
      h.switch_needs->second = fresh;
    }
    h.switch_target_set = 0;
  }
  clear_retry(h, i);
  if (keeps_stream && (before & bit) == 0 && h.records[i].view)
    post_update(h, i, fresh);
  else
    resubscribe(h, i, fresh);
  h.needs[i] = fresh;
}

void remove_last_position(PanelHost& h) {
  const size_t p = h.needs.size() - 1;
  h.needs.pop_back();
  h.in_flight &= ~bit_of(p);
  drop_handle(h, h.handles.back());
  h.handles.pop_back();
  set_failed(h, p, false);
  h.retries.pop_back();
  if (h.records.size() > p) {
    close_record(h, h.records.back());
    h.records.pop_back();
  }
  // A reply that waited for this position will never be installed: close it.
  for (size_t w = 0; w < h.waiting.size();) {
    if (h.waiting[w].first >= p) {
      close_record(h, h.waiting[w].second);
      h.waiting.erase(h.waiting.begin() + static_cast<ptrdiff_t>(w));
    } else {
      ++w;
    }
  }
}

void record_failure(PanelHost& h, size_t p, const core::ApiError& e) {
  PositionRetry& r = h.retries[p];
  r.backoff_ns = r.backoff_ns == 0 ? kRetryFirstNs : std::min(r.backoff_ns * 2, kRetryMaxNs);
  r.due_ns = now_of(h) + r.backoff_ns;
  r.error = engine_error_text(e);
  set_failed(h, p, true);
  // The old stream must not be drawn under a need for other instruments or
  // bars: take it from the panel and end its subscription.
  if (p < h.records.size() && r.stream_outdated && h.records[p].view) {
    h.panel->attach_stream(p, nullptr);
    close_record(h, h.records[p]);
    h.changed = true;
  }
}

void install_record(PanelHost& h, size_t p, SubscriptionRecord rec) {
  if (rec.stream) h.panel->attach_stream(p, std::move(rec.stream));
  h.retries[p].stream_outdated = false;
  h.retries[p].other_instruments = false;
  clear_retry(h, p);
  if (p < h.records.size()) {
    close_record(h, h.records[p]);
    h.records[p] = std::move(rec);
    h.in_flight &= ~bit_of(p);
    h.changed = true;
    h.panel->view_answers_need(p, true);
  } else {
    h.waiting.emplace_back(p, std::move(rec));
  }
}

// The subscriptions the records carry now; the panel gets them when they changed. A record
// still made for other instruments than its position's need names none until the new one is in.
void publish_subscriptions(PanelHost& h) {
  std::vector<PanelSubscription>& out = h.scratch_subscriptions;
  out.clear();
  for (size_t p = 0; p < h.records.size() && p < h.needs.size(); ++p) {
    if (!h.records[p].view || (p < h.retries.size() && h.retries[p].other_instruments)) continue;
    for (core::InstrumentId id : h.needs[p].instruments) out.push_back(PanelSubscription{id, h.records[p].id});
  }
  if (out == h.subscriptions) return;
  h.subscriptions.swap(out);
  h.panel->set_subscriptions(h.subscriptions);
}

}  // namespace

std::expected<std::unique_ptr<PanelHost>, PanelError> panel_host_new(std::unique_ptr<Panel> panel,
                                                                     std::shared_ptr<AsyncCtl> ctl,
                                                                     std::shared_ptr<spsc::WakeSignal> wake,
                                                                     std::shared_ptr<BackgroundSource> source,
                                                                     int64_t (*clock_ns)()) {
  auto h = std::make_unique<PanelHost>();
  h->panel = std::move(panel);
  h->ctl = std::move(ctl);
  h->clock_ns = clock_ns;
  engine::EngineApi& api = h->ctl->engine();
  h->instruments = api.list_instruments();
  h->panel->set_instruments(h->instruments);
  h->panel->data_needs(h->needs);
  for (size_t p = 0; p < h->needs.size(); ++p) {
    auto r = api.subscribe_with_signal(h->needs[p], wake);
    if (!r) {
      for (auto& rec : h->records) (void)api.unsubscribe(rec.id);
      h->records.clear();
      h->needs.clear();
      h->panel.reset();
      return std::unexpected(PanelError::of_engine(r.error()));
    }
    auto view = std::make_shared<engine::EngineView>(std::move(*r));
    SubscriptionRecord rec;
    rec.id = view->handle;
    rec.view = view;
    rec.wake = wake;
    h->panel->attach_stream(p, std::move(view));
    h->records.push_back(std::move(rec));
  }
  h->handles.resize(h->needs.size());
  h->retries.resize(h->needs.size());
  publish_subscriptions(*h);
  refresh_primary(*h);
  h->request_source = std::move(source);
  h->request_state = h->request_source ? RequestState::Idle : RequestState::NoSource;
  h->request_wake = std::move(wake);
  return h;
}

PanelHost::~PanelHost() {
  if (request_state == RequestState::Active && request_source) request_source->end(request_token);
  request_state = RequestState::Idle;
  if (!ctl) return;
  for (auto& r : records) close_record(*this, r);
  // Replies waiting for an earlier position hold subscriptions too.
  for (auto& w : waiting) close_record(*this, w.second);
  for (auto& handle : handles) drop_handle(*this, handle);
}

std::expected<void, PanelError> panel_host_sync(PanelHost& h, const core::JsonValue& patch) {
  ++h.settings_epoch;
  core::JsonValue saved = h.panel->settings_to_json();
  if (auto err = h.panel->apply_settings_json(patch)) return std::unexpected(PanelError::invalid_settings(*err));
  if (h.request_source) h.request_refresh = true;
  h.panel->data_needs(h.scratch);
  for (const auto& need : h.scratch)
    for (core::InstrumentId id : need.instruments) {
      const bool known = std::any_of(h.instruments.begin(), h.instruments.end(),
                                     [&](const core::Instrument& i) { return i.id == id; });
      if (!known) {
        (void)h.panel->apply_settings_json(saved);
        return std::unexpected(PanelError::of_engine(core::ApiError::unknown_instrument(id)));
      }
    }
  h.changed = true;
  panel_host_reconcile(h);
  return {};
}

void panel_host_reconcile(PanelHost& h) {
  std::vector<PanelDataNeed>& fresh = h.scratch;
  h.panel->data_needs(fresh);
  bool same = fresh.size() == h.needs.size();
  for (size_t i = 0; same && i < fresh.size(); ++i) same = need_eq(fresh[i], h.needs[i]);
  if (same && h.failed_positions == 0) return;

  if (same) {
    // Only retries can be due: positions whose request the engine refused.
    const int64_t now = now_of(h);
    for (size_t p = 0; p < h.needs.size(); ++p)
      if (h.retries[p].failed && now >= h.retries[p].due_ns) retry_position(h, p, h.needs[p]);
    return;
  }

  const size_t k = std::min({h.records.size(), h.needs.size(), fresh.size()});
  for (size_t i = 0; i < k; ++i)
    if (!need_eq(h.needs[i], fresh[i])) restart_position(h, i, fresh[i]);

  // Positions without a record are compared only after their first record
  // arrived, unless their request failed: then the new need is asked for now.
  const int64_t now = now_of(h);
  const size_t common = std::min(h.needs.size(), fresh.size());
  for (size_t p = 0; p < common; ++p) {
    if (!h.retries[p].failed) continue;
    if (p >= k && !need_eq(h.needs[p], fresh[p])) {
      h.needs[p] = fresh[p];
      h.retries[p].backoff_ns = 0;
      retry_position(h, p, fresh[p]);
    } else if (now >= h.retries[p].due_ns) {
      retry_position(h, p, h.needs[p]);
    }
  }

  if (fresh.size() > h.needs.size()) {
    auto wake = shared_wake(h);
    for (size_t p = h.needs.size(); p < fresh.size(); ++p) {
      h.needs.push_back(fresh[p]);
      h.handles.emplace_back();
      h.retries.emplace_back();
      post_subscribe(h, p, ctl_next_synthetic_key(), fresh[p], wake);
    }
  }
  while (h.needs.size() > fresh.size()) remove_last_position(h);

  publish_subscriptions(h);
  refresh_primary(h);
  refresh_error_text(h);
  h.changed = true;
}

void panel_host_collect_replies(PanelHost& h) {
  for (size_t p = 0; p < h.handles.size(); ++p) {
    SubscriptionHandle& handle = h.handles[p];
    if (handle.kind == SubscriptionHandle::Kind::Subscribe) {
      if (!handle.subscribe.ready()) continue;
      auto answer = handle.subscribe.try_take();
      if (!answer) continue;
      const uint64_t key = handle.key;
      handle.subscribe.reset();
      handle.kind = SubscriptionHandle::Kind::None;
      // The key's maps entries served their purpose: the next request of the
      // position files under its new record's id (or a fresh key after a failure).
      ctl_forget_key(*h.ctl, key);
      if (!*answer) {
        record_failure(h, p, answer->error());
        continue;
      }
      install_record(h, p, std::move(**answer));
    } else if (handle.kind == SubscriptionHandle::Kind::Update) {
      if (!handle.update.ready()) continue;
      auto answer = handle.update.try_take();
      if (!answer) continue;
      handle.update.reset();
      handle.kind = SubscriptionHandle::Kind::None;
      if (*answer)
        clear_retry(h, p);
      else
        record_failure(h, p, answer->error());
    }
  }
  // Install waiting records strictly in position order.
  for (bool found = true; found;) {
    found = false;
    for (size_t w = 0; w < h.waiting.size(); ++w) {
      if (h.waiting[w].first != h.records.size()) continue;
      h.records.push_back(std::move(h.waiting[w].second));
      h.waiting.erase(h.waiting.begin() + static_cast<ptrdiff_t>(w));
      h.changed = true;
      found = true;
      break;
    }
  }
  publish_subscriptions(h);
  refresh_error_text(h);
}

void panel_host_set_zone_override(PanelHost& h, uint16_t kind, int16_t offset_minutes) {
  const bool old_none = h.zone_kind == kNoZoneOverride, new_none = kind == kNoZoneOverride;
  bool differs =
      old_none != new_none || (!new_none && h.zone_kind != kind) ||
      (!new_none && kind == static_cast<uint16_t>(core::ZoneKind::FixedOffset) && h.zone_offset != offset_minutes);
  if (!differs) return;
  h.zone_kind = kind;
  h.zone_offset = offset_minutes;
  refresh_primary(h);
  h.changed = true;
}

void panel_host_refresh_request(PanelHost& h, int64_t now_ns) {
  if (h.request_state == RequestState::NoSource || !h.request_source) return;
  if (!h.request_refresh && now_ns - h.request_refreshed < kRequestRefreshNs) return;
  h.request_refresh = false;
  h.request_refreshed = now_ns;
  auto want = h.panel->background_request();
  if (!want) {
    if (h.request_state == RequestState::Active) h.request_source->end(h.request_token);
    h.request_state = RequestState::Idle;
    return;
  }
  if (h.request_state == RequestState::Active) {
    if (!(*want == h.request)) h.request_source->change(h.request_token, *want);
  } else {
    h.request_token = h.request_source->start(*want, h.request_wake);
    h.request_state = RequestState::Active;
  }
  h.request = *want;
}

std::optional<int64_t> panel_host_switch_tick(PanelHost& h, int64_t now_ns, bool completed) {
  if (!h.switch_needs) return std::nullopt;
  if (h.switch_started == 0) h.switch_started = now_ns;
  if (h.switch_target_set == 0) h.switch_target_set = now_ns;
  if (completed) {
    h.switch_needs.reset();
    h.changed = true;
    return now_ns - h.switch_started;
  }
  if (now_ns - h.switch_target_set >= kSwitchTimeoutNs) {
    h.switch_needs.reset();
    h.changed = true;
  }
  return std::nullopt;
}

void panel_host_views(const PanelHost& h, std::vector<const engine::EngineView*>& out) {
  out.clear();
  // A record made for other instruments than its position now asks for is not drawn:
  // the panel already reads the new instrument's scales, and the old data under them
  // shows wrong prices (and would seed the panel's own history with them).
  for (size_t p = 0; p < h.records.size(); ++p)
    out.push_back(p < h.retries.size() && h.retries[p].other_instruments ? nullptr : h.records[p].view.get());
}

void order_watch_post(OrderWatch& w, AsyncCtl& ctl, const oms::OmsMessage& m, std::string action) {
  w.pending.push_back({ctl_post_order(ctl, m), std::move(action)});
}

void order_watch_poll(OrderWatch& w, std::vector<OrderRefusal>& out) {
  for (size_t i = 0; i < w.pending.size();) {
    auto answer = w.pending[i].reply.try_take();
    if (!answer) {
      ++i;
      continue;
    }
    OrderRefusal r;
    r.action = std::move(w.pending[i].action);
    if (!*answer)
      r.error = answer->error();
    else if (const auto* reject = std::get_if<oms::OmsReject>(&**answer))
      r.reject = *reject;
    if (r.error || r.reject) out.push_back(std::move(r));
    w.pending.erase(w.pending.begin() + static_cast<ptrdiff_t>(i));
  }
}

}  // namespace qx::sdk
