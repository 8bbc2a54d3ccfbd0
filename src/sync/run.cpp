// One sync run. For every item id found here or there it compares the local content (L),
// the stored header (R) and the last agreed entry (B), then records, sends, receives,
// merges or keeps the losing version as a conflict copy. Nothing is ever deleted, and
// trouble with one item is reported and never stops the others.
//
// Lost races: the folder back end checks the version before its rename, so two computers
// can both store version n+1. The one whose file was overwritten then holds B = (n+1, its
// hash) while R = (n+1, the other hash). Treating "R.version == B.version but R.hash !=
// B.hash" as changed on both sides keeps its edit (merged or as a conflict copy) instead of
// taking the other version as if only that side had changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "core/json.hpp"
#include "sync/backend.hpp"
#include "sync/merge.hpp"
#include "sync/run.hpp"
#include "sync/secret_filter.hpp"

namespace qx::sync {
namespace {

struct LocalItem {
  std::string content;
  std::string hash;
  int64_t modified_ms = 0;
};

struct Run {
  SyncBackend& backend;
  const std::string& data_folder;
  uint64_t now_ms;
  SyncState& state;
  SyncReport& report;
};

enum class Step : uint8_t { Done, Retry };
using StepResult = std::expected<Step, SyncError>;

uint64_t mtime_ms(const struct stat& st) {
  // Seconds since 1970 as the operating system's 100 ns units since 1601, so that the one
  // conversion is shared (and tested) with systems that report times that way.
  const auto sec = uint64_t(st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec);
  return filetime_to_unix_ms(116444736000000000ull + sec * 10000000 + uint64_t(st.st_mtim.tv_nsec) / 100);
}

std::expected<std::optional<LocalItem>, SyncError> read_local(const std::string& data_folder, std::string_view id,
                                                              SyncItemKind kind) {
  const auto path = item_local_path(data_folder, id);
  if (!path) return std::unexpected(SyncError{SyncErrorKind::NotAllowed, std::string(id)});
  struct stat st;
  if (::lstat(path->c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<LocalItem>{};
    return std::unexpected(SyncError{SyncErrorKind::File, std::strerror(errno)});
  }
  if (!S_ISREG(st.st_mode)) return std::optional<LocalItem>{};
  if (uint64_t(st.st_size) > kItemContentLimit)
    return std::unexpected(SyncError{SyncErrorKind::TooLarge, std::string(id)});
  // Read in one go into a buffer of the size seen; never following a link that replaced
  // the file since, and never more than the limit however the file grows meanwhile.
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(SyncError{SyncErrorKind::File, std::strerror(errno)});
  LocalItem l;
  l.content.resize(size_t(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == l.content.size()) {
      if (got > kItemContentLimit) break;
      l.content.resize(std::min<size_t>(got * 2, kItemContentLimit + 1));
    }
    const ssize_t r = ::read(fd, l.content.data() + got, l.content.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int e = errno;
      ::close(fd);
      return std::unexpected(SyncError{SyncErrorKind::File, std::strerror(e)});
    }
    if (r == 0) break;
    got += size_t(r);
  }
  ::close(fd);
  if (got > kItemContentLimit) return std::unexpected(SyncError{SyncErrorKind::TooLarge, std::string(id)});
  l.content.resize(got);
  if (kind == SyncItemKind::Settings) {
    if (!text_is_utf8(l.content))
      return std::unexpected(SyncError{SyncErrorKind::HeldBack, std::string(id) + " is not text"});
    auto v = core::json_parse(l.content);
    if (!v) return std::unexpected(SyncError{SyncErrorKind::BadJson, core::json_error_text(v.error())});
    l.content = core::json_to_string_pretty(strip_local_settings(*v));
  }
  if (auto ok = check_item_content(id, kind, l.content); !ok) return std::unexpected(ok.error());
  l.hash = content_hash_hex(l.content);
  l.modified_ms = int64_t(mtime_ms(st));
  return std::optional<LocalItem>(std::move(l));
}

// Put; on Stored the state follows, on Conflict the stored header becomes the remote side.
StepResult send(Run& run, std::string_view id, uint64_t expected, int64_t modified_ms, std::string_view content,
                std::optional<SyncItemHeader>& remote) {
  auto put = run.backend.put(id, expected, content, modified_ms, run.state.device);
  if (!put) return std::unexpected(put.error());
  if (put->kind == PutOutcome::Kind::Conflict) {
    remote = std::move(put->header);
    return Step::Retry;
  }
  run.state.items[std::string(id)] = SyncStateEntry{put->header.version, put->header.hash};
  return Step::Done;
}

StepResult receive(Run& run, std::string_view id, SyncItemKind kind) {
  auto got = run.backend.get(id);
  if (!got) return std::unexpected(got.error());
  if (!*got) return Step::Done;
  if (auto ok = apply_received_item(run.data_folder, id, kind, (*got)->content); !ok)
    return std::unexpected(ok.error());
  run.state.items[std::string(id)] = SyncStateEntry{(*got)->header.version, (*got)->header.hash};
  run.report.received.emplace_back(id);
  return Step::Done;
}

StepResult both_changed(Run& run, std::string_view id, SyncItemKind kind, const LocalItem& local,
                        std::optional<SyncItemHeader>& remote) {
  auto got = run.backend.get(id);
  if (!got) return std::unexpected(got.error());
  if (!*got) return Step::Done;
  const SyncItemHeader& h = (*got)->header;
  const std::string& theirs = (*got)->content;
  const bool local_newer = local.modified_ms > h.modified_ms;
  const std::string& newer = local_newer ? local.content : theirs;
  const std::string& older = local_newer ? theirs : local.content;
  if (auto merged = sync_merge_json(id, kind, newer, older)) {
    if (auto ok = apply_received_item(run.data_folder, id, kind, *merged); !ok) return std::unexpected(ok.error());
    if (content_hash_hex(*merged) == h.hash) {
      run.state.items[std::string(id)] = SyncStateEntry{h.version, h.hash};
    } else {
      auto s = send(run, id, h.version, int64_t(run.now_ms), *merged, remote);
      if (!s || *s == Step::Retry) return s;
    }
    run.report.merged.emplace_back(id);
    run.report.conflicts.push_back({std::string(id), std::nullopt, ConflictResolution::Merged});
    return Step::Done;
  }
  if (local_newer) {
    auto copy = write_conflict_copy(run.data_folder, id, theirs);
    if (!copy) return std::unexpected(copy.error());
    auto s = send(run, id, h.version, local.modified_ms, local.content, remote);
    if (!s || *s == Step::Retry) return s;
    run.report.sent.emplace_back(id);
    run.report.conflicts.push_back({std::string(id), std::move(*copy), ConflictResolution::KeptLocal});
    return Step::Done;
  }
  auto copy = write_conflict_copy(run.data_folder, id, local.content);
  if (!copy) return std::unexpected(copy.error());
  if (auto ok = apply_received_item(run.data_folder, id, kind, theirs); !ok) return std::unexpected(ok.error());
  run.state.items[std::string(id)] = SyncStateEntry{h.version, h.hash};
  run.report.received.emplace_back(id);
  run.report.conflicts.push_back({std::string(id), std::move(*copy), ConflictResolution::TookRemote});
  return Step::Done;
}

void sync_item(Run& run, const std::string& id, std::optional<SyncItemHeader> remote) {
  const SyncItemKind kind = *sync_item_kind(id);
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto local = read_local(run.data_folder, id, kind);
    if (!local) {
      const bool held = local.error().kind == SyncErrorKind::TooLarge || local.error().kind == SyncErrorKind::HeldBack;
      (held ? run.report.held_back : run.report.failed).push_back({id, sync_error_display(local.error())});
      return;
    }
    const auto base_it = run.state.items.find(id);
    const SyncStateEntry* base = base_it == run.state.items.end() ? nullptr : &base_it->second;
    StepResult step = Step::Done;
    if (!*local && !remote) {
      run.state.items.erase(id);
    } else if (!*local) {
      step = receive(run, id, kind);
    } else if (!remote) {
      step = send(run, id, 0, (*local)->modified_ms, (*local)->content, remote);
      if (step && *step == Step::Done) run.report.sent.push_back(id);
    } else if ((*local)->hash == remote->hash) {
      run.state.items[id] = SyncStateEntry{remote->version, remote->hash};
      ++run.report.unchanged;
    } else if (base && !(remote->version == base->version && remote->hash != base->hash) &&
               base->hash == (*local)->hash) {
      step = receive(run, id, kind);
    } else if (base && base->hash == remote->hash) {
      const LocalItem& l = **local;
      step = send(run, id, remote->version, l.modified_ms, l.content, remote);
      if (step && *step == Step::Done) run.report.sent.push_back(id);
    } else {
      step = both_changed(run, id, kind, **local, remote);
    }
    if (!step) {
      run.report.failed.push_back({id, sync_error_display(step.error())});
      return;
    }
    if (*step == Step::Done) return;
  }
  run.report.failed.push_back(
      {id, sync_error_display({SyncErrorKind::Server, id + " kept changing on the other side; will try again"})});
}

}  // namespace

std::expected<SyncReport, SyncError> sync_run(SyncBackend& backend, const std::string& data_folder, uint64_t now_ms) {
  SyncState state = sync_state_load(data_folder);
  auto listed = backend.list();
  if (!listed) return std::unexpected(listed.error());
  std::unordered_map<std::string, SyncItemHeader> remote;
  for (auto& h : *listed)
    if (sync_item_kind(h.id)) remote[h.id] = std::move(h);
  std::vector<std::string> work = local_item_set(data_folder);
  for (const auto& [id, h] : remote) work.push_back(id);
  std::sort(work.begin(), work.end());
  work.erase(std::unique(work.begin(), work.end()), work.end());
  SyncReport report;
  Run run{backend, data_folder, now_ms, state, report};
  for (const auto& id : work) {
    std::optional<SyncItemHeader> r;
    if (auto it = remote.find(id); it != remote.end()) r = std::move(it->second);
    sync_item(run, id, std::move(r));
  }
  if (auto saved = sync_state_save(data_folder, state); !saved) return std::unexpected(saved.error());
  return report;
}

}  // namespace qx::sync
