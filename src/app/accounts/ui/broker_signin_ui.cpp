// "Sign in to Schwab" drawn: the login card (the App key form, or the three sign-in
// steps), the status line and Forget. The card only raises requests; the window acts on
// them after drawing, in a fixed order.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/accounts/accounts_app.hpp"
#include "app/accounts/broker_status_line.hpp"
#include "app/accounts/detail/ui_text.hpp"
#include "app/accounts/ui/text_box_wipe.hpp"
#include "app/app.hpp"
#include "app/chrome/app_chrome.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/ui_action.hpp"
#include "app/connection/connection.hpp"
#include "app/connection/source_worker.hpp"
#include "app/macro/macro_tab.hpp"
#include "app/panels/link_change.hpp"
#include "app/start/boot.hpp"
#include "app/start/clock.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "app/windows/window_frame.hpp"
#include "feed_schwab/rest.hpp"
#include "feed_schwab/state.hpp"
#include "feed_schwab/token.hpp"
#include "macro/ui/quotes/quotes.hpp"
#include "macro/ui/shell/state.hpp"
#include "shell/bar_type.hpp"
#include "shell/layout.hpp"

namespace qx::app {
namespace {

using feed_schwab::LoginStatus;

struct CardRequests {
  bool developer_site = false, copy_callback = false, save = false, open_page = false, paste = false,
       sign_in_typed = false, forget = false;
};

constexpr const char* kDeveloperSite = "https://developer.schwab.com";
constexpr float kSchwabCardWidth = 560;

// A note in the muted colour, wrapped at the card's edge.
void small(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// A box over a secret buffer: masked unless shown, no undo copies.
void secret_box(const char* id, SecretField& f, bool show, float width) {
  ImGui::SetNextItemWidth(width);
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_NoUndoRedo;
  if (!show) flags |= ImGuiInputTextFlags_Password;
  ImGui::InputText(id, f.buf.data(), f.buf.size(), flags);
}

void step_marker(bool done, uint32_t ring, uint32_t fill) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(16, 16));
  const ImVec2 c(at.x + 8, at.y + 8);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const auto col = [](uint32_t v) { return IM_COL32(v & 255, (v >> 8) & 255, (v >> 16) & 255, 255); };
  if (!done) {
    dl->AddCircle(c, 6.5f, col(ring), 0, 1.2f);
    return;
  }
  dl->AddCircleFilled(c, 7.0f, col(fill));
  dl->AddLine(ImVec2(c.x - 3.5f, c.y), ImVec2(c.x - 1.0f, c.y + 2.8f), IM_COL32(255, 255, 255, 255), 1.8f);
  dl->AddLine(ImVec2(c.x - 1.0f, c.y + 2.8f), ImVec2(c.x + 3.8f, c.y - 2.8f), IM_COL32(255, 255, 255, 255), 1.8f);
}

void schwab_login_card(SchwabSetupState& st, const LoginStatus& login, const std::optional<std::string>& boot_note,
                       bool store_present, const ThemePalette& p, bool busy, int64_t now_s, CardRequests& req) {
  // The card is laid out at least as wide as it is in a window of its own width: a window
  // made narrower clips the card instead of wrapping its paragraphs into a thin column.
  const float width = ImGui::GetContentRegionAvail().x + std::max(0.0f, kSchwabCardWidth - ImGui::GetWindowSize().x);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::TextUnformatted(
      "Schwab prices need your own Schwab brokerage login AND your own Schwab developer app (an App key and a "
      "Secret). Schwab has to approve that app, which can take days, and this program cannot lend you a key. It only "
      "reads prices: it cannot place orders or see your accounts.");
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::TextUnformatted(schwab_login_line(login, now_s).c_str());
  // What the start found of the old token file: the user is to enter the app key here.
  if (boot_note) ImGui::TextWrapped("%s", boot_note->c_str());
  if (!store_present) {
    push_text_color(p.negative);
    ImGui::TextWrapped("%s", kSchwabNoStore);
    ImGui::PopStyleColor();
  }
  ImGui::Separator();
  const bool set_up = login.state != LoginStatus::State::NotSetUp;
  if (!set_up || st.change_key) {
    strong_text("First time: your Schwab developer app");
    ImGui::TextWrapped("Make your app on Schwab's developer site, then paste its App key and Secret here.");
    if (ImGui::Button("Open Schwab's developer site")) req.developer_site = true;
    ImGui::TextUnformatted("App key");
    ImGui::SameLine(90);
    secret_box("##app_key", st.app_key_box, st.reveal, 300);
    ImGui::SameLine();
    if (ImGui::Button("Paste##key")) paste_into_field(st.app_key_box, false);
    ImGui::TextUnformatted("Secret");
    ImGui::SameLine(90);
    secret_box("##secret", st.secret_box, st.reveal, 300);
    ImGui::SameLine();
    bool pasted = false;
    if (ImGui::Button("Paste##secret")) pasted = paste_into_field(st.secret_box, true);
    if (ImGui::Button(st.reveal ? "Hide" : "Show")) st.reveal = !st.reveal;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Show or hide what you typed");
    if (pasted) {
      ImGui::SameLine();
      ImGui::TextUnformatted("Pasted. The clipboard was cleared.");
    }
    ImGui::TextUnformatted("Callback address (type exactly this in your Schwab app)");
    input_text_hint("##callback", st.callback_box, "", 300);
    ImGui::SameLine();
    if (ImGui::Button("Copy")) req.copy_callback = true;
    small(
        "Schwab asks for a Callback URL when you make the app. Press Copy and paste it there, unchanged. It must "
        "start with https://.");
    const bool filled = !key_text_trim(st.app_key_box.view()).empty() && !key_text_trim(st.secret_box.view()).empty();
    ImGui::BeginDisabled(!filled || !store_present || busy);
    if (ImGui::Button("Save App key")) req.save = true;
    ImGui::EndDisabled();
    if (st.change_key) {
      ImGui::SameLine();
      if (ImGui::Button("Cancel##key")) {
        st.change_key = false;
        st.app_key_box.wipe();
        st.secret_box.wipe();
      }
    }
  } else {
    ImGui::Text("Your app: App key %s", login.masked_key.c_str());
    ImGui::SameLine();
    if (ImGui::Button("Change App key")) st.change_key = true;
    ImGui::Dummy(ImVec2(0, 4));
    step_marker(st.page_opened, p.text_muted, p.positive);
    ImGui::SameLine();
    ImGui::TextUnformatted("1.");
    ImGui::SameLine();
    ImGui::BeginDisabled(busy);
    if (ImGui::Button("Open Schwab sign-in")) req.open_page = true;
    ImGui::EndDisabled();
    step_marker(false, p.text_muted, p.positive);
    ImGui::SameLine();
    ImGui::TextUnformatted("2.");
    ImGui::SameLine();
    ImGui::BeginGroup();
    small(
        "Sign in at Schwab and approve. You will then land on a page that your browser cannot show: it says "
        "something like \"this site can't be reached\". That is expected. Click the address bar of that page, copy "
        "the whole address (Ctrl+C) and come back here.");
    ImGui::EndGroup();
    step_marker(login.state == LoginStatus::State::SignedIn && st.status_text && st.status_kind == 0, p.text_muted,
                p.positive);
    ImGui::SameLine();
    ImGui::TextUnformatted("3.");
    ImGui::SameLine();
    ImGui::TextUnformatted("Paste the link here");
    ImGui::SetNextItemWidth(330);
    ImGui::InputTextWithHint("##pasted", "the address you copied", st.pasted_box.buf.data(), st.pasted_box.buf.size(),
                             ImGuiInputTextFlags_NoUndoRedo);
    ImGui::SameLine();
    ImGui::BeginDisabled(busy);
    if (ImGui::Button("Paste##address")) req.paste = true;
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(busy || key_text_trim(st.pasted_box.view()).empty());
    if (ImGui::Button("Sign in")) req.sign_in_typed = true;
    ImGui::EndDisabled();
    small(
        "Paste takes the address from your clipboard and signs in at once. The code in it works for a short time "
        "only, so paste it straight away.");
  }
  if (st.status_text) {
    ImGui::Dummy(ImVec2(0, 4));
    push_text_color(st.status_kind == 0 ? p.positive : st.status_kind == 1 ? p.negative : p.text);
    ImGui::TextUnformatted(st.status_text->c_str());
    ImGui::PopStyleColor();
  }
  if (busy) ImGui::TextUnformatted("Working...");
  ImGui::Separator();
  small("The login lasts 7 days, then you press Sign in again. Setup guide: Help menu.");
  if (set_up) {
    if (!st.forget_confirm) {
      if (ImGui::Button("Forget Schwab")) st.forget_confirm = true;
    } else {
      push_text_color(p.negative);
      if (ImGui::Button("Yes, forget Schwab on this computer")) req.forget = true;
      ImGui::PopStyleColor();
      ImGui::SameLine();
      if (ImGui::Button("Cancel##forget")) st.forget_confirm = false;
    }
  }
  ImGui::PopTextWrapPos();
}

}  // namespace

void schwab_after_login_change(App& app) {
  feed_schwab::clear_cached_schwab_client();
  // A quote worker that ended (for one, because nobody was signed in) makes way for
  // one that reads the new login.
  macro_ui::macro_quotes_after_login_change(macro_tab_state(app).quotes);
  app.feature_windows->setup.last_check_start.reset();  // the guide checks again
  chrome_signin_banner_show_again(app);
  // The connection noted the broker's symbols as waiting for a login; with one now good
  // they no longer wait, and the banner must not ask for the sign-in just made.
  if (feed_schwab::schwab_login_cached().state == LoginStatus::State::SignedIn)
    schwab_signin_needed.store(false, std::memory_order_relaxed);
  // The broker's feed is built with the login it finds at connect: a new or removed login
  // rebuilds the connection at once (no wait for the back-off), so it takes the new one.
  if (app.connection) request_reconnect(*app.connection);
}

namespace {

SchwabEnv schwab_env(App& app) {
  SchwabEnv env;
  env.store = feed_schwab::schwab_login_store_get();
  env.api_base = std::string(feed_schwab::kSchwabApiBase);
#ifdef QX_TEST_HOOKS
  // QX_TEST_SCHWAB_API=<base address>: the broker on a loopback mock.
  if (const char* base = std::getenv("QX_TEST_SCHWAB_API"); base && *base) env.api_base = base;
#endif
  env.data_folder = app.data_folder;
  env.broker_folder = feed_schwab::schwab_data_dir(app.data_folder);
  env.credential_store_in_use = credential_store_in_use();
  env.now_s = clock_now_ns() / 1'000'000'000;
  env.open_url = app.open_address;
  env.set_clipboard = [](const std::string& t) { ImGui::SetClipboardText(t.c_str()); };
  env.toast = [&app](std::string t) { push_toast(app.toasts, std::move(t), clock_now_ns()); };
  env.after_login_change = [&app] { schwab_after_login_change(app); };
  env.login = [] { return feed_schwab::schwab_login_cached(); };
  env.set_login = [](LoginStatus s) { feed_schwab::login_status_store(std::move(s)); };
  return env;
}

}  // namespace

void schwab_setup_window(App& app) {
  SchwabSetupState& st = app.feature_windows->accounts.signin;
  // The login's end is watched whether or not a panel shows the broker's data: a user
  // who signed in gets the reminder before the prices stop.
  if (!st.open && !st.worker_rx && !st.reminder_rx && st.reminder_checked_at &&
      clock_now_ns() - *st.reminder_checked_at < 60'000'000'000)
    return;  // closed and idle until the next reminder check
  const auto boxes_hold_text = [&st] {
    return !st.app_key_box.view().empty() || !st.secret_box.view().empty() || !st.pasted_box.view().empty();
  };
  const bool held = boxes_hold_text();
  const SchwabEnv env = schwab_env(app);
  schwab_signin_poll(st, env);
  schwab_reminder_step(st, env, clock_now_ns());
  if (st.worker_rx || st.reminder_rx) app.toolkit.request_repaint_after(kRepaintWorkerNs);
  if (!st.open) return;
  const LoginStatus login = env.login();
  if (st.callback_box.empty())
    st.callback_box =
        login.state == LoginStatus::State::NotSetUp ? std::string(feed_schwab::kDefaultRedirectUri) : login.callback;
  CardRequests req;
  const ThemePalette p = current_theme_palette();
  // The card's paragraphs and rows need 560 points: the window opens that wide.
  if (feature_window_begin({"Sign in to Schwab", kSchwabCardWidth, 520, 360, 70}, st.open))
    schwab_login_card(st, login, broker_start_notice(), bool(env.store), p, bool(st.worker_rx), env.now_s, req);
  feature_window_end();
  if (req.developer_site) (void)env.open_url(kDeveloperSite);
  if (req.copy_callback) {
    env.set_clipboard(std::string(key_text_trim(st.callback_box)));
    st.status_kind = 2;
    st.status_text = "Copied. Paste it into the Callback URL box of your Schwab app.";
  }
  if (req.save) schwab_signin_start(st, env);
  if (req.open_page) schwab_open_signin(st, env);
  if (req.paste) schwab_signin_paste(st, env);
  if (req.sign_in_typed) {
    std::string text(st.pasted_box.view());
    st.pasted_box.wipe();
    schwab_signin_finish(st, env, text);
    wipe_text(text);
  }
  if (req.forget) schwab_forget(st, env);
  if (!st.open) schwab_setup_closed(st);
  if (held && !boxes_hold_text()) wipe_text_box_copies();
  app.toolkit.request_repaint_after(1'000'000'000);  // the login line counts down
}

bool schwab_signin_command(App& app, std::string_view id) {
  SchwabSetupState& st = app.feature_windows->accounts.signin;
  // The window's ids are known by the text before their first colon; what follows is the
  // argument (the form's fields, a pasted address), which may hold colons of its own.
  const size_t colon = id.find(':');
  const std::string_view arg = colon == std::string_view::npos ? std::string_view() : id.substr(colon + 1);
  id = id.substr(0, colon);
  if (id == "schwab.signin") {
    // The page opened before stays opened: its expected state still takes the pasted address,
    // and only a sign-in or Forget ends that step.
    st.open = true;
    st.status_text.reset();
    st.forget_confirm = false;
    // A login changed elsewhere (another window, the store itself) shows at once.
    feed_schwab::login_status_mark_stale();
  } else if (id == "schwab.save_app") {
    schwab_signin_start(st, schwab_env(app));
  } else if (id == "schwab.page_opened") {
    st.open = st.page_opened = true;
    st.expected_state = feed_schwab::oauth_state_value();
  } else if (id == "schwab.fill") {
    const size_t a = arg.find('|'), b = a == std::string_view::npos ? a : arg.find('|', a + 1);
    st.app_key_box.set(arg.substr(0, a));
    st.secret_box.set(a == std::string_view::npos ? std::string_view() : arg.substr(a + 1, b - a - 1));
    // A form filled with the key and the secret alone keeps the callback address it had.
    if (b != std::string_view::npos) st.callback_box = std::string(arg.substr(b + 1));
    st.open = true;
  } else if (id == "schwab.paste") {
    st.open = true;
    schwab_signin_finish(st, schwab_env(app), arg);
  } else if (id == "schwab.close") {
    st.open = false;
    schwab_setup_closed(st);
  } else {
    return false;
  }
  app.toolkit.request_repaint();
  return true;
}

float broker_status_row(App& app, uint64_t id, std::array<float, 4> body) {
  const shell::DockPanel* p = shell::layout_find_panel(app.layout, id);
  if (!p || p->kind != "chart") return 0;
  const auto index = shell::layout_panel_instrument(app.layout, id);
  if (!index || *index < 1 || *index > app.layout.instruments.size()) return 0;
  const shell::InstrumentRef& ref = app.layout.instruments[*index - 1];
  if (ref.venue != core::VenueCode::Schwab) return 0;
  // The bars the chart draws: its link group's, or its own in either stored form.
  const uint8_t bar_kind = uint8_t(panel_shown_bars(app, id).value_or(shell::BarType{}).kind);
  std::string chart_type = "candle";
  if (const core::JsonValue* t = core::json_object_get(p->settings, "chart_type"); t && t->is_string())
    chart_type = t->s;
  const feed_schwab::SchwabStatus status = feed_schwab::schwab_status_snapshot(*feed_schwab::force_schwab_state());
  const bool signed_in = feed_schwab::schwab_login_cached().state == LoginStatus::State::SignedIn;
  const ThemePalette pal = current_theme_palette();
  // One line, or as many as the strip wraps onto in a narrow panel: the height is what
  // its rows took in the last frame (the first frame takes one line).
  constexpr float kLine = 24;
  ImGui::SetCursorScreenPos(ImVec2(body[0], body[1]));
  char name[48];
  std::snprintf(name, sizeof name, "qx-schwab-strip%llu", static_cast<unsigned long long>(id));
  ImGuiStorage* store = ImGui::GetStateStorage();
  const ImGuiID height_key = ImGui::GetID(name);
  const float height = std::clamp(store->GetFloat(height_key, kLine), kLine, std::max(kLine, body[3] / 2));
  std::vector<std::string> commands;
  if (ImGui::BeginChild(name, ImVec2(body[2], height), false,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
    ImGui::SetCursorPos(ImVec2(4, 4));
    ImGui::BeginGroup();
    commands = schwab_status_line(
        std::string(ref.symbol.view()), bar_kind, chart_type, status, signed_in, time_zone_label(),
        {pal.status_ok, pal.status_pending, pal.status_bad, pal.info_accent}, clock_now_ns() / 1'000'000, id);
    ImGui::EndGroup();
    const float taken = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + 4;
    if (std::fabs(taken - store->GetFloat(height_key, kLine)) > 0.5f) {
      store->SetFloat(height_key, std::max(kLine, taken));
      app.toolkit.request_repaint();
    }
  }
  ImGui::EndChild();
  for (std::string& c : commands) app.ui_actions.push_back(ui_run_command(std::move(c), id));
  app.toolkit.request_repaint_after(1'000'000'000);  // the age counts on
  return height;
}

}  // namespace qx::app
