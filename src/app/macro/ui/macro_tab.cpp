#include "app/macro/macro_tab.hpp"

#include <imgui.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/chrome/chrome.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/news/news_pane.hpp"
#include "app/start/clock.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "macro/quotes/worker.hpp"
#include "macro/ui/draw/macro_draw.hpp"
#include "macro/ui/shell/shell.hpp"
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
    const chrome::ChromeColors c = chrome::chrome_colors(shell::settings_theme(app.settings), custom);
    cache.colours = {c.panel, c.text, c.muted_text, !c.light};
    cache.key = key;
  }
  return cache.colours;
}

void open_on(App& app, std::string_view target, std::string_view id) {
  macro_ui::MacroTabState& s = macro_tab_state(app);
  if (macro_ui::macro_goto(s, target)) {
    s.open = true;
    app.toolkit.request_repaint();
  } else {
    command_not_available(app, id);
  }
}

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
    s->quotes.spawner = [](macro::QuoteWorkerSettings settings) {
      // QX_TEST_SCHWAB_API=<base address>: the broker on a loopback mock.
      if (const char* base = std::getenv("QX_TEST_SCHWAB_API"); base && *base) settings.api_base = base;
      return macro::quote_worker_spawn(std::move(settings));
    };
    // A headline's link reaches the system's opener only as a plain web address.
    s->link_openable = [](std::string_view link) { return windows::news_link_openable(link); };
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
          !s->lab.replay.rx && !s->compare_rx && !s->model.rx && !s->calendar.rx);
}

void register_macro_commands(CommandTable& t) {
  command_table_add(t, "macro.open", [](App& app, std::string_view, std::optional<uint64_t>) {
    macro_ui::MacroTabState& s = macro_tab_state(app);
    s.open = !s.open;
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

bool macro_tab_owns_key(const App& app, int code, int mods) {
  return macro_tab_open(app) && macro_ui::macro_shell_owns_key(code, mods);
}

bool macro_tab_central(App& app, std::array<float, 4> rect) {
  if (!app.macro_tab) return false;
  std::vector<macro_ui::KeyPress> presses;
  if (app.macro_tab->open && !ImGui::GetIO().WantTextInput)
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
