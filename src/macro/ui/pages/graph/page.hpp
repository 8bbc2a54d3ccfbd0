#pragma once
// The Graph page: the supply graph worker's start and hand-off, the trade archive's
// summary and the recorded chokepoint traffic, then (below the shock controls, which the
// window layer places between the two parts of the one card) the estimate of the chosen shock: its line,
// the graph, the tables, the stocks cover, the ending-stocks shares, the recorded
// analogues and the notes. Everything is labelled a structural estimate under written
// routing assumptions, not a forecast.
#include <cstdint>
#include <string>
#include <string_view>

#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/shell/state.hpp"

namespace qx::macro_ui {

inline constexpr size_t kGraphSectorNodes = 6;  // distinct sector labels of the written mapping
inline constexpr size_t kGraphExclusionsShown = 3;
inline constexpr Rgba kGraphErrorColour = rgba(255, 128, 128);
inline constexpr Rgba kGraphNoteColour = rgba(230, 170, 60);
inline constexpr std::string_view kGraphReload = "Reload graph";
inline constexpr std::string_view kGraphIdle = "Graph unavailable";
inline constexpr std::string_view kGraphRunning = "Reading the trade archive and the lake on the background worker";
inline constexpr std::string_view kGraphNoEdges =
    "No trade edges: run tools/macro_comtrade_fetch.sh to archive UN Comtrade previews under data/macro/raw/comtrade.";
inline constexpr std::string_view kGraphTrafficTitle = "Chokepoints: recorded traffic (IMF PortWatch, AIS-estimated)";
inline constexpr std::string_view kGraphCaveat =
    "STRUCTURAL ESTIMATES from annual trade values under written routing assumptions. Volumes and shares only: no "
    "price, earnings or return is predicted. Hover any number for formula, inputs and the rule used.";
inline constexpr std::string_view kGraphHint =
    "Click an importer or a sector box to light up what is connected to it. Hover any box for its formula and inputs.";
inline constexpr std::string_view kGraphNoEpisode =
    "No recorded traffic collapse at this chokepoint with sector prices over the window.";
inline constexpr std::string_view kGraphEpisodeTip =
    "Percent move of each adjusted close from 7 days before the start to 28 days after it. One episode with "
    "everything else moving at the same time: it shows what happened, not what the collapse caused.";
inline constexpr std::string_view kGraphReroutedTip =
    "0 = no bypass credit. Pipelines, the Cape route and other ports are not modelled; this credit is yours, not data.";
inline constexpr std::string_view kGraphClosureButton = "Use the closure PortWatch records now";
inline constexpr std::string_view kGraphClosureTip =
    "closed % = 1 - 7-day mean / baseline for this chokepoint, from the table above";
// The collapsing sections: traffic, consumers, producers, sectors.
inline constexpr std::string_view kGraphSectionTitles[] = {
    kGraphTrafficTitle, "Consumers: largest stopped imports", "Producers: stopped sales",
    "Sectors (US ETF proxies): written mapping, input shares only"};
bool graph_section_open(const MacroTabState& s, size_t section);

// The two sentences of the archive's summary, with the node counts.
std::string graph_summary_text(const SupplyGraph& g);
// "Shock: {} {:.0}% closed, {:.0}% re-routed -> {:.1}% of the exposed cargo stopped."
std::string graph_shock_line(const macro::ShockEstimate& shock);
// "Recorded analogue, ONE episode, not a forecast: collapse from ...", moves two spaces apart.
std::string graph_episode_line(const macro::EpisodeEtfMoves& e);

// The shock inputs; each change asks for a new estimate.
void graph_pick_chokepoint(GraphWorkerSlot& slot, macro::Chokepoint c);
void graph_set_closed_pct(GraphWorkerSlot& slot, float pct);
void graph_set_rerouted_pct(GraphWorkerSlot& slot, float pct);
// The closure button: the chosen chokepoint's recorded closure into the closed slider
// (re-routed back to 0); false, changing nothing, without a baseline above 0.
bool graph_use_recorded_closure(GraphWorkerSlot& slot);
// The estimate again when an input changed or a new graph arrived.
void graph_recompute(GraphWorkerSlot& slot);

// The page is one card. Its first part: the start, the hand-off, the reload row, the
// archive's lines and the traffic section, inside the card's margins from (x, y), `in`
// wide; answers the height.
float graph_card_head(MacroPainter& p, MacroTabState& s, float x, float y, float in, const MacroPalette& pal);
// Its last part, under the shock inputs: the estimate (computed first when asked for);
// 0 without one.
float graph_card_tail(MacroPainter& p, MacroTabState& s, float x, float y, float in, const MacroPalette& pal);
// The whole card, both parts one line gap apart, for a pass without the toolkit's controls.
float graph_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal);
bool graph_page_click(MacroTabState& s, std::string_view id);

}  // namespace qx::macro_ui
