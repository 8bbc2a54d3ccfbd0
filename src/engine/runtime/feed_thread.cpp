#include "engine/runtime/feed_thread.hpp"

#include <thread>

#include "engine/runtime/threads.hpp"

namespace qx::engine {

namespace {

bool is_set(const std::atomic<bool>& f) {
  return f.load(std::memory_order_seq_cst);
}

// Polls every 5 ms until `done` holds or the engine stops.
template <class Done>
void wait_steps(const std::atomic<bool>& stop, Done done) {
  while (!done() && !is_set(stop)) std::this_thread::sleep_for(kFeedWaitStep);
}

}  // namespace

void feed_control(FeedControl& c, uint8_t command) {
  c.run_wanted.store(command, std::memory_order_seq_cst);
  if (command == 0)
    c.pause_requested.store(1, std::memory_order_seq_cst);
  else if (command == 1)
    c.resume_requested.store(1, std::memory_order_seq_cst);
}

void feed_thread_main(FeedThreadStart st) {
  engine_thread_enter(st.settings, st.name, st.index);
  FeedControl& control = *st.control;
  feed::FeedRouter& router = st.work.router;
  const std::atomic<bool>& stop = *st.stop;
  for (;;) {
    std::expected<void, feed::FeedError> result;
    try {
      result = st.work.adapter->run(router, control.pause_requested);
    } catch (...) {
      result = std::unexpected(feed::FeedError::protocol("the feed's run panicked"));
    }
    if (!result) {
      std::string text = feed::format_feed_error(result.error());
      std::lock_guard g(st.last_error->lock);
      st.last_error->text = std::move(text);
    }
    feed::feed_out_wake_readers(router);
    feed::feed_out_publish_stats(router);
    if (is_set(stop)) break;
    if (control.pause_requested.load(std::memory_order_seq_cst) != 0) {
      wait_steps(stop, [&] { return control.run_wanted.load(std::memory_order_seq_cst) == 1; });
    } else if (result) {
      break;  // the feed finished (a replay at its end)
    } else {
      st.halted->store(true, std::memory_order_seq_cst);
      control.resume_requested.store(0, std::memory_order_seq_cst);
      wait_steps(stop, [&] { return control.resume_requested.load(std::memory_order_seq_cst) != 0; });
      st.halted->store(false, std::memory_order_seq_cst);
    }
    if (is_set(stop)) break;
    {
      std::lock_guard g(st.last_error->lock);
      st.last_error->text.reset();
    }
    control.pause_requested.store(0, std::memory_order_seq_cst);
    control.resume_requested.store(0, std::memory_order_seq_cst);
    // The stop sets its flag before the pause byte: a stop that came after
    // the check above had its pause byte cleared here, so look once more
    // rather than run an adapter nobody will ask to return.
    if (is_set(stop)) break;
  }
  st.halted->store(true, std::memory_order_seq_cst);
}

}  // namespace qx::engine
