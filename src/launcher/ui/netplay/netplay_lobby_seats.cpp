// The lobby room's seat tables: one row per seat or spectator slot, rows
// dragged onto rows to move people, the host's kick and the P2 memory card.
#include <cstdio>
#include <cstring>

#include "launcher/ui/common/launcher_emoji_text.h"
#include "launcher/ui/dashboard/launcher_panels.h"
#include "launcher/ui/netplay/netplay_internal.h"
#include "launcher/ui/netplay/netplay_lobby.h"

namespace {

// Draws the lobby tables with ImGui and turns drags and clicks in them into calls on the netplay
// callback table. lobby_seat_context bundles theme, model, callbacks and snapshot with a group of
// player seats and, if the room has spectator slots, a second group; draw_lobby_seat_table then
// draws a range of rows from one group. Slot numbers run across both groups, so a drag carries a
// single number and lobby_seat_drop finds its group and row again before choosing a host move, a
// seat request or a swap request. The context keeps pointers to the theme and snapshot, so both
// must outlive it.
constexpr float kRowHeight = 42.0f;
// The drag source and the drop target must name the same type. Both tables share it, which is what
// lets a row be dragged from the seats to the spectators and back.
constexpr const char* kPayload = "NETPLAY_MEMBER_SLOT";

// alpha_scale multiplies the theme colour's own alpha, so a colour that is already translucent
// becomes fainter still.
ImU32 colour(const LauncherTheme& th, int slot, float alpha_scale = 1.0f) {
  ImVec4 c = launcher_theme_color(th, slot);
  c.w *= alpha_scale;
  return ImGui::GetColorU32(c);
}

// The row's text top, centred in the 42-pixel row.
void centre_text(const LobbySeatContext& c) {
  // Moves relative to the current cursor, so call it right after entering a cell and before
  // drawing in it. A line height of 18 gives (42 - 18) / 2 = 12 pixels down.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (kRowHeight - c.line_height) / 2.0f);
}

// A host whose layer offers move_member can drag any taken row. Everyone else can drag their own
// row only, and only if the layer can take a seat or swap request. A host without move_member
// falls under that second rule.
bool draggable(const LobbySeatContext& c, const RecompLauncherCNetplayMember& mb, bool taken) {
  if (!taken) return false;
  if (c.snapshot->is_host && c.np->move_member) return true;
  return mb.is_local && (c.np->request_seat || c.np->request_swap);
}

// The host test comes first, so a host sitting in the spectator table still reads "Host".
const char* member_state(const LobbySeatGroup& g, const RecompLauncherCNetplayMember& mb) {
  if (mb.is_host) return "Host";
  return g.spectator ? "Watching" : "Connected";
}

void drag_handle(const LobbySeatContext& c, const LobbySeatGroup& g, int row, bool can_drag) {
  const LauncherTheme& th = *c.theme;
  const int slot = g.first_slot + row;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // The hover test and BeginDragDropSource below act on the last ImGui item, which is this button.
  // The lines go through the draw list and add no item, so they may come in between; another
  // widget may not.
  ImGui::InvisibleButton("##member_drag_handle", ImVec2(28.0f, kRowHeight));
  const ImVec2 centre(p.x + 14.0f, p.y + kRowHeight / 2.0f);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 col = colour(th, can_drag ? 12 : 6);
  // Draws three bars, each 14 pixels wide, at 4 pixels above, on and 4 pixels below the centre.
  for (int k = -1; k <= 1; k++)
    dl->AddLine(ImVec2(centre.x - 7.0f, centre.y + 4.0f * k), ImVec2(centre.x + 7.0f, centre.y + 4.0f * k), col, 1.5f);
  if (!can_drag) return;
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (ImGui::BeginDragDropSource()) {
    // ImGui copies the payload, so a local is enough. The drop side reads back an int32_t, so the
    // type must match there.
    const int32_t payload = slot;
    ImGui::SetDragDropPayload(kPayload, &payload, sizeof payload);
    const RecompLauncherCNetplayMember& mb = g.members[row];
    ImGui::Text("%s%d", g.prefix, row + 1);
    ImGui::SameLine(0.0f, 28.0f);
    ImGui::TextUnformatted(mb.name);
    ImGui::SameLine(0.0f, 28.0f);
    np_text(th, 13, member_state(g, mb));
    ImGui::EndDragDropSource();
  }
}

void memcard_toggle(const LobbySeatContext& c, const RecompLauncherCNetplayMember& mb) {
  const LauncherTheme& th = *c.theme;
  void* u = c.np->user_data;
  // A layer without this callback counts as allowing guest cards.
  const bool allowed = !c.np->guest_memcards_allowed || c.np->guest_memcards_allowed(u) != 0;
  const bool capable = mb.memcard_capable != 0, has = mb.memcard_present != 0, own = mb.is_local != 0;
  const bool card_in = capable && has && mb.memcard_offered && allowed;
  // The owner can click whenever they have a card, even while the host has guest cards turned off.
  // The host can click to lift that ban or to shut out a card that is in, but cannot switch on a
  // card its owner has not offered.
  const bool clickable = (own && capable && has) || (c.snapshot->is_host && (!allowed || card_in));
  ImGui::SameLine(0.0f, 10.0f);
  const ImVec2 size(26.0f, 18.0f);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (c.line_height - size.y) / 2.0f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // The button reports clicks in every state, so the click is checked against clickable again
  // before anything is sent.
  const bool clicked = ImGui::InvisibleButton("##p2_memcard", size);
  const bool hovered = ImGui::IsItemHovered();
  if (clickable && hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  const float w = size.x, h = size.y;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImU32 outline;
  if (card_in) {
    dl->AddRectFilled(p, ImVec2(p.x + w, p.y + h), colour(th, 7, hovered ? 0.55f : 0.35f), 0.18f * h);
    outline = colour(th, 7);
  } else if (clickable && hovered) {
    outline = colour(th, 11);
  } else if ((capable && !allowed) || (capable && has)) {
    outline = colour(th, 12);
  } else {
    outline = colour(th, 6);
  }
  dl->AddRect(p, ImVec2(p.x + w, p.y + h), outline, 0.18f * h, 0, 1.5f);
  // Both inner shapes use the outline colour and sizes taken mostly as fractions of the box, so
  // they follow its state and scale with it.
  dl->AddRectFilled(ImVec2(p.x + 0.16f * w, p.y + 0.24f * h), ImVec2(p.x + w - 0.16f * w, p.y + 0.5f * h), outline,
                    0.09f * h);
  dl->AddRectFilled(ImVec2(p.x + 0.16f * w, p.y + h - 0.22f * h), ImVec2(p.x + 0.58f * w, p.y + h - 1.5f), outline);
  if (clicked && clickable) {
    // Ownership is tested before host rights: a host who sits in this row toggles their own offer
    // and not the room-wide rule.
    if (own) {
      if (c.np->offer_memcard) c.np->offer_memcard(u, lobby_slot1_card_usable(c.model) ? 1 : 0, mb.memcard_offered ? 0 : 1);
    } else if (c.np->set_guest_memcards_allowed) {
      // Here the clicker is the host, and clickable means guest cards are either banned or in use.
      // A card that is in therefore sends 0 to ban, and the other case sends 1 to allow again.
      c.np->set_guest_memcards_allowed(u, card_in ? 0 : 1);
    }
  }
  if (!hovered) return;
  // The order matters. Once the first three cases are ruled out, the launcher is capable and cards
  // are allowed, so a card that is present can only be one not offered yet.
  if (card_in) {
    ImGui::SetTooltip(
        "P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this match. The "
        "host's slot-2 card is not used.%s",
        mb.name, clickable ? "\nClick to turn it off." : "");
  } else if (capable && !allowed) {
    ImGui::SetTooltip(
        "Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot choices only.%s",
        c.snapshot->is_host ? "\nClick to allow P2's card." : "");
  } else if (!capable) {
    ImGui::SetTooltip("%s's launcher cannot bring a memory card (older build).", mb.name);
  } else if (has && own) {
    ImGui::SetTooltip(
        "Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this match (for games where each "
        "player duels from their own card).\nClick to turn it on.");
  } else if (has) {
    ImGui::SetTooltip("%s has a memory card but has not offered it. Only %s can turn\nthat on.", mb.name, mb.name);
  } else if (own) {
    ImGui::SetTooltip("No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the match.");
  } else {
    ImGui::SetTooltip("%s has no slot-1 memory card to bring.", mb.name);
  }
}

void status_cell(const LobbySeatContext& c, const LobbySeatGroup& g, const RecompLauncherCNetplayMember& mb,
                 bool taken) {
  const LauncherTheme& th = *c.theme;
  centre_text(c);
  if (!taken) {
    np_text(th, 12, "Waiting");
    return;
  }
  // The missing counts mean nothing until this flag is set; without it the row is judged by ready
  // alone.
  const bool counts = mb.mod_counts_valid != 0;
  // The cell has room for one state, so the first match wins: a player with 2 missing mods and 1
  // missing file reads "Needs mods".
  if (mb.is_host)
    np_text(th, 13, "Host");
  else if (g.spectator)
    np_text(th, 12, "Watching");
  else if (counts && mb.missing_mods > 0)
    np_text(th, 14, "Needs mods");
  else if (counts && mb.missing_files > 0)
    np_text(th, 14, "Needs files");
  else if (mb.ready)
    np_text(th, 13, "Connected");
  else
    np_text(th, 14, "Not ready");
  // Tests the last item drawn, so nothing may be drawn between the status text and this line.
  if (!ImGui::IsItemHovered()) return;
  const bool nothing_missing = !counts || (mb.missing_mods <= 0 && mb.missing_files <= 0);
  if (!mb.is_host && !g.spectator && !mb.ready && nothing_missing) {
    ImGui::SetTooltip("Has not selected their copy of the game yet.");
  } else if (g.spectator) {
    // A host in the spectator table gets this tooltip too, although their cell reads "Host".
    ImGui::SetTooltip("Runs the match in sync. Its controllers do not reach the game.");
  } else if (!mb.is_host && counts && mb.missing_mods <= 0 && mb.missing_files > 0) {
    // One byte longer than the field, which leaves room for a terminator when the field is full.
    char files[sizeof mb.files_needed + 1];
    np_copy(files, sizeof files, mb.files_needed);
    ImGui::SetTooltip("Has to select: %s", lobby_files_labels(c.model, files).c_str());
  } else if (mb.bios_known) {
    // Reached by a seated host, by a ready player with nothing missing and by a player who lacks
    // mods.
    ImGui::SetTooltip("BIOS: %s%s", mb.bios_open ? "OpenBIOS" : "SCPH-1001", mb.bios_original ? "" : " (no SCPH dump)");
  }
}

// Takes up the same 34 by 34 pixels whether or not the row can be kicked. Otherwise a dimmed boot
// is drawn, with a tooltip giving the reason.
void kick_cell(const LobbySeatContext& c, const LobbySeatGroup& g, int row, bool taken) {
  const RecompLauncherCNetplayMember& mb = g.members[row];
  const bool host = c.snapshot->is_host;
  const bool kickable = host && taken && !mb.is_host && c.np->kick_member;
  const ImVec2 size(34.0f, 34.0f);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - size.x) / 2.0f);
  // (42 - 34) / 2 = 4 centres the button in the row; change it together with kRowHeight or size.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4.0f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  static const char* kBoot = "\xF0\x9F\xA5\xBE";
  char boot[16];
  emoji_display(kBoot, boot, sizeof boot);
  const ImVec2 ts = ImGui::CalcTextSize(boot);
  const ImVec2 at(p.x + (size.x - ts.x) / 2.0f, p.y + (size.y - ts.y) / 2.0f);
  if (kickable) {
    if (ImGui::Button("##kick", size)) c.np->kick_member(c.np->user_data, g.first_slot + row);
    // The boot is painted over a button with an empty label. AddText creates no item, so the hover
    // test below still refers to the button.
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), boot);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Kick player");
    return;
  }
  ImGui::Dummy(size);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRect(p, ImVec2(p.x + size.x, p.y + size.y), ImGui::GetColorU32(ImGuiCol_Border),
              ImGui::GetStyle().FrameRounding, 0, 1.0f);
  dl->AddText(at, ImGui::GetColorU32(ImGuiCol_TextDisabled), boot);
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  // This text remains only when the host points at a guest's row and the layer has no kick_member.
  const char* tip = "Kick unavailable";
  if (!host)
    tip = "Only the host can kick";
  else if (!taken)
    tip = g.spectator ? "Open seat" : "Open slot";
  else if (mb.is_host)
    tip = "Cannot kick the host";
  ImGui::SetTooltip("%s", tip);
}

// A taken row leads to a swap request and an open one to a seat request. Both callbacks return 0
// on success, which leaves the status line alone.
void request_seat_or_swap(const LobbySeatContext& c, const LobbySeatGroup& tg, int to_row) {
  LauncherModel* m = c.model;
  void* u = c.np->user_data;
  const int to = tg.first_slot + to_row;
  if (tg.taken[to_row]) {
    if (!c.np->request_swap)
      np_status(m, "%s%d is taken.", tg.prefix, to_row + 1);
    else if (c.np->request_swap(u, to) != 0)
      np_status(m, "Could not ask %s to swap seats.", tg.members[to_row].name);
    return;
  }
  if (!c.np->request_seat || c.np->request_seat(u, to) != 0)
    np_status(m, "Could not move to %s%d (seat refused by the host).", tg.prefix, to_row + 1);
}

}  // namespace

// The slot must be marked as inserted. With no path set or no inspector there is no result to
// consult, so that mark decides; otherwise the inspection does.
bool lobby_slot1_card_usable(const LauncherModel* m) {
  if (!m->settings.memcard_inserted[0]) return false;
  // An image the inspector could not read is missing here, whatever the
  // settings say.
  return !m->settings.memcard_path[0][0] || !m->inspect_memcard || m->memcard_present[0];
}

// Call this within an ImGui frame with the table's font active, because the line height is
// measured here and reused for centring in each cell.
LobbySeatContext lobby_seat_context(LauncherModel* m, const LauncherTheme& th,
                                    const RecompLauncherCNetplayCallbacks* np, const LobbySnapshot& s) {
  LobbySeatContext c{};
  c.theme = &th;
  c.model = m;
  c.np = np;
  c.snapshot = &s;
  c.line_height = ImGui::GetTextLineHeight();
  // Player seats start at slot 0 while labels count from 1, so P1 is slot 0 and P2 is slot 1.
  c.groups[0] = {s.seats, s.seat_taken, s.room_size, 0, false, "P"};
  c.group_count = 1;
  if (s.spectator_slots > 0) {
    c.groups[1] = {s.spectators, s.spectator_taken, s.spectator_slots, s.first_spectator_slot, true, "S"};
    c.group_count = 2;
  }
  return c;
}

void lobby_seat_drop(const LobbySeatContext& c, int from, int to_group, int to_row) {
  const LobbySeatGroup& tg = c.groups[to_group];
  const int to = tg.first_slot + to_row;
  int from_group = -1, from_row = -1;
  // Turns the slot number back into a group and row. With four seats from slot 0 and spectators
  // from slot 4, slot 5 is out of range in the first group and gives row 1, shown as S2, in the
  // second.
  for (int gi = 0; gi < c.group_count; gi++) {
    const int r = from - c.groups[gi].first_slot;
    if (r >= 0 && r < c.groups[gi].rows) {
      from_group = gi;
      from_row = r;
      break;
    }
  }
  // The first test drops a slot that no longer lies in either group, for instance after the room
  // shrank during the drag. The second ignores a row dropped on itself.
  if (from_group < 0 || from == to) return;
  const LobbySeatGroup& fg = c.groups[from_group];
  const RecompLauncherCNetplayMember& source = fg.members[from_row];
  const bool own = source.is_local != 0;
  const bool crossing = fg.spectator || tg.spectator;
  void* u = c.np->user_data;
  const bool host = c.snapshot->is_host;
  const bool may_spectate = c.np->host_may_spectate && c.np->host_may_spectate(u) != 0;
  // The host moves other people directly. Their own row is moved directly only between the two
  // tables, and only if the host may spectate; from seat to seat they send a request as a guest
  // does.
  if (host && c.np->move_member && (!own || (crossing && may_spectate))) {
    if (c.np->move_member(u, from, to) != 0)
      np_status(c.model, "Could not move %s to %s%d.", source.name, tg.prefix, to_row + 1);
    return;
  }
  if (!own) return;
  if (crossing) {
    // Both cases would leave the host in the spectator table: the host goes there, or a guest
    // spectator swaps with the host. Moves among the player seats skip this check.
    const bool host_to_spectators = host && tg.spectator;
    const bool guest_onto_host = !host && fg.spectator && tg.taken[to_row] && tg.members[to_row].is_host;
    if ((host_to_spectators || guest_onto_host) && !may_spectate) {
      np_status(c.model, "This room cannot run the match with the host in the spectator table.");
      return;
    }
  }
  request_seat_or_swap(c, tg, to_row);
}

void draw_lobby_seat_table(const LobbySeatContext& c, const char* id, const char* label, int group, int first,
                           int end) {
  // Group 1 does not exist in a room without spectator slots, so asking for it draws nothing.
  if (group < 0 || group >= c.group_count) return;
  const LauncherTheme& th = *c.theme;
  const LobbySeatGroup& g = c.groups[group];
  if (end > g.rows) end = g.rows;
  if (label) np_text(th, 12, label);
  const ImGuiTableFlags flags =
      ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp;
  // ImGui wants EndTable only after BeginTable returned true, hence the plain return.
  if (!ImGui::BeginTable(id, 6, flags)) return;
  ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32.0f);
  ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40.0f);
  ImGui::TableSetupColumn(g.spectator ? "Spectator" : "Player", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100.0f);
  ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72.0f);
  ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56.0f);
  ImGui::TableHeadersRow();
  for (int row = first; row < end; row++) {
    const int slot = g.first_slot + row;
    const bool taken = g.taken[row];
    const RecompLauncherCNetplayMember& mb = g.members[row];
    // Rows reuse fixed ids such as "##kick", and the slot number keeps them apart. The loop body
    // must not be left before PopID.
    ImGui::PushID(slot);
    ImGui::TableNextRow(ImGuiTableRowFlags_None, kRowHeight);

    ImGui::TableSetColumnIndex(0);
    const ImVec2 row_start = ImGui::GetCursorPos();
    // This selectable spans all columns, which makes the whole row a drop target. AllowOverlap
    // lets the handle and buttons drawn over it later take the mouse, and BeginDragDropTarget must
    // follow it directly.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap,
                      ImVec2(0.0f, kRowHeight));
    if (ImGui::BeginDragDropTarget()) {
      if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kPayload)) {
        int32_t from = 0;
        std::memcpy(&from, p->Data, sizeof from);
        lobby_seat_drop(c, from, group, row);
      }
      ImGui::EndDragDropTarget();
    }
    // The selectable moved the cursor on, so it goes back to put the handle on top.
    ImGui::SetCursorPos(row_start);
    drag_handle(c, g, row, draggable(c, mb, taken));

    ImGui::TableSetColumnIndex(1);
    centre_text(c);
    ImGui::Text("%s%d", g.prefix, row + 1);

    ImGui::TableSetColumnIndex(2);
    centre_text(c);
    if (!taken) {
      np_text(th, 12, g.spectator ? "Open seat" : "Open slot");
    } else {
      np_draw_country_flag(th, mb.country);
      char name[96];
      emoji_display(mb.name, name, sizeof name);
      ImGui::TextUnformatted(name);
      if (!mb.is_local) np_player_menu(c.model, th, mb.account_id, mb.name, nullptr);
      // Slot 1 is P2, the only seat with a card toggle.
      if (launcher_profile_is(c.model, "psx") && !g.spectator && slot == 1 && c.np->offer_memcard)
        memcard_toggle(c, mb);
    }

    ImGui::TableSetColumnIndex(3);
    status_cell(c, g, mb, taken);

    ImGui::TableSetColumnIndex(4);
    centre_text(c);
    // A negative latency means there is no value to show, while 0 is printed as "0 ms". The local
    // player gets the dash as well.
    if (!taken || mb.is_local || mb.latency_ms < 0)
      np_text(th, 12, "\xE2\x80\x94");
    else
      ImGui::Text("%d ms", mb.latency_ms);

    ImGui::TableSetColumnIndex(5);
    kick_cell(c, g, row, taken);
    ImGui::PopID();
  }
  ImGui::EndTable();
}
