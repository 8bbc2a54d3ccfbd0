/*
 * Draws the About and beta windows and finds and opens the licences file. Each window function
 * draws one frame and returns a short word for what was clicked, or an empty string; it opens
 * nothing itself, so the caller acts on the word. An error from such an action can come back into
 * the About window as `link_error` on a later frame. The legal notice is one shared list, and
 * opening the licences file begins with the same check that can be called alone.
 */
#include "app/cloud/about.hpp"

#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/windows/window_frame.hpp"
#include "gui/faces.hpp"

namespace qx::app {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. The count is part of the type here and in the header: an eleventh line needs both
// changed, and with fewer than ten the last entries would be null pointers.
const std::array<const char*, 10>& legal_notice_lines() {
  static const std::array<const char*, 10> lines = {
      "Ostrevo is a BETA (test) version. Things may not work correctly, prices and charts can be late, incomplete or "
      "wrong, and parts may change. Do not rely on it as your only way to see or manage a position.",
      "Ostrevo is software for watching markets and practising. It is not investment, financial, tax or legal advice, "
      "and nothing it shows is a recommendation to buy or sell anything.",
      "Practice, replay and back-test results are hypothetical. They do not predict real results, and real trading can "
      "lose money.",
      "Market data comes straight from the exchange to your computer. It may be late, incomplete or wrong. Your use of "
      "an exchange's data, and of your account there, is governed by that exchange's own terms.",
      "Trades of the symbols you watch are kept on your own computer (the program asks before it removes any older "
      "than 14 days) so charts have history; you can switch this off in Settings (Keep trades of the symbols I watch).",
      "Your exchange keys stay on your own device, in the protected store of your operating system. They are never "
      "sent to Brindlecote.",
      "You are responsible for your own trading, for your exchange and broker accounts, and for keeping your keys "
      "safe.",
      "Brindlecote is not a broker, an adviser or an exchange. It does not hold your funds and it never receives your "
      "keys, orders or balances.",
      "Ostrevo is provided as it is, without warranty of any kind.",
      "This is a short summary. The full terms and the privacy policy are on our website.",
  };
  return lines;
}

namespace {

// A text drawn like a link in the toolkit's accent; true when clicked.
bool link(const char* text) {
  // The colour is looked up at each call, so links follow a change of the style at once.
  return text_link(text, ImGui::GetColorU32(ImGuiCol_CheckMark));
}

}  // namespace

std::string about_window_body(bool& open, const std::string& link_error, const char* website, const char* mail,
                              const std::function<void(float)>& logo) {
  // Starts empty on each frame, so a click is reported only on the frame it happens.
  std::string action;
  if (feature_window_begin({"About Ostrevo", 460, 640, 300, 110}, open)) {
    // Zero wraps at the right edge of the window's content, also for the plain text calls below,
    // which would otherwise run on in one line. The matching pop stands inside this same branch.
    ImGui::PushTextWrapPos(0);
    constexpr float kLogo = 56;
    // Kept because the title and the lines below it are placed relative to the top left of this
    // row, after the cursor has moved on.
    const ImVec2 row = ImGui::GetCursorScreenPos();
    if (logo) {
      logo(kLogo);
    } else {
      // Without a logo an empty item of the same size holds the place, so the title stands where
      // it would beside a logo.
      ImGui::Dummy(ImVec2(kLogo, kLogo));
    }
    ImGui::SameLine(0, 12);
    // Set before the next line measures the text height; otherwise the title would be centred by
    // its unscaled height.
    ImGui::SetWindowFontScale(1.3f);
    // Centres the title on the logo: with a line height of 20 it starts (56 - 20) / 2 = 18 below
    // the top of the row.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row.y + (kLogo - ImGui::GetTextLineHeight()) / 2));
    ImGui::TextUnformatted("Ostrevo (beta)");
    ImGui::SetWindowFontScale(1.0f);
    // Returns to the left edge, below whichever ends lower, title or logo. With the row at y = 100
    // the version line starts at 162 or further down.
    ImGui::SetCursorScreenPos(ImVec2(row.x, std::max(ImGui::GetCursorScreenPos().y, row.y + kLogo + 6)));
    ImGui::Text("Version %s (Linux x86_64)", kProductVersion);
    ImGui::TextUnformatted("Published by Brindlecote");
    if (link(website)) action = "web";
    // The gap is three spaces of the current font, so it grows with the text size.
    ImGui::SameLine(0, ImGui::CalcTextSize("   ").x);
    if (link(mail)) action = "mail";
    // The heading is also ImGui's id for its open state, so a changed text counts as a new heading
    // and starts closed. Its version is part of the literal and does not come from
    // kProductVersion.
    if (ImGui::CollapsingHeader("What's new in 0.1.0-beta.2")) {
      for (const char* item :
           {"Drawing tools now work on every chart type: candles, footprint, TPO and the heat map.",
            "The order book is now called DOM and the trade list is now called Tape. Your saved layouts still open.",
            "Tape filters: show only buys or only sells, a smallest size, a smallest value, or only the large prints "
            "(the yellow ones). Each Tape remembers its own filters and shows when one is on.",
            "The DOM can show a Net column (bought minus sold at each price).",
            "New Positions and Orders panels: close, close half, reverse, change or cancel, with plain wording when an "
            "account is view only.",
            "Every order action asks you to confirm first. One switch, One-click trading, turns the questions off for "
            "the whole program, and a ONE-CLICK badge shows while it is on."})
        ImGui::TextWrapped("- %s", item);
    }
    ImGui::Separator();
    for (const char* line : legal_notice_lines()) {
      // Passed as an argument and not as the format, so a percent sign in a notice line would be
      // printed as it is.
      ImGui::TextWrapped("%s", line);
      ImGui::Dummy(ImVec2(0, 2));
    }
    // Here the literal itself is the format string; a percent sign added to it would have to be
    // doubled.
    ImGui::TextWrapped(
        "Hyperliquid is a trademark of Hyper Foundation. Ostrevo is not affiliated with, sponsored or endorsed by "
        "Hyper Foundation or any exchange.");
    ImGui::TextWrapped(
        "Public market data only. Ostrevo is not affiliated with, endorsed by or sponsored by Binance. Availability "
        "of this data depends on Binance and your location.");
    ImGui::Separator();
    if (ImGui::Button("Suggest an improvement")) action = "suggest";
    ImGui::SameLine();
    if (ImGui::Button("Usage data")) action = "usage";
    ImGui::SameLine();
    if (ImGui::Button("Third-party licences")) action = "licences";
    // Refers to the button just above; an item put between them would take over the tooltip.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("The libraries and fonts inside this program, and their licences");
    if (!link_error.empty()) ImGui::TextWrapped("%s", link_error.c_str());
    ImGui::PopTextWrapPos();
  }
  // Runs whether or not the window's contents were drawn, so it must stay outside the branch.
  feature_window_end();
  return action;
}

std::string beta_window_body(bool& open, const char* mail) {
  std::string action;
  // A height of zero lets ImGui fit the window to its contents. The size applies only when no
  // saved size exists, so a user's own resizing is kept.
  ImGui::SetNextWindowSize(ImVec2(420, 0), ImGuiCond_FirstUseEver);
  // The close button sets `open` to false through the pointer; the caller then decides whether to
  // draw the window on the next frame.
  if (ImGui::Begin("This is a beta", &open, ImGuiWindowFlags_NoCollapse)) {
    ImGui::PushTextWrapPos(0);
    gui::strong_label(std::string("Ostrevo ") + kProductVersion);
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::TextWrapped(
        "Ostrevo is a BETA (test) version. Things may not work correctly, and parts may change or "
        "disappear.");
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::TextWrapped(
        "Prices, charts and DOMs can be late, incomplete or wrong. Do not rely on it as your only way "
        "to see or manage a position.");
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::TextWrapped(
        "To report a problem or tell us what is missing: Ostrevo menu, Suggest an improvement, or write "
        "to %s. Say what you did and what you expected.",
        mail);
    ImGui::Dummy(ImVec2(0, 4));
    if (ImGui::Button("Suggest an improvement")) action = "suggest";
    ImGui::SameLine();
    // Returns the same word as the mail link in About, so one handler can serve both windows.
    if (link(mail)) action = "mail";
    ImGui::PopTextWrapPos();
  }
  // ImGui needs End even when Begin returned false for a collapsed window.
  ImGui::End();
  return action;
}

std::optional<std::string> licences_file_error(const std::string& exe_path) {
  const std::filesystem::path exe(exe_path);
  // A bare name such as "ostrevo" has no folder part and stops here; "/opt/ostrevo/ostrevo" leads
  // to "/opt/ostrevo/THIRD_PARTY_LICENSES.txt".
  if (exe_path.empty() || !exe.has_parent_path()) return "the folder of the program is not known";
  const auto file = exe.parent_path() / "THIRD_PARTY_LICENSES.txt";
  std::error_code ec;
  // The error code overload reports failure as false and does not throw. A folder of that name
  // fails the first test, and a file this user may not read fails the second.
  if (!std::filesystem::is_regular_file(file, ec) || ::access(file.c_str(), R_OK) != 0)
    return "THIRD_PARTY_LICENSES.txt is not next to the program here; it is in the zip and the installer";
  return std::nullopt;
}

std::optional<std::string> open_licences_file(const std::string& exe_path,
                                              const std::function<bool(const std::string&)>& open) {
  // Checked first so that `open` is not called for a file known to be absent or unreadable. `open`
  // must hold a function, since calling an empty std::function throws.
  if (auto error = licences_file_error(exe_path)) return error;
  if (!open((std::filesystem::path(exe_path).parent_path() / "THIRD_PARTY_LICENSES.txt").string()))
    return "The system could not open it (is a default mail program or browser set up?)";
  return std::nullopt;
}

}  // namespace qx::app
