// The body for the one page of launcher_pages.h whose part of the launcher
// is not built yet: the first-run setup wizard draws nothing.
#include "launcher/ui/launcher_pages.h"

void draw_setup_wizard_modal(LauncherModel*, const LauncherTheme&) {}
