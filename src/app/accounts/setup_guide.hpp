#pragma once
// The "Setup guide": one short list per connection (start, exchange keys, the broker,
// linking panels, help), each step ticked off when it is already done on this computer.
// The facts come from a short check ("qx-setup-facts") made at most every 3 s while the
// window is open; the content is rebuilt from them every frame.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/accounts/key_test.hpp"
#include "import/channel.hpp"
#include "shell/keymap.hpp"

namespace qx::app {

struct SetupFacts {
  std::vector<std::string> key_venues;  // the venue of every saved account, in file order
  bool notice_accepted = false;         // the first-start notice was accepted
  friend bool operator==(const SetupFacts&, const SetupFacts&) = default;
};
// The check itself (any thread): accounts.json and first_run.txt of the data folder.
SetupFacts setup_facts_check(const std::string& data_folder);

enum class StepStatus : uint8_t { not_done = 0, done = 1, no_mark = 2 };

struct SetupLink {
  std::string label, address;
};
struct SetupButton {
  const char* label;
  const char* command;
};
struct SetupItem {
  std::string text;
  std::vector<SetupLink> links;
  std::optional<SetupButton> button;
  StepStatus status = StepStatus::no_mark;
};
struct SetupSection {
  std::string title;  // "{n}. {title}"
  std::string intro;
  std::vector<SetupItem> items;
  const char* id;  // "start", "keys", "schwab", "linking", "help"
};

// What the guide reads of one key venue.
struct SetupVenue {
  std::string id, name, instructions, note;
  std::vector<std::string> field_labels;
};
std::vector<SetupVenue> setup_venues(const KeyVenues& venues);

// The guide's content; no facts: the steps the check decides carry no mark. `bindings`, the
// user's key map, gives the chord the keys step names for the accounts window.
std::vector<SetupSection> build_setup_guide(const std::optional<SetupFacts>& facts,
                                            const std::vector<SetupVenue>& venues,
                                            std::span<const shell::KeyBinding> bindings);

// A new check is due: none ever started, or more than 3 s since the last start (exactly 3 s is not).
bool setup_facts_due(std::optional<int64_t> started_ns, int64_t now_ns);

struct SetupGuideState {
  bool open = false;
  std::optional<std::string> section_to_open;
  std::optional<SetupFacts> facts;
  std::optional<import::OneShotReceiver<SetupFacts>> check;
  std::optional<int64_t> last_check_start;  // ns
};

// What a press in the window asked for: an address to open or a command to run.
struct SetupPress {
  std::optional<std::string> link;
  std::optional<std::string> command;
};

// The first two steps of a frame: takes the check's answer and starts a check when due.
// True when a check runs afterwards (ask for a repaint in 100 ms); `changed` when facts arrived.
bool setup_guide_collect(SetupGuideState& st, const std::string& data_folder, int64_t now_ns, bool& changed);

// Colours of the step marks (RGBA8, red in the lowest byte).
struct SetupMarkColors {
  uint32_t ring, fill, tick;
};
// Draws the window (title "Setup guide", 620 x 640, first at (60, 80)); `open` follows its
// close button.
SetupPress setup_guide_draw(SetupGuideState& st, const std::vector<SetupSection>& sections,
                            const SetupMarkColors& colors);

}  // namespace qx::app
