#pragma once
// Our own open-file browser, for computers without the desktop's dialog: the
// state the frame draws and the steps that change it, one folder at a time
// (folders first, then the files the chosen filter passes). Nothing here draws.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::app {

struct FileFilter {
  std::string label;                    // "Market data (*.csv, *.txt, *.tsv)"
  std::vector<std::string> extensions;  // ".csv"; empty: every file
};

// Whether a file name passes a filter (extensions compared without letter case).
bool file_filter_accepts(const FileFilter& filter, std::string_view name);

struct FileBrowserEntry {
  std::string name;
  bool folder = false;
  friend bool operator==(const FileBrowserEntry&, const FileBrowserEntry&) = default;
};

struct FileBrowserState {
  bool open = false;
  std::string title;
  std::vector<FileFilter> filters;
  size_t filter = 0;
  std::string folder;                     // the folder shown, absolute
  std::vector<FileBrowserEntry> entries;  // what it lists under the filter
  std::optional<size_t> selected;         // an entry of `entries`
  std::string path_text;                  // the path field: the selection, or what the user typed
  std::string message;                    // why the last step did not go anywhere; empty when it did
};

// What the user did in one frame, as the draw function answers it.
struct FileBrowserInput {
  std::optional<size_t> select;          // an entry clicked
  std::optional<size_t> activate;        // an entry double-clicked
  std::optional<size_t> filter;          // a filter picked
  std::optional<std::string> path_text;  // the path field's text after an edit
  bool up = false;
  bool open = false;  // the Open button, or Enter in the path field
  bool cancel = false;
};

enum class FileBrowserOutcome : uint8_t { Browsing, Chosen, Cancelled };

struct FileBrowserStep {
  FileBrowserOutcome outcome = FileBrowserOutcome::Browsing;
  std::string path;  // Chosen only
};

// Opens the browser on `folder` (the root when it is not a folder).
void file_browser_begin(FileBrowserState& s, std::string title, std::vector<FileFilter> filters, std::string folder);

// Reads the shown folder again. Hidden names, and anything that is neither a
// folder nor a regular file (a pipe would hang whoever reads it), are left out.
void file_browser_list(FileBrowserState& s);

// Applies one frame's input: moves between folders, changes the filter or the
// selection, or ends the browser with a chosen regular file or a cancel.
FileBrowserStep file_browser_apply(FileBrowserState& s, const FileBrowserInput& in);

// The requests between the dialog threads and the frame that shows the browser:
// a thread asks and waits; the frame takes the newest request, shows it and
// answers. A newer request ends an older one unanswered; after `close` every
// wait, current or later, answers none.
class FileRequests {
 public:
  struct Request {
    uint64_t id = 0;
    std::string title;
    std::vector<FileFilter> filters;
  };
  // Any thread but the frame's: blocks until the request is answered or dropped.
  std::optional<std::string> choose(const std::string& title, const std::vector<FileFilter>& filters);
  // The frame: the newest request when it is not the one `shown` already.
  std::optional<Request> take_newer(uint64_t shown);
  // Whether the request is still waiting for its answer.
  bool waiting(uint64_t id);
  // The frame: the answer of request `id` (none: cancelled); ignored when it was dropped.
  void answer(uint64_t id, std::optional<std::string> path);
  void close();

 private:
  std::mutex mu_;
  std::condition_variable answered_;
  bool closed_ = false;
  uint64_t next_id_ = 1;
  std::optional<Request> request_;   // the newest, until answered
  uint64_t done_id_ = 0;             // the last request answered or dropped
  std::optional<std::string> path_;  // its answer
};

}  // namespace qx::app
