#include "app/panels/engine_polls.hpp"

#include <algorithm>
#include <type_traits>

#include "app/panels/hosted_panel.hpp"
#include "bars/series.hpp"
#include "sdk/host/host.hpp"

namespace qx::app {
namespace {

// A slot that is ready: its answer, or the worker-gone error when the job left none.
template <class V>
std::optional<V> take_ready(sdk::CtlHandle<V>& h, V (*gone)()) {
  if (!h || !h.ready()) return std::nullopt;
  std::optional<V> v = h.try_take();
  h.reset();
  if (!v) return gone();
  return v;
}

SeriesReply series_gone() {
  return std::unexpected(core::ApiError::engine_stopped());
}
sdk::PositionsAnswer positions_gone() {
  return std::unexpected(core::ApiError::engine_stopped());
}
sdk::HistoryAnswer history_gone() {
  return std::unexpected(core::ApiError::engine_stopped());
}

void poll_positions(EnginePolls& p, sdk::AsyncCtl* ctl, int64_t now) {
  if (p.position_slot) {
    if (!p.position_slot.ready()) return;
    auto v = take_ready(p.position_slot, positions_gone);
    if (v && *v) {
      p.position_snapshot = std::move(**v);
      p.position_snapshot_time = now;
    }
    p.position_owed = false;  // asked after the last answered order
  }
  if (!ctl) {
    p.position_owed = false;  // no engine to read: nothing more will come
    return;
  }
  if (!p.position_owed && p.position_snapshot && now - p.position_snapshot_time <= kPositionRefreshNs) return;
  p.position_slot = sdk::request_positions(*ctl);
}

}  // namespace

void engine_polls_order_answered(EnginePolls& p) {
  p.position_slot.reset();
  p.position_owed = true;
}

void engine_polls_forget_panels(EnginePolls& p) {
  p.history_slots.clear();
  p.window_slots.clear();
  p.study_slots.clear();
  p.reads.clear();
}

namespace {

// Where a panel's reads go: a tester run's panels show the run's engine, whose views and
// instrument numbers mean nothing to the connection's engine (a read there would answer
// another view's bars or another instrument's history, or nothing, and leave the run's
// chart with a hole, or waiting on an engine that is not the run's).
sdk::AsyncCtl* view_reads_ctl(uint64_t id, const sdk::PanelHost& h, sdk::AsyncCtl* ctl) {
  return is_tester_panel_id(id) ? h.ctl.get() : ctl;
}

// Reads keys [start, end) of a view's series on the worker, in pieces the engine takes in one call.
sdk::CtlHandle<SeriesReply> post_series_read(sdk::AsyncCtl& ctl, uint64_t view, uint32_t generation, int64_t start,
                                             int64_t end) {
  return sdk::ctl_post_hist<std::vector<engine::SeriesBarRow>>(
      ctl, [view, generation, start, end](engine::EngineApi& e) -> SeriesReply {
        std::vector<engine::SeriesBarRow> rows;
        for (int64_t at = start; at < end; at += kSeriesChunk) {
          engine::SeriesAnswer part;
          if (auto ok = e.read_series(view, generation, at, std::min(end, at + kSeriesChunk), part); !ok)
            return std::unexpected(ok.error());
          if (auto* got = std::get_if<std::vector<engine::SeriesBarRow>>(&part))
            rows.insert(rows.end(), got->begin(), got->end());
        }
        return rows;
      });
}

void poll_series(EnginePolls& p, PanelMap& panels, sdk::AsyncCtl* ctl, int64_t now) {
  if (p.series_slot) {
    if (!p.series_slot.ready()) return;
    auto v = take_ready(p.series_slot, series_gone);
    SeriesRequest* r = p.series_request ? &*p.series_request : nullptr;
    // A job the worker dropped answers as an error: the request does not stay in flight.
    if (r && r->panel == p.series_key_panel && r->start == p.series_key_start && r->count == p.series_key_count) {
      r->answer = v && *v ? std::move(**v) : std::vector<engine::SeriesBarRow>{};
      r->series_time = now;
    }
    return;
  }
  if (!p.series_request || p.series_request->series_time != 0 || !ctl) return;
  SeriesRequest& r = *p.series_request;
  uint64_t view = 0;
  if (auto it = panels.find(r.panel); it != panels.end() && it->second.host && !it->second.host->records.empty())
    view = it->second.host->records.front().id;
  p.series_slot = post_series_read(*ctl, view, 0, r.start, r.start + std::max<int32_t>(r.count, 0));
  p.series_key_panel = r.panel;
  p.series_key_start = r.start;
  p.series_key_count = r.count;
  r.series_time = -1;
}

// Time candles of one of the live connection's own instruments go to the overview fetch;
// other bar kinds have no overview form and stay with the engine's history query.
bool overview_serves(const OverviewFetch& o, const sdk::HistoryRequest& r, const core::Instrument& i) {
  if (!o.start || r.bar_kind != 0 || r.bar_a == 0 || i.id != r.instrument) return false;
  for (const shell::InstrumentRef& c : o.instruments)
    if (c.venue == i.venue && core::symbol_eq(c.symbol, i.symbol)) return true;
  return false;
}

sdk::CtlHandle<sdk::HistoryAnswer> start_overview(const OverviewFetch& o, const sdk::HistoryRequest& r,
                                                  const core::Instrument& i) {
  engine::history::OverviewRequest q;
  q.interval_kind = engine::history::kIntervalSeconds;
  q.seconds = r.bar_a;
  q.before = r.end_ns;  // INT64_MAX: up to now
  q.count = r.bar_limit;
  q.instrument = i;
  auto slot = std::make_shared<sdk::CtlSlot<sdk::HistoryAnswer>>();
  o.start(std::move(q), [slot](sdk::HistoryAnswer a) { slot->deliver(std::move(a)); });
  return sdk::CtlHandle<sdk::HistoryAnswer>(std::move(slot));
}

void poll_history(EnginePolls& p, PanelMap& panels, sdk::AsyncCtl* ctl, int64_t now) {
  // Deliveries: answers for panels that closed meanwhile are dropped.
  for (auto it = p.history_slots.begin(); it != p.history_slots.end();) {
    auto v = take_ready(it->second.slot, history_gone);
    if (!v) {
      ++it;
      continue;
    }
    auto slot = panels.find(it->first);
    if (slot != panels.end() && slot->second.host) {
      sdk::Panel& panel = *slot->second.host->panel;
      if (*v) {
        std::vector<bars::Bar> bars = std::move((*v)->bars);
        const size_t limit = it->second.bar_limit;
        if (limit && bars.size() > limit) bars.erase(bars.begin(), bars.end() - ptrdiff_t(limit));
        panel.history_reply(std::move(bars));
        slot->second.needs_paint = true;
      } else {
        panel.history_reply(std::unexpected(v->error()));
      }
    }
    it = p.history_slots.erase(it);
  }
  for (auto& [id, slot] : panels) {
    if (!slot.host || p.history_slots.count(id)) continue;
    sdk::AsyncCtl* reads = view_reads_ctl(id, *slot.host, ctl);
    if (!reads) continue;
    auto req = slot.host->panel->history_request();
    if (!req) continue;
    engine::history::DetailRequest d;
    d.spec = bars::BarType{req->bar_kind, req->bar_a, int64_t(req->bar_b)};
    d.from = 0;
    d.to = req->end_ns == INT64_MAX ? now : req->end_ns;
    for (const core::Instrument& i : slot.host->instruments)
      if (i.id == req->instrument) d.instrument = i;
    if (!is_tester_panel_id(id) && overview_serves(p.overview, *req, d.instrument)) {
      p.history_slots[id] = {start_overview(p.overview, *req, d.instrument), req->bar_limit};
      continue;
    }
    p.history_slots[id] = {sdk::ctl_read_history(*reads, req->instrument, d), req->bar_limit};
  }
}

// Deliveries of one request family: answers for panels that closed meanwhile are
// dropped; `take` hands the answer on and says whether the panel repaints.
template <class V, class Take>
void deliver_family(std::map<uint64_t, sdk::CtlHandle<V>>& slots, PanelMap& panels, V (*gone)(), Take take) {
  for (auto it = slots.begin(); it != slots.end();) {
    auto v = take_ready(it->second, gone);
    if (!v) {
      ++it;
      continue;
    }
    if (auto slot = panels.find(it->first); slot != panels.end() && slot->second.host && slot->second.host->panel)
      if (take(*slot->second.host->panel, std::move(*v))) slot->second.needs_paint = true;
    it = slots.erase(it);
  }
}

// Requests of one request family: a panel with none in flight is asked, and
// what it asks for starts (`start` gives an empty handle when it asks nothing).
template <class V, class Start>
void request_family(std::map<uint64_t, sdk::CtlHandle<V>>& slots, PanelMap& panels, Start start) {
  for (auto& [id, slot] : panels) {
    if (!slot.host || !slot.host->panel || slots.count(id)) continue;
    sdk::CtlHandle<V> h;
    if constexpr (std::is_invocable_v<Start&, uint64_t, sdk::PanelHost&>)
      h = start(id, *slot.host);
    else
      h = start(*slot.host);
    if (h) slots[id] = std::move(h);
  }
}

// The recent-window family: the last 30 minutes up to the chart's newest time, as bars.
void poll_recent_window(EnginePolls& p, PanelMap& panels, sdk::AsyncCtl* ctl) {
  // Any answer repaints, an error too: the panel shows that the window did not come.
  deliver_family(p.window_slots, panels, history_gone, [](sdk::Panel& panel, sdk::HistoryAnswer a) {
    if (a)
      panel.take_recent_window(std::move(a->bars));
    else
      panel.take_recent_window(std::unexpected(a.error()));
    return true;
  });
  request_family(p.window_slots, panels, [ctl](uint64_t id, sdk::PanelHost& h) -> sdk::CtlHandle<sdk::HistoryAnswer> {
    sdk::AsyncCtl* reads = view_reads_ctl(id, h, ctl);
    if (!reads) return {};
    const auto req = h.panel->recent_window_need();
    if (!req) return {};
    engine::history::DetailRequest d;
    d.spec = bars::BarType{req->bar_kind, req->bar_a, int64_t(req->bar_b)};
    d.from = req->newest_ns > INT64_MIN + sdk::kRecentWindowNs ? req->newest_ns - sdk::kRecentWindowNs : INT64_MIN;
    d.to = req->newest_ns;
    for (const core::Instrument& i : h.instruments)
      if (i.id == req->instrument) d.instrument = i;
    return sdk::ctl_read_history(*reads, req->instrument, d);
  });
}

// The study family: a study's series read from its view.
void poll_study(EnginePolls& p, PanelMap& panels, sdk::AsyncCtl* ctl) {
  deliver_family(p.study_slots, panels, series_gone, [](sdk::Panel& panel, SeriesReply a) {
    const bool ok = a.has_value();
    panel.take_study(std::move(a));
    return ok;
  });
  request_family(p.study_slots, panels, [ctl](uint64_t id, sdk::PanelHost& h) -> sdk::CtlHandle<SeriesReply> {
    sdk::AsyncCtl* views = view_reads_ctl(id, h, ctl);
    if (!views) return {};
    const auto req = h.panel->study_need();
    if (!req) return {};
    return post_series_read(*views, req->view, req->generation, req->first_key, req->end_key);
  });
}

void poll_reads(EnginePolls& p, PanelMap& panels, sdk::AsyncCtl* ctl) {
  // Reads of panels that closed are given up.
  std::erase_if(p.reads, [&](const auto& r) {
    auto it = panels.find(r.first);
    return it == panels.end() || !it->second.host;
  });
  for (auto& [id, slot] : panels) {
    if (!slot.host || !slot.host->panel) continue;
    if (sdk::panel_reads_poll(p.reads[id], *slot.host->panel, view_reads_ctl(id, *slot.host, ctl),
                              slot.host->instruments))
      slot.needs_paint = true;
  }
}

}  // namespace

void engine_polls_phase(EnginePolls& polls, PanelMap& panels, sdk::AsyncCtl* ctl, int64_t now_ns) {
  poll_positions(polls, ctl, now_ns);
  poll_series(polls, panels, ctl, now_ns);
  poll_history(polls, panels, ctl, now_ns);
  poll_recent_window(polls, panels, ctl);
  poll_study(polls, panels, ctl);
  poll_reads(polls, panels, ctl);
}

}  // namespace qx::app
