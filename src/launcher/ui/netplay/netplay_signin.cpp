// The netplay mode page, the sign-in page and the Player Name dialog.
#include <cstdio>
#include <cstring>

#include "launcher/launcher_texts.h"
#include "launcher/ui/common/launcher_emoji_text.h"
#include "launcher/ui/netplay/netplay_internal.h"
#include "launcher/ui/netplay/netplay_pages.h"

double quiet_signin_since = 0.0;
double s_signin_waiting_since = 0.0;

namespace {

constexpr const char* kDescLan =
    "Play with someone on your network, or connect straight to an address they give you. No account, no lobby "
    "server.";
constexpr const char* kDescGuest =
    "Find players on the lobby server. This server does not offer sign-in, so you will play as a guest.";
constexpr const char* kDescSignIn =
    "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";
constexpr const char* kChecking = "Checking your saved sign-in\xE2\x80\xA6";
constexpr const char* kNameRejected = "That name can't be used. Please pick another one.";
// How long the mode page waits quietly for a saved sign-in, and how long the
// sign-in page waits for the browser before offering a retry.
constexpr double kQuietCheckSeconds = 5.0;
constexpr double kBrowserWaitSeconds = 10.0;

// The codes as the pages below use them: 1 is a sign-in still being checked or waited for, 2 is
// signed in, and 3 is a failure that may carry an error text. A missing table or callback reads as
// 0.
int signin_state(const RecompLauncherCNetplayCallbacks* np) {
  return np && np->signin_state ? np->signin_state(np->user_data) : 0;
}

// A missing table or callback gives an empty string, so callers can test error[0] directly.
const char* signin_error(const RecompLauncherCNetplayCallbacks* np) {
  return np && np->signin_error ? np_str(np->signin_error(np->user_data)) : "";
}

// Sign-in counts as offered only when the layer can report, start and offer it.
bool signin_offered(const RecompLauncherCNetplayCallbacks* np) {
  return np && np->signin_state && np->signin_begin && np->signin_offered && np->signin_offered(np->user_data) != 0;
}

void poll(const RecompLauncherCNetplayCallbacks* np) {
  if (np && np->poll) np->poll(np->user_data);
}

}  // namespace

// An invisible button takes the click and the keyboard or gamepad focus, and the card is then
// painted over the same rectangle through the draw list. Drawing that way does not move the layout
// cursor, so the function places it itself at the end.
bool np_mode_card(const LauncherTheme& th, const char* id, const char* title, const char* description, float width,
                  bool accent) {
  ImGui::PushID(id);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, 150.0f));
  const bool hovered = ImGui::IsItemHovered();
  const bool lit = hovered || ImGui::IsItemFocused();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 q(p.x + width, p.y + 150.0f);
  dl->AddRectFilled(p, q, launcher_theme_u32(th, lit ? kThemeSurfaceRaised : kThemeSurface), 10.0f);
  const int border = lit ? (accent ? kThemeAccent : kThemeFocus) : kThemeBorder;
  dl->AddRect(p, q, launcher_theme_u32(th, border), 10.0f, 0, lit ? 2.0f : 1.0f);
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  dl->AddText(font, size, ImVec2(p.x + 20.0f, p.y + 18.0f),
              launcher_theme_u32(th, accent ? kThemeHighlight : kThemeText), title);
  dl->AddText(font, size, ImVec2(p.x + 20.0f, p.y + 50.0f), launcher_theme_u32(th, kThemeTextMuted), description,
              nullptr, width - 48.0f);
  // The card is 150 high, so 164 leaves a gap of 14 before whatever follows.
  move_cursor_to(ImVec2(p.x, p.y + 164.0f));
  ImGui::PopID();
  return clicked;
}

// Draws nothing unless there is a real choice of at least two sizes. A pick is written straight
// into the settings through the reference below.
void np_display_size_choice(LauncherModel* m) {
  if (!m->netplay_view_sizes || m->netplay_view_size_count < 2) return;
  int& index = m->settings.netplay_view_size;
  const int count = m->netplay_view_size_count;
  // A stored index outside the current list shows an empty preview and is left as it is until the
  // player picks a size.
  const char* preview = index >= 0 && index < count ? m->netplay_view_sizes[index] : "";
  ImGui::SetNextItemWidth(200.0f);
  if (ImGui::BeginCombo("Your display##netplay_view", np_str(preview))) {
    for (int i = 0; i < count; i++) {
      // The loop index as ID keeps two sizes with the same text apart.
      ImGui::PushID(i);
      if (ImGui::Selectable(np_str(m->netplay_view_sizes[i]), i == index)) index = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Only changes your view. Other players can use a different size.");
  ImGui::Spacing();
}

void np_enter_online(LauncherModel* m) {
  m->netplay_mode = 2;
  m->lobby_flag = 0;
  np_status(m, "Connecting to lobby server\xE2\x80\xA6");
  launcher_model_set_view(m, kLauncherViewLobbyList);
}

// Fills the edit buffer before the dialog opens: the account's name when signed in, otherwise the
// local player name. An old message is cleared so that it does not greet the player again.
void np_open_name_dialog(LauncherModel* m) {
  char signed_in[64];
  if (np_signed_in_name(np_table(m), signed_in, sizeof signed_in))
    np_copy(m->lobby_player_name, signed_in);
  else
    np_copy(m->lobby_player_name, m->settings.netplay_name);
  m->np_name_message[0] = 0;
  m->np_name_open = 1;
}

void np_first_visit_name_prompt(LauncherModel* m) {
  if (m->settings.netplay_name[0] || m->np_name_open || m->np_name_prompted) return;
  char signed_in[64];
  // Returning here without setting np_name_prompted keeps the prompt available, so a player who
  // later signs out and still has no local name can be asked then.
  if (np_signed_in_name(np_table(m), signed_in, sizeof signed_in)) return;
  m->np_name_prompted = 1;
  np_copy(m->lobby_player_name, m->settings.netplay_name);
  m->np_name_message[0] = 0;
  m->np_name_open = 1;
}

void draw_netplay_mode_page(LauncherModel* m, const LauncherTheme& th) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  np_display_size_choice(m);
  // Polling comes before the sign-in state is read, so the cards below reflect what the layer has
  // just processed.
  poll(np);
  const float avail = ImGui::GetContentRegionAvail().x;
  // Both cards and the 24 between them have to fit. With 800 available each card is 385 wide, 794
  // in total; above 900 the width stops at 420, 864 in total.
  const float width = avail > 900.0f ? 420.0f : (avail - 30.0f) / 2.0f;
  np_text(th, kThemeHighlight, "NETPLAY");
  ImGui::Spacing();
  np_text(th, kThemeTextMuted, "How do you want to play? You can change this any time by coming back here.",
          avail < 760.0f ? avail : 760.0f);
  ImGui::Dummy(ImVec2(0.0f, 18.0f));

  // The second card and the status line are both placed relative to this corner, because each card
  // moves the cursor below itself.
  const ImVec2 p = ImGui::GetCursorScreenPos();
  if (np_mode_card(th, "lan", "LAN / Direct IP", kDescLan, width, false)) {
    m->netplay_mode = 1;
    m->lobby_flag = 0;
    m->netplay_status[0] = 0;
    launcher_model_set_view(m, kLauncherViewLobbyList);
  }

  const bool offered = signin_offered(np);
  // The state is forced to 0 when sign-in is not offered, which keeps the quiet check from
  // starting.
  const int state = offered ? signin_state(np) : 0;
  const char* description = offered ? kDescSignIn : kDescGuest;
  bool enabled = true;
  bool quiet_expired = false;
  if (offered && state == 1) {
    const double now = ImGui::GetTime();
    // The first frame that sees state 1 starts the clock. If that is at 12.0 seconds, the online
    // card stays disabled up to 17.0 and becomes clickable on the first frame after that, so a
    // slow check cannot lock the player out.
    if (quiet_signin_since == 0.0) quiet_signin_since = now;
    quiet_expired = now - quiet_signin_since > kQuietCheckSeconds;
    if (!quiet_expired) {
      description = kChecking;
      enabled = false;
    }
  } else {
    // Leaving state 1 clears the clock, so a later check gets its full five seconds again.
    quiet_signin_since = 0.0;
  }
  ImGui::SetCursorScreenPos(ImVec2(p.x + width + 24.0f, p.y));
  if (!enabled) ImGui::BeginDisabled();
  const bool online = np_mode_card(th, "online", "Online Netplay", description, width, true);
  if (!enabled) ImGui::EndDisabled();
  if (online) {
    // Without sign-in on offer the player goes straight to the lobby browser. Otherwise only state
    // 2 does; any other state goes to the sign-in page, which moves on by itself once the state
    // becomes 2.
    if (!offered || signin_state(np) == 2)
      np_enter_online(m);
    else
      launcher_model_set_view(m, kLauncherViewSignIn);
  }

  // Measured from the top of the cards: 150 of card plus 40 of space, so the status line sits
  // below both.
  move_cursor_to(ImVec2(p.x, p.y + 190.0f));
  if (!offered) return;
  if (state == 2) {
    np_text(th, kThemeTextMuted, "Signed in as");
    ImGui::SameLine(0.0f, 6.0f);
    char name[128];
    emoji_display(np->signin_name ? np->signin_name(np->user_data) : nullptr, name, sizeof name);
    np_text(th, kThemeSuccess, name);
  } else if (state == 1) {
    np_text(th, kThemeTextMuted,
            quiet_expired ? "Still checking your saved sign-in \xE2\x80\x94 you can continue as a guest." : kChecking);
  } else if (state == 3) {
    const char* error = signin_error(np);
    char line[384];
    // The dash is added only when there is an error text to follow it.
    std::snprintf(line, sizeof line, "Not signed in%s%s", error[0] ? " \xE2\x80\x94 " : "", error);
    np_text(th, kThemeWarning, line, 760.0f);
  }
}

void draw_netplay_signin_page(LauncherModel* m, const LauncherTheme& th) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  poll(np);
  const int state = signin_state(np);
  // This is how the page moves on after the browser step: it polls on each frame and enters online
  // mode on the first one that reports state 2. It also covers arriving here already signed in.
  if (state == 2) {
    np_enter_online(m);
    return;
  }
  np_text(th, kThemeHighlight, "SIGN IN");
  ImGui::Spacing();
  np_text(th, kThemeText,
          "Signing in with Discord gives you a name that is yours across sessions and devices, on this server and "
          "any other that uses it.",
          640.0f);
  ImGui::Spacing();
  np_text(th, kThemeTextMuted,
          "Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back and pick those "
          "to play without signing in.",
          640.0f);
  ImGui::Dummy(ImVec2(0.0f, 16.0f));
  if (state == 1) {
    const double now = ImGui::GetTime();
    // The wait starts with the first frame drawn in state 1, not with the button press.
    if (s_signin_waiting_since == 0.0) s_signin_waiting_since = now;
    np_text(th, kThemeHighlight, "Waiting for Discord\xE2\x80\xA6");
    np_text(th, kThemeTextMuted,
            "Finish signing in on the page that opened in your browser. This screen will move on by itself.", 640.0f);
    if (now - s_signin_waiting_since > kBrowserWaitSeconds) {
      ImGui::Spacing();
      np_text(th, kThemeTextMuted,
              "Still waiting. If the browser never opened, or you closed the page, start again:");
      ImGui::Spacing();
      if (ImGui::Button("Retry Discord Sign In", ImVec2(240.0f, 36.0f))) {
        // Restarting the clock hides the retry button for another ten seconds, which stops a quick
        // series of clicks from starting several sign-ins.
        s_signin_waiting_since = now;
        if (np && np->signin_begin) np->signin_begin(np->user_data);
      }
    }
  } else {
    // Any state but 1 ends the wait, so the next attempt is timed from its own start.
    s_signin_waiting_since = 0.0;
    // The page ignores whether the sign-in started: its button stays.
    if (ImGui::Button("Sign in with Discord", ImVec2(240.0f, 40.0f)) && np && np->signin_begin)
      np->signin_begin(np->user_data);
    const char* error = state == 3 ? signin_error(np) : "";
    if (error[0]) {
      ImGui::Spacing();
      np_text(th, kThemeWarning, error, 640.0f);
    }
  }
  ImGui::Dummy(ImVec2(0.0f, 20.0f));
  if (ImGui::Button("Back", ImVec2(120.0f, 34.0f))) launcher_model_set_view(m, kLauncherViewNetplayMode);
}

namespace {

// Saving the name: refused names keep the dialog open; true when it closes.
bool save_player_name(LauncherModel* m, const RecompLauncherCNetplayCallbacks* np, bool signed_in) {
  char raw[1024];
  // The edit buffer holds the display form of emoji; the checks, the settings and the layer get
  // the restored text.
  emoji_restore(m->lobby_player_name, raw);
  // The name is checked before anything is stored, so a refused name changes neither the settings
  // nor the account. Without a name_check callback this step is passed over.
  if (np && np->name_check && np->name_check(np->user_data, raw) != 0) {
    np_copy(m->np_name_message, kNameRejected);
    return false;
  }
  if (signed_in) {
    // The account's name changes; the local player name stays.
    if (np && np->set_account_name && np->set_account_name(np->user_data, raw) != 0) {
      np_copy(m->np_name_message, kNameRejected);
      return false;
    }
    if (np && np->set_player_name) np->set_player_name(np->user_data, raw);
    return true;
  }
  char old_default[128];
  // Must be built before netplay_name is overwritten, since it tells a default lobby title from
  // one the player typed. Renaming "Ann" to "Bo" turns "Ann's Lobby" into "Bo's Lobby", but a
  // title such as "Friday games" is kept.
  std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->settings.netplay_name);
  np_copy(m->settings.netplay_name, raw);
  if (!m->lobby_title[0] || std::strcmp(m->lobby_title, old_default) == 0) {
    char account[64];
    const bool has_account = np_signed_in_name(np, account, sizeof account);
    std::snprintf(m->lobby_title, sizeof m->lobby_title, "%s's Lobby",
                  has_account ? account : m->settings.netplay_name);
  }
  if (np && np->set_player_name) np->set_player_name(np->user_data, m->settings.netplay_name);
  return true;
}

}  // namespace

// Shows the account section when sign-in is offered, then the name field with Cancel and Save.
// What Cancel restores and what Save changes both depend on the signed_in value found in this
// frame.
void draw_netplay_name_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!np_begin_modal("Player Name", m->np_name_open)) return;
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  const char* field_label = "Player name";
  bool signed_in = false;
  char account[128] = "";
  if (np && np->signin_state && np->signin_offered && np->signin_offered(np->user_data) != 0) {
    const int state = np->signin_state(np->user_data);
    if (state == 2) {
      signed_in = true;
      np_text(th, kThemeTextMuted, "Signed in as");
      ImGui::SameLine(0.0f, 6.0f);
      emoji_display(np->signin_name ? np->signin_name(np->user_data) : nullptr, account, sizeof account);
      np_text(th, kThemeSuccess, account[0] ? account : "Signed in");
      const char* handle = np->signin_handle ? np_str(np->signin_handle(np->user_data)) : "";
      if (handle[0]) {
        ImGui::SameLine(0.0f, 6.0f);
        char at[96];
        std::snprintf(at, sizeof at, "@%s", handle);
        np_text(th, kThemeTextMuted, at);
      }
      if (ImGui::Button("Sign out", ImVec2(120.0f, 0.0f)) && np->sign_out) {
        np->sign_out(np->user_data);
        m->np_name_message[0] = 0;
      }
      field_label = "Display name (other players see this)";
    } else if (state == 1) {
      np_text(th, kThemeHighlight, "Waiting for Discord\xE2\x80\xA6");
      np_text(th, kThemeTextMuted,
              "Finish signing in on the page that opened in your browser, then come back here.", 360.0f);
    } else {
      np_text(th, kThemeTextMuted,
              "Sign in with Discord so your name is yours across sessions. Optional \xE2\x80\x94 you can play as a "
              "guest.",
              360.0f);
      if (ImGui::Button("Sign in with Discord", ImVec2(200.0f, 0.0f)) && np->signin_begin) {
        // A non-zero result means the sign-in did not start. The layer's own error text is
        // preferred, with a general sentence when it has none.
        if (np->signin_begin(np->user_data) != 0) {
          const char* error = signin_error(np);
          np_copy(m->np_name_message, error[0] ? error : "Could not start the sign-in.");
        } else {
          m->np_name_message[0] = 0;
        }
      }
      const char* error = state == 3 ? signin_error(np) : "";
      if (error[0]) np_text(th, kThemeWarning, error, 360.0f);
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
  }

  np_text(th, kThemeTextMuted, field_label);
  ImGui::SetNextItemWidth(320.0f);
  // With EnterReturnsTrue the result is true only when Enter is pressed; typed text still reaches
  // the buffer as it is edited. The callback runs on each edit.
  const bool entered = ImGui::InputText("##player_name", m->lobby_player_name, sizeof m->lobby_player_name,
                                        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                        emoji_input_callback);
  // Typing clears the last refusal, so the message does not stay beside a name that has not been
  // tried yet.
  if (ImGui::IsItemEdited())
    m->np_name_message[0] = 0;
  else if (m->np_name_message[0])
    np_text(th, kThemeWarning, m->np_name_message, 320.0f);
  ImGui::Spacing();

  // An account without a usable name is treated like a guest on Cancel, so the field goes back to
  // the local name and not to an empty one.
  const bool signed_in_named = signed_in && account[0];
  if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) {
    if (signed_in_named) {
      np_copy(m->lobby_player_name, account);
    } else {
      np_copy(m->lobby_player_name, m->settings.netplay_name);
      // Cancelling with no local name leaves netplay for the dashboard. Clearing np_name_prompted
      // lets the next visit to the lobby browser ask again.
      if (!m->settings.netplay_name[0]) {
        m->np_name_prompted = 0;
        launcher_model_set_view(m, kLauncherViewDashboard);
      }
    }
    m->np_name_open = 0;
    m->np_name_message[0] = 0;
  }
  ImGui::SameLine();
  // Taken once, so BeginDisabled and EndDisabled stay paired. Enter in the text field does not go
  // through the disabled button, which is why the save condition below tests it too.
  const bool empty = m->lobby_player_name[0] == 0;
  if (empty) ImGui::BeginDisabled();
  const bool save = ImGui::Button("Save", ImVec2(120.0f, 0.0f));
  if (empty) ImGui::EndDisabled();
  // save_player_name runs last in the condition because it has effects; when it refuses the name,
  // the dialog stays open and shows its message.
  if ((save || entered) && !empty && save_player_name(m, np, signed_in)) {
    m->np_name_open = 0;
    m->np_name_message[0] = 0;
  }
  np_end_modal(m->np_name_open);
}
