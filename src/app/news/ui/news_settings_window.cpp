// The "News settings" window drawn with the settings rows: a page header, then the
// "Show", "Feeds" and "Tags" cards, each with "Reset to default" while it differs
// from its defaults.
#include "app/news/news_settings_window.hpp"
#include "core/helpers.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "app/chrome/ui_style.hpp"
#include "app/settings/card_frame.hpp"
#include "app/settings/row_widgets.hpp"
#include "app/windows/window_frame.hpp"
#include "gui/faces.hpp"
#include "news/fetch.hpp"

namespace qx::app {
namespace {

// Draws the settings window anew each frame and writes edits straight into the caller's settings,
// while half-typed text waits in the form kept in the pane state. Each card is opened, filled and
// closed in that order, and a pressed reset is carried out only after its card is closed. The
// caller learns what happened through flags: dirty for a change of look, changed for one that
// concerns fetching, and tags_changed as well when the tag table is replaced. Feed status comes
// from the fetcher's shared data, copied under its lock.
uint32_t card_tone() {
  return current_row_colors().card_tone;
}

// Takes the muted text colour, adjusted to stay readable on the card's tone. The text is drawn
// unformatted, so a percent sign in it is harmless.
void weak_text(const std::string& text) {
  const ThemePalette p = current_theme_palette();
  push_text_color(readable_color(p.text, p.text_muted, card_tone()));
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
}

// A card of the window: frame, header (with "Reset to default" while `differs`) and
// help line; true when its reset was pressed. The body follows; close with card_close.
bool card_open(SettingsCardFrame& c, const char* title, const char* help, bool differs) {
  // The frame object must outlive the card's body, because card_close ends the same one.
  settings_card_begin(c, ImGui::GetContentRegionAvail().x);
  const bool reset = settings_card_header(title, differs);
  if (help) {
    const ThemePalette p = current_theme_palette();
    sized_label(help, 13, readable_color(p.text, p.text_muted, card_tone()));
  }
  ImGui::Dummy(ImVec2(0, 2));
  ui_set_first_row_flag();
  return reset;
}

void card_close(SettingsCardFrame& c) {
  settings_card_end(c);
  ImGui::Dummy(ImVec2(0, 8));
}

// Today and the text size only set dirty. The refresh interval sets changed, since it governs
// fetching.
void show_card(news::NewsSettings& s, NewsSettingsEdit& edit) {
  if (const auto on = settings_toggle_row(
          "Today strip", "Countdowns to the big scheduled events (jobs, CPI, FOMC, GDP, PCE ...) at the top",
          s.today)) {
    s.today = *on;
    edit.dirty = true;
  }
  const auto refresh = settings_int_row("Refresh every", "Seconds between two fetches of one feed (60 to 600)",
                                        s.refresh_s, 60, 600, " s");
  if (refresh.changed) {
    // Clamped before the cast because a negative value would wrap to a huge unsigned number. So -5
    // becomes 60 and 700 becomes 600.
    s.refresh_s = uint32_t(std::clamp<int64_t>(refresh.value, 60, 600));
    edit.changed = true;
  }
  // The row shows whole points, so 13.5 appears as 13. The stored size keeps its fraction until
  // the row is changed.
  const auto size = settings_int_row("Text size", "Headline size in points", int64_t(s.font_px), 10, 22, " pt");
  if (size.changed) {
    s.font_px = float(std::clamp<int64_t>(size.value, 10, 22));
    edit.dirty = true;
  }
}

// Returns a copy so that the lock is not held while the rows are drawn. Without shared data the
// list is empty and the rows show no status.
std::vector<news::NewsFeedStatus> status_copy(news::NewsShared* shared) {
  if (!shared) return {};
  std::lock_guard g(shared->status_mu);
  return shared->status;
}

// Searches by key, not by position. Null means an own feed, which is what gives a row its Remove
// button.
const news::NewsBuiltinFeed* builtin_row(const std::string& key) {
  for (const news::NewsBuiltinFeed& r : news::news_builtin_feed_rows())
    if (r.feed.key == key) return &r;
  return nullptr;
}

void feeds_card(NewsSettingsForm& form, news::NewsSettings& s, news::NewsShared* shared, NewsSettingsEdit& edit) {
  const std::vector<news::NewsFeedStatus> status = status_copy(shared);
  const ThemePalette p = current_theme_palette();
  // Removal waits until the loop is over. Erasing inside it would shift the later feeds and leave
  // the current row's reference pointing at the wrong one.
  std::optional<size_t> remove;
  for (size_t i = 0; i < s.feeds.size(); ++i) {
    news::NewsFeed& f = s.feeds[i];
    // The rows share labels such as ##on and ##url, so the index keeps their ImGui ids apart.
    ImGui::PushID(int(i));
    if (ui_checkbox("##on", &f.on)) edit.changed = true;
    ImGui::SameLine();
    gui::strong_label(f.name);
    ImGui::SameLine();
    weak_text(std::string(news_feed_group_name(f.group)));
    const news::NewsBuiltinFeed* row = builtin_row(f.key);
    if (row && !row->confirmed) {
      ImGui::SameLine();
      push_text_color(p.status_pending);
      ImGui::TextUnformatted("unconfirmed");
      ImGui::PopStyleColor();
      if (ImGui::IsItemHovered() && !row->note.empty())
        ImGui::SetTooltip("%.*s", int(row->note.size()), row->note.data());
    }
    if (i < status.size()) {
      // An error hides the item count, but only while the feed is on. A feed switched off with an
      // old error shows its count, if it has one.
      if (!status[i].error.empty() && f.on) {
        ImGui::SameLine();
        push_text_color(p.status_bad);
        ImGui::TextUnformatted("error");
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", status[i].error.c_str());
      } else if (status[i].items != 0) {
        ImGui::SameLine();
        weak_text(core::count_text(status[i].items, "item"));
      }
    }
    if (!row) {
      ImGui::SameLine();
      if (ui_small_button("Remove")) remove = i;
      row_item_note("Remove", ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                    ImGui::GetItemRectMax().y);
    }
    // The address, under the row; checked when the field is left.
    // In the small text size: the address is detail under the feed's name.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 1));
    ImGuiWindow* win = ImGui::GetCurrentWindow();
    const float scale = win->FontWindowScale;
    // The current font size already includes the window scale, so dividing by it gives exactly the
    // small size. At scale 1, a 26-point font and a small size of 13 give 0.5. The check avoids
    // dividing by zero, and the old scale is restored after the field.
    if (const float now = ImGui::GetFontSize(); now > 0) ImGui::SetWindowFontScale(scale * kCompactUi.small_text / now);
    // Copied before the field is drawn, because the field edits the address in place.
    const std::string before = f.url;
    input_text("##url", f.url, 1, std::max(40.0f, row_width() - 4));
    ImGui::SetWindowFontScale(scale);
    ImGui::PopStyleVar();
    row_item_note("##url", ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                  ImGui::GetItemRectMax().y);
    // Remembers the address from before typing began. By later frames the copy above already
    // contains typed text, so it could not serve as the address to go back to.
    if (ImGui::IsItemActivated()) {
      form.editing_feed = i;
      form.address_before = before;
    }
    // Leaving the field sets changed even when the address is the same as before.
    if (ImGui::IsItemDeactivated()) {
      news_feed_address_left(s, i, form.editing_feed == i ? form.address_before : before);
      form.editing_feed = SIZE_MAX;
      edit.changed = true;
    }
    ImGui::Dummy(ImVec2(0, 3));
    ImGui::PopID();
  }
  if (remove && news_remove_feed(s, *remove)) edit.changed = true;

  ImGui::Separator();
  gui::strong_label("Add a feed");
  input_text_hint("##new_name", form.new_feed_name, "Name", 110);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(140);
  const std::string group(news_feed_group_name(form.new_feed_group));
  if (ui_begin_combo("##new_group", group.c_str())) {
    // Covers the enum values 0 to 5. A group added to the enum does not appear in this list until
    // the bound is raised.
    for (uint8_t g = 0; g < 6; ++g) {
      const auto value = news::NewsFeedGroup(g);
      const std::string name(news_feed_group_name(value));
      if (ImGui::Selectable(name.c_str(), value == form.new_feed_group)) form.new_feed_group = value;
    }
    ImGui::EndCombo();
  }
  input_text_hint("##new_address", form.new_feed_address, "https://example.com/feed.xml",
                  std::max(60.0f, row_width() - 70));
  ImGui::SameLine();
  ImGui::BeginDisabled(!news_add_enabled(form, s));
  // The form is added only on a press, and changed is set only if the add was accepted.
  if (ui_button("Add") && news_add_feed(form, s)) edit.changed = true;
  ImGui::EndDisabled();
}

void tags_card(NewsSettingsForm& form, news::NewsSettings& s, NewsSettingsEdit& edit) {
  // Runs every frame before the editor is drawn, so an editor the user empties fills again on the
  // next frame.
  news_tags_fill_draft(form, s);
  // The table is columns of names and words: it reads in the monospace face.
  ImFont* mono = ui_mono_font();
  if (mono) ImGui::PushFont(mono);
  input_text("##tags", form.tags_draft, 8, row_width());
  if (mono) ImGui::PopFont();
  // A refused text sets neither flag. Its message is drawn further down in this same frame.
  if (ui_button("Apply tags") && news_tags_apply(form, s)) {
    edit.changed = true;
    edit.tags_changed = true;
  }
  ImGui::SameLine();
  if (ui_button("Back to the built-in tags")) {
    news_tags_back(form, s);
    edit.changed = true;
    edit.tags_changed = true;
  }
  if (!form.tags_message.empty()) {
    const ThemePalette p = current_theme_palette();
    push_text_color(p.status_bad);
    ImGui::TextWrapped("%s", form.tags_message.c_str());
    ImGui::PopStyleColor();
  }
}

}  // namespace

// Expected once per frame while the window is shown. Flags in edit are only ever set here, so
// clearing them is up to the caller.
void news_settings_window(NewsPaneState& st, news::NewsSettings& settings, news::NewsShared* shared,
                          std::array<float, 4> rect, NewsSettingsEdit& edit) {
  bool open = true;
  // Places the window near the right edge of the area. A width of 1200 starting at 0 gives x 660,
  // and 500 points of window end 40 short of the edge. In an area 400 wide the result would be
  // -140, so it stops at 0.
  const float x = std::max(0.0f, rect[0] + rect[2] - 540);
  if (feature_window_begin({"News settings", 500, 560, x, rect[1] + 60}, open)) {
    // The spacing of every settings page.
    std::optional<CompactUiStyle> compact(std::in_place);
    ImGui::BeginChild("##news_settings", ImVec2(0, 0), false);
    const ThemePalette p = current_theme_palette();
    {
      // The strong face lasts until the end of this block, so only the heading uses it.
      const gui::StrongFace bold;
      sized_label("News", 19, p.text);
    }
    sized_label("Free feeds, no keys. Headlines and links only.", 13,
                readable_color(p.text, p.text_muted, p.panel_fill));
    ImGui::Dummy(ImVec2(0, 6));

    NewsSettingsForm& form = st.form;
    SettingsCardFrame show;
    const bool reset_show = card_open(show, "Show", nullptr, news_show_differs(settings));
    show_card(settings, edit);
    card_close(show);
    // The body has already been drawn and may have edited the settings, so a reset in the same
    // frame has the last word. It sets changed because the refresh interval may be among the
    // values put back.
    if (reset_show) {
      news_show_reset(settings);
      edit.changed = true;
    }

    SettingsCardFrame feeds;
    const bool reset_feeds =
        card_open(feeds, "Feeds", "Switch a feed on or off, change its address, add your own (https only)",
                  news_feeds_differ(settings.feeds));
    feeds_card(form, settings, shared, edit);
    card_close(feeds);
    // Replacing the list here, after the rows are drawn, keeps their references into it valid.
    if (reset_feeds) {
      news_feeds_reset(settings);
      edit.changed = true;
    }

    SettingsCardFrame tags;
    const bool reset_tags = card_open(tags, "Tags",
                                      "Which words mean which instrument. One line per tag: TAG ; chart symbols ; "
                                      "words (a leading = means an exact-case ticker)",
                                      news_tags_differ(settings));
    tags_card(form, settings, edit);
    card_close(tags);
    if (reset_tags) {
      // Takes the same path as the button in the card, so the draft and any error message are
      // reset too.
      news_tags_back(form, settings);
      edit.changed = true;
      edit.tags_changed = true;
    }
    ImGui::EndChild();
    compact.reset();
  }
  // Called whether or not the begin call returned true, so it must stay outside the block above.
  feature_window_end();
  if (!open) st.settings_window = false;
}

}  // namespace qx::app
