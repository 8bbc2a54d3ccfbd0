/*
 * Checks the address of a usage-data server, posts stored batches to it and sends it erase
 * requests. usage_endpoint_check looks at the text alone and returns the form the senders expect;
 * they do not run it themselves, so that is up to their caller. Both senders go through
 * usage_post_json, which turns any outcome but a 2xx into a UsageSendError. From that error's kind
 * and status usage_upload_pending decides whether to delete a batch or to stop the run.
 */
#include "analytics/upload.hpp"

#include <chrono>
#include <filesystem>

#include "analytics/check.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "net/http.hpp"
#include "shell/file_write.hpp"

namespace qx::analytics {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBadChars = "remove spaces, ? and # from the address";

UsageSendError bad(std::string t) {
  return {UsageSendErrorKind::BadAddress, std::move(t), 0};
}

// One UTF-8 sequence at i: its code point and length (an invalid byte reads as itself).
uint32_t code_point(std::string_view s, size_t i, size_t& len) {
  const auto c = uint8_t(s[i]);
  len = 1;
  if (c < 0x80) return c;
  const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // A stray continuation byte, or a sequence cut off by the end of the text, counts as one byte,
  // so the caller still moves on and nothing is read past the end.
  if (n == 1 || i + n > s.size()) return c;
  // The mask drops the length bits of the lead byte, and each later byte adds six bits: C2 A0
  // gives 2, then 2 * 64 + 32 = 160, the no-break space U+00A0.
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (uint8_t(s[i + k]) & 0x3F);
  len = n;
  return cp;
}

bool is_space_or_control(uint32_t cp) {
  if (cp <= 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
      cp == 0x205F || cp == 0x3000)
    return true;
  return false;
}

void remove_quietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

std::string UsageSendError::text() const {
  switch (kind) {
    case UsageSendErrorKind::NoEndpoint:
      return "no server address is set, so nothing is sent";
    case UsageSendErrorKind::Off:
      return "usage data is off";
    case UsageSendErrorKind::BadAddress:
      return "server address: " + detail;
    case UsageSendErrorKind::Unreachable:
      return "could not reach the server: " + detail;
    case UsageSendErrorKind::Status:
      return "the server answered " + std::to_string(status);
  }
  return {};
}

std::expected<std::string, UsageSendError> usage_endpoint_check(std::string_view text) {
  text = core::trim_unicode_white(text);  // a pasted address may bring a no-break space
  if (text.empty()) return std::unexpected(UsageSendError{UsageSendErrorKind::NoEndpoint, {}, 0});
  if (text.size() > 200) return std::unexpected(bad(kBadChars));
  // Steps by whole sequences: the letter U+00E0 is stored as C3 A0, and its second byte alone
  // would pass for a no-break space.
  for (size_t i = 0; i < text.size();) {
    size_t len;
    if (is_space_or_control(code_point(text, i, len))) return std::unexpected(bad(kBadChars));
    i += len;
  }
  if (text.find_first_of("?#") != std::string_view::npos) return std::unexpected(bad(kBadChars));
  bool secure;
  std::string_view rest;
  if (text.starts_with("https://")) {
    secure = true;
    rest = text.substr(8);
  } else if (text.starts_with("http://")) {
    secure = false;
    rest = text.substr(7);
  } else {
    return std::unexpected(bad("the address must start with https://"));
  }
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty() || authority.find('@') != std::string_view::npos)
    return std::unexpected(bad("the address needs a host and must not contain a user name or password"));
  std::string_view host;
  // An IPv6 address has colons of its own, so the bracket ends the host, not the first colon. In
  // [::1]:9000 it is at index 4, and the 3 characters from index 1 give ::1.
  if (authority.front() == '[')
    host = authority.substr(
        1, authority.find(']') == std::string_view::npos ? std::string_view::npos : authority.find(']') - 1);
  else
    host = authority.substr(0, authority.find(':'));
  if (!secure && host != "127.0.0.1" && host != "localhost" && host != "::1")
    return std::unexpected(bad("plain http:// is only allowed to this computer; use https://"));
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::expected<void, UsageSendError> usage_post_json(std::string_view address, std::string_view path,
                                                    std::string_view body, std::chrono::milliseconds limit) {
  const std::string url = std::string(address) + std::string(path);
  const net::HttpHeader headers[] = {{"Accept", "application/json"}};
  auto r = net::http_post(url, headers, "application/json",
                          {reinterpret_cast<const uint8_t*>(body.data()), body.size()}, limit);
  // This is the case of no HTTP answer at all, which includes running out of time; a redirect or
  // an error status is an answer and becomes Status below.
  if (!r) return std::unexpected(UsageSendError{UsageSendErrorKind::Unreachable, net::net_error_display(r.error()), 0});
  if (r->status >= 200 && r->status <= 299) return {};
  return std::unexpected(UsageSendError{UsageSendErrorKind::Status, {}, r->status});
}

UsageUploadSummary usage_upload_pending(UsageStore& s, std::string_view address, std::chrono::milliseconds limit) {
  UsageUploadSummary out;
  auto note = [&](std::string t) {
    if (!out.message) out.message = std::move(t);
  };
  const std::string sent_dir = s.folder + "/sent";
  const std::vector<std::string> files = usage_list_batch_files(s.folder + "/pending");
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    auto text = shell::read_text_file(file);
    if (!text) {
      remove_quietly(file);
      note("a stored batch failed the check and was removed: " + text.error().text);
      continue;
    }
    auto checked = usage_batch_check(*text);
    if (!checked) {
      remove_quietly(file);
      note("a stored batch failed the check and was removed: " + checked.error().text());
      continue;
    }
    // Posts the checked document written out again rather than the file's own text, so what goes
    // out is what passed the check.
    auto posted = usage_post_json(address, "/v1/ingest", core::json_to_string(checked->doc), limit);
    if (posted) {
      std::error_code ec;
      fs::create_directories(sent_dir, ec);
      fs::rename(file, sent_dir + "/" + fs::path(file).filename().string(), ec);
      if (!ec) {
        const auto sent = usage_list_batch_files(sent_dir);
        // Adding on the left avoids sent.size() - kUsageSentMaxFiles, which would wrap round when
        // there are fewer files than that. With 33 files and a limit of 30, the first three go,
        // which are the oldest.
        for (size_t k = 0; k + kUsageSentMaxFiles < sent.size(); ++k) remove_quietly(sent[k]);
      }
      ++out.sent;
      continue;
    }
    const UsageSendError& e = posted.error();
    // Such a status refuses this batch, and keeping it would stop each later run at the same
    // place. 408 and 429 are about time and rate, so the same batch may pass later.
    if (e.kind == UsageSendErrorKind::Status && e.status >= 400 && e.status <= 499 && e.status != 408 &&
        e.status != 429) {
      remove_quietly(file);
      note("the server refused a batch (" + std::to_string(e.status) + "); it was removed");
      continue;
    }
    // Counts this batch and those after it: a stop at i = 1 of 3 files keeps 2.
    out.kept = files.size() - i;
    note(e.text());
    return out;
  }
  return out;
}

std::expected<void, UsageSendError> usage_erase_request(std::string_view address, std::string_view label) {
  // Checked before anything is sent: the label must be 32 hex digits, and the failure is reported
  // as BadAddress although the address is not looked at.
  if (!usage_is_hex_label(label, 32)) return std::unexpected(bad("no install label to erase"));
  core::JsonValue body = core::JsonValue::object();
  body.obj.emplace_back("install_id", core::JsonValue::string(std::string(label)));
  return usage_post_json(address, "/v1/erase", core::json_to_string(body));
}

}  // namespace qx::analytics
