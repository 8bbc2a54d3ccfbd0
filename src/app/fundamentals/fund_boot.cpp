// The boot's fundamentals service.
#include "app/fundamentals/fund_boot.hpp"

#include "core/utf8.hpp"
#include "fund/sources/registry.hpp"
#include "net/conn.hpp"

namespace qx::app {

namespace {

constexpr std::string_view kBuiltinContact = "support@ostrevo.app";
constexpr std::string_view kWeb = "https://ostrevo.app";

bool in_domain(std::string_view host, std::string_view domain) {
  return host == domain ||
         (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
}

// The token trimmed (blank is none); the program names no explorer of its own.
fund::FundSourceConfig source_config(std::string_view cftc_token) {
  fund::FundSourceConfig config;
  // A pasted token may carry a no-break space at either end: white space of any kind goes.
  if (const std::string_view t = core::trim_unicode_white(cftc_token); !t.empty()) config.cftc_token = std::string(t);
  return config;
}

}  // namespace

uint16_t fund_country_code(std::string_view letters) {
  if (letters.size() != 2) return 0;
  std::string u(letters);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static constexpr std::pair<std::string_view, uint16_t> kTable[] = {
      {"US", 840}, {"CA", 124}, {"GB", 826}, {"UK", 826}, {"JP", 392}, {"DE", 276}, {"FR", 250}, {"IT", 380},
      {"ES", 724}, {"NL", 528}, {"CH", 756}, {"AU", 36},  {"NZ", 554}, {"SG", 702}, {"HK", 344}, {"IN", 356},
      {"BR", 76},  {"MX", 484}, {"KR", 410}, {"IE", 372}, {"SE", 752}, {"NO", 578},
  };
  for (const auto& [l, code] : kTable)
    if (u == l) return code;
  return 0;
}

std::string locale_region(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  const size_t sep = locale.find_last_of("_-");
  if (sep == std::string_view::npos) return {};
  return std::string(locale.substr(sep + 1));
}

uint16_t fund_country(std::string_view setting, const char* lc_all, const char* lc_messages, const char* lang) {
  setting = core::trim_unicode_white(setting);
  if (!setting.empty()) return fund_country_code(setting);
  for (const char* v : {lc_all, lc_messages, lang})
    if (v != nullptr && *v != '\0') return fund_country_code(locale_region(v));
  return 0;
}

std::vector<std::unique_ptr<fund::FundSource>> fund_build_sources(std::string_view cftc_token) {
  return fund::fund_build_sources(source_config(cftc_token));
}

fund::FundClientIdentity fund_identity(std::string_view contact_setting) {
  fund::FundClientIdentity id;
  id.product = "Ostrevo";
  id.web = std::string(kWeb);
  // White space of any kind goes from the ends: a no-break space pasted with the address
  // would otherwise travel in every request's User-Agent.
  const std::string_view c = core::trim_unicode_white(contact_setting);
  id.contact = c.empty() ? std::string(kBuiltinContact) : std::string(c);
  return id;
}

FundBootResult fund_boot_start(FundBootInputs in) {
  FundBootResult out;
  out.country = fund_country(in.country, in.lc_all, in.lc_messages, in.lang);
  if (in.fund_off) return out;
  fund::FundHubConfig cfg;
  cfg.identity = fund_identity(in.contact);
  const bool own = in.sources.empty();
  auto sources = own ? fund_build_sources(in.cftc_token) : std::move(in.sources);
  // The same list in the same order, every address on the one server.
  std::vector<std::unique_ptr<fund::FundSource>> served;
  if (own && !in.one_server.empty()) served = fund::fund_build_sources_on(source_config(in.cftc_token), in.one_server);
  for (size_t k = 0; k < sources.size(); ++k) {
    auto& s = sources[k];
    bool drop = s->id() == 62;
    for (std::string_view h : s->hosts())
      if (!net::host_allowed(h) || in_domain(h, "hyperliquid.xyz")) drop = true;
    if (drop)
      out.dropped.push_back(s->id());
    else
      cfg.sources.push_back(served.empty() ? std::move(s) : std::move(served[k]));
  }
  cfg.data_folder = in.data_folder;
  cfg.transport = in.transport;
  cfg.clock = in.clock;
  cfg.country = out.country;
  cfg.fetch = in.fetch;
  auto hub = fund::fund_hub_start(std::move(cfg));
  if (!hub) {
    out.error = hub.error();
    return out;
  }
  out.hub = std::move(*hub);
  return out;
}

}  // namespace qx::app
