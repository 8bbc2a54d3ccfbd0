#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "app/accounts/accounts_app.hpp"
#include "app/app.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/macro/macro_tab.hpp"
#include "app/options/chain_upkeep.hpp"
#include "app/options/options_app.hpp"
#include "app/options/ui/chain_body.hpp"
#include "app/start/clock.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "app/windows/window_frame.hpp"
#include "feed_schwab/occ.hpp"
#include "feed_schwab/token.hpp"
#include "macro/quotes/analysis.hpp"
#include "macro/ui/quotes/quotes.hpp"
#include "macro/ui/shell/state.hpp"
#include "shell/layout.hpp"
#include "shell/settings.hpp"

namespace qx::app {

ChainColors chain_colors_of(const ThemePalette& p) {
  ChainColors c;
  c.text = p.text, c.weak = p.text_muted, c.down = p.negative, c.up = p.positive, c.accent = p.accent;
  // The mini charts' line is the chart blue, lighter than the accent it sits beside.
  c.gold = p.status_pending, c.chart_line = p.info_accent, c.amber = p.status_pending, c.chart_fill = p.panel_fill_alt;
  return c;
}

namespace {

constexpr const char* kChainTitle = "Options chain";

// 1500 x 700 where that fits. The toolkit puts a new window at (60, 60), so on a smaller
// program window (1280 x 800) the chain would open with its put side and its close box
// past the right edge; there its first placement opens it whole.
FeatureWindowSpec chain_window_spec(ImVec2 screen) {
  FeatureWindowSpec spec{kChainTitle, 1500, 700};
  constexpr float kToolkitPlace = 60;
  if (screen.x <= 0 || screen.y <= 0) return spec;
  if (kToolkitPlace + spec.width <= screen.x && kToolkitPlace + spec.height <= screen.y) return spec;
  spec.width = std::min(spec.width, screen.x);
  spec.height = std::min(spec.height, screen.y);
  spec.x = std::min(kToolkitPlace, screen.x - spec.width);
  spec.y = std::min(kToolkitPlace, screen.y - spec.height);
  return spec;
}

ChainColors chain_colors() {
  return chain_colors_of(current_theme_palette());
}

#ifdef QX_TEST_HOOKS
// QX_TEST_OPTION_CHAIN=<file>: a broker chain reply shown as though just fetched, for
// the underlying of the window's first open frame.
void load_fixture(OptionsApp& o, int64_t now_ms) {
  static bool tried = false;
  if (tried) return;
  tried = true;
  const char* path = std::getenv("QX_TEST_OPTION_CHAIN");
  if (!path || !*path) return;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // Under a held test clock the reply is dated at the clock's start, so its times to expiry
  // (and every figure drawn from them) are the same in every run.
  if (const char* c = std::getenv("QX_TEST_CLOCK"); c && *c) now_ms = std::strtoll(c, nullptr, 10) / 1'000'000;
  auto chain = macro::option_chain_from_reply(ss.str(), 42, o.chain.underlying, now_ms);
  if (!chain) {
    std::fprintf(stderr, "option chain fixture %s: %s\n", path, chain.error().c_str());
    return;
  }
  auto analysis = macro::option_chain_analyse(*chain);
  if (!analysis) {
    std::fprintf(stderr, "option chain fixture %s: no underlying price\n", path);
    return;
  }
  auto book = std::make_shared<macro::ChainBook>();
  book->snapshots[o.chain.underlying] = std::make_shared<macro::ChainSnapshot>(
      macro::ChainSnapshot{std::move(*chain), std::move(*analysis), std::nullopt});
  o.fixture = std::move(book);
}
#endif

// The program's one quote worker handle, shared with the Macro tab. Scripted runs with a
// chain fixture ask no broker.
macro_ui::MacroQuotesState* shared_quotes(App& app) {
#ifdef QX_TEST_HOOKS
  if (const char* f = std::getenv("QX_TEST_OPTION_CHAIN"); f && *f) return nullptr;
#endif
  return &macro_tab_state(app).quotes;
}

// The Schwab symbols on DOMs and order-book heat maps, and the option roots of charts.
// True when a chart on screen shows option roots (a demand for the worker's chains).
bool panel_upkeep(App& app, OptionsApp& o, macro_ui::MacroQuotesState* q, int64_t mono_ns) {
  PanelBrokerSymbols on_screen = panel_broker_symbols(app.layout);
  if (!std::equal(on_screen.books.begin(), on_screen.books.end(), o.chain.book_symbols.begin(),
                  o.chain.book_symbols.end())) {
    feed_schwab::force_schwab_state()->set_wanted_book_symbols(on_screen.books);
    o.chain.book_symbols.assign(on_screen.books.begin(), on_screen.books.end());
  }
  const std::vector<std::string> due = option_roots_due(o.chain.root_requested_ns, on_screen.roots, mono_ns);
  if (!due.empty() && q) {
    macro_ui::macro_quotes_upkeep(*q);
    for (const std::string& r : due) macro_ui::macro_quotes_request_chain(*q, r);
  }
  return !on_screen.roots.empty();
}

void watch(OptionsApp& o, std::span<const std::string* const> visible) {
  if (!chain_watch_update(o.chain.watched, visible)) return;
  feed_schwab::force_schwab_state()->set_wanted_option_symbols(
      std::set<std::string>(o.chain.watched.begin(), o.chain.watched.end()));
}

}  // namespace

void options_chain_open(App& app, std::string_view underlying) {
  chain_open(app.feature_windows->options.chain, underlying);
  app.toolkit.request_repaint();
}

void options_chain_window(App& app) {
  OptionsApp& o = app.feature_windows->options;
  OptionsChainState& s = o.chain;
  const int64_t now_ns = clock_now_ns(), mono_ns = clock_mono_ns();
  const int64_t now_ms = now_ns / 1'000'000;
  macro_ui::MacroQuotesState* q = shared_quotes(app);
  // The recent and favourite lists are loaded and merged by the accounts step.
  OptionContractState& contracts = app.feature_windows->accounts.contracts;
  if (!contracts.loader_started) contracts_load_start(contracts, app.data_folder);
  contracts_merge(contracts);
  // The broker upkeep: clock label, book symbols, option roots, published contracts.
  time_zone_label_store(
      clock_label(shell::settings_get_string(app.settings, "time.zone").value_or("local"), local_utc_offset_minutes()));
  const bool roots_shown = panel_upkeep(app, o, q, mono_ns);
  // Only a view that wants chains renews the copy: a renewal tells the worker it is
  // watched, and an unwatched worker pauses itself.
  std::shared_ptr<const macro::ChainBook> chains = o.fixture;
  if (!chains && q) chains = (roots_shown || s.open ? macro_ui::macro_quote_board_cached(*q) : q->board).chains;
  publish_chain_contracts(s.published, chains);
  if (!s.open) {
    watch(o, {});
    return;
  }
#ifdef QX_TEST_HOOKS
  load_fixture(o, now_ms);
  if (o.fixture) chains = o.fixture;
#endif
  // An open chain is a view of market data: a worker that paused for idleness is
  // replaced, one is started when none runs.
  if (q) {
    macro_ui::macro_quotes_upkeep(*q);
    if (!o.fixture) chains = q->board.chains;
    if (chain_request_step(s, mono_ns)) macro_ui::macro_quotes_request_chain(*q, s.underlying);
  }
  const macro::ChainSnapshot* snap = nullptr;
  const std::string* error = nullptr;
  if (chains) {
    if (auto it = chains->snapshots.find(s.underlying); it != chains->snapshots.end()) snap = it->second.get();
    if (auto it = chains->errors.find(s.underlying); it != chains->errors.end()) error = &it->second;
  }
#ifdef QX_TEST_HOOKS
  if (snap && o.fixture) const_cast<macro::ChainSnapshot*>(snap)->chain.retrieved_at_ms = now_ms;
#endif
  const feed_schwab::SchwabStatus status = feed_schwab::schwab_status_snapshot(*feed_schwab::force_schwab_state());
  ChainRequests req;
  bool open = true;
  // The visible contracts point into this frame's chain: a collapsed window lists none.
  s.frame.visible.clear();
  if (feature_window_begin(chain_window_spec(ImGui::GetIO().DisplaySize), open))
    options_chain_body(s, snap, error, status, contracts.lists, chain_colors(), now_ms, req);
  feature_window_end();
  if (!open) s.open = false;
  if (req.underlying) chain_set_underlying(s, *req.underlying);
  if (req.favourite) favourite_toggle(contracts, *req.favourite);
  watch(o, s.frame.visible);
  if (req.open_contract) open_option_contract(app, std::nullopt, *req.open_contract);
  if (req.again) app.toolkit.request_repaint();
  // The heading's age and the 20-second request need frames while nothing moves.
  app.toolkit.request_repaint_after(1'000'000'000);
}

}  // namespace qx::app
