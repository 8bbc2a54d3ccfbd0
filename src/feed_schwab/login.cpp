// Stored text of the broker login (UTF-8, every line ended by a line feed):
//   v1 schwab-login
//   app_key=<key>
//   app_secret=<secret>
//   redirect_uri=<address>
// and, only once signed in, four more lines in this order:
//   access=<access token, "-" when empty>
//   access_expires_at=<signed decimal Unix seconds>
//   refresh=<refresh token>
//   issued_at=<signed decimal Unix seconds>
// No value is empty or holds CR, LF or NUL. Readers drop a CR before each LF, split each
// value line at its first "=", ignore unknown keys and take the first of a repeated key.
#include "feed_schwab/login.hpp"

#include <charconv>
#include <mutex>
#include <vector>

#include "keychain/format.hpp"
#include "keychain/keychain.hpp"

namespace qx::feed_schwab {

LoginToken::~LoginToken() {
  keychain::wipe_string(access);
  keychain::wipe_string(refresh);
}

// The token is not wiped here: its own destructor does that when the optional member goes.
SchwabLogin::~SchwabLogin() {
  keychain::wipe_string(app_key);
  keychain::wipe_string(app_secret);
}

bool login_token_equal(const LoginToken& a, const LoginToken& b) {
  return a.access == b.access && a.refresh == b.refresh && a.access_expires_at == b.access_expires_at &&
         a.issued_at == b.issued_at;
}

bool login_equal(const SchwabLogin& a, const SchwabLogin& b) {
  if (a.app_key != b.app_key || a.app_secret != b.app_secret || a.redirect_uri != b.redirect_uri) return false;
  // After this test both tokens exist or neither does, so checking a.token alone is enough before
  // both are dereferenced.
  if (a.token.has_value() != b.token.has_value()) return false;
  return !a.token || login_token_equal(*a.token, *b.token);
}

namespace {

constexpr std::string_view kHeader = "v1 schwab-login";

bool value_ok(std::string_view v) {
  // The length 3 is given because the set holds a NUL; built from the bare literal, the view would
  // stop there and NUL would pass. An '=' is allowed in a value, since the reader splits at the
  // first one and the key before it has none.
  return !v.empty() && v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Takes one optional sign and then digits only: "+5" gives 5 and "-5" gives -5, while "", "-" and
// "+-5" give none. The plus is cut off by hand because from_chars does not accept one.
std::optional<int64_t> signed_decimal(std::string_view s) {
  const bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  const bool neg = !plus && !s.empty() && s.front() == '-';
  std::string_view digits = neg ? s.substr(1) : s;
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t v = 0;
  // Parses s, not digits, so that from_chars sees the minus itself and the lowest int64_t value
  // can be read. A number out of range sets ec and gives none.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The lead byte says how many continuation bytes follow (n) and gives the top bits of the code
// point. The code point is rebuilt in cp because the byte patterns alone do not show a value
// written too long or out of range.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      // A sequence cut off by the end of the text is refused before the missing byte is read.
      if (i + k >= s.size()) return false;
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses values written in more bytes than they need, surrogates, and anything above
    // 0x10FFFF. The bytes C0 AF, for example, fit the two-byte pattern but give cp = 0x2F, which
    // is below 0x80 and so fails.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> schwab_login_text(const SchwabLogin& login) {
  std::string text;
  // The text may already hold the key and the secret when a later value is refused, so it is wiped
  // before the error goes out.
  auto fail = [&]() -> std::expected<std::string, std::string> {
    keychain::wipe_string(text);
    return std::unexpected(std::string("a value is empty or has a line break"));
  };
  text.reserve(256);
  text.append(kHeader).push_back('\n');
  // Appends nothing when the value is refused. The calls below are chained with ||, so the first
  // refusal stops the rest and leads to fail().
  auto line = [&](std::string_view key, std::string_view value) {
    if (!value_ok(value)) return false;
    text.append(key).push_back('=');
    text.append(value).push_back('\n');
    return true;
  };
  if (!line("app_key", login.app_key) || !line("app_secret", login.app_secret) ||
      !line("redirect_uri", login.redirect_uri))
    return fail();
  if (login.token) {
    const LoginToken& t = *login.token;
    // An empty access token is written as "-" because value_ok refuses empty values;
    // schwab_login_parse turns "-" back into an empty string. The refresh token has no such form,
    // so an empty one makes the whole text fail.
    if (!line("access", t.access.empty() ? std::string_view("-") : std::string_view(t.access)) ||
        !line("access_expires_at", std::to_string(t.access_expires_at)) || !line("refresh", t.refresh) ||
        !line("issued_at", std::to_string(t.issued_at)))
      return fail();
  }
  return text;
}

std::expected<SchwabLogin, std::string> schwab_login_parse(std::string_view text) {
  if (!valid_utf8(text)) return std::unexpected(std::string("the stored Schwab login is not text"));
  std::vector<std::string_view> lines;
  size_t pos = 0;
  // A line feed at the very end adds no empty line: "a\nb\n" gives two lines. A blank line in
  // between does count, and fails below for having no '='.
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view l = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Only a line that ends in a line feed loses its CR; an unterminated last line keeps it as
    // part of its value.
    if (nl != std::string_view::npos && !l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.push_back(l);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (lines.empty() || lines[0] != kHeader)
    return std::unexpected(std::string("the stored Schwab login has an unknown format"));
  // These are views into text and copy nothing. An unset slot means the key never appeared, which
  // is not the same as a key with an empty value.
  std::optional<std::string_view> app_key, app_secret, redirect, access, expires, refresh, issued;
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t eq = lines[i].find('=');
    if (eq == std::string_view::npos) return std::unexpected(std::string("a stored line has no '='"));
    const std::string_view k = lines[i].substr(0, eq), v = lines[i].substr(eq + 1);
    auto take = [&](std::optional<std::string_view>& slot) {
      if (!slot) slot = v;
    };
    if (k == "app_key")
      take(app_key);
    else if (k == "app_secret")
      take(app_secret);
    else if (k == "redirect_uri")
      take(redirect);
    else if (k == "access")
      take(access);
    else if (k == "access_expires_at")
      take(expires);
    else if (k == "refresh")
      take(refresh);
    else if (k == "issued_at")
      take(issued);
  }
  SchwabLogin login;
  // The refresh line decides whether the login counts as signed in. Without it the other three
  // token lines are dropped without an error. With it a readable issued_at is required, while an
  // absent or unreadable expiry becomes 0, the value for unknown.
  if (refresh) {
    const auto at = issued ? signed_decimal(*issued) : std::nullopt;
    if (!at) return std::unexpected(std::string("the stored sign-in time is missing"));
    LoginToken t;
    t.refresh = std::string(*refresh);
    if (access && *access != "-") t.access = std::string(*access);
    t.access_expires_at = expires ? signed_decimal(*expires).value_or(0) : 0;
    t.issued_at = *at;
    login.token = std::move(t);
  }
  if (!app_key) return std::unexpected(std::string("the stored app key is missing"));
  if (!app_secret) return std::unexpected(std::string("the stored app secret is missing"));
  login.app_key = std::string(*app_key);
  login.app_secret = std::string(*app_secret);
  login.redirect_uri = redirect ? std::string(*redirect) : std::string(kDefaultRedirectUri);
  return login;
}

namespace {

class KeychainLoginStore final : public SchwabLoginStore {
 public:
  explicit KeychainLoginStore(keychain::Keychain* kc) : kc_(kc) {}
  // The default keychain is looked up at each use, not when the store is made. A keychain that was
  // passed in is not owned and must outlive the store.
  keychain::Keychain& kc() { return kc_ ? *kc_ : keychain::default_keychain(); }

  std::expected<std::optional<SchwabLogin>, std::string> load() override {
    auto r = kc().read(kSchwabLoginTarget);
    if (!r) {
      // Nothing stored is a success with an empty optional, so callers can tell "never signed in"
      // from a store that could not be read.
      if (r.error().kind == keychain::KeychainErrorKind::NotFound) return std::optional<SchwabLogin>();
      return std::unexpected("the protected store could not be read (" + keychain::keychain_error_text(r.error()) +
                             ")");
    }
    auto login = schwab_login_parse(r->view());  // r's buffer is zeroed when released
    if (!login) return std::unexpected(std::move(login.error()));
    return std::optional<SchwabLogin>(std::move(*login));
  }

  std::expected<void, std::string> save(const SchwabLogin& login) override {
    auto text = schwab_login_text(login);
    if (!text) return std::unexpected(std::move(text.error()));
    auto r = kc().store(kSchwabLoginTarget, *text);
    // Wiped before r is looked at, so the plain text is cleared whether the store took it or
    // refused.
    keychain::wipe_string(*text);
    if (!r)
      return std::unexpected("the protected store refused to save it (" + keychain::keychain_error_text(r.error()) +
                             ")");
    return {};
  }

  std::expected<void, std::string> remove() override {
    auto r = kc().remove(kSchwabLoginTarget);
    // Removing a login that is not there counts as done, so remove can be repeated.
    if (!r && r.error().kind != keychain::KeychainErrorKind::NotFound)
      return std::unexpected("the protected store could not remove it (" + keychain::keychain_error_text(r.error()) +
                             ")");
    return {};
  }

 private:
  keychain::Keychain* kc_;
};

// Guards the g_store pointer only. Calls on the store itself run outside this lock.
std::mutex g_store_mu;
std::shared_ptr<SchwabLoginStore> g_store;

}  // namespace

std::shared_ptr<SchwabLoginStore> make_keychain_login_store(keychain::Keychain* kc) {
  return std::make_shared<KeychainLoginStore>(kc);
}

// Held through a shared_ptr, so copies of a MemoryLoginStore share one login, one refuse flag and
// one count. The mutex covers all of them.
struct MemoryLoginStore::Impl {
  std::mutex mu;
  std::optional<SchwabLogin> login;
  bool refuse = false;
  uint64_t saves = 0;
};

std::shared_ptr<MemoryLoginStore::Impl> MemoryLoginStore::make_impl() {
  return std::make_shared<Impl>();
}

std::expected<std::optional<SchwabLogin>, std::string> MemoryLoginStore::load() {
  std::lock_guard lk(impl_->mu);
  return impl_->login;
}

std::expected<void, std::string> MemoryLoginStore::save(const SchwabLogin& login) {
  std::lock_guard lk(impl_->mu);
  // Counted before the refusal check, so saves() reports attempts, refused ones included.
  ++impl_->saves;
  if (impl_->refuse) return std::unexpected(std::string("the protected store refused to save it"));
  // Memory has no text form to keep intact: any login is held as it is given.
  impl_->login = login;
  return {};
}

std::expected<void, std::string> MemoryLoginStore::remove() {
  std::lock_guard lk(impl_->mu);
  // Destroying the held login also wipes its strings through the destructors above.
  impl_->login.reset();
  return {};
}

void MemoryLoginStore::refuse_saves(bool on) {
  std::lock_guard lk(impl_->mu);
  impl_->refuse = on;
}

uint64_t MemoryLoginStore::saves() const {
  std::lock_guard lk(impl_->mu);
  return impl_->saves;
}

// Returns a shared_ptr copied under the lock, so a caller's store stays alive even if another one
// is registered meanwhile.
std::shared_ptr<SchwabLoginStore> schwab_login_store_get() {
  std::lock_guard lk(g_store_mu);
  return g_store;
}

void schwab_login_store_set(std::shared_ptr<SchwabLoginStore> store) {
  std::lock_guard lk(g_store_mu);
  // If this was the last reference, the old store is destroyed here with g_store_mu held, so its
  // destructor must not call schwab_login_store_get or schwab_login_store_set.
  g_store = std::move(store);
}

}  // namespace qx::feed_schwab
