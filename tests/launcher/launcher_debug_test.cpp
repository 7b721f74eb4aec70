/*
 * Drives the launcher's debug script, taken from the environment variable ZIR_SCRIPT, one command
 * per step and without a window. start() has the script parsed, step() runs it against a real
 * LauncherModel, and events() drains what a command pushed into SDL's queue; the tests compare
 * model fields, printed lines and events. The parsed script is kept by the launcher_debug
 * functions and not by the fixture, so a test that steps must call start() first, which replaces
 * the script before it.
 */
#include "launcher/launcher_debug.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_window.h"

using launcher_test::ScopedEnv;

namespace {

// Scripts without a window: the events go to SDL's queue, read back here.
class launcher_debug : public testing::Test {
 protected:
  // The events subsystem is enough, since the commands checked here need a queue and no display.
  // Each test gets a new model, which starts on the dashboard with no action.
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
    game_.system_name = "SUPER NINTENDO";
    model_ = std::make_unique<LauncherModel>();
    launcher_model_init(model_.get(), nullptr, &game_, nullptr);
    platform_ = LauncherPlatform{};
  }
  void TearDown() override { SDL_Quit(); }

  // Reads the script and returns what init printed.
  std::string start(const char* script) {
    // The variable is needed only while init runs, so the script has to be taken over there in
    // full; the later steps do not read it again.
    ScopedEnv env("ZIR_SCRIPT", script);
    testing::internal::CaptureStderr();
    launcher_debug_init();
    return testing::internal::GetCapturedStderr();
  }

  // One step; returns what it printed.
  std::string step() {
    testing::internal::CaptureStderr();
    launcher_debug_step(&platform_, model_.get());
    return testing::internal::GetCapturedStderr();
  }

  std::vector<SDL_Event> events() {
    std::vector<SDL_Event> out;
    SDL_Event e;
    // SDL can queue poll sentinels as markers of its own. They come from no command and would
    // upset the counts the tests assert.
    while (SDL_PollEvent(&e))
      if (e.type != SDL_EVENT_POLL_SENTINEL) out.push_back(e);
    return out;
  }

  // Declared before model_, so it is destroyed after it: the model is given its address in SetUp.
  RecompLauncherCGame game_{};
  std::unique_ptr<LauncherModel> model_;
  LauncherPlatform platform_{};
};

TEST_F(launcher_debug, views_player_and_ending) {
  // Empty commands between semicolons are not counted and blanks before a command are dropped,
  // which leaves six.
  EXPECT_EQ(start(" view:settings;;  player:9; view:settings ;view:netplay; player:-3;view:dashboard"),
            "[dbg] script: 6 commands\n");
  EXPECT_TRUE(launcher_debug_active());
  step();
  EXPECT_EQ(model_->view, kLauncherViewSettings);
  step();
  // 9 is held to the highest player, 7; further down, -3 is held to 0.
  EXPECT_EQ(model_->config_player, 7);
  step();  // trailing blank: no such view
  EXPECT_EQ(model_->view, kLauncherViewSettings);
  // Set by hand, so that view:netplay can be seen to clear it on the way to the lobby list.
  model_->lobby_flag = 1;
  step();
  EXPECT_EQ(model_->view, kLauncherViewLobbyList);
  EXPECT_EQ(model_->lobby_flag, 0);
  step();
  EXPECT_EQ(model_->config_player, 0);
  step();
  EXPECT_EQ(model_->view, kLauncherViewDashboard);
  EXPECT_EQ(model_->action, kLauncherActionNone);
  step();  // no quit: the script's end quits as well
  EXPECT_EQ(model_->action, kLauncherActionQuit);
}

TEST_F(launcher_debug, wait_then_quit) {
  start("wait:3; quit; view:settings");
  // The first step takes wait:3 and the next three wait, so quit runs in the fifth.
  for (int i = 0; i < 4; i++) {
    step();
    EXPECT_EQ(model_->action, kLauncherActionNone) << "step " << i;
  }
  step();
  EXPECT_EQ(model_->action, kLauncherActionQuit);
  // Cleared to show that an ended script asks to quit again at the next step, and that
  // view:settings behind the quit is not reached.
  model_->action = kLauncherActionNone;
  step();  // stays ended
  EXPECT_EQ(model_->action, kLauncherActionQuit);
  EXPECT_EQ(model_->view, kLauncherViewDashboard);
}

TEST_F(launcher_debug, unknown_lines_and_synthetic_events) {
  // Thirteen commands, one step each. The step() calls below follow their order, so a command
  // added here needs its step at the same place.
  start("bogus:1; key:no-such-key; key:escape; text:héllo; padbutton:31; padbutton:32; padbutton:-1;"
        "padaxis:5,-32768; padaxis:6,0; padaxis:0,32768; padaxis:0,-32769; padaxis:2; click:1,2");
  EXPECT_EQ(step(), "[dbg] unknown command: bogus:1\n");
  EXPECT_EQ(step(), "[dbg] unknown key: no-such-key\n");
  // Both lines are reported and skipped without an event, and the script goes on.
  EXPECT_TRUE(events().empty());

  step();
  std::vector<SDL_Event> ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].type, SDL_EVENT_KEY_DOWN);
  EXPECT_EQ(ev[0].key.key, SDLK_ESCAPE);
  EXPECT_EQ(ev[0].key.scancode, SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(ev[1].type, SDL_EVENT_KEY_UP);

  step();
  ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, SDL_EVENT_TEXT_INPUT);
  EXPECT_STREQ(ev[0].text.text, "héllo");

  step();
  ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].type, SDL_EVENT_GAMEPAD_BUTTON_DOWN);
  // The button claims to come from gamepad 42, though no gamepad is open.
  EXPECT_EQ(ev[0].gbutton.which, 42u);
  EXPECT_EQ(ev[0].gbutton.button, 31);
  EXPECT_EQ(ev[1].type, SDL_EVENT_GAMEPAD_BUTTON_UP);
  step();
  step();
  EXPECT_TRUE(events().empty()) << "button numbers outside 0..31 push nothing";

  step();
  ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, SDL_EVENT_GAMEPAD_AXIS_MOTION);
  EXPECT_EQ(ev[0].gaxis.axis, 5);
  // The lowest value 16 bits can hold passes unchanged; one lower, -32769, is among the four
  // refused next.
  EXPECT_EQ(ev[0].gaxis.value, -32768);
  for (int i = 0; i < 4; i++) step();
  EXPECT_TRUE(events().empty()) << "axes from 6 up, values beyond 16 bits and a missing value push nothing";

  step();  // a click needs no window to be queued
  ev = events();
  // The motion comes before the press, so code that follows the pointer has it at 1,2 when the
  // button goes down.
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].type, SDL_EVENT_MOUSE_MOTION);
  EXPECT_EQ(ev[1].type, SDL_EVENT_MOUSE_BUTTON_DOWN);
  EXPECT_EQ(ev[1].button.button, SDL_BUTTON_LEFT);
  EXPECT_EQ(ev[1].button.clicks, 1);
  EXPECT_FLOAT_EQ(ev[1].button.y, 2.0f);
  EXPECT_EQ(ev[2].type, SDL_EVENT_MOUSE_BUTTON_UP);
  EXPECT_EQ(model_->action, kLauncherActionNone);
}

TEST_F(launcher_debug, at_most_64_commands) {
  std::string script;
  // Of 70 commands the last six are dropped. The last one kept is number 63, which sets player 63
  // % 8 = 7.
  for (int i = 0; i < 70; i++) script += "player:" + std::to_string(i % 8) + ";";
  EXPECT_EQ(start(script.c_str()), "[dbg] script: 64 commands\n");
  for (int i = 0; i < 64; i++) step();
  EXPECT_EQ(model_->config_player, 63 % 8);
  EXPECT_EQ(model_->action, kLauncherActionNone);
  step();
  EXPECT_EQ(model_->action, kLauncherActionQuit);
}

TEST_F(launcher_debug, without_a_model_only_window_commands_run) {
  start("wait:1; view:settings; quit");
  EXPECT_EQ(launcher_debug_step_pending(&platform_), 0);  // wait:1 taken
  EXPECT_EQ(launcher_debug_step_pending(&platform_), 0);  // waits one step
  EXPECT_EQ(launcher_debug_step_pending(&platform_), 0);  // view: needs a model
  EXPECT_EQ(launcher_debug_step_pending(&platform_), 0);
  // step_pending has no model to act on, so it stopped in front of view:settings and would return
  // 0 however often it is called. This step runs the command, and the next step_pending reaches
  // quit and returns 1.
  step();
  EXPECT_EQ(model_->view, kLauncherViewSettings);
  EXPECT_EQ(launcher_debug_step_pending(&platform_), 1);

  start("");
  EXPECT_FALSE(launcher_debug_active());
  EXPECT_EQ(launcher_debug_step_pending(&platform_), 0);
  step();
  // Without a script there is no end of one either, so an empty variable does not make the
  // launcher quit.
  EXPECT_EQ(model_->action, kLauncherActionNone);
  start(" ; ;");
  EXPECT_FALSE(launcher_debug_active());
}

TEST_F(launcher_debug, screenshot_needs_a_size) {
  // Captured to keep the messages out of the test's output; their text is not compared.
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_capture_png("/tmp/never.png", 0, 10), 0);
  EXPECT_EQ(launcher_capture_png("/tmp/never.png", 10, -1), 0);
  testing::internal::GetCapturedStderr();
}

}  // namespace
