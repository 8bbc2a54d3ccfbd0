#pragma once
// The two notices of the program's start: "Before you start", shown until the user has
// accepted it once (recorded in first_run.txt), and "This is a beta", opened from Help.
// Whether the notice was accepted is read on a short-lived thread "qx-notice-seen"; the
// frame polls its answer without waiting and shows nothing until it has one.
//
// first_run.txt (in the data folder): lines of "key=value"; the line
// "legal_notice=N" records that notice version N was accepted. Version 3 is current.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "import/channel.hpp"

namespace qx::app {

class App;

inline constexpr uint32_t kNoticeVersion = 3;

struct StartNotices {
  // 2 not known yet, 0 not accepted, 1 accepted (or counted as accepted).
  uint8_t seen = 2;
  std::optional<import::OneShotReceiver<bool>> check;
  bool accepted_this_run = false;
  bool beta_open = false;
};

// True when first_run.txt in `data_folder` records notice version 3 or later.
bool first_run_notice_accepted(const std::string& data_folder);
// Records the acceptance in first_run.txt (other lines kept) and marks the notice accepted
// for this run whatever the file's fate; the error text when the file could not be written.
std::optional<std::string> write_first_run_notice(StartNotices& n, const std::string& data_folder);
// The user's acceptance (the notice's button or `about.ack_notice`): recorded as above and
// the notice closed; a file that could not be written is said by a toast.
void accept_first_run_notice(App& app, StartNotices& n);
// While the answer is not known: starts the check when none runs, else takes its answer
// without waiting (a check gone without answering counts as accepted). True while the
// frame should look again soon.
bool notice_check_step(StartNotices& n, const std::string& data_folder);
// Whether "Before you start" is due this frame, by the notice's own state.
bool first_run_notice_due(const StartNotices& n);
// Whether the start lets a start-up notice ("Before you start", then "Help improve
// Ostrevo?") show this frame: the prompts of a first start come one at a time, so
// they wait while the quick tour is on the screen.
bool start_notice_gate_open(const App& app);
// Whether a test build shows the start-up notices as a first start would
// (QX_TEST_START_NOTICE=1); a normal build always does.
bool start_notices_as_first_start();

// What the buttons of "Before you start" asked in one frame.
struct NoticeAnswers {
  bool accept = false;
  bool setup = false;
  bool legal = false;
};
// Carries them out: the terms page, the setup guide, the acceptance. A page that
// cannot be opened is dropped without a message.
void first_run_notice_answers(App& app, StartNotices& n, const NoticeAnswers& a);
// The beta notice's action ("suggest" or "mail"; anything else does nothing); a mail
// address that cannot be opened is dropped without a message.
void beta_notice_action(App& app, StartNotices& n, std::string_view action);

// The frame's step: the check, the two notices and what their buttons ask.
void start_notices_frame(App& app, StartNotices& n);

}  // namespace qx::app
