// "Accounts and connections" drawn: the key list with its two-step delete, the broker
// card and the add form. The drawing only fills a request record; the controller
// (accounts_window.cpp) carries it out after the frame's drawing.
#include <imgui.h>

#include <cstdlib>
#include <cstring>

#include "app/accounts/accounts_app.hpp"
#include "app/accounts/detail/ui_text.hpp"
#include "app/accounts/ui/text_box_wipe.hpp"
#include "app/app.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/commands.hpp"
#include "app/start/clock.hpp"
#include "app/symbols/builtin.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "app/windows/window_frame.hpp"
#include "keychain/keychain.hpp"

namespace qx::app {
namespace {

// The frame fills this by position from the theme palette, so the order of the fields must match
// the braces in accounts_window_frame.
struct Colors {
  uint32_t muted, positive, warning;
};

// Both pushes need their pops here, under the same `wrapped` test, or the colour or wrap edge
// would leak into later text. The text goes in as a begin and end pointer because a string_view
// need not end in a zero.
void colored(uint32_t c, std::string_view text, bool wrapped = true) {
  push_text_color(c);
  if (wrapped) ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (wrapped) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void wrapped(std::string_view text) {
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
}

// One key field: its text box and "Paste". True when the field changed; `pasted_secret`
// is set when a secret was taken from the clipboard (which is then emptied).
bool key_field_row(const char* id, SecretField& field, bool secret, bool show, bool& pasted_secret) {
  bool changed = false;
  // Each row uses the same "##field" and "Paste" labels; the pushed id is what keeps their ImGui
  // state apart.
  ImGui::PushID(id);
  ImGui::SetNextItemWidth(300);
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_NoUndoRedo;
  if (!show) flags |= ImGuiInputTextFlags_Password;
  changed |= ImGui::InputText("##field", field.buf.data(), field.buf.size(), flags);
  ImGui::SameLine();
  if (ImGui::Button("Paste") && paste_into_field(field, secret)) {
    // The caller hands one flag to all its rows, so a row may raise it but must not clear it.
    pasted_secret |= secret;
    changed = true;
  }
  ImGui::PopID();
  return changed;
}

// Typing, the exchange choice and Show change the form in place. Test, Save and Cancel only set
// flags in `req`, because the form must outlive its own drawing.
void key_form_draw(KeyForm& f, const KeyVenues& venues, bool testing, bool can_store, bool saving, const Colors& c,
                   KeyListRequests& req) {
  key_form_fix_venue(f, venues);
  const auto& list = venues.catalogue.entries();
  const auto* venue = key_form_venue(f, venues);
  strong_text("Add exchange key");
  ImGui::TextUnformatted("Exchange");
  ImGui::SetNextItemWidth(240);
  if (ImGui::BeginCombo("##venue", venue ? std::string(venue->info().display_name).c_str() : "")) {
    // `venue_index` is a position in the whole catalogue, with unavailable exchanges counted. If
    // the second of three is unavailable, choosing the third stores 2, so the disabled ones must
    // not be filtered out before counting.
    for (uint32_t i = 0; i < list.size(); ++i) {
      const auto& info = list[i].account->info();
      const std::string name(info.display_name);
      if (venue_available(info.id)) {
        // Choosing the exchange that is already selected is not an edit, so key_form_edited is not
        // called for it.
        if (ImGui::Selectable(name.c_str(), i == f.venue_index) && i != f.venue_index) {
          f.venue_index = i;
          key_form_edited(f);
        }
      } else {
        ImGui::Selectable((name + "  (coming soon)").c_str(), false, ImGuiSelectableFlags_Disabled);
        // ImGui reports no hover on a disabled item unless this flag asks for it, and the tooltip
        // would not appear.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
          ImGui::SetTooltip("%s%s", key_venue_display_name(info.id).c_str(), kComingSoonTail);
      }
    }
    ImGui::EndCombo();
  }
  // Looked up again because the list above may just have changed the index; the earlier pointer
  // would draw the previous exchange's help and fields for this frame.
  venue = key_form_venue(f, venues);
  if (venue) wrapped(venue->info().key_setup_help);
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::TextUnformatted("Label (optional)");
  input_text_hint("##label", f.label, "for example: main account", 240);
  bool pasted = false;
  if (venue)
    for (const auto& field : venue->info().key_fields) {
      const std::string label(field.label);
      ImGui::TextUnformatted(label.c_str());
      // Any field name other than "key" and "secret" lands in the passphrase buffer, so an
      // exchange with two such fields would have both boxes edit the same text.
      SecretField& target = field.name == "key" ? f.key : field.name == "secret" ? f.secret : f.passphrase;
      const std::string id(field.name);
      if (key_field_row(id.c_str(), target, field.secret, f.show, pasted)) key_form_edited(f);
    }
  if (ImGui::Button(f.show ? "Hide" : "Show")) f.show = !f.show;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Show or hide what you typed");
  if (pasted) {
    ImGui::SameLine();
    ImGui::TextUnformatted("Pasted. The clipboard was cleared.");
  }
  if (f.message) colored(key_outcome_positive(*f.message) ? c.positive : c.warning, f.message->message);
  ImGui::Dummy(ImVec2(0, 4));
  // Asked after the boxes are drawn, so a character typed in this frame already counts for the
  // buttons below.
  const bool can_save = key_form_can_save(f, venues);
  ImGui::BeginDisabled(!can_save || testing);
  if (ImGui::Button("Test connection")) req.form_test = true;
  ImGui::EndDisabled();
  ImGui::SameLine();
  // Save needs the key store and no running save; the test needs neither. With a complete form and
  // no store, "Test connection" can be pressed while Save stays grey.
  ImGui::BeginDisabled(!can_save || !can_store || saving);
  if (ImGui::Button("Save")) req.save = true;
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) req.cancel = true;
  if (testing) ImGui::TextUnformatted("Testing...");
  if (saving) ImGui::TextUnformatted(kSavingText);
  weak_text("Testing makes one read-only request to the exchange. It cannot place orders or move money.");
}

void row_draw(const AccountEntry& e, const AccountsWindowState& st, const KeyVenues& venues,
              const Colors& c, KeyListRequests& req) {
  // The rows repeat the same button labels, so the entry's id has to tell them apart.
  ImGui::PushID(e.id.c_str());
  // One run: the label in strong text, then the venue, key, date and test state after it.
  strong_text(e.label);
  ImGui::SameLine();
  wrapped(key_row_text(e, venues));
  const KeyRowButtons on = key_row_buttons(st);
  ImGui::BeginDisabled(!on.test);
  if (ImGui::Button("Test connection")) req.row_test = e;
  ImGui::EndDisabled();
  ImGui::SameLine();
  // The window holds one id awaiting confirmation, so pressing Delete on another row moves the
  // question there.
  if (st.confirm_delete == e.id) {
    ImGui::BeginDisabled(!on.confirm);
    push_text_color(c.warning);
    if (ImGui::Button("Yes, delete it from this computer")) req.delete_confirmed = e.id;
    ImGui::PopStyleColor();
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(!on.cancel);
    // The empty optional is itself the request: it withdraws the question, whereas Delete below
    // sends the row's id to raise it.
    if (ImGui::Button("Cancel")) req.confirm_delete = std::optional<std::string>();
    ImGui::EndDisabled();
  } else {
    ImGui::BeginDisabled(!on.remove);
    if (ImGui::Button("Delete")) req.confirm_delete = std::optional<std::string>(e.id);
    ImGui::EndDisabled();
  }
  ImGui::PopID();
  ImGui::Dummy(ImVec2(0, 4));
}

void exchange_keys_form(AccountsWindowState& st, const KeyVenues& venues, bool real_accounts, const Colors& c,
                        KeyListRequests& req) {
  const bool saving = bool(st.job);
  wrapped(
      "Your keys are kept in the protected store of this computer (on Linux: the Secret Service keyring, locked to "
      "your login). They are never written to a file and never sent to Brindlecote");
  // The flag selects only this paragraph; no button or request below depends on it.
  wrapped(real_accounts
              ? "A key you connected for trading can send real orders from an order panel set to that account, and "
                "only after you arm it. Order panels set to PAPER go to the practice account. Ostrevo never uses a "
                "key for anything else."
              : "In this version Ostrevo uses a key only to check that it works. Orders you place in Ostrevo go to "
                "the practice account.");
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::Separator();
  strong_text("Your exchange keys");
  if (st.entries && !st.entries->empty()) {
    // The rows write only to `req`, so the list is not changed while this loop walks it; a
    // confirmed delete is carried out after the drawing.
    for (const AccountEntry& e : *st.entries) row_draw(e, st, venues, c, req);
  } else {
    weak_text("No keys yet.");
  }
  if (!st.status.empty()) wrapped(st.status);
  ImGui::Separator();
  strong_text("Schwab (prices)");
  colored(c.muted, "Schwab" + std::string(kComingSoonTail));
  ImGui::Separator();
  if (!st.form) {
    if (ImGui::Button("Add exchange key")) req.add = true;
    if (!st.store_available) colored(c.warning, kNoStoreText);
  } else {
    key_form_draw(*st.form, venues, bool(st.test_channel), st.store_available, saving, c, req);
  }
}

// Fills in the venues and the store on first use and keeps them for later calls. Code that
// dereferences `a.venues` has to come through here first.
AccountsApp& accounts(App& app) {
  AccountsApp& a = app.feature_windows->accounts;
  if (!a.venues) {
#ifdef QX_TEST_HOOKS
    // QX_TEST_KEY_VENUES=<base address>: every key venue on a loopback mock.
    if (const char* base = std::getenv("QX_TEST_KEY_VENUES"); base && *base) a.venues = key_venues_at(base);
#endif
    if (!a.venues) a.venues = key_venues_public();
  }
  // While the store pointer is empty, each call tries to make it again.
  if (!a.store) a.store = std::shared_ptr<keychain::VenueCredentialStore>(keychain::make_venue_credential_store());
  return a;
}

// Takes the store and venues as they stand, so accounts() must have run before. The time is in
// whole seconds with the fraction dropped: 1'999'999'999 ns gives 1.
AccountsEnv accounts_env(App& app, AccountsApp& a) {
  return {app.data_folder, a.store, a.venues, clock_now_ns() / 1'000'000'000};
}

}  // namespace

void accounts_command(App& app, std::string_view id) {
  AccountsApp& a = accounts(app);
  accounts_window_command(a.window, id, *a.venues);
  app.toolkit.request_repaint();
}

void accounts_window_frame(App& app) {
  AccountsApp& a = app.feature_windows->accounts;
  // The option contracts file is read once, off the frame; what it holds joins the lists.
  if (!a.contracts.loader_started) contracts_load_start(a.contracts, app.data_folder);
  // Comes before the early return, so loaded contracts join the lists even if this window is never
  // opened.
  contracts_merge(a.contracts);
  AccountsWindowState& st = a.window;
  if (!st.open && !st.test_channel && !st.job) return;  // closed and idle: nothing to do
  // Left until after the idle return, so a closed window does not create the key store.
  accounts(app);
  const AccountsEnv env = accounts_env(app, a);
  bool repaint = false;
  // Runs for a closed window too while a test or job is pending, so its result is still collected.
  const bool ready = accounts_window_poll(st, env, repaint);
  if (repaint) app.toolkit.request_repaint();
  // Checked after the poll: once the last worker's result has been taken, the timed repaints stop.
  if (st.test_channel || st.job) app.toolkit.request_repaint_after(kRepaintWorkerNs);
  if (!st.open) return;
  if (!ready) {
    app.toolkit.request_repaint_after(30'000'000);
    return;
  }
  const ThemePalette p = current_theme_palette();
  const Colors c{p.text_muted, p.status_ok, p.status_pending};
  KeyListRequests req;
  bool open = true;
  if (feature_window_begin({kAccountsTitle, 560, 680, 360, 60}, open)) {
    // Every live account of this build is the simulated broker: no key sends real orders.
    exchange_keys_form(st, *a.venues, false, c, req);
  }
  // Called whether or not the begin returned true, so it stays outside the block.
  feature_window_end();
  req.close = !open;
  // Noted before the requests are applied, since those can remove or replace the form. The serial
  // tells a replacement from the same form: 4 before and 5 after wipes the text box copies, 4 and
  // 4 leaves them alone.
  const bool had_form = bool(st.form);
  const uint64_t serial = st.form ? st.form->serial : 0;
  accounts_window_apply(st, env, std::move(req));
  if (had_form && (!st.form || st.form->serial != serial)) wipe_text_box_copies();
}

void open_option_contract(App& app, std::optional<uint64_t> panel, std::string_view text) {
  OptionContractState& c = app.feature_windows->accounts.contracts;
  // The same guard as in the window's frame, so the file is loaded once whichever of the two comes
  // first.
  if (!c.loader_started) contracts_load_start(c, app.data_folder);
  const std::string contract = option_contract_of(text);
  (void)contract_remember(c, contract);
  // The symbol switch decides what the panel shows, also for a text that is no contract.
  run_command(app, "symbol.go:schwab:" + contract, panel);
}

void connection_request_command(App& app, std::string_view name) {
  connection_request_for(app.feature_windows->connection_request, name);
  app.feature_windows->connection_request_open = true;
  app.toolkit.request_repaint();
}

// Collects facts, builds the sections from them, draws, and only then follows what was pressed.
// The sections are rebuilt in each open frame, so changed facts or key bindings show without a
// separate update.
void setup_guide_frame(App& app) {
  SetupGuideState& st = app.feature_windows->setup;
  if (!st.open) return;
  const int64_t now = clock_now_ns();
  bool changed = false;
  if (setup_guide_collect(st, app.data_folder, now, changed)) app.toolkit.request_repaint_after(kRepaintWorkerNs);
  if (changed) app.toolkit.request_repaint();
  const auto sections = build_setup_guide(st.facts, setup_venues(*key_venues_public()), app.key_bindings);
  const ThemePalette p = current_theme_palette();
  const SetupPress press = setup_guide_draw(st, sections, {p.text_muted, p.positive, p.positive_fill});
  setup_guide_follow(app, press.link, press.command);
}

// Link and command are independent: either, both or neither may be set, and a link that fails to
// open does not stop the command.
void setup_guide_follow(App& app, const std::optional<std::string>& link, const std::optional<std::string>& command) {
  // The guide says a failure in the opener's own words, as the address's refusal, in a toast.
  if (link)
    if (auto error = app.open_address(*link)) push_toast(app.toasts, *error, clock_now_ns());
  if (command) run_command(app, *command);
}

}  // namespace qx::app
