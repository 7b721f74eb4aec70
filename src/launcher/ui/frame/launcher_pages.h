#pragma once
// Pages and jobs the screen frame calls but that live with other parts of the
// launcher: the controller configuration view (controller_view*.cpp), the
// mods pages (mod_pages.cpp), the launch-time mod commit and its background
// preparation (mod_commit_job.cpp), and the setup wizard (setup_wizard.cpp).
#include "launcher/ui/common/launcher_theme.h"

struct LauncherModel;
struct RecompLauncherCModProvider;

// View 2 (the registry's "controller_config" row draws it).
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme& theme);
// View 4: the ROM patch, packages and features pages.
void mod_pages_draw(LauncherModel* model, const LauncherTheme& theme);
// The first-run setup wizard's modal, opened by the model's flag.
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme& theme);

// Commits the mod selection for the effective ROM path; false with the reason
// in the model's status line.
bool mod_commit_launch(LauncherModel* model);

// The short label of a gamepad button ("a", "select", ...) and of a stored
// pad code (button, axis half or chord).
const char* settings_pad_button_label(int button);
void settings_pad_label(int code, char* out, int out_size);

// The loop's launch-time mod preparation. Null when mods need no
// preparation: PLAY then commits through mod_commit_launch.
struct LauncherModPreparation;
LauncherModPreparation* launcher_mod_preparation_create();
void launcher_mod_preparation_destroy(LauncherModPreparation* prep);  // joins a running job
// 0 nothing to do, 1 done, 2 a background job was queued, 3 failed.
int launcher_mod_preparation_prepare_if_changed(LauncherModPreparation* prep, const RecompLauncherCModProvider* provider,
                                                bool in_game, const char* rom_path);
int launcher_mod_preparation_launch(LauncherModPreparation* prep, const RecompLauncherCModProvider* provider,
                                    bool in_game, const char* rom_path);
// The error text of the preparation, else of its job.
const char* launcher_mod_preparation_error(const LauncherModPreparation* prep);
bool launcher_mod_preparation_launch_after(const LauncherModPreparation* prep);
bool launcher_mod_preparation_close_after(const LauncherModPreparation* prep);
void launcher_mod_preparation_set_close_after(LauncherModPreparation* prep);
bool launcher_mod_job_busy(const LauncherModPreparation* prep);
bool launcher_mod_job_done(const LauncherModPreparation* prep);
// Joins the finished job's thread and clears busy; returns whether it succeeded.
bool launcher_mod_job_finish(LauncherModPreparation* prep);
bool launcher_mod_job_start_requested(const LauncherModPreparation* prep);
void launcher_mod_job_start(LauncherModPreparation* prep);
