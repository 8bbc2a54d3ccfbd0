#pragma once
// A hook that the window's close calls after each of its steps with the step's name, so a
// benchmark can see where the close spends its time. Nothing sets it in the program.
namespace qx::app {

using ExitStepProbe = void (*)(const char* step);
// Sets the hook (none: the close calls nothing). Set before the close, not during it.
void app_exit_probe_set(ExitStepProbe probe);

}  // namespace qx::app
