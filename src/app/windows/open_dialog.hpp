#pragma once
// Choosing a file to open: the desktop's own dialog through `zenity` when it is
// installed, else our browser window drawn by the frame. Either is a blocking
// call that a dialog thread ("qx-open-dialog", "qx-set-dialog") makes and that
// returns once the user closed the dialog; the frame never waits for it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/windows/file_browser.hpp"
#include "import/channel.hpp"

namespace qx::app {

// Shows an open-file dialog and blocks the calling thread until the user closes
// it: the chosen file's path, none when cancelled or when no dialog can be shown.
using ChooseFile = std::function<std::optional<std::string>(const std::string& title, const std::vector<FileFilter>&)>;

class OpenFileDialog {
 public:
  virtual ~OpenFileDialog() = default;
  // The blocking call, for any thread but the UI thread. It stays callable after
  // the dialog is dropped and answers none from then on.
  virtual ChooseFile chooser();
  // Starts the thread "qx-open-dialog", which shows the dialog and sends the chosen
  // path on `reply` (nothing when cancelled). False when the thread could not start
  // (the channel is released then).
  virtual bool start(std::string title, std::vector<FileFilter> filters, import::OneShotSender<std::string> reply);
  // Each frame on the UI thread: draws what this dialog draws itself (the browser).
  virtual void frame() {}
};

// The dialog this computer offers: zenity when found on PATH, else the browser.
std::unique_ptr<OpenFileDialog> open_file_dialog_new(std::string start_folder);
// The browser window alone (tests, and computers without zenity).
std::unique_ptr<OpenFileDialog> open_file_browser_new(std::string start_folder);

// Draws the browser from its state (the UI thread, inside a frame); what the user did.
FileBrowserInput file_browser_draw(const FileBrowserState& s);

// The "Load inputs" dialog of a strategy's Properties: its title and filters.
inline const char* const kLoadInputsTitle = "Load inputs";
std::vector<FileFilter> load_inputs_filters();

// Body of the thread "qx-open-dialog" of the tester's strategy choice: the dialog
// titled "Open a strategy" with the strategy filters; sends the chosen path,
// nothing when cancelled.
void open_strategy_dialog_worker(import::OneShotSender<std::string> reply, const ChooseFile& choose);
std::vector<FileFilter> strategy_file_filters();

}  // namespace qx::app
