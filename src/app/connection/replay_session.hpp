#pragma once
// A replay in the main window: the recorded days of one instrument become the
// data connection, the user's layout and connection are put aside meanwhile and
// come back on exit. Reading the days and building the engine run on
// "qx-replay-build"; the UI thread switches over once the build answers.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/replay/replay_windows.hpp"
#include "shell/layout.hpp"

namespace qx::feed {
struct ReplayControl;
}  // namespace qx::feed

namespace qx::app {

class App;
struct ReplayBuilt;

// What a running replay keeps of the user's own state.
struct SavedLiveState {
  shell::DockLayout layout;
  std::vector<shell::InstrumentRef> instruments;
  bool live_mode = true;
  std::string label;
  std::vector<std::string> notes;
};

class ReplaySession final : public ReplayStarter {
 public:
  explicit ReplaySession(App& app);
  ~ReplaySession() override;

  std::optional<std::string> start(const std::vector<ReplayEntry>& entries, const ReplayRequest& r) override;
  bool loading() const override { return build_rx_.has_value(); }

  // Once per frame: takes the build's answer and switches over (never waits).
  void frame();
  // Puts the user's layout and connection back; false when no replay runs.
  bool exit();
  // Seeks the running replay to a time of day ("HH:MM" UTC) of the day it is at;
  // false when no replay runs or the text is no time of day.
  bool go_to(std::string_view text);

  bool running() const { return saved_.has_value(); }
  // The user's layout while a replay shows its own; none otherwise.
  const shell::DockLayout* layout_aside() const { return saved_ ? &saved_->layout : nullptr; }
  const std::shared_ptr<feed::ReplayControl>& control() const { return control_; }
  // What the running replay plays (its label) and its notes on the data; none when none runs.
  const SavedLiveState* description() const { return saved_ ? &*saved_ : nullptr; }

 private:
  void take(ReplayBuilt built);

  App& app_;
  std::optional<import::OneShotReceiver<ReplayBuilt>> build_rx_;
  std::optional<SavedLiveState> saved_;
  std::shared_ptr<feed::ReplayControl> control_;
};

// The user's layout a running replay keeps aside (what layout.json holds meanwhile); none otherwise.
const shell::DockLayout* replay_layout_aside(const App& app);

// The control of the replay the data connection plays now; none when no replay runs or
// the connection's engine is no longer the replay's (the commands then leave it alone).
std::shared_ptr<feed::ReplayControl> replay_control_handle(const App& app);

// The transport commands of a running replay ("replay.toggle", "replay.faster",
// "replay.slower", "replay.back", "replay.forward"); false when no replay runs.
bool replay_transport(App& app, std::string_view id);

// "The replay could not start: {}".
std::string replay_start_failed_text(std::string_view why);

// The layout a replay shows: the starter workspace over the one instrument,
// charts with volume, delta and cumulative delta below one-minute bars.
shell::DockLayout replay_layout(const shell::InstrumentRef& instrument, uint32_t ticks_per_row);

}  // namespace qx::app
