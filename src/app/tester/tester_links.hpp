#pragma once
// Short text commands of the strategy tester's window and dialogs: a problem
// clicked in a strategy file opens the script editor at its line, a time
// clicked scrolls the tester's chart or seeks the run, "rescan" reads the data
// folder again, "open_folder" shows the Strategies folder; any other text is a
// tester command id. The App carries each one out through `TesterLinkTarget`.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::app {

// One strategy file the tester knows; the text is absent until it was read.
struct TesterLinkFile {
  std::string path;
  std::string display_name;
  std::shared_ptr<const std::string> text;
};

// What a link command can do to the App.
class TesterLinkTarget {
 public:
  virtual ~TesterLinkTarget() = default;
  virtual const std::vector<TesterLinkFile>& strategy_files() const = 0;
  // Puts the file into the script editor (marked as a strategy), remembers its
  // path, shows the "Write your own" window, asks for `line` and sets the status.
  virtual void open_in_editor(const TesterLinkFile& file, const std::string& path, uint32_t line,
                              const std::string& status) = 0;
  // The tester's chart, scrolled to a bar time.
  virtual void scroll_chart(int64_t time) = 0;
  // Sends the running visual run a seek; false when there is no run.
  virtual bool seek_run(int64_t time) = 0;
  // Drops the data thread's pending answer and reads the data folder again.
  virtual void rescan_data() = 0;
  // The Strategies folder, when the tester's data state is present.
  virtual std::optional<std::string> strategies_folder() const = 0;
  // Starts the file manager on a folder; false when it could not be started.
  virtual bool open_folder(const std::string& folder) = 0;
  virtual void toast(std::string text) = 0;
  virtual void run_tester_command(std::string_view id) = 0;
};

// The tester's visual-run command number of a seek.
inline constexpr uint8_t kTesterSeekCommand = 14;

// Carries out one command text; never fails (unusable commands do nothing).
void tester_link_command(TesterLinkTarget& target, std::string_view text);

// Paths compared by their components: "/" and "\" alike, repeated separators
// and "." components ignored.
bool tester_paths_equal(std::string_view a, std::string_view b);

// "12", "+12" give 12; anything else (empty, a sign alone, letters, past 32
// bits) and 0 give line 1.
uint32_t tester_link_line(std::string_view text);
// A signed 64-bit decimal with an optional sign; none for anything else.
std::optional<int64_t> tester_link_time(std::string_view text);

// What the tester says for a "go to" text it cannot read.
std::string tester_goto_error(std::string_view text);

}  // namespace qx::app
