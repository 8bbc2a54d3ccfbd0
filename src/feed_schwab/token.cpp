/*
 * Keeps a Schwab sign-in usable: it loads the stored login into a SchwabToken, renews the access
 * token over HTTP and writes the result back, and it also reads and erases files in the old broker
 * folder. schwab_token_load moves the login store handle into the token, so a later
 * schwab_token_request can save through schwab_token_save without looking the store up again.
 * Without a stored login, loading ends in an error whose wording comes from settings.cfg and the
 * file it points to. The erasing functions stand apart from that path and work by file name alone.
 */
#include "feed_schwab/token.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "core/utf8.hpp"
#include "feed_schwab/login.hpp"
#include "feed_schwab/rest.hpp"
#include "keychain/format.hpp"
#include "keychain/secret.hpp"
#include "oauth/oauth.hpp"

namespace qx::feed_schwab {

int64_t clock_unix_secs() {
  const auto t = std::chrono::system_clock::now().time_since_epoch();
  const int64_t s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
  // A system clock set before 1970 gives a negative count, which is reported as 0, so callers
  // never see a negative time.
  return s < 0 ? 0 : s;
}

int64_t clock_unix_ms() {
  const auto t = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
  return ms < 0 ? 0 : ms;
}

// Both app credentials and both tokens are wiped before their memory is released, so they do not
// linger on the heap.
SchwabToken::~SchwabToken() {
  keychain::wipe_string(app_key);
  keychain::wipe_string(app_secret);
  keychain::wipe_string(access);
  keychain::wipe_string(refresh);
}

// The separator is added only when it is missing: "data" and "data/" both give "data/schwab",
// while an empty folder gives the relative path "schwab".
std::string schwab_data_dir(std::string_view data_folder) {
  std::string d(data_folder);
  if (!d.empty() && d.back() != '/') d.push_back('/');
  return d + "schwab";
}

std::string schwab_error_text(const MdError& error) {
  return schwab_http_error_text(error);
}

namespace {

std::string join(std::string_view folder, std::string_view name) {
  std::string p(folder);
  if (!p.empty() && p.back() != '/') p.push_back('/');
  return p.append(name);
}

// The standard short text of the kind of an I/O failure, as the broker folder's old
// tools reported it ("entity not found", "permission denied").
const char* io_kind(int err) {
  switch (err) {
    case ENOENT:
      return "entity not found";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EISDIR:
      return "is a directory";
    case ENOTDIR:
      return "not a directory";
    case ELOOP:
      return "filesystem loop or indirection limit (e.g. symlink loop)";
    case ENAMETOOLONG:
      return "invalid filename";
    case EAGAIN:
      return "operation would block";
    case EINTR:
      return "operation interrupted";
    case ENOMEM:
      return "out of memory";
    case EBUSY:
      return "resource busy";
    case ETXTBSY:
      return "executable file busy";
    case EFBIG:
      return "file too large";
    default:
      return "uncategorized error";
  }
}

// An app-key file is a few dozen bytes; a longer file is read only this far.
constexpr size_t kAppKeyReadLimit = size_t(1) << 20;

constexpr std::array<const char*, 3> kLegacyNames = {"token.json", "token.json.tmp", "settings.cfg"};

}  // namespace

// A stored login without a token gets its own error, since the user only has to sign in. A missing
// store, a failed load and an empty store all fall through to the app-key error at the end.
std::expected<SchwabToken, MdError> schwab_token_load(std::string_view broker_folder) {
  if (auto store = schwab_login_store_get()) {
    auto loaded = store->load();
    if (loaded && loaded->has_value()) {
      const SchwabLogin& login = **loaded;
      if (!login.token) return std::unexpected(md_auth("Schwab is set up but not signed in: sign in to Schwab"));
      SchwabToken t;
      t.app_key = login.app_key;
      t.app_secret = login.app_secret;
      t.redirect_uri = login.redirect_uri;
      t.access = login.token->access;
      t.refresh = login.token->refresh;
      t.access_expires_at = login.token->access_expires_at;
      t.issued_at = login.token->issued_at;
      // Holding the store here is what makes schwab_token_save write; a token without one lives in
      // memory only.
      t.store = std::move(store);
      return t;
    }
  }
  // No stored login: the old folder's settings can never supply a key, so the lookup
  // ends in its error and no token file is ever read or written.
  return std::unexpected(schwab_app_key_or_error(schwab_read_app_key_file(broker_folder)));
}

// The whole login is rebuilt and saved, app key and redirect address included, so the token passed
// in must have all its fields filled. With no store, nothing is written and the call still counts
// as success.
std::expected<void, std::string> schwab_token_save(const SchwabToken& token) {
  if (!token.store) return {};
  SchwabLogin login;
  login.app_key = token.app_key;
  login.app_secret = token.app_secret;
  login.redirect_uri = token.redirect_uri;
  LoginToken lt;
  lt.access = token.access;
  lt.refresh = token.refresh;
  lt.access_expires_at = token.access_expires_at;
  lt.issued_at = token.issued_at;
  login.token = std::move(lt);
  return token.store->save(login);
}

// Trades the refresh token for a new access token and updates the token in place. On every error
// return the token keeps its old values, because fields are assigned only after the reply has
// parsed and its status has passed.
std::expected<void, MdError> schwab_token_request(SchwabToken& token, std::string_view api_base) {
  const int64_t now = token.clock();
  // The limit counts from issued_at, which a refresh does not move, so renewing access does not
  // extend the sign-in. The exact second of the limit already counts as lapsed.
  if (now >= saturating_add_secs(token.issued_at, kRefreshLifetimeSecs))
    return std::unexpected(md_auth("the Schwab login lapsed (7 days since sign-in): sign in to Schwab again"));
  oauth::OAuthRequest req;
  req.url = std::string(api_base) + "/v1/oauth/token";
  req.method = "POST";
  // The address is checked before the app secret and refresh token are put into the request, so a
  // refused address never gets them.
  if (!schwab_url_is_api(api_base, "POST", req.url)) return std::unexpected(md_auth("that request is not allowed"));
  req.headers.emplace_back("Authorization", oauth::oauth_basic_auth(token.app_key, token.app_secret));
  req.headers.emplace_back("Accept", "application/json");
  req.body = std::make_pair(std::string("application/x-www-form-urlencoded"), oauth::oauth_refresh_body(token.refresh));
  auto resp = oauth::http_post_form(req);
  // The Authorization header was added first, so index 0 is the one holding the credentials;
  // adding another header ahead of it would leave them unwiped.
  keychain::wipe_string(req.headers[0].second);
  keychain::wipe_string(req.body->second);
  if (!resp) return std::unexpected(md_network(resp.error()));
  const std::string status = std::to_string(resp->status);
  std::string body = oauth::oauth_body_text(*resp);
  keychain::zeroize_bytes(resp->body.data(), resp->body.size());
  auto reply = oauth::oauth_parse_token_reply(body);
  keychain::wipe_string(body);
  // Parse errors are handled before the status check, so the endpoint's own error code can choose
  // the message even when the status is a failure.
  if (!reply) {
    if (reply.error().kind == oauth::OAuthReplyErrorKind::NotJson)
      return std::unexpected(md_auth("token endpoint reply not JSON (status " + status + ")"));
    const std::string code = reply.error().error ? *reply.error().error : "status " + status;
    if (code == "invalid_grant" || code == "refresh_token_authentication_error")
      return std::unexpected(md_auth(
          "the Schwab login was rejected (invalid_grant): it expired or was replaced; sign in to Schwab again"));
    if (code == "invalid_client" || code == "unauthorized_client")
      return std::unexpected(md_auth("token endpoint rejected the app key/secret (invalid_client)"));
    // The code is text from the server, so it is cut to a prefix and its control characters are
    // replaced before it enters a message.
    return std::unexpected(
        md_auth("token endpoint error: " + text_replace_controls(utf8_prefix(code, 200)) + " (status " + status + ")"));
  }
  // A body that parses as a token is still refused outside 200 to 299, and its tokens are wiped
  // first.
  if (resp->status < 200 || resp->status > 299) {
    keychain::wipe_string(reply->access_token);
    if (reply->refresh_token) keychain::wipe_string(*reply->refresh_token);
    return std::unexpected(md_auth("token endpoint status " + status));
  }
  keychain::wipe_string(token.access);
  token.access = std::move(reply->access_token);
  // The lifetime counts from the time read before the request, so expiry errs on the early side:
  // sent at 1000 with 1800 seconds granted, it is 2800 even if the reply arrives at 1002.
  token.access_expires_at = saturating_add_secs(now, reply->expires_in);
  // A reply may omit the refresh token or repeat the current one; the stored one then stays, and
  // rotated is set only when the value really changes.
  if (reply->refresh_token && *reply->refresh_token != token.refresh) {
    keychain::wipe_string(token.refresh);
    token.refresh = std::move(*reply->refresh_token);
    token.rotated = true;
  } else if (reply->refresh_token) {
    keychain::wipe_string(*reply->refresh_token);
  }
  // A refused save is not reported: the renewed token stays in memory, the stored copy
  // stays as it was, and the next refresh saves again.
  (void)schwab_token_save(token);
  return {};
}

// Clamps instead of wrapping. A sum can overflow only when both terms have the same sign, so the
// sign of seconds tells which end was passed: INT64_MAX - 10 plus 60 gives INT64_MAX.
int64_t saturating_add_secs(int64_t now, int64_t seconds) {
  int64_t out = 0;
  if (!__builtin_add_overflow(now, seconds, &out)) return out;
  return seconds > 0 ? INT64_MAX : INT64_MIN;
}

// Lines have the form key = value, and only zud3_env is kept. When it appears more than once the
// last non-empty value wins. A missing file gives empty settings, not an error.
SchwabLegacySettings schwab_read_app_key_file(std::string_view broker_folder) {
  SchwabLegacySettings out;
  std::ifstream f(join(broker_folder, "settings.cfg"), std::ios::binary);
  if (!f) return out;
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string text = ss.str();
  // A file that is not UTF-8 text reads as no settings at all.
  if (f.bad() || !core::utf8_valid(text)) return out;
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t nl = text.find('\n', pos);
    const std::string_view line = core::trim_unicode_white(
        std::string_view(text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    // After the last line pos becomes size + 1, which ends the loop; stopping at size would repeat
    // forever on text with no final newline.
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    if (line.empty() || line.front() == '#') continue;
    // Only the first equals sign splits the line, so a path may contain others.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = core::trim_unicode_white(line.substr(0, eq));
    std::string_view value = core::trim_unicode_white(line.substr(eq + 1));
    // Every quote at either end goes; what is left is the path, blanks and all.
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    if (value.empty()) continue;
    if (key == "zud3_env") out.zud3_env = std::string(value);
  }
  return out;
}

// Returns an error on every path; the file is examined only to choose the wording.
MdError schwab_app_key_or_error(const SchwabLegacySettings& settings) {
  if (!settings.zud3_env) return md_auth("no app key: this program has none configured");
  // O_NONBLOCK keeps the open from waiting when the path names a pipe without a writer. A
  // directory opens successfully here and fails at the first read instead.
  const int fd = ::open(settings.zud3_env->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return md_auth(std::string("app key file unreadable (") + io_kind(errno) + ")");
  // The file is read as text; what it says is not looked at, so the read stops after a
  // bounded prefix: a path naming an endless device (/dev/zero) would otherwise never end
  // the start-up and fill the memory.
  std::string text;
  char buf[4096];
  ssize_t n = 0;
  while (text.size() < kAppKeyReadLimit &&
         (n = ::read(fd, buf, std::min(sizeof buf, kAppKeyReadLimit - text.size()))) > 0)
    text.append(buf, size_t(n));
  // errno is saved before close, which could overwrite it.
  const int err = errno;
  ::close(fd);
  if (n < 0) return md_auth(std::string("app key file unreadable (") + io_kind(err) + ")");
  bool text_ok = core::utf8_valid(text);
  // A prefix cut at the limit may end inside a character; the bytes before it decide.
  for (size_t cut = 1; !text_ok && text.size() >= kAppKeyReadLimit && cut <= 3 && cut <= text.size(); ++cut)
    text_ok = core::utf8_valid(std::string_view(text).substr(0, text.size() - cut));
  if (!text_ok) return md_auth("app key file unreadable (invalid data)");
  return md_auth("app key file has no app key");
}

// lstat does not follow links, so a dangling link under one of these names still counts as
// present.
bool legacy_token_files_present(std::string_view broker_folder) {
  for (const char* name : kLegacyNames) {
    struct stat st {};
    if (::lstat(join(broker_folder, name).c_str(), &st) == 0) return true;
  }
  return false;
}

// Overwrites each old file with zeros and then removes it, returning the bare names that could not
// be handled. Absent files are skipped, so an empty result means nothing failed. settings.cfg is
// on the list, so its zud3_env setting goes too.
std::vector<std::string> legacy_token_files_wipe(std::string_view broker_folder) {
  std::vector<std::string> failed;
  for (const char* name : kLegacyNames) {
    const std::string path = join(broker_folder, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    // Only regular files are overwritten: a link would zero its target, and opening a
    // pipe for writing would wait for a reader forever.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      failed.emplace_back(name);
      continue;
    }
    // The type and size come from the open descriptor, so they describe the very file being
    // written even if the path has changed since lstat.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
      static const std::array<char, 4096> zeros{};
      off_t done = 0;
      while (ok && done < st.st_size) {
        // Writes go in blocks of at most 4096 bytes: a 5000-byte file takes 4096 and then 904. A
        // short write just advances done by what was written.
        const size_t want = static_cast<size_t>(std::min<off_t>(st.st_size - done, zeros.size()));
        const ssize_t n = ::pwrite(fd, zeros.data(), want, done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
          ok = false;
        else
          done += n;
      }
      // The zeros are flushed before the unlink; otherwise the system could drop the pending
      // writes along with the file and leave the old bytes on disk.
      ok = ok && ::fsync(fd) == 0;
    }
    // close stands first so that it runs even after a failure. The unlink needs every earlier step
    // to succeed, so a file that was not fully overwritten stays in place and is reported.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::unlink(path.c_str()) == 0;
    if (!ok) failed.emplace_back(name);
  }
  return failed;
}

}  // namespace qx::feed_schwab
