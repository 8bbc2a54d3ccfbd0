#pragma once
// The tester's one speed scale: 21 steps from 0.005 prints a second to 1024x, then
// Max; faster and slower move to the neighbouring step; speed texts ("4x", "10p",
// "crawl", "max") as commands and the speed field type them; what a run is sent.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qx::app {

// Max (not limited), or a value: a positive multiplier of market time, or -p for p
// prints of the main instrument per second.
struct TesterSpeed {
  bool limited = false;
  double value = 0;
  friend bool operator==(const TesterSpeed&, const TesterSpeed&) = default;
};
inline constexpr TesterSpeed kSpeedMax{false, 0};

// The 21 steps, slowest first.
const std::array<TesterSpeed, 21>& tester_speed_ladder();
// The rank that orders speeds: Max 1000, a multiplier m log2(max(m, 1e-9)), p prints
// per second log2(p) - 100.
double tester_speed_rank(TesterSpeed s);
// The neighbouring step in that direction; slower from the slowest stays there,
// faster from 1024x (or Max) is Max.
TesterSpeed tester_next_speed(TesterSpeed current, bool faster);
// A replay's next speed along the same steps (its speed: none for as fast as it can,
// else a multiple of real time). The prints-a-second steps are no replay speed, so a
// step into them finds nothing and the replay keeps its speed.
std::optional<TesterSpeed> replay_speed_step(std::optional<double> current, bool faster);
// A speed text, trimmed and lower-cased: "crawl", "max", "<p> prints", "<p>p",
// "<m>x..." or a bare number; anything unreadable is Max.
TesterSpeed tester_speed_from_text(std::string_view text);
// What a run is sent: multipliers held in 0.125..1024, prints in 0.005..1000 a second.
TesterSpeed tester_speed_for_run(TesterSpeed s);
// The speed's words, as a saved run writes them: "Max", "4x real time", "1/2x real
// time", "5.0 prints/s", "1 print every 200 s".
std::string tester_speed_text(TesterSpeed s);
// A position 0..21 of the slider (21 is Max) and back; a speed off the ladder takes
// the step at or below it.
int tester_speed_position(TesterSpeed s);
TesterSpeed tester_speed_at_position(int position);

}  // namespace qx::app
