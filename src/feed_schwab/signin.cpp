/*
 * Takes a user from typed app credentials to a stored broker login and tells the windows how that
 * login stands. The key, secret and callback address are checked and saved first, because the code
 * exchange reads them back from the store. The authorize address carries a random state, the
 * pasted landing address is cut down to a code and a state, and the exchange adds the tokens to
 * the stored login. Both workers report a failure as user text in their message and a success with
 * a newly built status. A mutex-guarded cache hands out the last status at once and reloads it on
 * a background thread.
 */
#include "feed_schwab/signin.hpp"
#include "core/helpers.hpp"

#include <sys/random.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/trim.hpp"
#include "core/utf8.hpp"
#include "feed_schwab/login.hpp"
#include "feed_schwab/rest.hpp"
#include "keychain/format.hpp"
#include "net/http.hpp"
#include "oauth/oauth.hpp"
#include "platform/thread.hpp"

namespace qx::feed_schwab {

namespace {

// Unicode white space or a control character, decoded from UTF-8 (invalid bytes count
// as neither).
bool has_space_or_break(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t n = 1;
    // The payload bits of two- and three-byte characters are joined into the code point: E2 80 89
    // gives (2 << 12) | (0 << 6) | 9 = 0x2009, which is in the white-space range below. A
    // four-byte character gets 0x10000 whatever its value, since each code point tested below is
    // smaller.
    if (c >= 0xC0 && c < 0xE0 && i + 1 < s.size())
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F), n = 2;
    else if (c >= 0xE0 && c < 0xF0 && i + 2 < s.size())
      cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F), n = 3;
    else if (c >= 0xF0 && i + 3 < s.size())
      n = 4, cp = 0x10000;
    i += n;
    if (cp <= 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
        cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000)
      return true;
  }
  return false;
}

// Changes ASCII letters only, so the length stays the same and the bytes of other characters pass
// through untouched, whatever the locale.
std::string lower(std::string_view s) {
  std::string o(s);
  for (char& c : o)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return o;
}

// Length of a Unicode white-space character at s[i] (0 if none): the White_Space set, so
// the separator controls U+001C to U+001F are text.
size_t space_at(std::string_view s, size_t i) {
  uint32_t cp = 0;
  // A failed decode gives 0, the same as text, so callers keep that byte and move on.
  const size_t n = core::utf8_decode(s, i, cp);
  return n != 0 && core::unicode_white_space(cp) ? n : 0;
}

std::string percent_decode_once(std::string_view s) {
  return percent_decode(s);
}

// An address's code= that decodes to nothing has no code; a bare code that does is still
// the code that was pasted, and the broker answers for it.
std::expected<PastedCode, PasteError> code_result(std::string_view raw, std::optional<std::string> state,
                                                  bool bare = false) {
  PastedCode r;
  r.code = decode_pasted_code(raw);
  // For example "code=%20" decodes to one space, is trimmed to nothing and becomes NoCode.
  if (r.code.empty() && !bare) return std::unexpected(PasteError{PasteErrorKind::NoCode, {}});
  r.state = std::move(state);
  return r;
}

}  // namespace

std::optional<std::string> check_schwab_app_fields(std::string_view key, std::string_view secret,
                                                   std::string_view callback) {
  // The first failing rule wins. The fields are expected already trimmed, as schwab_save_app_key
  // passes them, because a space at either end would be refused here just like one inside.
  if (key.empty()) return "Paste the App key from your Schwab developer app.";
  if (has_space_or_break(key)) return "The App key has a space or a line break inside. Paste it again.";
  if (secret.empty()) return "Paste the Secret from your Schwab developer app.";
  if (has_space_or_break(secret)) return "The Secret has a space or a line break inside. Paste it again.";
  if (callback.empty() || has_space_or_break(callback)) return "The callback address is empty or has a space in it.";
  if (callback.size() < 8 || callback.substr(0, 8) != "https://")
    return "The callback address must start with https:// (Schwab only accepts secure addresses).";
  return std::nullopt;
}

std::string oauth_state_value() {
  unsigned char bytes[16] = {};
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, or -1 when a signal interrupts it. Only bytes
  // really received advance got, so the loop never leaves part of the array at its zero start
  // value.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "qx";
  for (unsigned char b : bytes) {
    // High half first: 0xA7 becomes "a7". Sixteen bytes give 32 digits, 34 characters with the
    // prefix.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string schwab_authorize_url(std::string_view api_base, std::string_view app_key, std::string_view redirect_uri,
                                 std::string_view state) {
  // api_base is joined as it stands, so it must not end in a slash. The three values are encoded
  // so that an "&" or "=" inside the callback address stays part of that value and does not start
  // a new parameter.
  return std::string(api_base) +
         "/v1/oauth/authorize?response_type=code&client_id=" + oauth::url_percent_encode(app_key) +
         "&redirect_uri=" + oauth::url_percent_encode(redirect_uri) + "&state=" + oauth::url_percent_encode(state);
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" too near the end or without two hex digits is copied as text. "+" is left alone as
    // well; the caller that wants it as a space replaces it before calling.
    if (text[i] == '%' && i + 2 < text.size() && core::hex_digit_value(text[i + 1]) >= 0 &&
        core::hex_digit_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(core::hex_digit_value(text[i + 1]) * 16 + core::hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  // The text is read as UTF-8 only once all bytes are collected, since one character can span
  // several escapes: "%C3%A9" is two bytes but one letter.
  return net::lossy_utf8(bytes);
}

std::string decode_pasted_code(std::string_view text) {
  std::string v(text);
  // A code copied through several programs may have been encoded more than once: "%2540" becomes
  // "%40" and then "@", where the loop stops for lack of a "%". A pass that changes nothing also
  // ends it, as with "50%". Each intermediate text is wiped before it is replaced, because it
  // holds the code.
  for (int pass = 0; pass < 3 && v.find('%') != std::string::npos; ++pass) {
    std::string d = percent_decode(v);
    if (d == v) break;
    keychain::wipe_string(v);
    v = std::move(d);
  }
  // Trimmed of Unicode white space at both ends, as the pasted text is.
  std::string out(core::trim_unicode_white(v));
  keychain::wipe_string(v);
  return out;
}

bool code_has_bad_char(std::string_view text) {
  for (char c : text) {
    // "%" is allowed because parse_pasted_address tests the text before decoding it. Characters
    // that belong to a whole address or query, such as ":", "?" and "&", are not.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("%+-./=@_~").find(c) != std::string_view::npos;
    if (!ok) return true;
  }
  return false;
}

std::string paste_error_text(const PasteError& e) {
  switch (e.kind) {
    case PasteErrorKind::Empty:
      return "Nothing was pasted. Copy the whole address from the address bar of the page you landed on, then press "
             "Paste.";
    case PasteErrorKind::SigninPage:
      return "That is the address of the sign-in page. Sign in there first, then copy the address of the page you "
             "land on afterwards.";
    case PasteErrorKind::Provider:
      return "Schwab did not give a code (" + e.text + "). Press Open Schwab sign-in and try again.";
    case PasteErrorKind::NoCode:
      return "That address has no code in it. Copy the whole address from the address bar after signing in (it "
             "contains code=).";
    case PasteErrorKind::NotRecognised:
      // Leaves the switch for the general text below, which also gives the function a return value
      // for a kind outside the enum.
      break;
  }
  return "That does not look like the address of the page after signing in, or a code. Copy the whole address from "
         "the address bar.";
}

PastedCode::~PastedCode() {
  keychain::wipe_string(code);
}

std::expected<PastedCode, PasteError> parse_pasted_address(std::string_view input) {
  // Trim white space and quote-like characters at both ends, drop white space inside.
  auto quote = [](char c) { return c == '"' || c == '\'' || c == '<' || c == '>' || c == '`'; };
  // b and e bound the kept part as [b, e). Quotes and white space are taken off in any mixture, so
  // a quote, a space and then "<" all go. Text made only of such characters ends with b == e and
  // is reported as Empty.
  size_t b = 0, e = input.size();
  for (;;) {
    if (b < e && quote(input[b]))
      ++b;
    else if (b < e && space_at(input, b))
      b += space_at(input, b);
    else
      break;
  }
  for (;;) {
    if (e > b && quote(input[e - 1])) {
      --e;
      continue;
    }
    bool cut = false;
    // White space can be several bytes long and is found here from its end: the last one, two and
    // three bytes are tried, and only a character that ends exactly at e is cut. The limit e - b
    // keeps the search from reaching before b.
    for (size_t n = 1; n <= 3 && n <= e - b; ++n)
      if (space_at(input, e - n) == n) {
        e -= n;
        cut = true;
        break;
      }
    if (!cut) break;
  }
  std::string t;
  // Dropping inner white space rejoins an address that was broken over several lines when it was
  // copied.
  for (size_t i = b; i < e;) {
    const size_t n = space_at(input, i);
    if (n) {
      i += n;
      continue;
    }
    t.push_back(input[i++]);
  }
  // Holds a reference, so it wipes whatever t contains on return, including the decoded text that
  // may replace the first one below.
  struct Wipe {
    std::string& s;
    ~Wipe() { keychain::wipe_string(s); }
  } wipe{t};
  if (t.empty()) return std::unexpected(PasteError{PasteErrorKind::Empty, {}});
  // Handles an address that was encoded as a whole, where even the "=" after code is hidden. It is
  // decoded just once here, so that the parameters can be split; decode_pasted_code removes
  // further layers from the code itself.
  if (t.find("code=") == std::string::npos && lower(t).find("code%3d") != std::string::npos) {
    std::string d = percent_decode_once(t);
    keychain::wipe_string(t);
    t = std::move(d);
  }
  if (t.find("code=") != std::string::npos || t.find("error=") != std::string::npos) {
    std::string_view q = t;
    // Without a "?" the whole text is taken as the query, so a pasted "code=abc&state=x" works
    // too. The fragment after "#" is cut off, or it would become part of the last value.
    if (const size_t qm = q.find('?'); qm != std::string_view::npos) q = q.substr(qm + 1);
    if (const size_t h = q.find('#'); h != std::string_view::npos) q = q.substr(0, h);
    // These are views into t, so t must not change until the results have been copied out. A
    // repeated parameter keeps its last value, and names are matched exactly and in lower case.
    std::optional<std::string_view> code, state, error, desc;
    while (true) {
      const size_t amp = q.find('&');
      // With no further "&", amp is npos and substr returns the whole rest, so the last parameter
      // is read before the loop ends.
      const std::string_view param = q.substr(0, amp);
      if (const size_t eq = param.find('='); eq != std::string_view::npos) {
        const std::string_view k = param.substr(0, eq), v = param.substr(eq + 1);
        if (k == "code")
          code = v;
        else if (k == "state")
          state = v;
        else if (k == "error")
          error = v;
        else if (k == "error_description")
          desc = v;
      }
      if (amp == std::string_view::npos) break;
      q.remove_prefix(amp + 1);
    }
    // A code takes precedence over an error in the same address. "state=" gives an empty state,
    // which differs from no state at all in signin_check_state.
    if (code) return code_result(*code, state ? std::optional<std::string>(percent_decode(*state)) : std::nullopt);
    if (error) {
      if (desc) {
        std::string d(*desc);
        // "+" stands for a space in a query value. It is replaced before decoding so that an
        // encoded plus survives: "a+b%2Bc" becomes "a b+c".
        for (char& c : d)
          if (c == '+') c = ' ';
        return std::unexpected(PasteError{PasteErrorKind::Provider, percent_decode(d)});
      }
      return std::unexpected(PasteError{PasteErrorKind::Provider, percent_decode(*error)});
    }
    return std::unexpected(PasteError{PasteErrorKind::NoCode, {}});
  }
  const std::string low = lower(t);
  if (low.rfind("http://", 0) == 0 || low.rfind("https://", 0) == 0 || low.find("://") != std::string::npos) {
    // An address from schwab_authorize_url contains "response_type=code" but not "code=", so it
    // gets past the branch above and is recognised here by its client_id or path.
    if (low.find("client_id=") != std::string::npos || low.find("oauth/authorize") != std::string::npos)
      return std::unexpected(PasteError{PasteErrorKind::SigninPage, {}});
    return std::unexpected(PasteError{PasteErrorKind::NoCode, {}});
  }
  // A bare code needs at least 12 bytes, so a short stray word is not sent to the broker. It
  // carries no state.
  if (t.size() >= 12 && !code_has_bad_char(t)) return code_result(t, std::nullopt, true);
  return std::unexpected(PasteError{PasteErrorKind::NotRecognised, {}});
}

std::optional<std::string> signin_check_state(const std::optional<std::string>& expected,
                                              const std::optional<std::string>& pasted) {
  // Compares only when both are present; a bare code has no state to compare.
  if (expected && pasted && *expected != *pasted)
    return "That address is from an earlier sign-in attempt. Press Open Schwab sign-in again, sign in, and paste the "
           "new address.";
  return std::nullopt;
}

std::string signin_error_no_login() {
  return "Schwab answered without a login that lasts 7 days. Try again.";
}
std::string signin_error_store_refused() {
  return "Schwab accepted the sign-in but the protected store of this computer refused to keep it. Nothing was saved.";
}

// Counted in characters, not bytes: a key with a letter outside ASCII is masked at the
// same length, and its last four characters are never cut inside one.
std::string mask_app_key(std::string_view key) {
  key = core::trim_unicode_white(key);
  std::vector<size_t> starts;
  // Records where each character begins by skipping UTF-8 continuation bytes (10xxxxxx). With 12
  // characters "ABCDEFGHIJKL" the cut is at starts[8], giving "...IJKL"; with 11 nothing of the
  // key is shown.
  for (size_t i = 0; i < key.size(); ++i)
    if ((static_cast<unsigned char>(key[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.size() < 12) return "...";
  return "..." + std::string(key.substr(starts[starts.size() - 4]));
}

LoginStatus login_status_build(int64_t now) {
  LoginStatus st;
  st.callback = std::string(kDefaultRedirectUri);
  auto store = schwab_login_store_get();
  // No store and an empty store both leave the state at NotSetUp with the default callback. Only a
  // failed load becomes StoreError.
  if (!store) return st;
  auto loaded = store->load();
  if (!loaded) {
    st.state = LoginStatus::State::StoreError;
    st.error = loaded.error();
    return st;
  }
  if (!loaded->has_value()) return st;
  const SchwabLogin& l = **loaded;
  st.masked_key = mask_app_key(l.app_key);
  st.app_key = l.app_key;
  st.callback = l.redirect_uri;
  if (!l.token) {
    st.state = LoginStatus::State::SignedOut;
  } else if (const int64_t until = saturating_add_secs(l.token->issued_at, kRefreshLifetimeSecs); now >= until) {
    st.state = LoginStatus::State::Lapsed;
  } else {
    st.state = LoginStatus::State::SignedIn;
    st.until = until;
  }
  return st;
}

namespace {

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// mu guards every other field, the clock pointer included. The store is read without holding it,
// so callers asking for the status do not wait for a slow load.
struct StatusCache {
  std::mutex mu;
  std::optional<LoginStatus> status;
  // Empty means never loaded or marked stale; either makes the next read start a refresh.
  std::optional<int64_t> loaded_at;  // monotonic ns of the last load
  bool loading = false;
  uint64_t refreshes = 0;    // "qx-schwab-status" threads started
  uint64_t stale_marks = 0;  // a read started before a mark does not count as fresh
  int64_t (*clock)() = steady_ns;
} g_cache;

}  // namespace

LoginStatus schwab_login_cached() {
  bool start = false;
  uint64_t marks = 0;
  LoginStatus copy;
  copy.callback = std::string(kDefaultRedirectUri);
  {
    std::lock_guard lk(g_cache.mu);
    const int64_t now = g_cache.clock();
    // The loading flag is set under the same lock as the test, so two callers arriving together
    // cannot both start a thread.
    if ((!g_cache.loaded_at || now - *g_cache.loaded_at > 20'000'000'000) && !g_cache.loading) {
      g_cache.loading = true;
      start = true;
      marks = g_cache.stale_marks;
    }
    // The caller gets the previous status even when a refresh starts now, and NotSetUp with the
    // default callback before the first load has finished.
    if (g_cache.status) copy = *g_cache.status;
  }
  if (start) {
    try {
      std::thread([marks] {
        platform::set_current_thread_name("qx-schwab-status");
        LoginStatus s = login_status_build(clock_unix_secs());
        std::lock_guard lk(g_cache.mu);
        g_cache.status = std::move(s);
        // If a mark arrived during the load, what was read may predate the change. The status is
        // still published, but loaded_at stays empty, so the next call loads again: marks captured
        // as 3 and now 4 means not fresh.
        if (g_cache.stale_marks == marks) g_cache.loaded_at = g_cache.clock();
        g_cache.loading = false;
      }).detach();
      std::lock_guard lk(g_cache.mu);
      ++g_cache.refreshes;
    } catch (const std::system_error&) {
      // No thread was started, so loading must be cleared here, or no later call would ever try a
      // refresh again.
      std::lock_guard lk(g_cache.mu);
      g_cache.loading = false;
    }
  }
  return copy;
}

void login_status_store(LoginStatus status) {
  std::lock_guard lk(g_cache.mu);
  g_cache.status = std::move(status);
  g_cache.loaded_at = g_cache.clock();
}

void login_status_mark_stale() {
  std::lock_guard lk(g_cache.mu);
  g_cache.loaded_at.reset();
  // Clearing loaded_at alone would not be enough, since a load already running would set it again
  // when it finishes.
  ++g_cache.stale_marks;
}

uint64_t login_status_refreshes() {
  std::lock_guard lk(g_cache.mu);
  return g_cache.refreshes;
}

bool login_status_loading() {
  std::lock_guard lk(g_cache.mu);
  return g_cache.loading;
}

void login_status_reset_for_tests(int64_t (*clock)()) {
  std::lock_guard lk(g_cache.mu);
  // loading and both counters keep their values, so a test should compare refresh counts as
  // differences.
  g_cache.status.reset();
  g_cache.loaded_at.reset();
  g_cache.clock = clock ? clock : steady_ns;
}

SchwabWorkerMessage schwab_save_app_key(std::shared_ptr<SchwabLoginStore> store, std::string app_key,
                                        std::string secret, std::string callback) {
  SchwabWorkerMessage m;
  m.kind = SchwabWorkerMessage::Kind::Saved;
  // Both parameters are this function's own copies and are wiped on each return path.
  struct Wipe {
    std::string &a, &b;
    ~Wipe() {
      keychain::wipe_string(a);
      keychain::wipe_string(b);
    }
  } wipe{app_key, secret};
  const std::string key(core::trim_ascii_white(app_key)), sec(core::trim_ascii_white(secret)),
      cb(core::trim_ascii_white(callback));
  struct Wipe2 {
    const std::string &a, &b;
    ~Wipe2() {
      keychain::wipe_string(const_cast<std::string&>(a));
      keychain::wipe_string(const_cast<std::string&>(b));
    }
  } wipe2{key, sec};
  if (auto bad = check_schwab_app_fields(key, sec, cb)) {
    m.text = *bad;
    return m;
  }
  if (!store) {
    m.text = "The protected store refused to save the app key. Nothing was saved.";
    return m;
  }
  SchwabLogin login;
  login.app_key = key;
  login.app_secret = sec;
  login.redirect_uri = cb;
  // The tokens were issued to this key and secret, so they are carried over only when both are
  // unchanged. Correcting just the callback address therefore does not sign the user out.
  if (auto old = store->load(); old && old->has_value() && (*old)->app_key == key && (*old)->app_secret == sec)
    login.token = (*old)->token;
  if (!store->save(login)) {
    m.text = "The protected store refused to save the app key. Nothing was saved.";
    return m;
  }
  m.ok = true;
  // Built by reading the store again, so the windows see what was kept, not what was typed.
  m.status = login_status_build(clock_unix_secs());
  return m;
}

SchwabWorkerMessage schwab_exchange_code(std::shared_ptr<SchwabLoginStore> store, std::string_view api_base,
                                         std::string code, int64_t now) {
  SchwabWorkerMessage m;
  m.kind = SchwabWorkerMessage::Kind::SignedIn;
  struct Wipe {
    std::string& s;
    ~Wipe() { keychain::wipe_string(s); }
  } wipe{code};
  // A missing store is treated like an empty one and leads to the request to enter the key first.
  auto loaded = store ? store->load() : std::expected<std::optional<SchwabLogin>, std::string>(std::nullopt);
  if (!loaded) {
    m.text = "The protected store of this computer could not be read.";
    return m;
  }
  if (!loaded->has_value()) {
    m.text = "Enter your Schwab App key and Secret first.";
    return m;
  }
  SchwabLogin login = std::move(**loaded);
  oauth::OAuthRequest req;
  req.url = std::string(api_base) + "/v1/oauth/token";
  // The address is checked before the Authorization header is built, so the app secret goes into
  // no request to an address the guard refuses.
  if (!schwab_url_is_api(api_base, "POST", req.url)) {
    m.text = "That request is not allowed.";
    return m;
  }
  req.headers.emplace_back("Authorization", oauth::oauth_basic_auth(login.app_key, login.app_secret));
  req.headers.emplace_back("Accept", "application/json");
  // The code arrives decoded and is encoded once here. OAuth requires the same redirect address as
  // in the authorize request, so the stored one is used.
  req.body = std::make_pair(std::string("application/x-www-form-urlencoded"),
                            "grant_type=authorization_code&code=" + oauth::url_percent_encode(code) +
                                "&redirect_uri=" + oauth::url_percent_encode(login.redirect_uri));
  auto resp = oauth::http_post_form(req);
  // headers[0] is the Authorization header, so it must stay the first one added. The wiping comes
  // before resp is tested and so covers the failed request too.
  keychain::wipe_string(req.headers[0].second);
  keychain::wipe_string(req.body->second);
  if (!resp) {
    m.text =
        "No answer from Schwab. Check your internet connection and try again (the code is only valid for a short "
        "time, so you may need to press Open Schwab sign-in again).";
    return m;
  }
  std::string body = oauth::oauth_body_text(*resp);
  auto reply = oauth::oauth_parse_token_reply(body);
  if (!reply) {
    std::string err, desc;
    // A body that is not a JSON object leaves err and desc empty, and then only a 401 status gives
    // a specific text.
    if (auto v = core::json_parse(body); v && v->is_object()) {
      if (const core::JsonValue* e = core::json_object_get(*v, "error"); e && e->is_string()) err = e->s;
      if (const core::JsonValue* d = core::json_object_get(*v, "error_description"); d && d->is_string())
        desc = lower(d->s);
    }
    keychain::wipe_string(body);
    // Tested first because OAuth reports a redirect mismatch as invalid_grant too, which would
    // otherwise be shown as an old code.
    if (desc.find("redirect") != std::string::npos || err.find("redirect") != std::string::npos)
      m.text =
          "The callback address does not match the one in your Schwab developer app. Type it exactly as it is shown "
          "there (including any slash at the end) and sign in again.";
    else if (err == "invalid_grant" || err == "invalid_request")
      m.text =
          "The code from Schwab was too old or was already used. It is only valid for a short time. Press Open Schwab "
          "sign-in, sign in again and paste the new address straight away.";
    else if (err == "invalid_client" || err == "unauthorized_client" || resp->status == 401)
      m.text =
          "Schwab does not accept this App key or Secret. Check them in your developer app (and that the app is "
          "approved) and enter them again.";
    else
      m.text = "Schwab did not accept the sign-in. Press Open Schwab sign-in and try again.";
    return m;
  }
  keychain::wipe_string(body);
  if (resp->status < 200 || resp->status > 299) {
    m.text = "Schwab answered in a way this app does not understand. Try again.";
    return m;
  }
  // Without a refresh token the login would end with the access token, so nothing is stored and an
  // earlier sign-in stays as it was.
  if (!reply->refresh_token) {
    keychain::wipe_string(reply->access_token);
    m.text = signin_error_no_login();
    return m;
  }
  LoginToken t;
  t.access = std::move(reply->access_token);
  t.refresh = std::move(*reply->refresh_token);
  // Counted from the caller's time, taken before the request went out: now 1,000 and expires_in
  // 1,800 give 2,800. A slow answer makes the recorded expiry early rather than late.
  t.access_expires_at = saturating_add_secs(now, reply->expires_in);
  t.issued_at = now;
  login.token = std::move(t);
  // ok is set only after the save succeeds, so a success message always means the store accepted
  // the login.
  if (!store->save(login)) {
    m.text = signin_error_store_refused();
    return m;
  }
  m.ok = true;
  m.login_end = now + kRefreshLifetimeSecs;
  m.status = login_status_build(now);
  return m;
}

}  // namespace qx::feed_schwab
