/*
 * Keeps the open-file browser as a plain state value that small steps change, and hands its result
 * across threads. A browse begins by resetting the state and listing the start folder, then takes
 * one input per frame until a step reports a choice or a cancel. Each move to another folder goes
 * through go_to, so folder, path field, selection and entries stay in step. FileRequests is apart
 * from that state: a dialog thread blocks in it on a numbered request, which the frame takes and
 * answers by number.
 */
#include "app/windows/file_browser.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace qx::app {
namespace fs = std::filesystem;
namespace {

bool ieq_suffix(std::string_view name, std::string_view ext) {
  if (name.size() < ext.size()) return false;
  name = name.substr(name.size() - ext.size());
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < ext.size(); ++i)
    if (lower(name[i]) != lower(ext[i])) return false;
  return true;
}

void go_to(FileBrowserState& s, std::string folder) {
  s.folder = std::move(folder);
  s.selected.reset();
  s.path_text = s.folder;
  file_browser_list(s);
}

// The typed path against the shown folder; "~/" is the home folder.
fs::path typed_path(const FileBrowserState& s) {
  std::string text = s.path_text;
  if (text == "~" || text.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    // Dropping only the tilde keeps the slash: with HOME at /home/u, "~/data" becomes
    // /home/u/data. Without HOME the text stays as typed and counts as relative.
    if (home && *home) text = std::string(home) + text.substr(1);
  }
  fs::path p(text);
  if (p.is_relative()) p = fs::path(s.folder) / p;
  // Takes out "." and ".." by text alone, so "/a/link/.." is /a/ even where link points elsewhere.
  return p.lexically_normal();
}

FileBrowserStep chosen(FileBrowserState& s, std::string path) {
  s.open = false;
  return {FileBrowserOutcome::Chosen, std::move(path)};
}

}  // namespace

bool file_filter_accepts(const FileFilter& filter, std::string_view name) {
  if (filter.extensions.empty()) return true;
  return std::any_of(filter.extensions.begin(), filter.extensions.end(),
                     [&](const std::string& e) { return ieq_suffix(name, e); });
}

void file_browser_begin(FileBrowserState& s, std::string title, std::vector<FileFilter> filters, std::string folder) {
  // The arguments are values, so a folder copied out of this same state survives the reset.
  s = FileBrowserState{};
  s.open = true;
  s.title = std::move(title);
  s.filters = std::move(filters);
  std::error_code ec;
  fs::path start = fs::absolute(folder.empty() ? fs::path("/") : fs::path(folder), ec).lexically_normal();
  if (ec || !fs::is_directory(start, ec)) start = "/";
  std::string text = start.string();
  // With its slash kept, /data/ would have /data as its parent, and the first Up would stay in the
  // same folder.
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  go_to(s, std::move(text));
}

void file_browser_list(FileBrowserState& s) {
  s.entries.clear();
  s.selected.reset();
  s.message.clear();
  std::error_code ec;
  fs::directory_iterator it(s.folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    s.message = "This folder cannot be read: " + ec.message();
    return;
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.starts_with(".")) continue;
    std::error_code sec;
    const fs::file_status st = it->status(sec);  // follows links: a link to a folder is a folder
    // A link whose target is gone is left out here or by the type test below.
    if (sec) continue;
    const bool folder = fs::is_directory(st);
    if (!folder && !fs::is_regular_file(st)) continue;
    if (!folder && !s.filters.empty() &&
        !file_filter_accepts(s.filters[std::min(s.filter, s.filters.size() - 1)], name))
      continue;
    s.entries.push_back({name, folder});
  }
  std::sort(s.entries.begin(), s.entries.end(), [](const FileBrowserEntry& a, const FileBrowserEntry& b) {
    // Names compare by byte, so "B.csv" stands before "a.csv".
    return a.folder != b.folder ? a.folder : a.name < b.name;
  });
}

FileBrowserStep file_browser_apply(FileBrowserState& s, const FileBrowserInput& in) {
  if (!s.open) return {};
  if (in.cancel) {
    s.open = false;
    return {FileBrowserOutcome::Cancelled, {}};
  }
  if (in.path_text) {
    s.path_text = *in.path_text;
    // Drops the selection so that Open follows the typed text and not the entry clicked earlier.
    s.selected.reset();
  }
  if (in.filter && *in.filter < s.filters.size() && *in.filter != s.filter) {
    s.filter = *in.filter;
    file_browser_list(s);
  }
  if (in.up) {
    const fs::path parent = fs::path(s.folder).parent_path();
    if (!parent.empty() && parent != fs::path(s.folder)) go_to(s, parent.string());
    return {};
  }
  if (in.select && *in.select < s.entries.size()) {
    s.selected = *in.select;
    s.path_text = (fs::path(s.folder) / s.entries[*in.select].name).string();
    s.message.clear();
  }
  std::optional<size_t> activate = in.activate;
  if (!activate && in.open && s.selected) activate = s.selected;
  if (activate && *activate < s.entries.size()) {
    const FileBrowserEntry e = s.entries[*activate];
    const std::string path = (fs::path(s.folder) / e.name).string();
    if (e.folder) {
      go_to(s, path);
      return {};
    }
    return chosen(s, path);
  }
  if (in.open) {
    const fs::path p = typed_path(s);
    std::error_code ec;
    // A typed path is tested on disk and skips the filter and the hidden-name rule, so it can open
    // a file the list leaves out.
    const fs::file_status st = fs::status(p, ec);
    if (!ec && fs::is_directory(st)) {
      std::string folder = p.string();
      if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      go_to(s, std::move(folder));
    } else if (!ec && fs::is_regular_file(st)) {
      return chosen(s, p.string());
    } else {
      s.message = "No such file or folder: " + p.string();
    }
  }
  return {};
}

std::optional<std::string> FileRequests::choose(const std::string& title, const std::vector<FileFilter>& filters) {
  std::unique_lock lock(mu_);
  if (closed_) return std::nullopt;
  const uint64_t id = next_id_++;
  if (request_) done_id_ = request_->id, path_.reset();  // the older request ends unanswered
  request_ = Request{id, title, filters};
  answered_.notify_all();
  // Wakes on >= because newer calls may already have moved done_id_ past this one. With request 1
  // waiting, a second call takes id 2, sets done_id_ to 1 and clears path_, so the first returns
  // none; if a third call has raised it to 2 by then, the id test below gives none as well.
  answered_.wait(lock, [&] { return closed_ || done_id_ >= id; });
  if (closed_ || done_id_ != id) return std::nullopt;
  return std::exchange(path_, std::nullopt);
}

std::optional<FileRequests::Request> FileRequests::take_newer(uint64_t shown) {
  std::lock_guard lock(mu_);
  if (!request_ || request_->id == shown) return std::nullopt;
  return request_;
}

bool FileRequests::waiting(uint64_t id) {
  std::lock_guard lock(mu_);
  return request_ && request_->id == id;
}

void FileRequests::answer(uint64_t id, std::optional<std::string> path) {
  std::lock_guard lock(mu_);
  if (!request_ || request_->id != id) return;
  request_.reset();
  done_id_ = id;
  path_ = std::move(path);
  // All waiters share one condition variable, so each is woken and tests its own id.
  answered_.notify_all();
}

void FileRequests::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  request_.reset();
  answered_.notify_all();
}

}  // namespace qx::app
