#pragma once
// The dialogs phase of a frame: everything of the main window that is neither
// a docked panel nor the top area, in a fixed order of sub-phases, each closed
// by a timing mark that names it ("dialogs: chips" ... "dialogs: panel
// settings, help, toasts, cards"). Windows this build does not have yet keep
// their place in the order and draw nothing.
#include <array>

namespace qx::app {

class App;

// The 25 mark labels, in order.
extern const std::array<const char*, 25> kDialogMarks;

void dialogs_pass(App& app);

}  // namespace qx::app
