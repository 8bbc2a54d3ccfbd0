/*
 * Builds a hub with its queue, wake signal, alert writer, manual clock and stop flag set by hand,
 * and keeps the queue's receiving end so that a test can read what was sent.
 */
#pragma once
// A hub that is never started: the test itself takes the commands off its queue.
#include <memory>
#include <vector>

#include "fund/hub.hpp"

namespace qx::app::test {

struct HeldHub {
  std::shared_ptr<fund::FundHub> hub = std::make_shared<fund::FundHub>();
  spsc::MpscReceiver<fund::FundCommand> commands;
  explicit HeldHub(int64_t clock_ns) {
    auto [tx, rx] = spsc::mpsc<fund::FundCommand>(256);
    hub->queue = std::move(tx);
    commands = std::move(rx);
    hub->store_wake = spsc::WakeSignal::create();
    hub->alert_writer = std::make_shared<fund::AlertWriter>();
    hub->alert_writer->writer = spsc::broadcast<core::FundAlert>(256);
    hub->clock = std::make_shared<fund::ManualClock>(clock_ns);
    hub->stop = std::make_shared<fund::StopFlag>();
  }
  // Empties the queue, so a call returns only the commands that arrived since the one before.
  std::vector<fund::FundCommand> drain() {
    std::vector<fund::FundCommand> out;
    while (auto c = commands.pop()) out.push_back(std::move(*c));
    return out;
  }
};

}  // namespace qx::app::test
