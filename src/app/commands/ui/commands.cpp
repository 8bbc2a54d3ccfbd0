#include "app/commands/commands.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <vector>

#include "analytics/check.hpp"
#include "analytics/store.hpp"
#include "app/app.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/chrome/app_chrome.hpp"
#include "app/chrome/layout_dialogs.hpp"
#include "app/cloud/cloud_sync_frame.hpp"
#include "app/commands/app_commands.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/inspection.hpp"
#include "app/macro/macro_tab.hpp"
#include "app/panels/link_change.hpp"
#include "app/panels/panel_edits.hpp"
#include "app/start/clock.hpp"
#include "app/start/starter_layout.hpp"
#include "app/symbols/catalog.hpp"
#include "app/tester/tester_window.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/windows/feature_windows.hpp"
#include "core/trim.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/cards/event_card.hpp"
#include "shell/commands.hpp"
#include "shell/settings.hpp"

extern char** environ;

namespace qx::app {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// An unsigned decimal with an optional "+", white space around it trimmed; none past `max`.
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max) {
  s = core::trim_space_tab(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
    if (v > max) return std::nullopt;
  }
  return v;
}

// The sources a panel's turn-on link may switch on (the ones with a switch in
// Settings > Sources); their names are the ones traders read everywhere else.
constexpr uint8_t kSwitchableFundSources[] = {1, 2, 3, 4, 7, 8, 9, 12, 20, 30, 32, 40, 60, 62, 63, 70, 71, 72, 77};

// Which panel kind a command belongs to, with its stand-in for ids the table lacks.
struct PanelFamily {
  const char* kind;
  const char* fallback;
  const char* missing_toast;  // null: silent
};

const std::string& kind_of(const App& app, uint64_t id) {
  static const std::string none;
  const shell::DockPanel* p = shell::layout_find_panel(app.layout, id);
  return p ? p->kind : none;
}

}  // namespace

namespace {
std::vector<pid_t> g_openers;  // UI thread only
}  // namespace

bool open_in_browser(const std::string& address) {
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(address.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // The opener exits at once; its exit status is collected by a later frame.
  g_openers.push_back(pid);
  return true;
}

void reap_browser_openers() {
  std::erase_if(g_openers, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

bool usage_name_is_safe(std::string_view id) {
  // The same rule as the usage store's and the batch check's, so a counted id is never one
  // the batch would refuse, nor a plain word refused that the batch would take.
  return analytics::usage_name_is_safe(id);
}

std::optional<uint64_t> resolve_target_panel(const App& app, std::optional<uint64_t> given, std::string_view kind) {
  // The caller's panel only when it is of the wanted kind: a DOM's menu asking for "the chart"
  // means the chart it is linked with, not the DOM itself.
  if (given)
    if (const shell::DockPanel* g = shell::layout_find_panel(app.layout, *given);
        g && (kind.empty() || g->kind == kind))
      return given;
  if (app.focused_panel)
    if (const shell::DockPanel* f = shell::layout_find_panel(app.layout, *app.focused_panel)) {
      if (kind.empty() || f->kind == kind) return f->id;
      if (f->link)
        for (const shell::DockPanel* p : shell::layout_all_panels(app.layout))
          if (p->kind == kind && p->link == f->link) return p->id;
    }
  for (const shell::DockPanel* p : shell::layout_all_panels(app.layout))
    if (kind.empty() || p->kind == kind) return p->id;
  return std::nullopt;
}

namespace {

// A command for a panel kind: handed to the target panel of that kind as a panel command.
void forward_to_panel(App& app, std::string_view id, std::optional<uint64_t> target, const PanelFamily& family) {
  auto panel = resolve_target_panel(app, target, family.kind);
  if (panel && *family.kind && kind_of(app, *panel) != family.kind)
    panel = resolve_target_panel(app, std::nullopt, family.kind);
  if (!panel) {
    if (family.missing_toast) push_toast(app.toasts, family.missing_toast, clock_now_ns());
    return;
  }
  std::string text(id);
  if (family.fallback && !shell::command_by_id(id)) text = family.fallback;
  apply_ui_action(app, ui_panel_command(std::move(text), *panel));
}

// The ids the dispatcher runs itself: the layout's own edits, the commands of panel
// kinds, the symbol index report and the inspection commands of the input driver.
void register_dispatcher_commands(CommandTable& t) {
  using Target = std::optional<uint64_t>;
  command_table_add(t, "app.quit", [](App& app, std::string_view, Target) { app.toolkit.request_close(); });
  command_table_add(t, "layout.save", [](App& app, std::string_view, Target) {
    // A write that fails later in the background says so in its own toast.
    const auto err = app.save_layout_json();
    push_toast(app.toasts, err ? "Could not save the layout: " + *err : std::string("Layout saved."), clock_now_ns());
    app.toolkit.request_repaint();
  });
  command_table_add_prefix(t, "panel.add_", [](App& app, std::string_view id, Target) {
    if (shell::command_by_id(id))
      add_panel_of_kind(app, id.substr(10));
    else
      command_not_available(app, id);
  });
  command_table_add(t, "news.open", [](App& app, std::string_view, Target) { add_panel_of_kind(app, "news"); });
  for (const char* id : {"panel.split_down", "panel.split_right"})
    command_table_add(t, id, [](App& app, std::string_view id, Target target) {
      split_panel(app, target, id == "panel.split_down");
    });
  for (const char* id : {"link.all", "link.clear"})
    command_table_add(t, id, [](App& app, std::string_view id, Target) { set_panel_links(app, id == "link.all"); });
  command_table_add(t, "layout.reset", [](App& app, std::string_view, Target) {
    app.apply_workspace_layout(run_starter_layout(app.options.practice));
    push_toast(app.toasts, "Back to the starter layout.", clock_now_ns());
  });

  // Panel kinds' commands; an id the command table lacks goes as the family's stand-in.
  for (const char* id : {"chart.fit", "chart.scope_next", "chart.toggle_orderbook", "chart.draw_cancel"})
    command_table_add(t, id, [](App& app, std::string_view id, Target target) {
      forward_to_panel(app, id, target, {"chart", nullptr, nullptr});
    });
  command_table_add_prefix(t, "chart.draw_", [](App& app, std::string_view id, Target target) {
    forward_to_panel(app, id, target, {"chart", "chart.draw_cursor", kAddChartFirst});
  });
  command_table_add_prefix(t, "chart.", [](App& app, std::string_view id, Target target) {
    forward_to_panel(app, id, target, {"chart", "chart.reset_view", kAddChartFirst});
  });
  for (const char* prefix : {"dom.", "trade."})
    command_table_add_prefix(t, prefix, [](App& app, std::string_view id, Target target) {
      forward_to_panel(app, id, target, {"dom", "dom.center", kAddDomFirst});
    });
  // Trades at a price: whichever panel the command is for (a DOM answers it at the
  // price under the pointer, else at the last price).
  command_table_add(t, "history.open", [](App& app, std::string_view id, Target target) {
    forward_to_panel(app, id, target, {"", nullptr, kAddDomFirst});
  });

  command_table_add(t, "symbol.index_report", [](App& app, std::string_view, Target) {
    // The whole report goes to standard error; the toast shows the status line alone.
    const std::string status = symbol_index_status_text();
    const SymbolIndexRef index = symbol_index_snapshot();
    if (index) {
      const std::vector<std::string> recents = recent_symbols_list();
      std::fputs(symbol_index_report_text(*index, status, recents).c_str(), stderr);
    }
    push_toast(app.toasts, status, clock_now_ns());
  });
  command_table_add(t, "check.props", [](App& app, std::string_view, Target) {
    push_toast(app.toasts, check_strategy_inputs_text(), clock_now_ns());
  });
  command_table_add(t, "check.tpohover", [](App& app, std::string_view, Target) { check_tpo_hover(app); });
  // The input driver's commands: "check.<name>" alone or with an argument after a colon.
  for (const char* name : kInputCheckNames) {
    const CommandHandler input = [](App& app, std::string_view id, Target) {
      if (run_input_check_command(app.inspection, id, clock_now_ns())) app.toolkit.request_repaint();
    };
    command_table_add(t, std::string("check.") + name, input);
    command_table_add_prefix(t, std::string("check.") + name + ":", input);
  }
}

}  // namespace

void command_not_available(App& app, std::string_view id) {
  push_toast(app.toasts, "Not available yet: " + std::string(id), clock_now_ns());
}

void command_table_build(CommandTable& t) {
  register_dispatcher_commands(t);
  register_app_commands(t);
  register_chart_commands(t);
  register_chrome_commands(t);
  register_feature_window_commands(t);
  register_cloud_commands(t);
  register_trading_commands(t);
  register_tester_commands(t);
  register_macro_commands(t);
  // The rows of the command table that no part of this build runs keep the "not yet" answer.
  std::vector<std::string_view> ids;
  for (const shell::CommandSpec& c : shell::command_table()) ids.push_back(c.id);
  command_table_add_not_yet(
      t, ids, [](App& app, std::string_view id, std::optional<uint64_t>) { command_not_available(app, id); });
}

bool run_command_entry(App& app, std::string_view id, std::optional<uint64_t> target) {
  const CommandEntry* entry = command_table_find(app.commands, id);
  if (!entry) return false;
  entry->run(app, id, target);
  return true;
}

void run_command(App& app, std::string_view id, std::optional<uint64_t> target) {
  ++app.ui_generation;
  if (app.usage_store) analytics::usage_note_feature(*app.usage_store, id);
  macro_tab_command_seen(app, id);
  if (!run_command_entry(app, id, target)) command_not_available(app, id);
}

std::optional<sdk::PanelResponse> send_panel_message(App& app, uint64_t panel, const sdk::PanelEvent& message) {
  // Plain moves are not user actions; a raw move with a button held (a drag) is.
  const bool plain_move = message.kind == sdk::PanelEventKind::Move ||
                          (message.kind == sdk::PanelEventKind::RawMove && message.button == 0);
  if (!plain_move) ++app.ui_generation;
  auto it = app.panels.find(panel);
  if (it == app.panels.end() || !it->second.host || !it->second.host->panel) return std::nullopt;
  PanelSlot& slot = it->second;
  sdk::PanelHost& h = *slot.host;
  engine::EngineApi* engine = h.ctl ? &h.ctl->engine() : nullptr;
  sdk::PanelResponse reply = h.panel->handle_event(message, engine);
  slot.needs_paint = true;
  sdk::panel_host_reconcile(h);
  return reply;
}

void change_panel_setting(App& app, uint64_t panel, sdk::PanelResponse reply) {
  const bool order = reply.tag <= sdk::kResponseOrderLast && reply.order;
  // The tester's panels show a replayed market: an order or a trade lookup from them would
  // reach the live account, whether it came from the panel's own input or its outbox.
  if (is_tester_panel_id(panel) && (order || reply.tag == sdk::kResponseTradesAtPrice)) {
    if (order) push_toast(app.toasts, "manual orders are off in the tester", clock_now_ns());
    return;
  }
  // Orders and trade lists wait for the drawing to end, like every change of the App.
  if (order) {
    UiAction a = ui_panel_command({}, panel);
    a.kind = UiActionKind::OrderAction;
    a.order = std::move(reply.order);
    app.ui_actions.push_back(std::move(a));
    return;
  }
  if (reply.tag == sdk::kResponseTradesAtPrice) {
    UiAction a = ui_panel_command({}, panel);
    a.kind = UiActionKind::TradesAtPrice;
    a.instrument = reply.instrument;
    a.at_price = reply.price;
    app.ui_actions.push_back(std::move(a));
    return;
  }
  if (reply.tag != sdk::kResponseCommand) return;
  const std::string_view text = reply.command;
  const int64_t now = clock_now_ns();
  if (text.starts_with("fund.source_on ")) {
    if (auto n = parse_unsigned(text.substr(15), 255)) {
      for (const uint8_t s : kSwitchableFundSources)
        if (s == *n) {
          (void)shell::shell_settings_set_text(app.settings, "fund.sources." + std::to_string(*n) + ".enabled",
                                               core::JsonValue::boolean(true));
          push_toast(app.toasts, sdk::fund_source_name(s) + " is on.", now);
        }
      return;
    }
  } else if (text.starts_with("fund.open_url ")) {
    // Only secure web addresses are opened; anything else does nothing.
    const std::string address(text.substr(14));
    if (address.size() > 7 && address.starts_with("https://")) app.open_url(address);
    return;
  } else if (text.starts_with("instrument.select ")) {
    if (auto n = parse_unsigned(text.substr(18), 4294967295ULL)) {
      if (*n >= 1 && *n <= app.layout.instruments.size()) select_panel_instrument(app, panel, uint32_t(*n));
      return;
    }
  }
  // Any other text is a command the panel asks for in its own context.
  run_command(app, text, panel);
}

}  // namespace qx::app
