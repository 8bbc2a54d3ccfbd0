#include "app/macro/macro_tab.hpp"

#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/chrome/chrome.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/news/news_pane.hpp"
#include "app/start/clock.hpp"
#include "app/tester/tester_window_state.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "macro/quotes/analysis.hpp"
#include "macro/quotes/worker.hpp"
#include "macro/ui/draw/macro_draw.hpp"
#include "macro/ui/pages/quotes/fixture.hpp"
#include "macro/ui/shell/shell.hpp"
#include "platform/thread.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

constexpr std::string_view kGoto = "macro.goto_";

struct ColoursCache {
  std::string key;
  macro_ui::ThemeColours colours;
};

macro_ui::ThemeColours theme_colours(App& app) {
  static ColoursCache cache;  // the UI thread's; one App draws at a time
  const std::string theme = shell::settings_theme_name(app.settings);
  const std::string custom = shell::settings_get_string(app.settings, "appearance.colors").value_or("dark");
  const std::string key = theme + "\n" + custom;
  if (cache.key != key || cache.key.empty()) {
    const ChromeColors c = chrome_colors(shell::settings_theme(app.settings), custom);
    cache.colours = {c.panel, c.text, c.muted_text, !c.light};
    cache.key = key;
  }
  return cache.colours;
}

#ifdef QX_TEST_HOOKS
// Publishes the fixture board read from `text` at the process clock's now (ages kept);
// false, with the reason as the board's status, when the text cannot be read.
bool publish_fixture_board(macro::QuoteWorkerShared& shared, const std::string& text) {
  auto board = macro_ui::quote_board_fixture(text, clock_now_ns() / 1'000'000);
  std::lock_guard lock(shared.board_lock.mutex);
  if (!board) {
    shared.board.status = board.error();
    return false;
  }
  shared.board = std::move(*board);
  return true;
}

// QX_TEST_MACRO_BOARD=<file>: the quote worker publishes that fixture board on the
// process clock every 100 ms (ages kept), asks no broker, and ends when told; a file it
// cannot read ends it with the reason as its status. The first board is in place before
// the worker starts, so the tab's first copy, taken as it starts the worker, already
// holds every quote, however soon the worker's thread first runs.
macro::QuoteWorker fixture_quote_worker(std::string path) {
  macro::QuoteWorker w;
  w.shared = std::make_shared<macro::QuoteWorkerShared>();
  w.shared->board = macro::board_new();
  w.stop = std::make_shared<std::atomic<bool>>(false);
  std::stringstream read;
  read << std::ifstream(path).rdbuf();
  std::string text = read.str();
  if (!publish_fixture_board(*w.shared, text)) {
    w.shared->finished.store(true);
    return w;
  }
  w.join.emplace([shared = w.shared, stop = w.stop, text = std::move(text)] {
    platform::set_current_thread_name("qx-macro-quotes");
    while (!stop->load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (stop->load() || !publish_fixture_board(*shared, text)) break;
    }
    shared->finished.store(true);
  });
  return w;
}
#endif

// The tab takes the place of the strategy tester's view and of the quant view.
void show_tab(App& app, macro_ui::MacroTabState& s) {
  s.open = true;
  if (app.tester_windows) app.tester_windows->tester.tester_open = false;
  if (app.feature_windows) app.feature_windows->replay.data.replay.window_open = false;
}

void open_on(App& app, std::string_view target, std::string_view id) {
  macro_ui::MacroTabState& s = macro_tab_state(app);
  if (macro_ui::macro_goto(s, target)) {
    show_tab(app, s);
    app.toolkit.request_repaint();
  } else {
    command_not_available(app, id);
  }
}

#ifdef QX_TEST_HOOKS
// QX_TEST_MACRO_CHAIN=<broker chain reply>: a quote worker that asks no broker. Its
// board is signed in, holds no quotes and holds that chain, as though fetched when the
// worker started, under the reply's own symbol; chain requests are queued and never
// answered. A reply that cannot be read leaves a board without chains.
const char* fixture_chain_file() {
  const char* f = std::getenv("QX_TEST_MACRO_CHAIN");
  return f && *f ? f : nullptr;
}

macro::QuoteWorker chain_fixture_quote_worker(const macro::QuoteWorkerSettings& settings, const char* path) {
  macro::QuoteWorker w;
  w.shared = std::make_shared<macro::QuoteWorkerShared>();
  w.stop = std::make_shared<std::atomic<bool>>(false);
  w.shared->clock_ms = settings.clock.now_ms;
  macro::QuoteBoard& b = w.shared->board;
  b = macro::board_new();
  b.signed_in = true;
  b.quote_interval_ms = settings.quote_interval_ms;
  b.quotes = std::make_shared<macro::QuoteBook>();
  b.universe = std::make_shared<macro::SymbolUniverse>(settings.universe);
  auto book = std::make_shared<macro::ChainBook>();
  std::ifstream in(path, std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  auto chain = macro::option_chain_from_reply(body.str(), 42, "", clock_now_ns() / 1'000'000);
  if (!chain) {
    std::fprintf(stderr, "macro board fixture %s: %s\n", path, chain.error().c_str());
  } else if (auto analysis = macro::option_chain_analyse(*chain)) {
    const std::string symbol = chain->symbol;
    book->snapshots[symbol] = std::make_shared<macro::ChainSnapshot>(
        macro::ChainSnapshot{std::move(*chain), std::move(*analysis), std::nullopt});
  }
  b.chains = std::move(book);
  return w;
}
#endif

}  // namespace

macro_ui::MacroTabState& macro_tab_state(App& app) {
  if (!app.macro_tab) {
    auto s = std::make_shared<macro_ui::MacroTabState>();
    s->lake_base = app.data_folder;
    s->wall_now_ns = [] { return clock_now_ns(); };
    gui::Toolkit* tk = &app.toolkit;
    s->repaint = std::make_shared<macro_ui::RepaintHandle>([tk] { tk->request_repaint(); });
    // Live quotes start on, except in practice and in runs kept off the network.
    s->quotes.enabled = !app.options.practice && (!app.feature_windows || app.feature_windows->news_fetch);
    s->quotes.data_folder = app.data_folder;
    s->quotes.wall_now_ms = [] { return clock_now_ns() / 1'000'000; };
#ifdef QX_TEST_HOOKS
    if (fixture_chain_file()) s->quotes.enabled = true;
#endif
    s->quotes.spawner = [](macro::QuoteWorkerSettings settings) {
#ifdef QX_TEST_HOOKS
      if (const char* f = fixture_chain_file()) return chain_fixture_quote_worker(settings, f);
#endif
      // QX_TEST_SCHWAB_API=<base address>: the broker on a loopback mock.
      if (const char* base = std::getenv("QX_TEST_SCHWAB_API"); base && *base) settings.api_base = base;
      return macro::quote_worker_spawn(std::move(settings));
    };
#ifdef QX_TEST_HOOKS
    if (const char* board = std::getenv("QX_TEST_MACRO_BOARD"); board && *board) {
      s->quotes.enabled = true;
      s->quotes.spawner = [path = std::string(board)](macro::QuoteWorkerSettings) {
        return fixture_quote_worker(path);
      };
    }
#endif
    // A headline's link reaches the system's opener only as a plain web address.
    s->link_openable = [](std::string_view link) { return news_link_openable(link); };
    App* owner = &app;
    s->open_url = [owner](const std::string& address) {
      if (owner->open_url) owner->open_url(address);
    };
    app.macro_tab = std::move(s);
  }
  return *app.macro_tab;
}

bool macro_tab_open(const App& app) {
  return app.macro_tab && app.macro_tab->open;
}

bool macro_tab_settled(const App& app) {
  const macro_ui::MacroTabState* s = app.macro_tab.get();
  return !s || !s->open ||
         (s->lake_started && !s->lake_rx && !s->lab.catalogue_rx && !s->analysis.rx && !s->lab.explore.rx &&
          !s->lab.replay.rx && !s->compare_rx && !s->model.rx && !s->risk.rx && !s->graph.rx && !s->calendar.rx &&
          !s->world.rx);
}

void register_macro_commands(CommandTable& t) {
  command_table_add(t, "macro.open", [](App& app, std::string_view, std::optional<uint64_t>) {
    macro_ui::MacroTabState& s = macro_tab_state(app);
    if (s.open)
      s.open = false;
    else
      show_tab(app, s);
    app.toolkit.request_repaint();
  });
  command_table_add(t, "macro.goto_sectors", [](App& app, std::string_view id, std::optional<uint64_t>) {
    macro_ui::MacroTabState& s = macro_tab_state(app);
    if (s.open && s.page == macro_ui::MacroPage::Sectors) {
      s.open = false;
      app.toolkit.request_repaint();
      return;
    }
    open_on(app, "sectors", id);
  });
  command_table_add_prefix(t, std::string(kGoto), [](App& app, std::string_view id, std::optional<uint64_t>) {
    open_on(app, id.substr(kGoto.size()), id);
  });
}

void macro_tab_command_seen(App& app, std::string_view id) {
  if (!macro_tab_open(app)) return;
  for (std::string_view prefix : {"macro.", "check.", "theme.set."})
    if (id.starts_with(prefix)) return;
  // Escape's own clean-up ("chart.draw_cancel") is no request to leave the tab either.
  for (std::string_view keep : {"palette.open", "view.zoom_in", "view.zoom_out", "view.zoom_reset", "view.theme_next",
                                "view.color_blind", "view.fullscreen", "chart.draw_cancel"})
    if (id == keep) return;
  macro_tab_give_way(app);
}

void macro_tab_give_way(App& app) {
  if (!macro_tab_open(app)) return;
  app.macro_tab->open = false;
  app.toolkit.request_repaint();
}

bool macro_tab_owns_key(const App& app, int code, int mods) {
  return macro_tab_open(app) && macro_ui::macro_shell_owns_key(code, mods);
}

void macro_tab_take_keys(const App& app, std::vector<gui::InputEvent>& events) {
  if (!macro_tab_open(app) || app.toolkit.keys_to_controls()) return;
  std::erase_if(events, [&](const gui::InputEvent& e) {
    return e.kind == gui::InputKind::Key && e.down && macro_tab_owns_key(app, e.code, e.mods);
  });
}

bool macro_tab_central(App& app, std::array<float, 4> rect) {
  if (!app.macro_tab) return false;
  // The page chords reach the tab even while a text field has the keyboard (the field
  // never saw them: macro_tab_take_keys).
  std::vector<macro_ui::KeyPress> presses;
  if (app.macro_tab->open && !app.toolkit.keys_to_controls())
    for (const gui::InputEvent& e : app.frame_events)
      if (e.kind == gui::InputKind::Key && e.down) presses.push_back({e.code, e.mods});
  // The tagged headlines follow the news list while the tab is shown.
  if (app.macro_tab->open && app.feature_windows && app.feature_windows->news_shared)
    macro_ui::macro_news_follow(app.macro_tab->news, news::news_items_current(*app.feature_windows->news_shared),
                                app.macro_tab->news_keyword_tables);
  return macro_ui::macro_panel_shell(*app.macro_tab, rect, theme_colours(app), app.toolkit, presses);
}

void macro_tab_exit(App& app) {
  if (app.macro_tab && app.macro_tab->repaint) app.macro_tab->repaint->disable();
  // The quote worker is joined when the tab state goes; told now, it is gone by then.
  if (app.macro_tab && app.macro_tab->quotes.worker && app.macro_tab->quotes.worker->stop)
    app.macro_tab->quotes.worker->stop->store(true);
}

}  // namespace qx::app
