/*
 * Builds the contents of the setup guide from facts read off the disk and draws them as an ImGui
 * window. A worker thread reads the saved accounts and the first-run notice; setup_guide_collect
 * picks up its answer and starts the next check when one is due. build_setup_guide turns the
 * latest facts, the venues and the key bindings into sections of steps, and setup_guide_draw shows
 * them and returns what was pressed instead of acting on it. SetupGuideState carries the open
 * flag, the facts and the pending check from frame to frame, while the sections hold no state of
 * their own.
 */
#include "app/accounts/setup_guide.hpp"

#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "app/accounts/accounts_file.hpp"
#include "app/accounts/connections.hpp"
#include "app/accounts/detail/one_shot.hpp"
#include "app/accounts/detail/ui_text.hpp"
#include "app/start/folders.hpp"
#include "app/symbols/builtin.hpp"
#include "app/windows/window_frame.hpp"
#include "platform/thread.hpp"

namespace qx::app {
namespace fs = std::filesystem;

// Touches only its argument and local values, which is what lets setup_guide_collect run it on
// another thread. The venues keep the order and the duplicates of the account entries.
SetupFacts setup_facts_check(const std::string& data_folder) {
  SetupFacts f;
  for (const AccountEntry& e : load_accounts(data_folder).entries) f.key_venues.push_back(e.venue);
  std::ifstream in(fs::path(data_folder) / "first_run.txt", std::ios::binary);
  // When the file is absent or cannot be opened, notice_accepted keeps its default of false and
  // the first step shows as not done.
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    f.notice_accepted = legal_notice_seen(ss.str());
  }
  return f;
}

// Copies each text into a string of its own, so the result can be used without going back to the
// catalogue. The order of the catalogue becomes the order of the steps in the guide.
std::vector<SetupVenue> setup_venues(const KeyVenues& venues) {
  std::vector<SetupVenue> out;
  for (const auto& e : venues.catalogue.entries()) {
    const auto& i = e.account->info();
    SetupVenue v{
        std::string(i.id), std::string(i.display_name), std::string(i.key_setup_help), std::string(i.description), {}};
    for (const auto& f : i.key_fields) v.field_labels.emplace_back(f.label);
    out.push_back(std::move(v));
  }
  return out;
}

namespace {

// Puts the separator before every part but the first, so {"a", "b"} with ", " gives "a, b". One
// part comes back unchanged and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// The ids are compared exactly, including case. A venue without an entry here still gets its own
// step in keys_section, just no link button.
std::optional<SetupLink> venue_site(const std::string& id) {
  if (id == "kraken") return SetupLink{"Open Kraken", "https://www.kraken.com"};
  if (id == "coinbase") return SetupLink{"Open Coinbase Exchange", "https://exchange.coinbase.com"};
  if (id == "binanceus") return SetupLink{"Open Binance.US", "https://www.binance.us"};
  return std::nullopt;
}

// Not done or done by the facts; no mark without them.
StepStatus mark(const std::optional<SetupFacts>& facts, bool done) {
  // Until the first check has answered nothing is known, so the step shows no mark rather than a
  // misleading "not done".
  if (!facts) return StepStatus::no_mark;
  return done ? StepStatus::done : StepStatus::not_done;
}

// keys_section picks these by position: 0 to 3 fill one step and 4 to 6 the next. A line added or
// removed here needs the same change there, or the steps show the wrong texts or read past the
// end.
constexpr const char* kOutcomes[] = {
    "Works: the exchange accepted the key. Press Save.",
    "Wrong key: something was copied incompletely. Paste the key and the secret again.",
    "Missing permission: the key may not read the account. Tick Read (View) on the exchange and try again.",
    ("IP not allowed: the key is limited to other addresses. Add this computer's public IP address to the key on "
     "the exchange."),
    "Clock: this computer's time is too far off. Turn on automatic time in your system's date and time settings.",
    "Refused: the exchange said no for another reason (a limit, your region, an outage). Wait a little and try again.",
    "No connection: the exchange could not be reached. Check your internet.",
};

// ", or Ctrl+Alt+Shift+A" with the chord the key map gives the accounts window; empty with none.
std::string accounts_chord(std::span<const shell::KeyBinding> bindings) {
  // The result is pasted straight after "(top right", so the separator belongs to it: with no
  // chord bound the text closes as "(top right)".
  const std::string chord = shell::command_shortcut_text(bindings, "accounts.open");
  return chord.empty() ? chord : ", or " + chord;
}

SetupSection keys_section(const std::optional<SetupFacts>& facts, const std::vector<SetupVenue>& venues,
                          std::span<const shell::KeyBinding> bindings) {
  std::vector<const SetupVenue*> open, soon;
  // Both lists point into `venues`, which must stay unchanged while they are in use. Venues that
  // are not available lose their own step and are only named together in the "Coming soon" one.
  for (const SetupVenue& v : venues) (venue_available(v.id) ? open : soon).push_back(&v);
  std::vector<std::string> open_names, soon_names;
  for (const auto* v : open) open_names.push_back(v->name);
  for (const auto* v : soon) soon_names.push_back(v->name);
  SetupSection s{"Exchange API keys (" + joined(open_names, ", ") + ")",
                 "A key lets this program check your own exchange account. It is optional.",
                 {},
                 "keys"};
  SetupItem first{
      "Log in on your exchange's website and open its API management page (usually under your profile, account or "
      "security settings). Make a new API key.",
      {},
      std::nullopt,
      StepStatus::no_mark};
  // All the site links go on this first step, in venue order, because logging in is the same
  // action for every exchange.
  for (const auto* v : open)
    if (auto link = venue_site(v->id)) first.links.push_back(*link);
  s.items.push_back(std::move(first));
  const auto has = [&](const std::string& id) {
    // The test of `facts` comes first so that an empty optional is never dereferenced. The false
    // it gives then does no harm, since mark() returns no_mark without facts whatever the second
    // argument is.
    return facts && std::find(facts->key_venues.begin(), facts->key_venues.end(), id) != facts->key_venues.end();
  };
  for (const auto* v : open) {
    // The sentence below adds its own full stop, so the ones at the end of the note are removed
    // first: "Read only." would otherwise end in two. An empty note is left alone, as back() needs
    // at least one character.
    std::string note = v->note;
    while (!note.empty() && note.back() == '.') note.pop_back();
    s.items.push_back({v->name + ": " + v->instructions + " You will paste: " + joined(v->field_labels, ", ") +
                           ". Note: " + note + ".",
                       {},
                       std::nullopt,
                       mark(facts, has(v->id))});
  }
  if (!soon.empty())
    s.items.push_back({"Coming soon: " + joined(soon_names, ", ") +
                           ". Those exchanges are not connected in this beta while we wait for their permission.",
                       {},
                       std::nullopt,
                       StepStatus::no_mark});
  s.items.push_back(
      {"On every exchange: tick Read (View) only. This version does not place real orders, so leave Trade off. NEVER "
       "tick Withdraw or Transfer. Use the exchange's IP restriction if it has one: type the public IP address of "
       "this computer (search the web for \"what is my IP\"). If your internet provider changes your address, update "
       "the key's list.",
       {},
       std::nullopt,
       StepStatus::no_mark});
  // Ticked as soon as any account is saved, even one of a venue that is listed as coming soon. The
  // steps per exchange above look for their own venue instead.
  s.items.push_back({"Here: open API keys (top right" + accounts_chord(bindings) +
                         "), press Add exchange key, pick the exchange, paste each field with its Paste button, "
                         "press Test connection, then Save. The key goes into the protected store of this "
                         "computer, never into a file.",
                     {},
                     SetupButton{"Open API keys", "accounts.open"},
                     mark(facts, facts && !facts->key_venues.empty())});
  s.items.push_back({std::string("What the test says: ") + kOutcomes[0] + " " + kOutcomes[1] + " " + kOutcomes[2] +
                         " " + kOutcomes[3],
                     {},
                     std::nullopt,
                     StepStatus::no_mark});
  s.items.push_back(
      {std::string(kOutcomes[4]) + " " + kOutcomes[5] + " " + kOutcomes[6], {}, std::nullopt, StepStatus::no_mark});
  return s;
}

// For steps that the check cannot decide: no link, no button and no mark.
SetupItem plain(std::string text) {
  return {std::move(text), {}, std::nullopt, StepStatus::no_mark};
}

}  // namespace

// Called again for each frame, so new facts or a changed key binding show up without any update
// step. `facts` may be empty; the sections and their order are the same either way, only the marks
// differ.
std::vector<SetupSection> build_setup_guide(const std::optional<SetupFacts>& facts,
                                            const std::vector<SetupVenue>& venues,
                                            std::span<const shell::KeyBinding> bindings) {
  std::vector<SetupSection> out;
  out.push_back({"Start here",
                 "Nothing needs setting up to look at prices.",
                 {{"Read the short notice at the first start and press \"I understand\".",
                   {},
                   std::nullopt,
                   mark(facts, facts && facts->notice_accepted)},
                  plain("Binance (public data), Hyperliquid and Binance.US public prices (charts, DOM, tape) work as "
                        "soon as Ostrevo opens. No account and no key."),
                  plain("Everything below is optional: do a section only when you want that connection.")},
                 "start"});
  out.push_back(keys_section(facts, venues, bindings));
  out.push_back({"Schwab prices (coming soon)",
                 "Schwab prices are not connected in this beta: we are waiting for Schwab's permission.",
                 {plain("Nothing to do here yet. When Schwab prices arrive, this section tells you how to connect "
                        "them.")},
                 "schwab"});
  out.push_back(
      {"Linking panels",
       "Panels of the same colour follow the same symbol.",
       {plain("Each panel has a coloured dot in its title bar. Click it and pick a colour: all panels with that colour "
              "show the same symbol, so changing the symbol in one changes them all."),
        plain("In the same menu, \"Link all panels on this tab\" puts the charts, DOMs and tapes of the tab in one "
              "group, and \"Unlink all\" lets every panel keep its own symbol.")},
       "linking"});
  out.push_back({"Where to get help",
                 "You can always tell us what is missing or broken.",
                 {{"Click the FEEDBACK tab on the right edge (or Help > Suggest an improvement), write what you want "
                   "or what went wrong, and press Send. It only contains your words, the version and your system.",
                   {},
                   SetupButton{"Open Feedback", "help.suggest"},
                   StepStatus::no_mark},
                  {"Or write to " + std::string(kSupportAddress) + ".",
                   {{"Write an e-mail", "mailto:" + std::string(kSupportAddress)}},
                   std::nullopt,
                   StepStatus::no_mark}},
                 "help"});
  // Numbering comes last so that it follows the order in which the sections were added: the first
  // title becomes "1. Start here". The ids stay without a number, so section_to_open keeps working
  // when sections move.
  for (size_t i = 0; i < out.size(); ++i) out[i].title = std::to_string(i + 1) + ". " + out[i].title;
  return out;
}

// With a start at 0, a time of 3,000,000,000 ns is not due and 3,000,000,001 is. The count runs
// from the start of the last check, not from its answer.
bool setup_facts_due(std::optional<int64_t> started_ns, int64_t now_ns) {
  return !started_ns || now_ns - *started_ns > 3'000'000'000;
}

// Never waits: it looks once for an answer and goes on. Taking the answer comes before the due
// test, so a finished check can be followed by a new one in the same frame. `changed` is only ever
// set to true here, so the caller has to clear it beforehand.
bool setup_guide_collect(SetupGuideState& st, const std::string& data_folder, int64_t now_ns, bool& changed) {
  if (st.check) {
    std::optional<SetupFacts> got;
    const auto status = st.check->try_recv(got);
    if (status == import::RecvStatus::Ready) {
      st.facts = std::move(*got);
      changed = true;
    }
    // Empty means the worker is still busy. Any other status ends this check, including one that
    // brought no facts; the receiver must go then, because a new check starts only while there is
    // none. Facts from an earlier check stay in place.
    if (status != import::RecvStatus::Empty) st.check.reset();
  }
  // At most one check is pending at a time, so a slow disk delays the next check instead of piling
  // up threads.
  if (!st.check && setup_facts_due(st.last_check_start, now_ns)) {
    st.last_check_start = now_ns;  // a thread that cannot start is tried again after the 3 s
    // The folder is captured by value because the thread can still be running after this call has
    // returned and the caller's string is gone.
    st.check = start_one_shot<SetupFacts>("qx-setup-facts", [data_folder] { return setup_facts_check(data_folder); });
  }
  return bool(st.check);
}

namespace {

// Takes the bytes from the lowest up: 0x112233 gives red 0x33, green 0x22 and blue 0x11. The top
// byte is ignored and the colour is always opaque.
ImU32 rgba(uint32_t c) {
  return IM_COL32(c & 255, (c >> 8) & 255, (c >> 16) & 255, 255);
}

// Draws straight into the window's draw list, which does not move the layout. The Dummy reserves
// the 16 x 16 space, and the position has to be read before it because it advances the cursor.
void paint_step_mark(StepStatus status, const SetupMarkColors& colors) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(16, 16));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 c(at.x + 8, at.y + 8);
  // Everything except not_done gets the filled circle with a tick, so the caller must keep no_mark
  // away from here, as setup_item_row does.
  if (status == StepStatus::not_done) {
    dl->AddCircle(c, 6.5f, rgba(colors.ring), 0, 1.2f);
  } else {
    dl->AddCircleFilled(c, 7.0f, rgba(colors.fill));
    // The two strokes share the point (-1, +2.8) from the centre, which joins them into one tick.
    dl->AddLine(ImVec2(c.x - 3.5f, c.y), ImVec2(c.x - 1.0f, c.y + 2.8f), rgba(colors.tick), 1.8f);
    dl->AddLine(ImVec2(c.x - 1.0f, c.y + 2.8f), ImVec2(c.x + 3.8f, c.y - 2.8f), rgba(colors.tick), 1.8f);
  }
}

// The body is 640 points wide; a window narrower than that wraps at its own edge, so no
// line runs out of sight.
constexpr float kGuideContentWidth = 640;

// `wrap_x` is a position inside the window, not a width. Each push needs its pop before returning,
// or the colour and the wrapping would spread to whatever is drawn next.
void guide_weak_text(const char* text, float wrap_x) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::PushTextWrapPos(wrap_x);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// Writes to `press` only when a button was pressed in this frame, so one value can be handed
// through all the rows and keeps the press of whichever row had it.
void setup_item_row(const SetupItem& item, size_t n, const SetupMarkColors& colors, float wrap_x, SetupPress& press) {
  if (item.status == StepStatus::no_mark)
    ImGui::Dummy(ImVec2(20, 16));
  else
    paint_step_mark(item.status, colors);
  ImGui::SameLine();
  const std::string number = std::to_string(n) + ".";
  strong_text(number);
  ImGui::SameLine();
  // The group fixes the left edge behind the number, so wrapped lines and the buttons line up
  // under the text instead of starting at the window's edge.
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(wrap_x);
  ImGui::TextUnformatted(item.text.c_str());
  ImGui::PopTextWrapPos();
  if (!item.links.empty() || item.button) {
    for (size_t i = 0; i < item.links.size(); ++i) {
      if (i) ImGui::SameLine();
      // ImGui tells buttons apart by their label within the current ID, so the links of one step
      // need different labels. The ID pushed for each step keeps equal labels in different steps
      // apart.
      if (ImGui::SmallButton(item.links[i].label.c_str())) press.link = item.links[i].address;
    }
    if (item.button) {
      if (!item.links.empty()) ImGui::SameLine();
      if (ImGui::Button(item.button->label)) press.command = item.button->command;
    }
  }
  ImGui::EndGroup();
}

}  // namespace

SetupPress setup_guide_draw(SetupGuideState& st, const std::vector<SetupSection>& sections,
                            const SetupMarkColors& colors) {
  SetupPress press;
  // Takes the request out of the state before drawing, so it acts for one frame only. Left in
  // place, it would reopen the section each time the user closed it. It is used up even when the
  // window's content is not drawn.
  const std::optional<std::string> force = std::exchange(st.section_to_open, std::nullopt);
  if (feature_window_begin({"Setup guide", 620, 640, 60, 80}, st.open)) {
    // The wrap position counts from the window's edge, so the cursor offset is added to the width:
    // with the cursor at 8 and 500 points free, text wraps at 508.
    const float wrap_x = ImGui::GetCursorPosX() + std::min(kGuideContentWidth, ImGui::GetContentRegionAvail().x);
    guide_weak_text("One short list per connection. A tick means that step is already done on this computer.", wrap_x);
    ImGui::Dummy(ImVec2(0, 4));
    for (size_t s = 0; s < sections.size(); ++s) {
      const SetupSection& sec = sections[s];
      ImGui::PushID("qx-setup");
      // The section's id gives every header its own ID, which is needed because all of them end in
      // the same "###section".
      ImGui::PushID(sec.id);
      // Compares the text, not the pointer, as the left side is a std::string. A name that matches
      // no section opens nothing.
      if (force && *force == sec.id) ImGui::SetNextItemOpen(true);
      const ImGuiTreeNodeFlags flags = s == 0 ? ImGuiTreeNodeFlags_DefaultOpen : 0;
      // ImGui builds the ID only from what follows "###", so a section stays open or closed when
      // its number or title changes. The default flag matters only until ImGui has a stored state
      // for the header.
      if (ImGui::CollapsingHeader((sec.title + "###section").c_str(), flags)) {
        ImGui::PushTextWrapPos(wrap_x);
        ImGui::TextUnformatted(sec.intro.c_str());
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 2));
        for (size_t i = 0; i < sec.items.size(); ++i) {
          // The position in the list is the ID here, while the number shown starts at 1.
          ImGui::PushID(int(i));
          setup_item_row(sec.items[i], i + 1, colors, wrap_x, press);
          ImGui::Dummy(ImVec2(0, 2));
          ImGui::PopID();
        }
      }
      ImGui::PopID();
      ImGui::PopID();
    }
    ImGui::Dummy(ImVec2(0, 4));
    guide_weak_text("Never give a key the right to withdraw or transfer money.", wrap_x);
  }
  // Stands outside the if on purpose: the end call runs whether or not the begin call returned
  // true.
  feature_window_end();
  return press;
}

}  // namespace qx::app
