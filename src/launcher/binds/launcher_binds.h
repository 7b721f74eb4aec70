#pragma once
// The binding front: the one interface through which the launcher reads and
// changes input bindings.

// The two paths given to the binding load, kept as given (null or empty: the
// defaults "config.ini" and the profile's key file).
extern const char* g_launcher_config_path;
extern const char* g_launcher_keybinds_path;

// Records the two light-gun flags and writes them as "mouse" and "crosshair"
// ("true"/"false") of section "zapper" in the keyboard bindings file.
void launcher_binds_set_zapper(int mouse, int crosshair);

// The flags last recorded by launcher_binds_set_zapper.
void launcher_binds_zapper_flags(int* mouse, int* crosshair);

struct LauncherModel;

// Loads the binding stores of the model's console into its label tables.
// Not built yet: the bindings files come with their own subsystem, and until
// then the model keeps the labels launcher_model_init gave it.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
