#include "gui/keyboard_focus.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace qx::gui {
namespace {

constexpr int kFocusKeyCodes[int(FocusKey::Count)] = {GLFW_KEY_SPACE,  GLFW_KEY_ENTER, GLFW_KEY_KP_ENTER,
                                                      GLFW_KEY_ESCAPE, GLFW_KEY_LEFT,  GLFW_KEY_RIGHT,
                                                      GLFW_KEY_UP,     GLFW_KEY_DOWN};

// The toolkit shows its focus frame on a control, and no text field is being edited.
bool frame_shown(const ImGuiContext& g) {
  const bool editing = g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
  return g.NavWindow && g.NavId != 0 && !g.NavDisableHighlight && !editing;
}

// The item `id` is a text field (being edited, or about to be entered by the Tab that landed on it).
bool is_text_field(const ImGuiContext& g, ImGuiID id) {
  return id == g.InputTextState.ID || id == g.NavNextActivateId || id == g.NavActivateInputId;
}

// The child region whose place in its parent is the item `id`, when it has controls to reach.
// A multi-line text field draws its text in a child window of its own under the field's id:
// that window is the field, never a region to enter.
ImGuiWindow* region_of(ImGuiContext& g, ImGuiID id) {
  if (id == 0 || !g.NavWindow || is_text_field(g, id)) return nullptr;
  for (ImGuiWindow* w : g.Windows)
    if (w->ChildId == id && w->ParentWindow == g.NavWindow && (w->Flags & ImGuiWindowFlags_ChildWindow) &&
        !(w->Flags & (ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NavFlattened)) && w->WasActive &&
        (w->DC.NavLayersActiveMask & 1))
      return w;
  return nullptr;
}

ImGuiWindow* find_window(ImGuiContext& g, ImGuiID id) {
  for (ImGuiWindow* w : g.Windows)
    if (w->ID == id && w->WasActive) return w;
  return nullptr;
}

// A window that follows a control in the Tab order, as drawn in the frame `frame`.
struct Follower {
  const ImGuiContext* context = nullptr;
  int frame = 0;
  ImGuiID window = 0;
  TabAnchor anchor;
};
std::vector<Follower> g_followers;

ImGuiWindow* live_window(ImGuiContext& g, ImGuiID id) {
  for (ImGuiWindow* w : g.Windows)
    if (w->ID == id && (w->Active || w->WasActive)) return w;
  return nullptr;
}

// The windows that follow the control `item` of `window` in the frame `frame`, in order.
std::vector<ImGuiWindow*> followers_of(ImGuiContext& g, ImGuiID window, ImGuiID item, int frame) {
  std::vector<ImGuiWindow*> out;
  if (item == 0) return out;
  for (const Follower& f : g_followers)
    if (f.context == &g && f.frame == frame && f.anchor.window == window && f.anchor.item == item)
      if (ImGuiWindow* w = live_window(g, f.window)) out.push_back(w);
  return out;
}

const Follower* follower(const ImGuiContext& g, ImGuiID window, int frame) {
  for (const Follower& f : g_followers)
    if (f.context == &g && f.frame == frame && f.window == window) return &f;
  return nullptr;
}

// A Tab request of the toolkit's kind in the focused window, over every kind of control:
// `dir` 0 to its first control, +1 to the one after the focused one, -1 to the one before.
void tab_into(ImGuiContext& g, int dir) {
  ImGui::NavMoveRequestSubmit(ImGuiDir_None, dir < 0 ? ImGuiDir_Up : ImGuiDir_Down,
                              ImGuiNavMoveFlags_Tabbing | ImGuiNavMoveFlags_FocusApi,
                              ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
  g.NavTabbingResultFirst.Clear();
  g.NavTabbingCounter = -1;
  g.NavTabbingDir = dir;
}

// The focus frame of a hand-drawn control, drawn over the window at the frame's end.
struct PendingFrame {
  ImGuiContext* context = nullptr;
  ImGuiWindow* window = nullptr;
  ImRect rect;
  ImGuiID id = 0;
};
PendingFrame g_pending_frame;

// The toolkit's focus frame: 2 points thick, 4 outside the item, in its highlight colour.
void draw_pending_frame(ImGuiContext& g) {
  const PendingFrame f = g_pending_frame;
  if (f.context != &g) return;
  g_pending_frame = {};
  if (!f.window || f.id != g.NavId || g.NavDisableHighlight || !f.window->WasActive) return;
  ImRect r = f.rect;
  r.Expand(3.0f);
  ImDrawList* dl = f.window->DrawList;
  dl->PushClipRect(f.window->OuterRectClipped.Min, f.window->OuterRectClipped.Max);
  dl->AddRect(r.Min, r.Max, ImGui::GetColorU32(ImGuiCol_NavHighlight), g.Style.FrameRounding, 0, 2.0f);
  dl->PopClipRect();
}

bool down(const bool* keys, FocusKey k) {
  return keys[int(k)];
}

}  // namespace

FocusKey focus_key_of(int glfw_key) {
  for (int i = 0; i < int(FocusKey::Count); ++i)
    if (kFocusKeyCodes[i] == glfw_key) return FocusKey(i);
  return FocusKey::Count;
}

KeyboardFocusStep keyboard_focus_step(bool held, const RawInput& in, bool tab_is_text) {
  KeyboardFocusStep s;
  s.held = held;
  s.owns_keys = held;
  for (const InputEvent& e : in.events) {
    if (e.kind == InputKind::Button && e.down) {
      // A click anywhere ends the focus; what follows in the frame is the application's.
      s.clicked = true;
      s.ended = s.ended || s.held;
      s.held = s.owns_keys = false;
      s.tab = 0;
      continue;
    }
    if (e.kind != InputKind::Key || !e.down) continue;
    if (e.code == GLFW_KEY_TAB && !tab_is_text && !(e.mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER))) {
      s.tab = (e.mods & GLFW_MOD_SHIFT) ? -1 : 1;
      s.held = s.owns_keys = true;
    } else if (e.code == GLFW_KEY_ESCAPE && s.held) {
      s.held = false;
      s.ended = true;
    }
  }
  return s;
}

void KeyboardFocus::decide(const RawInput& in) {
  ImGuiContext& g = *GImGui;
  for (const InputEvent& e : in.events)
    if (e.kind == InputKind::Key)
      if (const FocusKey k = focus_key_of(e.code); k != FocusKey::Count) down_[int(k)] = e.down;
  // The focus is held while the toolkit still shows its frame on a control (or is about to,
  // the frame after a Tab): a window that closed, a control that went away or a text field
  // that took the keys ends it.
  held_at_start_ = was_held_ && (tab_pending_ || frame_shown(g));
  // A text field that types Tab (the script editor) keeps it. From a multi-line field being
  // edited the Tab stays the toolkit's own, to the next text field with the typing in it: the
  // field's own child window shares its id, so a Tab over every control would stop on the field
  // itself and the typing would go on into it.
  const bool editing = g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
  bool multi_line = false;
  if (editing)
    for (ImGuiWindow* w : g.Windows)
      multi_line =
          multi_line || ((w->Flags & ImGuiWindowFlags_ChildWindow) && w->ChildId == g.ActiveId && w->WasActive);
  const bool tab_is_text =
      (g.ActiveId != 0 && (g.ActiveIdUsingKeyInputMask & (ImU64(1) << ImGuiKey_Tab)) != 0) || multi_line;
  step_ = keyboard_focus_step(held_at_start_, in, tab_is_text);
}

void KeyboardFocus::before_new_frame() {
  ImGuiContext& g = *GImGui;
  ImGuiIO& io = g.IO;
  if (step_.ended) g.NavDisableHighlight = true;
  if (step_.held)
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  else
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
  for (float& v : io.NavInputs) v = 0;
  if (step_.owns_keys) {
    // The controls hear the focus keys as the toolkit's navigation inputs only, so no
    // window that reads a key for itself (Enter confirming a dialog) acts on it as well.
    // Alt alone never moves the focus into a menu bar.
    for (int code : kFocusKeyCodes) io.KeysDown[code] = false;
    io.KeyAlt = false;
    if (step_.held) {
      io.NavInputs[ImGuiNavInput_Activate] =
          down(down_, FocusKey::Space) || down(down_, FocusKey::Enter) || down(down_, FocusKey::PadEnter) ? 1.0f : 0.0f;
      io.NavInputs[ImGuiNavInput_KeyLeft_] = down(down_, FocusKey::Left) ? 1.0f : 0.0f;
      io.NavInputs[ImGuiNavInput_KeyRight_] = down(down_, FocusKey::Right) ? 1.0f : 0.0f;
      io.NavInputs[ImGuiNavInput_KeyUp_] = down(down_, FocusKey::Up) ? 1.0f : 0.0f;
      io.NavInputs[ImGuiNavInput_KeyDown_] = down(down_, FocusKey::Down) ? 1.0f : 0.0f;
    }
  } else if (hidden_) {
    // Keys hidden while the focus was held come back as the keyboard holds them.
    for (int i = 0; i < int(FocusKey::Count); ++i) io.KeysDown[kFocusKeyCodes[i]] = down_[i];
  }
  hidden_ = step_.owns_keys;
}

void KeyboardFocus::after_new_frame() {
  ImGuiContext& g = *GImGui;
  bool tabbing = step_.tab != 0;
  // A region of its own (a list, a card) is no control: a Tab that landed on one goes on into
  // it, to its first control (its last with Shift+Tab); a Tab past a region's last control
  // goes on after the region (a Shift+Tab before its first, to the control before it).
  // An area only the pointer uses is no control either: a Tab that landed on one goes on past
  // it, the same way (a few in a row at most, so a window of nothing else cannot spin).
  const bool landed = tab_pending_ && was_held_ && !tabbing;
  // What followed the controls in the last frame; older records go.
  const int last_frame = g.FrameCount - 1;
  std::erase_if(g_followers, [&](const Follower& f) { return f.context == &g && f.frame < last_frame; });
  const ImGuiID nav_window = g.NavWindow ? g.NavWindow->ID : 0;
  const std::vector<ImGuiWindow*> after_focused = followers_of(g, nav_window, g.NavId, last_frame);
  bool pointer_only = false;
  if (landed && g.NavId != 0 && passed_by_ < 8)
    for (const ImGuiNavItemData* r : {&g.NavMoveResultLocal, &g.NavTabbingResultFirst})
      pointer_only = pointer_only || (r->ID == g.NavId && (r->InFlags & ImGuiItemFlags_NoNav) != 0);
  passed_by_ = pointer_only ? passed_by_ + 1 : 0;
  const std::optional<Hop> hop = std::exchange(hop_, std::nullopt);
  const bool into_follower = step_.tab > 0 && held_at_start_ && !after_focused.empty();
  if (into_follower) {
    // From a control that windows follow, forward is their first control.
    ImGui::NavMoveRequestCancel();
    ImGui::FocusWindow(after_focused.front());
    g.NavId = 0;
    tab_into(g, 0);
  } else if (landed && last_tab_ < 0 && !after_focused.empty() && !hop && exit_region_ == 0) {
    // Shift+Tab onto such a control goes on back to the last control of the last window.
    ImGui::FocusWindow(after_focused.back());
    g.NavId = 0;
    tab_into(g, -1);
    tabbing = true;
  } else if (ImGuiWindow* to = hop && was_held_ ? find_window(g, hop->window) : nullptr) {
    ImGui::FocusWindow(to);
    if (hop->item != 0) ImGui::SetNavID(hop->item, ImGuiNavLayer_Main, 0, ImRect());
    g.NavDisableHighlight = false;
    if (hop->item == 0) {
      g.NavId = 0;
      tab_into(g, hop->dir < 0 ? -1 : 0);
      tabbing = true;
    } else if (hop->dir != 0) {
      tab_into(g, hop->dir);
      tabbing = true;
    }
  } else if (pointer_only) {
    tab_into(g, last_tab_);
    tabbing = true;
  } else if (ImGuiWindow* region = landed ? region_of(g, g.NavId) : nullptr) {
    ImGui::FocusWindow(region);
    g.NavId = 0;
    tab_into(g, last_tab_ > 0 ? 0 : -1);
    tabbing = true;
  } else if (ImGuiWindow* left = exit_region_ ? find_window(g, exit_region_) : nullptr;
             left && left->ParentWindow && was_held_) {
    ImGui::FocusWindow(left->ParentWindow);
    g.NavId = left->ChildId;
    g.NavLayer = ImGuiNavLayer_Main;
    g.NavDisableHighlight = false;
    tab_into(g, exit_dir_);
    tabbing = true;
  }
  exit_region_ = 0;
  if (step_.tab != 0) last_tab_ = step_.tab;
  if (step_.tab != 0 && !into_follower && g.NavMoveScoringItems && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing)) {
    g.NavMoveFlags |= ImGuiNavMoveFlags_FocusApi;
    // From a control that holds the focus, forward is the control after it (the toolkit
    // starts again at the first control when no text field is being edited).
    if (held_at_start_ && step_.tab > 0) g.NavTabbingDir = 1;
  }
  // A Tab's new focus lands in the next frame; otherwise the focus is held only where the
  // toolkit shows it.
  tab_pending_ = tabbing;
  was_held_ = (step_.held || (tabbing && was_held_)) && (tab_pending_ || frame_shown(g));
}

void KeyboardFocus::before_render() {
  ImGuiContext& g = *GImGui;
  draw_pending_frame(g);
  // From the last control of a region forward (from its first, back) the toolkit would go
  // round the region again.
  if (!tab_pending_ || !g.NavWindow || !(g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) || g.NavId == 0) return;
  // Forward: the focused control was the last one counted. Back: no control before the focused
  // one stopped the count, so it would go on to the region's last.
  const bool past_last =
      last_tab_ > 0 && g.NavTabbingDir > 0 && g.NavTabbingCounter == 1 && g.NavMoveResultLocal.ID == 0;
  const bool before_first = last_tab_ < 0 && g.NavTabbingDir < 0 && g.NavMoveScoringItems;
  if (const Follower* f = follower(g, g.NavWindow->ID, g.FrameCount)) {
    // Out of a window that follows a control: on to the next such window, then after the
    // control (back: to the window before, then to the control itself).
    if (!past_last && !before_first) return;
    ImGui::NavMoveRequestCancel();
    const TabAnchor a = f->anchor;
    const std::vector<ImGuiWindow*> chain = followers_of(g, a.window, a.item, g.FrameCount);
    const auto at = std::find(chain.begin(), chain.end(), g.NavWindow);
    if (at == chain.end()) return;
    if (past_last)
      hop_ = at + 1 != chain.end() ? Hop{(*(at + 1))->ID, 0, 1} : Hop{a.window, a.item, 1};
    else
      hop_ = at != chain.begin() ? Hop{(*(at - 1))->ID, 0, -1} : Hop{a.window, a.item, 0};
    return;
  }
  const bool region = (g.NavWindow->Flags & ImGuiWindowFlags_ChildWindow) &&
                      !(g.NavWindow->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_NavFlattened));
  if (!region) return;
  if (past_last || before_first) {
    ImGui::NavMoveRequestCancel();
    exit_region_ = g.NavWindow->ID;
    exit_dir_ = last_tab_;
  }
}

void frame_last_item_when_focused(float inset) {
  ImGuiContext& g = *GImGui;
  if (g.LastItemData.ID == 0 || g.LastItemData.ID != g.NavId) return;
  // Drawn once the window's frame is done (before_render), so the control's own drawing,
  // which comes after its click area, never covers the frame.
  g_pending_frame = {&g, g.CurrentWindow, g.LastItemData.Rect, g.LastItemData.ID};
  g_pending_frame.rect.Expand(-inset);
}

TabAnchor last_item_tab_anchor() {
  const ImGuiContext& g = *GImGui;
  if (!g.CurrentWindow || g.LastItemData.ID == 0 || (g.LastItemData.InFlags & ImGuiItemFlags_NoNav)) return {};
  return {g.CurrentWindow->ID, g.LastItemData.ID};
}

void follow_in_tab_order(TabAnchor anchor) {
  ImGuiContext& g = *GImGui;
  if (anchor.item == 0 || !g.CurrentWindow) return;
  const ImGuiID window = g.CurrentWindow->ID;
  if (follower(g, window, g.FrameCount)) return;
  g_followers.push_back({&g, g.FrameCount, window, anchor});
}

bool pointer_only_area(const char* id, float width, float height, int button_flags) {
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const bool pressed = ImGui::InvisibleButton(id, ImVec2(width, height), button_flags);
  ImGui::PopItemFlag();
  return pressed;
}

}  // namespace qx::gui
