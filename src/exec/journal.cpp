// Journal file (".ojl"): a sequence of 256-byte records, nothing else.
//
//   bytes   field       meaning
//   0       kind        record kind (0 genesis, 1 session start, 2 order command,
//                       3 execution report, 4 refusal, 8 control event; the
//                       control journal's kinds are in journal_check.cpp)
//   1       sub-code    kind-specific, 0 where unused (refusals write 0)
//   2       flag        non-zero = set
//   3-7     zero
//   8-15    time        signed 64-bit little-endian, ns since 1970 (0 in the genesis record)
//   16-23   zero
//   24-31   reference   unsigned 64-bit little-endian
//   32-223  payload     zero-filled past what the writer gave
//   224-255 chain hash  SHA-256 of (previous chain hash, bytes 0-223 of this record)
//
// Head file (beside a journal; replaced whole at every flush of the journal):
// 128 bytes: "QXJHEAD1", the record count (u64), the last chain hash (32
// bytes), the journal's file name length (u16) and name (at most 78 bytes),
// zero-filled. A journal shorter than its head, or whose record at the head's
// count has another hash, was cut or rewritten after that flush.
//
// Refusal payload (kind 4): 0 the refusal code plus one (u8),
// 1-3 zero, 4-7 instrument id (u32), 8-15 limit (i64), 16-23 attempted value
// (i64), the rest zero.
//
// A record cut short at the end of a journal (a crash during a write) is
// cut off when the journal is opened, after its bytes are appended to
// "<journal>.torn" beside it.
//
// The first record is the genesis record (kind 0); its payload bytes 0-31
// are the seed and serve as the "previous hash" of record 0. A reader
// rejects a file whose length is not a multiple of 256 ("the file ends
// inside a record") and a record whose hash does not follow from the one
// before ("record N: the chain does not follow (file altered?)"). After a
// crash a torn last record shows as either; nothing before it is affected.
#include "exec/journal.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/helpers.hpp"

namespace qx::exec {

namespace {

Hash32 chain_hash(const Hash32& previous, const uint8_t* record) {
  uint8_t block[256];
  std::memcpy(block, previous.data(), 32);
  std::memcpy(block + 32, record, 224);
  Hash32 out{};
  unsigned int len = 0;
  EVP_Digest(block, sizeof block, out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

JournalError io_error(const char* what) {
  return JournalError{std::string(what) + ": " + std::strerror(errno)};
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::expected<std::vector<uint8_t>, JournalError> read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(JournalError{std::strerror(errno)});
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      JournalError e{std::strerror(errno)};
      ::close(fd);
      return std::unexpected(e);
    }
    if (r == 0) break;
    data.insert(data.end(), buf, buf + r);
  }
  ::close(fd);
  return data;
}

template <class T>
void put(std::vector<uint8_t>& v, size_t at, T value) {
  std::memcpy(v.data() + at, &value, sizeof value);
}

std::string signed_text(int64_t v) {
  return std::to_string(v);
}

std::string_view kind_name(ExecReportKind k) {
  static constexpr std::string_view kNames[] = {"PendingNew",      "New",
                                                "PartialFill",     "Fill",
                                                "PendingCancel",   "Canceled",
                                                "PendingReplace",  "Replaced",
                                                "Rejected",        "CancelRejected",
                                                "ReplaceRejected", "Expired",
                                                "Triggered",       "Restated",
                                                "TradeBust",       "TradeCorrect",
                                                "StatusUnknown",   "OrderSnapshot",
                                                "FillSnapshot",    "PositionSnapshot",
                                                "SnapshotBegin",   "SnapshotEnd",
                                                "VenueState",      "LocalReject",
                                                "KillDone",        "Alert"};
  return kNames[static_cast<uint8_t>(k) - 1];
}

// Writes `bytes` to a file opened with `flags` and flushes them; `what` names the failure.
std::expected<void, JournalError> write_synced(const std::string& path, int flags, std::span<const uint8_t> bytes,
                                               const char* what) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
  if (fd < 0) return std::unexpected(io_error(what));
  const bool ok = write_all(fd, bytes.data(), bytes.size()) && ::fdatasync(fd) == 0;
  JournalError e = io_error(what);
  ::close(fd);
  if (!ok) return std::unexpected(e);
  return {};
}

// Appends the `n` bytes at `at` of an open journal to "<journal>.torn",
// flushed, so that a torn record's bytes outlive the cut.
std::expected<void, JournalError> keep_torn_tail(int fd, const std::string& path, off_t at, off_t n) {
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  if (::pread(fd, bytes.data(), bytes.size(), at) != n) return std::unexpected(io_error("cannot keep the torn record"));
  return write_synced(path + kTornSuffix, O_APPEND, bytes, "cannot keep the torn record");
}

}  // namespace

JournalWriter::JournalWriter(JournalWriter&& o) noexcept {
  *this = std::move(o);
}
JournalWriter& JournalWriter::operator=(JournalWriter&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(o.fd, -1);
    last_hash = o.last_hash;
    last_index = o.last_index;
    unflushed = o.unflushed;
    head_path = std::move(o.head_path);
    file_name = std::move(o.file_name);
    repaired = std::move(o.repaired);
  }
  return *this;
}
JournalWriter::~JournalWriter() {
  if (fd >= 0) ::close(fd);
}

JournalRecordBytes journal_build(const Hash32& previous, uint8_t kind, uint8_t sub_code, uint8_t flag, int64_t time_ns,
                                 uint64_t reference, std::span<const uint8_t> payload) {
  JournalRecordBytes r{};
  r[0] = kind;
  r[1] = sub_code;
  r[2] = flag;
  std::memcpy(r.data() + 8, &time_ns, 8);
  std::memcpy(r.data() + 24, &reference, 8);
  if (!payload.empty()) std::memcpy(r.data() + 32, payload.data(), std::min<size_t>(payload.size(), 192));
  const Hash32 h = chain_hash(previous, r.data());
  std::memcpy(r.data() + 224, h.data(), 32);
  return r;
}

std::expected<std::pair<uint64_t, Hash32>, JournalError> journal_verify_chain(const std::string& path) {
  auto data = read_whole(path);
  if (!data) return std::unexpected(data.error());
  if (data->size() % 256 != 0) return std::unexpected(JournalError{"the file ends inside a record"});
  if (data->empty()) return std::pair<uint64_t, Hash32>{0, Hash32{}};
  Hash32 prev{};
  std::memcpy(prev.data(), data->data() + 32, 32);
  const size_t n = data->size() / 256;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* rec = data->data() + i * 256;
    const Hash32 h = chain_hash(prev, rec);
    if (std::memcmp(h.data(), rec + 224, 32) != 0)
      return std::unexpected(
          JournalError{"record " + std::to_string(i) + ": the chain does not follow (file altered?)"});
    prev = h;
  }
  return std::pair<uint64_t, Hash32>{n - 1, prev};
}

std::expected<JournalWriter, JournalError> journal_open(const std::string& path, const Hash32& seed,
                                                        const std::string& head_path) {
  std::error_code ec;
  const auto fs_path = std::filesystem::path(path);
  const auto parent = fs_path.parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  struct stat st {};
  const bool existing = ::stat(path.c_str(), &st) == 0 && st.st_size >= 256;
  JournalWriter w;
  w.head_path = head_path;
  w.file_name = fs_path.filename().string();
  w.fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (w.fd < 0) return std::unexpected(io_error("cannot open the journal"));
  if (existing) {
    // A crash during a write leaves part of a record: it never counted, and
    // left in place it would make the whole file unreadable. The cut bytes
    // are kept beside the journal first: nothing is cut that is not kept.
    if (const off_t cut = st.st_size % 256; cut != 0) {
      if (auto kept = keep_torn_tail(w.fd, path, st.st_size - cut, cut); !kept) return std::unexpected(kept.error());
      if (::ftruncate(w.fd, st.st_size - cut) != 0) return std::unexpected(io_error("cannot mend the journal"));
      w.repaired = w.file_name + ": the file ended inside a record; its last " +
                   core::count_text(uint64_t(cut), "byte") + " " + core::count_noun(uint64_t(cut), "was", "were") +
                   " cut off and kept in " + w.file_name + kTornSuffix;
    }
    auto v = journal_verify_chain(path);
    if (!v) return std::unexpected(v.error());
    w.last_index = v->first;
    w.last_hash = v->second;
    return w;
  }
  if (::ftruncate(w.fd, 0) != 0) return std::unexpected(io_error("cannot start the journal"));
  const JournalRecordBytes genesis = journal_build(seed, 0, 0, 0, 0, 0, seed);
  if (!write_all(w.fd, genesis.data(), genesis.size())) return std::unexpected(io_error("cannot write the journal"));
  std::memcpy(w.last_hash.data(), genesis.data() + 224, 32);
  w.last_index = 0;
  w.unflushed = 1;
  return w;
}

std::expected<void, JournalError> live_journal_append(JournalWriter& w, uint8_t kind, uint8_t sub_code, uint8_t flag,
                                                      int64_t time_ns, uint64_t reference,
                                                      std::span<const uint8_t> payload) {
  const JournalRecordBytes r = journal_build(w.last_hash, kind, sub_code, flag, time_ns, reference, payload);
  struct stat st {};
  const off_t before = ::fstat(w.fd, &st) == 0 ? st.st_size : -1;
  if (!write_all(w.fd, r.data(), r.size())) {
    JournalError e = io_error("cannot write the journal");
    // A torn record would break the chain for every later one: cut it off.
    if (before >= 0) (void)::ftruncate(w.fd, before);
    return std::unexpected(e);
  }
  std::memcpy(w.last_hash.data(), r.data() + 224, 32);
  w.last_index += 1;
  w.unflushed += 1;
  return {};
}

std::expected<void, JournalError> journal_flush(JournalWriter& w) {
  if (w.unflushed == 0) return {};
  if (::fdatasync(w.fd) != 0) return std::unexpected(io_error("cannot flush the journal"));
  if (!w.head_path.empty())
    if (auto h = journal_head_write(w.head_path, JournalHead{w.file_name, w.last_index + 1, w.last_hash}); !h) return h;
  w.unflushed = 0;
  return {};
}

Hash32 JournalRecordRead::hash() const {
  Hash32 h{};
  std::memcpy(h.data(), raw.data() + 224, 32);
  return h;
}

std::expected<std::vector<JournalRecordRead>, JournalError> journal_read_records(const std::string& path, bool* torn) {
  auto data = read_whole(path);
  if (!data) return std::unexpected(data.error());
  if (torn != nullptr) *torn = data->size() % 256 != 0;
  if (torn == nullptr && data->size() % 256 != 0) return std::unexpected(JournalError{"the file ends inside a record"});
  std::vector<JournalRecordRead> out(data->size() / 256);
  for (size_t i = 0; i < out.size(); ++i) {
    JournalRecordRead& r = out[i];
    std::memcpy(r.raw.data(), data->data() + i * 256, 256);
    r.kind = r.raw[0];
    r.sub_code = r.raw[1];
    r.flag = r.raw[2] != 0;
    std::memcpy(&r.time_ns, r.raw.data() + 8, 8);
    std::memcpy(&r.reference, r.raw.data() + 24, 8);
  }
  return out;
}

namespace {
constexpr char kHeadMagic[8] = {'Q', 'X', 'J', 'H', 'E', 'A', 'D', '1'};
constexpr size_t kHeadSize = 128, kHeadNameMax = kHeadSize - 50;
}  // namespace

std::expected<void, JournalError> journal_head_write(const std::string& head_path, const JournalHead& head) {
  if (head.file.size() > kHeadNameMax) return std::unexpected(JournalError{"the journal's name is too long"});
  uint8_t b[kHeadSize] = {};
  std::memcpy(b, kHeadMagic, 8);
  std::memcpy(b + 8, &head.records, 8);
  std::memcpy(b + 16, head.last_hash.data(), 32);
  const auto len = static_cast<uint16_t>(head.file.size());
  std::memcpy(b + 48, &len, 2);
  std::memcpy(b + 50, head.file.data(), len);
  // Replaced whole: a crash leaves the old head or the new one, never half of each.
  return journal_replace_file(head_path, std::span<const uint8_t>(b, sizeof b));
}

std::expected<void, JournalError> journal_replace_file(const std::string& path, std::span<const uint8_t> bytes) {
  const std::string tmp = path + ".tmp";
  if (auto w = write_synced(tmp, O_TRUNC, bytes, "cannot write the journal head"); !w) return w;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(io_error("cannot write the journal head"));
  const auto folder = std::filesystem::path(path).parent_path();
  const int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

namespace {

// A head names a file of its own folder in plain characters.
bool plain_file_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char ch : name)
    if (ch < 0x20 || ch > 0x7E || ch == '/' || ch == '\\') return false;
  return true;
}

}  // namespace

std::expected<std::optional<JournalHead>, JournalError> journal_head_read(const std::string& head_path,
                                                                          std::string_view expected_name) {
  struct stat st {};
  if (::stat(head_path.c_str(), &st) != 0) return std::optional<JournalHead>{};
  auto data = read_whole(head_path);
  if (!data) return std::unexpected(data.error());
  const auto damaged = [&] {
    return std::unexpected(
        JournalError{std::filesystem::path(head_path).filename().string() + ": the head is damaged"});
  };
  uint16_t len = 0;
  if (data->size() == kHeadSize) std::memcpy(&len, data->data() + 48, 2);
  if (data->size() != kHeadSize || std::memcmp(data->data(), kHeadMagic, 8) != 0 || len > kHeadNameMax)
    return damaged();
  JournalHead h;
  std::memcpy(&h.records, data->data() + 8, 8);
  std::memcpy(h.last_hash.data(), data->data() + 16, 32);
  h.file.assign(reinterpret_cast<const char*>(data->data()) + 50, len);
  // Every head is written after its journal's first record, with zeros after the name.
  const bool filled = std::all_of(data->begin() + 50 + len, data->end(), [](uint8_t b) { return b == 0; });
  if (h.records == 0 || !filled || !plain_file_name(h.file) || (!expected_name.empty() && h.file != expected_name))
    return damaged();
  return std::optional<JournalHead>{h};
}

std::string_view control_label(uint16_t sub_kind) {
  switch (sub_kind) {
    case kControlEnabled:
      return "account live-enabled";
    case kControlArmed:
      return "live trading armed";
    case kControlLimits:
      return "limits changed";
    case kControlLiveLimits:
      return "live limits changed";
    case kControlKill:
      return "KILL SWITCH";
    case kControlUnkill:
      return "unkill";
    case kControlReconcile:
      return "reconcile requested";
    default:
      return "config";
  }
}

std::string_view command_label(uint8_t kind) {
  switch (kind) {
    case 1:
      return "NEW";
    case 2:
      return "CANCEL";
    case 3:
      return "REPLACE";
    case 6:
      return "NEW+BRACKET";
    case 7:
      return "LEG";
    case 9:
      return "EXIT";
    case 10:
      return "KILL";
    case 11:
      return "UNKILL";
    default:
      return "CMD";
  }
}

std::string journal_text(const LiveJournalEntry& e) {
  std::string s;
  switch (e.tag) {
    case kEntryCommand: {
      const auto& c = e.command;
      s += command_label(static_cast<uint8_t>(c.kind));
      s += ' ';
      s += c.side == 1 ? "buy" : (c.side == 2 ? "sell" : "");
      s += ' ' + signed_text(c.qty) + " @ " + signed_text(c.limit_price) + " stop " + signed_text(c.stop_price) + " #" +
           std::to_string(c.key.seq);
      break;
    }
    case kEntryReport: {
      const auto& r = e.report;
      s += "REPORT ";
      s += report_kind_valid(r.kind) ? "Some(" + std::string(kind_name(r.kind)) + ")" : std::string("None");
      s += " qty " + signed_text(r.qty) + " @ " + signed_text(r.price) + " cum " + signed_text(r.cum_qty) + " #" +
           std::to_string(r.venue_key[1]);
      break;
    }
    case kEntryRefusal: {
      s += "REFUSED ";
      const auto reason = oms::reject_reason_from_code(e.reason);
      s += reason ? "Some(" + std::string(oms::reject_reason_name(*reason)) + ")" : std::string("None");
      break;
    }
    default:
      s += std::string(control_label(e.control)) + " (" + signed_text(e.value) + ")";
      break;
  }
  return s;
}

std::string journal_note_line(std::string_view text, int64_t wall_ns) {
  const auto floor_div = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  const auto floor_mod = [&](int64_t a, int64_t b) { return a - floor_div(a, b) * b; };
  const int64_t ms = floor_mod(floor_div(wall_ns, 1'000'000), 1000);
  const int64_t secs = floor_mod(floor_div(wall_ns, 1'000'000'000), 86'400);
  char head[64];
  std::snprintf(head, sizeof head, "%02lld:%02lld:%02lld.%03lld  ", static_cast<long long>(secs / 3600),
                static_cast<long long>((secs / 60) % 60), static_cast<long long>(secs % 60),
                static_cast<long long>(ms));
  return head + std::string(text);
}

std::string journal_line(const LiveJournalEntry& e, int64_t wall_ns) {
  return journal_note_line(journal_text(e), wall_ns);
}

JournalRecordFields journal_record_of(const LiveJournalEntry& e) {
  JournalRecordFields f;
  switch (e.tag) {
    case kEntryCommand:
      f.kind = 2;
      f.sub_code = e.sub_code;
      f.flag = e.command.flags & 1;
      f.reference = static_cast<uint64_t>(e.command.owner);
      f.payload.resize(sizeof e.command);
      std::memcpy(f.payload.data(), &e.command, sizeof e.command);
      break;
    case kEntryReport:
      f.kind = 3;
      f.payload.resize(sizeof e.report);
      std::memcpy(f.payload.data(), &e.report, sizeof e.report);
      break;
    case kEntryRefusal:
      f.kind = 4;
      f.payload.assign(32, 0);
      f.payload[0] = static_cast<uint8_t>(e.reason + 1);
      put(f.payload, 4, e.instrument);
      std::memcpy(f.payload.data() + 8, e.detail, 16);
      break;
    default:
      f.kind = 8;
      f.payload.assign(16, 0);
      put(f.payload, 0, e.control);
      put(f.payload, 8, e.value);
      break;
  }
  return f;
}

bool journal_write_batch(OrderJournal& j, std::span<const LiveJournalEntry> entries, int64_t wall_ns) {
  for (const LiveJournalEntry& e : entries) {
    if (j.lines.size() >= kJournalLinesKept) j.lines.pop_front();
    j.lines.push_back(journal_line(e, wall_ns));
    j.lines_total += 1;
    if (j.file) j.unwritten.emplace_back(journal_record_of(e), wall_ns);
  }
  if (!j.file) return true;
  // Oldest first: the chain must keep the order the entries were made in.
  while (!j.unwritten.empty()) {
    const auto& [f, t] = j.unwritten.front();
    // A session that runs past midnight stays in the file it opened: the
    // next start chains the new day's file from that file's last record.
    const auto r = live_journal_append(*j.file, f.kind, f.sub_code, f.flag, t, f.reference, f.payload);
    if (!r) {
      j.write_failures += 1;
      j.last_error = r.error().text;
      return false;
    }
    j.unwritten.pop_front();
  }
  return true;
}

}  // namespace qx::exec
