#pragma once
// The thread that runs one feed adapter: pause and resume on request, the
// last error kept for the user, a wait after a failure until the user
// resumes, readers woken and statistics published whenever the adapter
// returns, and the end when the engine stops or the feed finishes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/runtime/engine.hpp"

namespace qx::engine {

// Poll step of the pause and failure waits.
inline constexpr std::chrono::milliseconds kFeedWaitStep{5};

// What a feed thread owns for its lifetime.
struct FeedThreadStart {
  EngineSettings settings;
  std::string name;  // the thread's name, "qx-feed-" and the adapter's name
  FeedWork work;
  std::shared_ptr<FeedControl> control;
  std::shared_ptr<FeedErrorText> last_error;
  std::shared_ptr<std::atomic<bool>> halted;
  std::shared_ptr<std::atomic<bool>> stop;  // the engine's feed stop flag
  uint64_t index = 0;                       // j: its placement slot
  uint64_t feed_count = 0;
};

void feed_thread_main(FeedThreadStart start);

// The engine API's feed control: 0 pauses, 1 resumes (two byte writes).
void feed_control(FeedControl& c, uint8_t command);

}  // namespace qx::engine
