#pragma once
// The table through which the launcher reads and edits a mod catalog, and the
// fixed-size records a provider fills. One definition serves both sides: it
// lives with the mod runtime, which fills it.
#include "mods/mod_provider.h"
