// The scheduler: holds every idle source, hands due ones to the fetch workers and takes
// them back with their next due time. It never fetches and never computes periods.
#include <chrono>

#include "fund/hub.hpp"

namespace qx::fund {

// Staggers the first runs of the sources, then owns every source that is not out with a worker.
// Each round takes commands, then finished fetches, then sends sources whose time has come, and
// last waits for a result. Sending moves the source out of its item and apply_done moves it back,
// so no source is out twice. The loop ends on the stop flag, a command of 3 or more, or a closed
// result channel.
std::vector<int64_t> fund_first_due_times(int64_t now, size_t n) {
  uint64_t x = static_cast<uint64_t>(now) ^ 0x9e3779b97f4a7c15ull;
  std::vector<int64_t> due(n);
  for (size_t k = 0; k < n; ++k) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // A random part below 2 s plus 0.7 s per position: source 3 falls between 2.1 s and just under
    // 4.1 s after now.
    due[k] = now + static_cast<int64_t>(x % 2'000'000'000ull) + static_cast<int64_t>(k) * 700'000'000;
  }
  return due;
}

void fund_scheduler_main(SchedulerArgs a) {
  struct Item {
    uint8_t id = 0;
    std::unique_ptr<FundSource> source;
    int64_t due = 0;
    uint8_t on = 0;
  };
  std::vector<Item> items;
  const size_t n = std::min(a.sources.size(), a.on.size());
  for (size_t k = 0; k < n; ++k) items.push_back({a.sources[k]->id(), std::move(a.sources[k]), 0, a.on[k]});
  const auto due = fund_first_due_times(a.clock->now_ns(), items.size());
  for (size_t k = 0; k < items.size(); ++k) items[k].due = due[k];
  if (a.stop->is_set()) return;

  const auto apply_done = [&](FetchDone& d) {
    if (d.slot >= items.size()) return;
    Item& it = items[d.slot];
    it.source = std::move(d.source);
    it.due = d.next_at_ns;
    // The switch is cleared here but never set, so a switch-off that arrived during the fetch
    // holds.
    if (d.switched_off) it.on = 0;
  };
  const auto find = [&](uint8_t id) -> Item* {
    for (Item& it : items)
      if (it.id == id) return &it;
    return nullptr;
  };
  bool jobs_open = true;
  while (true) {
    const int64_t now = a.clock->now_ns();
    std::optional<SchedCommand> c;
    while (a.commands.try_recv(c) == RecvStatus::Item) {
      // The low byte is the action, the next byte the source id: 0 off, 1 on and due now, 2 due
      // now with the switch unchanged. 0x4801 turns on source 72.
      const uint8_t low = static_cast<uint8_t>(*c & 0xFF), id = static_cast<uint8_t>(*c >> 8);
      if (low >= 3) return;
      if (Item* it = find(id)) {
        if (low <= 1) {
          it->on = low;
          if (low == 1) it->due = now;
        } else {
          it->due = now;
        }
      }
    }
    std::optional<FetchDone> d;
    while (a.done.try_recv(d) == RecvStatus::Item) apply_done(*d);
    for (size_t k = 0; k < items.size() && jobs_open; ++k) {
      Item& it = items[k];
      if (it.on != 1 || it.due > now || !it.source) continue;
      if (a.jobs.send(FetchJob{std::move(it.source), k})) {
        jobs_open = false;  // no worker left: the source is released
      }
    }
    // Waiting on results takes a returned source back at once; the time limit bounds how long
    // commands and due times go unchecked.
    const RecvStatus s = a.done.recv_for(d, std::chrono::milliseconds(a.look_every_ms));
    if (s == RecvStatus::Item) apply_done(*d);
    if (s == RecvStatus::Closed) return;
    if (a.stop->is_set()) return;
  }
}

}  // namespace qx::fund
