// Item file (one per item in a shared sync folder), "<encoded id>.qxitem":
//
//   offset 0   header line: compact JSON {"id":S,"version":N,"hash":S,"modified_ms":N,
//              "device":S,"size":N,"qxsync":1}, UTF-8, at most 4,095 bytes
//   then       one LF (0x0A); the first LF of the file lies within its first 4,096 bytes
//   then       the content bytes, exactly "size" of them, SHA-256 = "hash"; nothing follows
//
// "qxsync" is the format number; a lister accepts only 1. The file is replaced whole by an
// atomic rename, so a reader sees the old or the new version; a file still being copied in
// by a cloud drive fails the size or hash check and is read again on the next run. The id
// is encoded so that every id has exactly one file name: letters, digits, "-", "." and "_"
// stay, every other byte is upper-case %XX.
#include "sync/item.hpp"
#include "core/helpers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/json.hpp"
#include "net/digest.hpp"
#include "shell/names.hpp"
#include "sync/secret_filter.hpp"

namespace qx::sync {
namespace {

using core::JsonValue;

SyncError damaged(std::string text) {
  return {SyncErrorKind::Damaged, std::move(text)};
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_file_name_with_ext(std::string_view name, std::string_view ext) {
  // The name is checked both whole and without its extension, so for "a.json" the stem "a" must
  // also be a valid name by itself.
  return ends_with(name, ext) && shell::item_name_is_valid(name) &&
         shell::item_name_is_valid(name.substr(0, name.size() - ext.size()));
}

// Whitespace, one JSON value, whitespace; BadJson with the reader's text otherwise.
std::expected<JsonValue, SyncError> parse_header_json(std::string_view line) {
  auto v = core::json_parse(line);
  if (!v) return std::unexpected(SyncError{SyncErrorKind::BadJson, core::json_error_text(v.error())});
  return std::move(*v);
}

// Shared by the header-only read and the whole-file parse. `need_format` is true just for the
// former, which then insists on "qxsync" being 1; parse_item_file does not look at that member.
// `id` serves the error texts here, and both callers compare it with the header's own id
// afterwards.
std::expected<SyncItemHeader, SyncError> header_from_line(std::string_view id, std::string_view line,
                                                          bool need_format) {
  if (!text_is_utf8(line)) return std::unexpected(damaged(std::string(id) + ": header is not text"));
  auto v = parse_header_json(line);
  if (!v) return std::unexpected(v.error());
  if (need_format) {
    const JsonValue* f = core::json_object_get(*v, "qxsync");
    const auto n = f ? core::json_as_i64(*f) : std::nullopt;
    if (!n || *n != 1) return std::unexpected(damaged(std::string(id) + ": unknown file version"));
  }
  return item_header_from_json(*v);
}

bool is_plain_file(const std::filesystem::directory_entry& e) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a file is not a plain file. If the status
  // cannot be read, the type is not `regular` either and the entry is left out.
  return e.symlink_status(ec).type() == std::filesystem::file_type::regular;
}

bool is_real_folder(const std::filesystem::directory_entry& e) {
  std::error_code ec;
  return e.symlink_status(ec).type() == std::filesystem::file_type::directory;
}

// Names of the entries of a folder that pass `keep`, valid UTF-8 only, byte-sorted.
template <class Keep>
std::vector<std::string> list_names(const std::string& folder, Keep keep) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  // A folder that is missing or cannot be opened sets `ec` at once, so the loop is skipped and the
  // result is empty.
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (text_is_utf8(name) && keep(*it, name)) names.push_back(std::move(name));
  }
  // Directory order is unspecified; sorting makes the result the same on each run.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// The gatekeeper for ids: decode_item_file_name, local_item_set and the folder back end's get and
// put all rely on it. An id passes only if it matches one of the fixed shapes below, so a new kind
// of item needs a branch here as well as an enum value.
std::optional<SyncItemKind> sync_item_kind(std::string_view id) {
  if (id.empty() || id.size() > kItemIdLimit) return std::nullopt;
  // The length 3 is given explicitly because the set contains a NUL, at which a plain C string
  // would end.
  if (id.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> seg;
  for (size_t start = 0;;) {
    const size_t slash = id.find('/', start);
    seg.push_back(id.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    // Refuses a leading, trailing or doubled slash ("/a", "a/", "a//b"). It also guarantees that
    // every segment has a first byte, which the name[0] test below needs.
    if (seg.back().empty()) return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (seg.size() == 1) {
    if (seg[0] == "settings.json") return SyncItemKind::Settings;
    if (seg[0] == "keymap.json") return SyncItemKind::Keymap;
    return std::nullopt;
  }
  if (seg.size() == 2) {
    const std::string_view dir = seg[0], name = seg[1];
    if (dir == "layouts" && is_file_name_with_ext(name, ".json")) return SyncItemKind::Layout;
    if (dir == "watchlists" && is_file_name_with_ext(name, ".json")) return SyncItemKind::Watchlist;
    // In drawings a leading "_" is reserved: "_templates.json" is the one such name let through.
    if (dir == "drawings" && (name == "_templates.json" || (name[0] != '_' && is_file_name_with_ext(name, ".json"))))
      return SyncItemKind::Drawings;
    if (dir == "scripts" && is_file_name_with_ext(name, ".vantle")) return SyncItemKind::Script;
    return std::nullopt;
  }
  if (seg.size() == 3 && seg[0] == "templates" && shell::item_name_is_valid(seg[1]) &&
      is_file_name_with_ext(seg[2], ".json"))
    return SyncItemKind::Template;
  return std::nullopt;
}

std::string encode_item_id(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The unsigned value is needed for the shift below: a plain char may be negative for bytes
    // from 0x80 up and would index outside kHex.
    const auto c = uint8_t(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_') {
      out += ch;
    } else {
      out += '%';
      // "/" is 0x2F: the high half 2 gives "2" and the low half 15 gives "F", so "layouts/a.json"
      // becomes "layouts%2Fa.json".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> decode_item_file_name(std::string_view file_name) {
  if (!ends_with(file_name, ".qxitem")) return std::nullopt;
  // 7 is the length of ".qxitem".
  const std::string_view stem = file_name.substr(0, file_name.size() - 7);
  std::string id;
  for (size_t i = 0; i < stem.size(); ++i) {
    // A "%" without two hex digits after it is copied as it stands; the re-encoding check below
    // then refuses the name, since a literal "%" encodes as "%25".
    if (stem[i] == '%' && i + 2 < stem.size() && core::hex_digit_value(stem[i + 1]) >= 0 &&
        core::hex_digit_value(stem[i + 2]) >= 0) {
      id += char(core::hex_digit_value(stem[i + 1]) * 16 + core::hex_digit_value(stem[i + 2]));
      i += 2;
    } else {
      id += stem[i];
    }
  }
  // Encoding the id again must give the same stem. "layouts%2fa.json" decodes to the allowed id
  // "layouts/a.json", but that encodes with "%2F", so the name is refused. Without this, two files
  // could stand for one id and a listing could hold it twice.
  if (!text_is_utf8(id) || !sync_item_kind(id) || encode_item_id(id) != stem) return std::nullopt;
  return id;
}

std::string item_file_path(std::string_view folder, std::string_view id) {
  std::string p(folder);
  // An empty folder adds no slash, so the path stays relative instead of starting at the root.
  if (!p.empty() && p.back() != '/') p += '/';
  return p + encode_item_id(id) + ".qxitem";
}

JsonValue item_header_to_json(const SyncItemHeader& h) {
  JsonValue o = JsonValue::object();
  o.obj.emplace_back("id", JsonValue::string(h.id));
  o.obj.emplace_back("version", JsonValue::integer(int64_t(h.version)));
  o.obj.emplace_back("hash", JsonValue::string(h.hash));
  o.obj.emplace_back("modified_ms", JsonValue::integer(h.modified_ms));
  o.obj.emplace_back("device", JsonValue::string(h.device));
  o.obj.emplace_back("size", JsonValue::integer(int64_t(h.size)));
  return o;
}

std::string item_header_line(const SyncItemHeader& h) {
  JsonValue o = item_header_to_json(h);
  o.obj.emplace_back("qxsync", JsonValue::integer(1));
  return core::json_to_string(o);
}

// Members may come in any order and unknown ones are ignored, but all six must be present with the
// right type. The first one that fails is named in the error.
std::expected<SyncItemHeader, SyncError> item_header_from_json(const JsonValue& v) {
  auto fail = [](std::string_view what) { return std::unexpected(damaged("item header: " + std::string(what))); };
  SyncItemHeader h;
  const JsonValue* hash = core::json_object_get(v, "hash");
  if (!hash || !hash->is_string() || hash->s.size() != 64 ||
      !std::all_of(hash->s.begin(), hash->s.end(), [](char c) { return core::hex_digit_value(c) >= 0; }))
    return fail("hash");
  h.hash = hash->s;
  // Upper-case digits are accepted but stored in lower case, because hashes are compared as plain
  // strings, as in parse_item_file.
  for (char& c : h.hash)
    if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
  const JsonValue* ver = core::json_object_get(v, "version");
  const auto version = ver ? core::json_as_i64(*ver) : std::nullopt;
  if (!version) return fail("version");
  const JsonValue* sz = core::json_object_get(v, "size");
  const auto size = sz ? core::json_as_i64(*sz) : std::nullopt;
  if (!size) return fail("size");
  // Must come before the casts, where a negative number would turn into a huge unsigned one.
  // Refusing version 0 also leaves 0 free to mean "nothing stored" in a put.
  if (*version < 1 || *size < 0) return fail("version or size");
  h.version = uint64_t(*version);
  h.size = uint64_t(*size);
  const JsonValue* id = core::json_object_get(v, "id");
  if (!id || !id->is_string()) return fail("id");
  h.id = id->s;
  const JsonValue* mod = core::json_object_get(v, "modified_ms");
  const auto modified = mod ? core::json_as_i64(*mod) : std::nullopt;
  if (!modified) return fail("modified_ms");
  h.modified_ms = *modified;
  const JsonValue* dev = core::json_object_get(v, "device");
  if (!dev || !dev->is_string()) return fail("device");
  h.device = dev->s;
  return h;
}

// Reads the header without touching the rest of a large file, so neither the size nor the hash of
// the content is verified here; parse_item_file does that.
std::expected<std::optional<SyncItemHeader>, SyncError> read_item_file_header(const std::string& path,
                                                                              std::string_view id) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<SyncItemHeader>{};
    return std::unexpected(SyncError{SyncErrorKind::File, std::strerror(errno)});
  }
  char buf[kItemHeaderLimit];
  size_t n = 0;
  bool has_lf = false;
  // One read() may deliver just part of the line, so reading goes on until an LF is seen, the
  // buffer is full or the file ends.
  while (n < sizeof buf && !has_lf) {
    const ssize_t r = ::read(fd, buf + n, sizeof buf - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(SyncError{SyncErrorKind::File, std::strerror(err)});
    }
    if (r == 0) break;
    // Scans just the bytes that arrived in this round; the earlier ones held no LF.
    has_lf = std::memchr(buf + n, '\n', size_t(r)) != nullptr;
    n += size_t(r);
  }
  ::close(fd);
  const std::string_view got(buf, n);
  // The buffer may already hold content after the header line, so the first LF is the one that
  // counts.
  const size_t lf = got.find('\n');
  if (lf == std::string_view::npos) return std::unexpected(damaged(std::string(id) + ": no header"));
  auto h = header_from_line(id, got.substr(0, lf), true);
  if (!h) return std::unexpected(h.error());
  // Catches a file that was copied or renamed to another item's name.
  if (h->id != id) return std::unexpected(damaged(std::string(id) + ": header names " + h->id));
  return std::optional<SyncItemHeader>(std::move(*h));
}

std::expected<SyncItem, SyncError> parse_item_file(std::string_view id, std::string_view bytes) {
  // Looks for the LF in the first 4,096 bytes only, so an image without one is refused without a
  // scan of its content.
  const size_t lf = bytes.substr(0, kItemHeaderLimit).find('\n');
  if (lf == std::string_view::npos) return std::unexpected(damaged(std::string(id) + ": no header"));
  auto h = header_from_line(id, bytes.substr(0, lf), false);
  if (!h) return std::unexpected(h.error());
  const std::string_view content = bytes.substr(lf + 1);
  // The cheap comparisons come first, and the SHA-256 is computed only when id and sizes agree. A
  // file cut short by 10 bytes already fails on its size.
  if (h->id != id || content.size() != h->size || content.size() > kItemContentLimit ||
      content_hash_hex(content) != h->hash)
    return std::unexpected(
        damaged(std::string(id) + ": the stored copy does not match its header (still being copied?)"));
  return SyncItem{std::move(*h), std::string(content)};
}

std::string content_hash_hex(std::string_view content) {
  return net::sha256_hex(content);
}

// A key is tested before its value is entered, and array positions count from 0. If "k" is such a
// key, {"a":[1,{"k":2}]} gives "a.1.k". Each level puts its own part in front as the recursion
// returns.
std::optional<std::string> find_credential_member(const JsonValue& v) {
  if (v.is_array()) {
    for (size_t i = 0; i < v.arr.size(); ++i)
      if (auto p = find_credential_member(v.arr[i])) return std::to_string(i) + "." + *p;
  } else if (v.is_object()) {
    for (const auto& m : v.obj) {
      if (is_credential_key(m.key)) return m.key;
      if (auto p = find_credential_member(m.value)) return m.key + "." + *p;
    }
  }
  return std::nullopt;
}

// The size is checked first, so the scans and the JSON parse below work on at most 4,194,304
// bytes. Later steps rely on earlier ones: scripts leave after the key search, and all other kinds
// must parse as JSON before their members can be searched.
std::expected<void, SyncError> check_item_content(std::string_view id, SyncItemKind kind, std::string_view content) {
  const std::string sid(id);
  auto held = [&](std::string text) { return std::unexpected(SyncError{SyncErrorKind::HeldBack, sid + text}); };
  if (content.size() > kItemContentLimit) return std::unexpected(SyncError{SyncErrorKind::TooLarge, sid});
  // A NUL byte is valid UTF-8, so it needs a test of its own.
  if (content.find('\0') != std::string_view::npos || !text_is_utf8(content)) return held(" is not text");
  if (kind == SyncItemKind::Script) {
    // The two parts are searched separately because the words between them vary with the key type,
    // as in "BEGIN RSA PRIVATE KEY".
    if (content.find("-----BEGIN") != std::string_view::npos && content.find("PRIVATE KEY") != std::string_view::npos)
      return held(" contains a private key");
    return {};
  }
  auto v = core::json_parse(content);
  if (!v) return held(" is not a JSON file (" + core::json_error_text(v.error()) + ")");
  // The message carries the member's path but not its value, so the credential itself does not end
  // up in an error text.
  if (auto path = find_credential_member(*v)) return held(" has a member named like a credential (" + *path + ")");
  return {};
}

std::vector<std::string> list_files_with_ext(const std::string& folder, std::string_view ext) {
  return list_names(folder, [&](const std::filesystem::directory_entry& e, const std::string& name) {
    return is_plain_file(e) && ends_with(name, ext);
  });
}

std::vector<std::string> local_item_set(const std::string& data_folder) {
  const std::string root = data_folder.empty() || data_folder.back() == '/' ? data_folder : data_folder + "/";
  // Listed even when the files do not exist, so a caller that needs existing files must check, as
  // local_item_counts does.
  std::vector<std::string> ids = {"settings.json", "keymap.json"};
  auto add = [&](std::string_view prefix, const std::string& folder, std::string_view ext) {
    for (const auto& n : list_files_with_ext(folder, ext)) ids.push_back(std::string(prefix) + n);
  };
  add("layouts/", root + "layouts", ".json");
  // Each real folder below "templates" is one template kind; links to folders are not followed.
  const auto kinds = list_names(root + "templates", [](const std::filesystem::directory_entry& e, const std::string&) {
    return is_real_folder(e);
  });
  for (const auto& k : kinds) add("templates/" + k + "/", root + "templates/" + k, ".json");
  add("drawings/", root + "drawings", ".json");
  add("watchlists/", root + "watchlists", ".json");
  add("scripts/", root + "scripts", ".vantle");
  // The listing above tests just extension and file type. This drops names that are no allowed id,
  // such as "drawings/_x.json", so every id returned has a kind.
  std::erase_if(ids, [](const std::string& id) { return !sync_item_kind(id); });
  return ids;
}

}  // namespace qx::sync
