// The dashboard's game card (art, identity verdict, file, Browse, BIOS
// warning, job error, MSU-1 offer) and the save rows and memory-card cards.
#include <SDL3/SDL_clipboard.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_picker.h"
#include "launcher/launcher_texts.h"
#include "launcher/ui/common/launcher_file_browser.h"
#include "launcher/ui/common/launcher_pick.h"
#include "launcher/ui/dashboard/launcher_panels.h"

namespace {

ImVec4 col(const LauncherTheme& th, int slot) { return launcher_theme_color(th, slot); }
const char* tr(const char* s) { return launcher_i18n_text(s); }

// The noun comes back untranslated, and a null or empty media_noun falls back to "ROM". Button
// labels pass it through tr, while the picker titles use it as it is.
const char* noun_of(const LauncherModel* m) {
  if (m->media_noun && m->media_noun[0]) return m->media_noun;
  return "ROM";
}

// A model without a profile gets the plain headline layout, so callers need no null check of their
// own.
bool verdict_layout(const LauncherModel* m) { return m->profile && m->profile->verdict_layout; }

// One non-empty path of the two is enough. Together with has_sram_path this decides whether the
// card has a save row at all.
bool has_password(const LauncherModel* m) {
  return (m->password_text_path && m->password_text_path[0]) || (m->password_save_path && m->password_save_path[0]);
}

bool has_sram_path(const LauncherModel* m) { return m->sram_path && m->sram_path[0]; }

// The model is asked about a missing BIOS only when a BIOS name is set, so the warning text always
// has a name to show.
bool bios_warning(const LauncherModel* m) { return m->bios_name && m->bios_name[0] && launcher_model_bios_missing(m); }

bool desktop_picker_unusable() {
  // Looking the choosers up walks PATH: once per process, not every frame.
  static const bool available = launcher_native_file_picker_available() != 0;
  // A request for the built-in picker makes this false whatever the desktop offers. The failure
  // flag is read on every call, unlike the cached lookup, so a chooser that fails while the
  // launcher runs still brings up the fallback button.
  return !launcher_builtin_picker_requested() && (g_native_picker_failed || !available);
}

// A width of 0 turns Dear ImGui's wrapping off, so only the line breaks already in the text count.
// Callers pass 0 for text that launcher_wrap_at_spaces has broken.
float wrapped_height(const char* text, float width) {
  return ImGui::CalcTextSize(text, nullptr, false, width).y;
}

// Centres the image within avail, or puts it at the left edge when it is wider. The draw list
// paints without moving the layout cursor, so the Dummy at the end is what claims the w by h space
// for the items that follow.
void centred_image(const LauncherTexture& t, float w, float h, float avail) {
  const float x = ImGui::GetCursorPosX() + std::max(0.0f, (avail - w) * 0.5f);
  ImGui::SetCursorPosX(x);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddImageRounded(ImTextureRef(static_cast<ImTextureID>(t.id)), p, ImVec2(p.x + w, p.y + h), ImVec2(0, 0),
                      ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
  dl->AddRect(p, ImVec2(p.x + w, p.y + h), launcher_theme_u32(*g_th, kThemeBorder), 4.0f, 0, 1.0f);
  ImGui::Dummy(ImVec2(w, h));
}

// A cartridge drawn from rectangles where there is no box art.
void drawn_cartridge(const LauncherTheme& th, float avail, float h) {
  // The width follows the height until the card is too narrow: h = 200 gives 144, or avail if that
  // is less. The height is not reduced with it, so the drawing fills the height its caller planned
  // for.
  const float cw = std::min(avail, 0.72f * h);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - cw) * 0.5f));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p, ImVec2(p.x + cw, p.y + h), launcher_theme_u32(th, kThemeSurfaceRaised), 6.0f);
  dl->AddRect(p, ImVec2(p.x + cw, p.y + h), launcher_theme_u32(th, kThemeBorder), 6.0f, 0, 1.0f);
  // Every inner part is a fraction of s, so the drawing scales as one: a cartridge 144 wide gives
  // s of about 75, and the inner block is s wide and 1.04 s high.
  const float s = 0.52f * cw;
  const ImVec2 c(p.x + cw * 0.5f, p.y + h * 0.5f);
  const ImVec2 a(c.x - s * 0.5f, c.y - 0.52f * s), b(c.x + s * 0.5f, c.y + 0.52f * s);
  dl->AddRectFilled(a, b, launcher_theme_u32(th, kThemeAccentDeep), 0.1f * s);
  // Each tab is 0.12 s wide, so the last one ends at 0.80 s and leaves the same 0.2 s margin as
  // the first. They straddle the block's top edge, 0.052 s above it and 0.104 s below.
  for (float off : {0.2f, 0.44f, 0.68f})
    dl->AddRectFilled(ImVec2(a.x + off * s, a.y - 0.052f * s), ImVec2(a.x + off * s + 0.12f * s, a.y + 0.104f * s),
                      launcher_theme_u32(th, kThemeAccent), 0.03f * s);
  dl->AddRectFilled(ImVec2(a.x + 0.16f * s, a.y + 0.312f * s), ImVec2(b.x - 0.16f * s, b.y - 0.1664f * s),
                    launcher_theme_u32(th, kThemeSurface), 0.04f * s);
  ImGui::Dummy(ImVec2(cw, h));
}

void browse_button(LauncherModel* m, float w) {
  const char* n = noun_of(m);
  const int sel = launcher_model_disc_selected(m);
  // Zero means no number is shown: with fewer than two discs, or none selected, the label is plain
  // "Browse For ROM" and not "Browse For ROM 2".
  const int number = launcher_model_disc_count(m) >= 2 && sel >= 0 ? launcher_model_disc_number(m, sel) : 0;
  char label[48];
  if (number >= 1)
    std::snprintf(label, sizeof label, "%s %s %d", tr("Browse For"), tr(n), number);
  else
    std::snprintf(label, sizeof label, "%s %s", tr("Browse For"), tr(n));
  if (m->import_subchannel) {
    // snprintf cuts a long translation to fit and still terminates it, so len is at most 47 and at
    // least one byte is left for the second call. The suffix itself may be cut short.
    const size_t len = std::strlen(label);
    std::snprintf(label + len, sizeof label - len, " / SBI");
  }
  if (!ImGui::Button(label, ImVec2(w, 34.0f))) return;
  char title[64];
  if (number >= 1)
    std::snprintf(title, sizeof title, "Select %s %d", n, number);
  else
    std::snprintf(title, sizeof title, "Select %s%s", n, m->import_subchannel ? " / SBI" : "");
  // Patterns, count and label are all taken from the same source, the model's own set or else the
  // profile's, so a count is never paired with the other one's array. With neither, they are null,
  // 0 and null.
  const bool own = m->rom_pattern_count > 0 && m->rom_patterns;
  const char* const* patterns = own ? m->rom_patterns : (m->profile ? m->profile->rom_patterns : nullptr);
  const int count = own ? m->rom_pattern_count : (m->profile ? m->profile->rom_pattern_count : 0);
  const char* label_text = own ? m->rom_pattern_label : (m->profile ? m->profile->rom_pattern_label : nullptr);
  request_rom_picker(m, title, patterns, count, label_text, false);
}

void builtin_fallback(LauncherModel* m, const LauncherTheme& th, float w) {
  // Wrapped to the button's width below it: the card may be narrower than the line.
  ImGui::PushStyleColor(ImGuiCol_Text, col(th, kThemeTextMuted));
  // TextWrapped keeps a wrap position that is already set, so the text breaks at the button's
  // width and not at the window's edge.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
  ImGui::TextWrapped("%s", tr(g_native_picker_failed ? "The desktop file picker could not run."
                                                     : "No desktop file picker (zenity/kdialog) found."));
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  const char* n = noun_of(m);
  char label[64];
  // Dear ImGui derives a button's identity from its label. The "(built-in)" ending keeps this
  // button apart from the Browse button above it in the same window.
  std::snprintf(label, sizeof label, "%s %s (built-in)", tr("Browse For"), tr(n));
  if (!ImGui::Button(label, ImVec2(w, 28.0f))) return;
  const bool own = m->rom_pattern_count > 0 && m->rom_patterns;
  const char* const* patterns = own ? m->rom_patterns : (m->profile ? m->profile->rom_patterns : nullptr);
  const int count = own ? m->rom_pattern_count : (m->profile ? m->profile->rom_pattern_count : 0);
  const char* label_text = own ? m->rom_pattern_label : (m->profile ? m->profile->rom_pattern_label : nullptr);
  char title[64];
  std::snprintf(title, sizeof title, "Select %s", n);
  PickRequest req;
  req.title = title;
  // A null entry becomes an empty string, because a std::string must not be built from a null
  // pointer. A null array ends the loop at once, whatever the count.
  for (int i = 0; i < count && patterns; i++) req.patterns.emplace_back(patterns[i] ? patterns[i] : "");
  req.filter_label = label_text ? label_text : "";
  // The callback holds the bare model pointer and runs after this function has returned, so the
  // model must outlive the open picker. A null path leaves the current ROM as it is.
  req.on_pick = [m](const char* path) {
    if (path) launcher_model_set_rom(m, path);
  };
  open_builtin_picker(m, std::move(req));
}

float text_width(const std::string& s) { return ImGui::CalcTextSize(s.c_str(), s.c_str() + s.size()).x; }

// A word wider than the line: the pieces of a path after each "/", as many
// to a line as fit; a piece without one stays whole.
std::vector<std::string> path_pieces(const std::string& word, float width) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i < word.size(); i++)
    if (word[i] == '/') {
      // The slash stays with the piece before it, so "/home/user/game.sfc" gives "/", "home/",
      // "user/" and "game.sfc", and joining the pieces gives back the exact path.
      parts.push_back(word.substr(start, i + 1 - start));
      start = i + 1;
    }
  // A word that ends in a slash has nothing left here, so no empty piece is added.
  if (start < word.size()) parts.push_back(word.substr(start));
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& part : parts) {
    // The check for an empty line keeps a single piece wider than the width from pushing a blank
    // line ahead of itself.
    if (!line.empty() && text_width(line + part) > width) {
      lines.push_back(line);
      line.clear();
    }
    line += part;
  }
  if (!line.empty()) lines.push_back(line);
  // A non-empty word gives at least one line. The caller relies on that when it takes the last
  // element.
  return lines;
}

// Below this the art is too small to tell: it gives its whole place to the
// card's notices instead.
constexpr float kSmallestArt = 32.0f;

}  // namespace

// Breaks each paragraph greedily, adding words while the joined line still fits the width. Null
// text counts as empty, and a width of zero or less returns the text unchanged. Runs of spaces
// shrink to one and leading spaces vanish, so this does not suit text aligned with spaces.
std::string launcher_wrap_at_spaces(const char* text, float width) {
  const std::string all = text ? text : "";
  if (width <= 0.0f) return all;
  std::vector<std::string> lines;
  size_t pos = 0;
  for (;;) {
    const size_t end = all.find('\n', pos);
    const std::string para = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    std::string line;
    size_t i = 0;
    while (i < para.size()) {
      const size_t next = para.find(' ', i);
      const std::string word = para.substr(i, next == std::string::npos ? std::string::npos : next - i);
      i = next == std::string::npos ? para.size() : next + 1;
      // Two spaces in a row, or one at the start, give an empty word here. Skipping it is what
      // collapses them.
      if (word.empty()) continue;
      const std::string joined = line.empty() ? word : line + " " + word;
      if (text_width(joined) <= width) {
        line = joined;
        continue;
      }
      if (!line.empty()) lines.push_back(line);
      line = word;
      if (text_width(word) <= width) continue;
      // The full pieces become lines of their own and the last stays open for the next words. If
      // 20 characters fit, "Saved to /home/user/saves/game.srm" becomes "Saved to",
      // "/home/user/saves/" and "game.srm", and a short word after it may still join that last
      // line.
      std::vector<std::string> pieces = path_pieces(word, width);
      for (size_t k = 0; k + 1 < pieces.size(); k++) lines.push_back(pieces[k]);
      line = pieces.back();
    }
    // Pushed even when empty, which keeps blank lines between paragraphs.
    lines.push_back(line);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  std::string out;
  for (size_t k = 0; k < lines.size(); k++) out += (k ? "\n" : "") + lines[k];
  return out;
}

// Must break the text just as draw_card_notice does and include the same item spacing, or the
// place planned by the card would not match what is drawn. Empty text needs no height, not even
// the spacing.
float card_notice_height(const char* text, float width) {
  if (!text || !text[0]) return 0.0f;
  return wrapped_height(launcher_wrap_at_spaces(text, width).c_str(), 0.0f) + ImGui::GetStyle().ItemSpacing.y;
}

// Draws a notice in full when it fits its room, and otherwise in a scrolling box of that height. A
// room of zero or less means no limit. Call it for empty text too, since that call clears the
// remembered notice.
void draw_card_notice(const char* id, const char* text, const ImVec4& colour, float room) {
  // A new notice is read from its first line, wherever the last one was
  // scrolled to: the text it was scrolled in is remembered (as a digest).
  ImGuiStorage* storage = ImGui::GetStateStorage();
  ImGui::PushID(id);
  const ImGuiID shown_key = ImGui::GetID("shown");
  // Zero stands for no notice. It is stored before the early return below, so a message that goes
  // away and comes back with the same words counts as new and starts from its first line.
  const int shown = text && text[0] ? static_cast<int>(ImGui::GetID(text)) : 0;
  ImGui::PopID();
  const bool new_text = storage->GetInt(shown_key, 0) != shown;
  storage->SetInt(shown_key, shown);
  if (!shown) return;
  // Broken at spaces only: Dear ImGui's wrapping breaks a file name after
  // any of its dots.
  const float w = ImGui::GetContentRegionAvail().x;
  const std::string wrapped = launcher_wrap_at_spaces(text, w);
  // Spacing is counted here as in card_notice_height, so a notice given exactly the height it
  // asked for is drawn without a box.
  if (room <= 0.0f || wrapped_height(wrapped.c_str(), 0.0f) + ImGui::GetStyle().ItemSpacing.y <= room) {
    ImGui::TextColored(colour, "%s", wrapped.c_str());
    return;
  }
  // Longer than its room: framed, with its scroll bar always shown, so a
  // player sees there is more of it.
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(style.FramePadding.x, style.FramePadding.y));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  // This applies to the next window begun, so it has to come before BeginChild. Doing it on every
  // frame would undo the player's own scrolling.
  if (new_text) ImGui::SetNextWindowScroll(ImVec2(0.0f, 0.0f));
  // The spacing that follows the child is taken off its height, so a room of 60 with a spacing of
  // 4 gives a box of 56. The text is broken again inside, because padding and scroll bar leave
  // less width than w.
  if (ImGui::BeginChild(id, ImVec2(w, std::max(room - style.ItemSpacing.y, ImGui::GetTextLineHeight())),
                        ImGuiChildFlags_Borders, ImGuiWindowFlags_AlwaysVerticalScrollbar))
    ImGui::TextColored(colour, "%s", launcher_wrap_at_spaces(text, ImGui::GetContentRegionAvail().x).c_str());
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
}

// Estimates in pixels what the card needs apart from the art. A plain layout with two discs and a
// save path gives 198 + 62 + 96 = 356. The message and the save news are left out on purpose,
// since counting them would make the art's place depend on what they say. A new block in the card
// needs its share here.
float game_panel_reserved_height(LauncherModel* m, float w) {
  float r = verdict_layout(m) ? 318.0f : 198.0f;
  if (launcher_model_disc_count(m) >= 2) r += 62.0f;
  if (has_sram_path(m)) r += 96.0f;
  if (has_password(m)) r += 96.0f;
  if (bios_warning(m)) r += 110.0f;
  if (m->msu1_patch_pending) r += 198.0f;
  if (desktop_picker_unusable()) r += 84.0f;
  if (!verdict_layout(m) && m->rom_report[0]) r += wrapped_height(m->rom_report, w) + 40.0f;
  return r;
}

void draw_game_panel(LauncherModel* m, const LauncherTheme& th) {
  // In fill mode the card takes the height it is given. Otherwise it grows with its content, and
  // the measured rest below is not used as a cap.
  const ImGuiChildFlags flags = ImGuiChildFlags_Borders | (g_game_fill_h ? 0 : ImGuiChildFlags_AutoResizeY);
  if (ImGui::BeginChild("game", ImVec2(0, 0), flags)) {
    const float w = ImGui::GetContentRegionAvail().x;
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // With a visible height of 600, padding of 12 and 294 reserved, the art may have 600 - 24 -
    // 294 = 282. The result can be negative in a low window, which the 96 test below catches.
    const float room = std::min(368.0f, g_game_visible_h - 2.0f * ImGui::GetStyle().WindowPadding.y -
                                            game_panel_reserved_height(m, w));
    // The card's notices (the message of the last click, the save row's
    // line above it) share one place with the art, whose height depends on
    // what the card always shows and never on what they say, so they push
    // nothing down: Import and Clear stay where they were whatever the card
    // says, and a second click lands on the button the first one did. The
    // art shrinks to make room, and gives all its place to them when too
    // little of it would be left; what they do not fill stays under them,
    // and notices longer than the place scroll inside it. The place is the
    // art's, and never less than a few lines; in a card as high as its
    // column, never more than the card leaves free either (measured at the
    // last frame: the rest of the card does not change with the notices),
    // so it never scrolls. A place too small for the art stays empty while
    // there is nothing to say.
    const float line = ImGui::GetTextLineHeight();
    const float start_y = ImGui::GetCursorPosY();
    const float avail_h = ImGui::GetContentRegionAvail().y;
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID rest_key = ImGui::GetID("##rest_of_the_card");
    // The default of -1 marks the first frame, when nothing has been measured yet and the cap is
    // skipped.
    const float rest = storage->GetFloat(rest_key, -1.0f);
    const float least = 6.0f * ImGui::GetTextLineHeightWithSpacing() + 2.0f * spacing;
    // The extra 10 is the gap drawn under the art, and the two spacings follow the art and that
    // gap. With a room of 282 and a spacing of 8 the place is 308. Below 96 only the minimum for
    // notices is kept.
    float place = std::max(room >= 96.0f ? room + 10.0f + 2.0f * spacing : 0.0f, least);
    if (g_game_fill_h && rest >= 0.0f) place = std::max(0.0f, std::min(place, avail_h - rest));
    // The art as high as the place lets it be while the card says nothing.
    float art_room = std::min(368.0f, place - 10.0f - 2.0f * spacing);
    // This limit holds for a card with nothing to say. Art that starts out larger may still shrink
    // to kSmallestArt when notices need the space.
    if (art_room < 96.0f) art_room = 0.0f;
    const float message_need = card_notice_height(m->error_text, w);
    float news_need = 0.0f;
    // The condition has to agree with when draw_save_row shows the news, since this height becomes
    // the room handed to it. A mismatch would hold space for a line that is not there, or leave
    // none for one that is.
    if (has_sram_path(m) && (m->sram_offered || !has_password(m)))
      news_need = card_notice_height(launcher_model_sram_news(m), w);
    // In a place of 308 with a spacing of 8, a message of 48 leaves the art 234. One of 260 leaves
    // 22, which is under kSmallestArt, so the art goes and the message has the whole place.
    float art_h = std::min(art_room, place - message_need - news_need - 10.0f - 2.0f * spacing);
    float message_room = message_need, news_room = news_need;
    if (art_h < kSmallestArt) {
      art_h = 0.0f;
      if (message_need + news_need > place) {
        // Each of two notices too long for half the place scrolls in its
        // half; a shorter one leaves the rest to the other.
        const float half = 0.5f * place;
        // In a place of 300, needs of 260 and 60 get 240 and 60, needs of 100 and 260 get 100 and
        // 200, and needs of 200 each get 150 each.
        message_room = message_need <= half ? message_need : news_need <= half ? place - news_need : half;
        news_room = place - message_room;
      }
    }
    // What each notice takes: as much as it needs, or a framed box of its
    // room (one line at least).
    auto taken = [&](float need, float room_for_it) {
      // Mirrors the box height chosen in draw_card_notice, including its trailing spacing. Change
      // both together, or the rows below will shift when a notice starts to scroll.
      return need <= room_for_it ? need : std::max(room_for_it - spacing, line) + spacing;
    };
    const float art_block = art_h > 0.0f ? art_h + 10.0f + 2.0f * spacing : 0.0f;
    const float used = art_block + taken(message_need, message_room) + taken(news_need, news_room);
    // Usually zero while the art is shown, because the art shrinks by just what the notices take.
    // With the art gone, a message of 260 in a place of 308 leaves 48.
    const float spare = std::max(0.0f, place - used);
    if (art_h > 0.0f) {
      if (launcher_texture_present(g_boxart)) {
        // As high as its place whatever its shape, so the rows below stay.
        const float natural = art_h / g_boxart.height * g_boxart.width;
        // Art too wide for the card is fitted to its width instead. A 400 by 300 image in a place
        // 282 high would be 376 wide, so at w = 300 it is drawn 225 high, with 28.5 empty above
        // and below.
        const float drawn_h = w < natural ? w / g_boxart.width * g_boxart.height : art_h;
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 0.5f * (art_h - drawn_h));
        centred_image(g_boxart, w < natural ? w : natural, drawn_h, w);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 0.5f * (art_h - drawn_h));
      } else {
        drawn_cartridge(th, w, art_h);
      }
      ImGui::Dummy(ImVec2(0, 10.0f));
    }
    if (verdict_layout(m)) {
      draw_verdict_block(m, th, w);
    } else {
      char headline[64];
      launcher_model_rom_headline(m, headline, sizeof headline);
      const bool ok = launcher_model_rom_verified(m) != 0;
      const float line = ImGui::GetTextLineHeight();
      // The mark is counted as one text line wide plus the gap of 6, so mark and headline are
      // centred as a pair.
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                           std::max(0.0f, (w - (ImGui::CalcTextSize(headline).x + line + 6.0f)) * 0.5f));
      state_mark(ok, th);
      ImGui::SameLine(0.0f, 6.0f);
      ImGui::TextColored(col(th, ok ? kThemeSuccess : kThemeWarning), "%s", headline);
      if (m->rom_report[0]) {
        ImGui::Dummy(ImVec2(0, 4.0f));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
        ImGui::TextColored(col(th, kThemeTextMuted), "%s", m->rom_report);
        ImGui::PopTextWrapPos();
        if (ImGui::SmallButton(tr("Copy details"))) {
          char report[2048];
          launcher_model_rom_report(m, report, sizeof report);
          SDL_SetClipboardText(report);
        }
        // Refers to the last item submitted, so nothing may be drawn between the button and this
        // test.
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Copy this file's checksums and the required ROM"));
      }
    }
    ImGui::Dummy(ImVec2(0, 10.0f));
    if (ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp)) {
      ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76.0f);
      ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
      // The verdict layout already lists the region in its checklist.
      if (!verdict_layout(m) && m->disc_region[0]) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextColored(col(th, kThemeTextMuted), "%s", tr("Region"));
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(m->disc_region);
      }
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextColored(col(th, kThemeTextMuted), "%s", tr("File"));
      ImGui::TableNextColumn();
      // Drawn unformatted, so a percent sign in a file name is not read as a format.
      ImGui::TextUnformatted(m->rom_name);
      ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, 12.0f));
    browse_button(m, w);
    if (desktop_picker_unusable()) builtin_fallback(m, th, w);
    if (bios_warning(m)) {
      ImGui::Dummy(ImVec2(0, 10.0f));
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
      // Within this block the name line means this buffer and hides the text height of the same
      // name used for the layout above.
      char line[192];
      std::snprintf(line, sizeof line, "%s %s", m->bios_name, tr("required"));
      ImGui::TextColored(col(th, kThemeWarning), "%s", line);
      if (m->bios_status_text[0]) ImGui::TextColored(col(th, kThemeTextMuted), "%s", m->bios_status_text);
      ImGui::TextColored(col(th, kThemeTextMuted), "%s", tr("Select it in Settings > System."));
      ImGui::PopTextWrapPos();
    }
    // Success is tested first and wins over a note. Whatever is neither is shown as a warning.
    const int colour = launcher_model_error_is_success(m) ? kThemeSuccess
                       : launcher_model_error_is_note(m)  ? kThemeTextMuted
                                                          : kThemeWarning;
    // Called even without a message, so that the remembered one is cleared. Its room was settled
    // before the art was drawn, and the two have to add up.
    draw_card_notice("##message", m->error_text, col(th, colour), message_room);
    if (m->msu1_patch_pending) {
      ImGui::Dummy(ImVec2(0, 10.0f));
      ImGui::PushStyleColor(ImGuiCol_ChildBg, col(th, kThemeSurfaceRaised));
      ImGui::PushStyleColor(ImGuiCol_Border, col(th, kThemeWarning));
      if (ImGui::BeginChild("msu1_patch_block", ImVec2(w, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY,
                            ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        ImGui::TextColored(col(th, kThemeWarning), "%s", tr("MSU-1 patch available"));
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(col(th, kThemeTextMuted), "%s",
                           m->msu1_note && m->msu1_note[0]
                               ? m->msu1_note
                               : "An MSU-1 patch exists for this game. Patch a copy beside your ROM (the original is "
                                 "never modified)?");
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 8.0f));
        const float bw = ImGui::GetContentRegionAvail().x;
        if (ImGui::Button(tr("Patch ROM"), ImVec2(bw, 32.0f))) launcher_model_apply_msu1_patch(m);
        ImGui::Dummy(ImVec2(0, launcher_theme_size(th, kThemeGapSmall)));
        if (ImGui::Button(tr("Skip (Play Unpatched)"), ImVec2(bw, 32.0f))) launcher_model_skip_msu1_patch(m);
      }
      // EndChild and the colour pops stand outside the test because a child must be ended even
      // when BeginChild returns false. Tables and combos differ: they are ended only when their
      // begin call returned true.
      ImGui::EndChild();
      ImGui::PopStyleColor(2);
    }
    if (has_sram_path(m) || has_password(m)) {
      // The unused part of the place goes in above the save row, which keeps the row at the same
      // height whether or not the notices fill their share.
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + spare);
      ImGui::Dummy(ImVec2(0, 8.0f));
      ImGui::PushStyleColor(ImGuiCol_Separator, col(th, kThemeBorder));
      ImGui::Separator();
      ImGui::PopStyleColor();
      ImGui::Dummy(ImVec2(0, 6.0f));
      draw_save_row(m, th, news_room);
    }
    const bool row = has_sram_path(m) || has_password(m);
    // Stores the height of everything except the place, for the next frame's cap: 640 drawn with
    // 260 used and 48 spare leaves 332. The spare is taken off only if it was added, which needs a
    // save row. Left in, it would count as fixed content and shrink the place on the next frame.
    // This must stay after the last item of the card.
    storage->SetFloat(rest_key, ImGui::GetCursorPosY() - start_y - used - (row ? spare : 0.0f));
  }
  ImGui::EndChild();
}

void panel_game_draw(LauncherModel* m, const LauncherTheme& th) { draw_game_panel(m, th); }

// Draws the verdict line, the disc choice and the checklist. Everything hangs on rom_set: without
// a selection the verdict fields are ignored, and the checklist shows dashes with no marks.
void draw_verdict_block(LauncherModel* m, const LauncherTheme& th, float wv) {
  const bool selected = m->rom_set != 0;
  const char* text = "No disc selected";
  ImVec4 colour = col(th, kThemeTextMuted);
  const LauncherTexture* icon = &g_verdict_none;
  if (selected) {
    switch (m->disc_verdict) {
      case 1: text = "Disc verified"; colour = col(th, kThemeSuccess); icon = &g_verdict_ok; break;
      case 2: text = "Disc verified (warnings)"; colour = col(th, kThemeWarning); icon = &g_verdict_warn; break;
      case 3: text = "Disc verification failed"; colour = ImVec4(0.945f, 0.322f, 0.322f, 1.0f); icon = &g_verdict_bad; break;
      // The icon stays g_verdict_none here, so an unknown verdict differs from no selection by its
      // text and colour.
      default: text = "Disc not recognized"; colour = col(th, kThemeWarning); break;
    }
  }
  const float ih = 1.35f * ImGui::GetTextLineHeight();
  const bool image = launcher_texture_present(*icon);
  // The icon is scaled to 1.35 text lines with its proportions kept. Without a texture a square of
  // that height is assumed for the centring.
  const float iw = image ? ih * icon->width / icon->height : ih;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (wv - (iw + 6.0f + ImGui::CalcTextSize(tr(text)).x)) * 0.5f);
  if (image)
    ImGui::Image(ImTextureRef(static_cast<ImTextureID>(icon->id)), ImVec2(iw, ih));
  else if (selected)
    state_mark(m->disc_verdict == 1, th);
  else
    ImGui::Dummy(ImVec2(iw, ih));
  ImGui::SameLine(0.0f, 6.0f);
  ImGui::TextColored(colour, "%s", tr(text));
  ImGui::Dummy(ImVec2(0, 8.0f));
  const int discs = launcher_model_disc_count(m);
  if (discs >= 2) {
    ImGui::TextColored(col(th, kThemeTextMuted), "%s", tr("Disc Selection"));
    ImGui::Dummy(ImVec2(0, 4.0f));
    const int sel = launcher_model_disc_selected(m);
    ImGui::SetNextItemWidth(wv);
    // A negative selection shows an empty preview, since there is no label to ask for.
    if (ImGui::BeginCombo("##disc_selection", sel >= 0 ? launcher_model_disc_label(m, sel) : "")) {
      for (int i = 0; i < discs; i++) {
        // Two discs with the same label would otherwise share one identity in the list.
        ImGui::PushID(i);
        if (ImGui::Selectable(launcher_model_disc_label(m, i), i == sel)) launcher_model_select_disc(m, i);
        if (i == sel) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 10.0f));
  }
  if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp)) {
    // Sized by the translated "ISO header" plus 18, but at least 96: a label 70 wide gives 96 and
    // one 90 wide gives 108.
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed,
                            std::max(ImGui::CalcTextSize(tr("ISO header")).x + 18.0f, 96.0f));
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28.0f);
    const char* dash = "\xE2\x80\x94";
    // A note spoils the result even when tracks were counted, so the row can show a number beside
    // a bad mark.
    const bool tracks_ok = m->disc_track_count > 0 && !m->disc_note[0];
    auto row = [&](const char* label, const char* value, bool mark, bool good) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextColored(col(th, kThemeTextMuted), "%s", tr(label));
      ImGui::TableNextColumn();
      // Labels are translated in this helper, values are shown as passed. Without a selection the
      // value and the mark are both dropped, so the calls below need not test for it.
      ImGui::TextUnformatted(selected ? value : dash);
      ImGui::TableNextColumn();
      if (selected && mark) state_mark(good, th);
    };
    row("Serial", m->disc_serial[0] ? m->disc_serial : dash, true, m->disc_serial[0] != 0);
    row("Region", m->disc_region[0] ? m->disc_region : dash, true, m->disc_region[0] != 0);
    row("ISO header", m->disc_identified ? "OK" : "Mismatch", true, m->disc_identified != 0);
    const int sbi = m->disc_subchannel_status;
    // Status 0 shows "N/A" without a mark, 1 shows "Missing" with a bad mark and 2 shows "OK" with
    // a good one.
    row("SBI File", sbi == 1 ? "Missing" : sbi == 2 ? "OK" : "N/A", sbi != 0, sbi == 2);
    // The row appears only where netplay is available and there is a track count or a note to
    // report.
    if (m->netplay_available && selected && (m->disc_track_count > 0 || m->disc_note[0])) {
      char count[16];
      std::snprintf(count, sizeof count, "%d", m->disc_track_count);
      row("Tracks", m->disc_track_count > 0 ? count : dash, true, tracks_ok);
    }
    ImGui::EndTable();
    // Comes after EndTable so that the note can use the full width instead of one column.
    if (m->netplay_available && selected && m->disc_note[0] && !tracks_ok) {
      ImGui::Dummy(ImVec2(0, 4.0f));
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wv);
      ImGui::TextColored(col(th, kThemeWarning), "%s", m->disc_note);
      ImGui::PopTextWrapPos();
    }
  }
}
