#pragma once
// Choosing a file to open: the desktop's own dialog through `zenity` when it is
// installed (on the thread "qx-open-dialog"), else our browser window drawn by the
// frame. Either answers once on a one-message channel with the chosen path; a
// cancelled dialog ends without answering.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "import/channel.hpp"

namespace qx::app::windows {

struct FileFilter {
  std::string label;                    // "Market data (*.csv, *.txt, *.tsv)"
  std::vector<std::string> extensions;  // ".csv"; empty: every file
};

class OpenFileDialog {
 public:
  virtual ~OpenFileDialog() = default;
  // Shows the dialog; false when it could not be shown (the channel is released then).
  virtual bool start(std::string title, std::vector<FileFilter> filters, import::OneShotSender<std::string> reply) = 0;
  // Each frame on the UI thread: draws what this dialog draws itself (the browser).
  virtual void frame() {}
};

// The dialog this computer offers: zenity when found on PATH, else the browser.
std::unique_ptr<OpenFileDialog> open_file_dialog_new(std::string start_folder);
// The browser window alone (tests, and computers without zenity).
std::unique_ptr<OpenFileDialog> open_file_browser_new(std::string start_folder);

// Whether a file name passes a filter (extensions compared without letter case).
bool file_filter_accepts(const FileFilter& filter, std::string_view name);

}  // namespace qx::app::windows
