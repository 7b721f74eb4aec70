// The save rows (password, battery save) and the memory-card cards.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_texts.h"
#include "launcher/ui/common/launcher_pick.h"
#include "launcher/ui/dashboard/launcher_panels.h"
#include "util/text_escape.h"
#include "util/user_file.h"

namespace {

bool s_pw_editing = false;
char s_pw_buf[128] = "";

ImVec4 col(const LauncherTheme& th, int slot) { return launcher_theme_color(th, slot); }
const char* tr(const char* s) { return launcher_i18n_text(s); }

bool file_exists_sized(const char* path) {
  if (!path || !*path) return false;
  FILE* f = user_file_fopen(path, UINT64_MAX);
  if (!f) return false;
  const bool ok = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) >= 0;
  std::fclose(f);
  return ok;
}

// What Import takes: battery saves, and every copy of one the program keeps:
// the backup each write leaves ("<save>.bak", also "<save>.cleared.bak"),
// and what Clear ("<save>.cleared"), Import ("<save>.replaced"), a save of
// another size ("<save>.size-mismatch") and a copy of the game that found its
// save replaced by another copy ("<save>.conflict") or its save folder held
// by another program at quit ("<save>.blocked") keep, and the bytes of a
// write that did not finish ("<save>.interrupted"), numbered ones too.
// Save states ("*.sav") live in the same folder but are no battery saves.
const char* const kBatterySavePatterns[] = {"*.srm",         "*.bak",          "*.cleared",       "*.cleared.*",
                                            "*.replaced",    "*.replaced.*",   "*.size-mismatch", "*.size-mismatch.*",
                                            "*.conflict",    "*.conflict.*",   "*.blocked",       "*.blocked.*",
                                            "*.interrupted", "*.interrupted.*"};
// The row's value while the game would play on from a killed first write's
// temporary: short, as "no save yet" is, since it counts among the values
// the buttons' place is judged by.
const char kReadBackValue[] = "unfinished";
// While that temporary's writer is still at it here (a copy of the game in
// the middle of its write, or stopped in it, holding the save's folder):
// no wider than the others, so the buttons stay where they were.
const char kWritingValue[] = "writing";
// The same for a backup the game would play on from with no save there.
const char kLoneBackupValue[] = "backup only";
// A save that is a link into a folder that is not there (a removable or
// network folder not mounted): the save is away, not missing, as the line
// above says at length.
const char kLinkAwayValue[] = "folder away";
// With no ROM chosen, or a file that cannot be played (an archive, an empty
// file, one the loader refuses), there is no save of any ROM to speak of
// (each has its own, and no game reads that file's); Import and Clear ask
// for one.
const char kNoRomValue[] = "no ROM";
// A cartridge without battery RAM, whose save the game neither reads nor
// writes, whatever file lies there.
const char kNoBatteryValue[] = "no battery";
const char kBatterySaveLabel[] =
    "Battery save (.srm .bak .cleared .replaced .size-mismatch .conflict .blocked .interrupted)";

// Import starts in the save's folder, where those copies are; while it does
// not exist yet, in the nearest folder above it that does (for the usual
// "saves/save.srm", the current folder), never at the ROM.
std::string save_folder(const char* save) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path parent = fs::path(save).parent_path();
  fs::path dir = parent.empty() ? fs::current_path(ec) : fs::absolute(parent, ec);
  if (ec) return std::string();
  while (!fs::is_directory(dir, ec) && dir.has_relative_path()) dir = dir.parent_path();
  return dir.string();
}

void memcard_card(LauncherModel* m, const LauncherTheme& th, int k) {
  ImGui::PushID(k);
  const ImVec2 start = ImGui::GetCursorPos();
  const ImVec2 a = ImGui::GetContentRegionAvail();
  const bool enabled = m->settings.memcard_inserted[k] != 0;
  const uint16_t mask = static_cast<uint16_t>(launcher_model_memcard_blocks_used(m, k));
  const int used = std::popcount(static_cast<unsigned>(mask & 0x7FFF));
  float ha = 108.0f;
  if (g_save_fill_h) ha = std::clamp(std::min(0.5f * a.x * 1.1081082f, a.y - 110.0f), 92.0f, 200.0f);
  float aw = 0.902439f * ha;
  if (launcher_texture_present(g_memcard)) {
    aw = ha * g_memcard.width / g_memcard.height;
    ImGui::Image(ImTextureRef(static_cast<ImTextureID>(g_memcard.id)), ImVec2(aw, ha));
  } else {
    ImGui::Dummy(ImVec2(aw, ha));
  }
  const float x = start.x + aw + 14.0f;
  ImGui::SetCursorPos(ImVec2(x, start.y));
  bool on = enabled;
  if (ImGui::Checkbox(tr("Enabled"), &on)) launcher_model_toggle_memcard(m, k);
  ImGui::SetCursorPos(ImVec2(x, start.y + ImGui::GetFrameHeight() + 10.0f));
  char name[40];
  const char* path = m->settings.memcard_path[k];
  if (path[0])
    std::snprintf(name, sizeof name, "%s", lm_file_name_of(path));
  else
    std::snprintf(name, sizeof name, "%s %d", tr("Memory Card"), k + 1);
  ImGui::TextColored(col(th, enabled ? kThemeAccent : kThemeTextMuted), "%s", name);
  ImGui::SetCursorPos(ImVec2(x, start.y + ImGui::GetFrameHeight() + 10.0f + ImGui::GetTextLineHeight() + 6.0f));
  ImGui::TextColored(col(th, kThemeTextMuted), "%d / 15", used);
  ImGui::SetCursorPos(ImVec2(start.x, start.y + ha + 14.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
  const float b = std::min(18.0f, (ImGui::GetContentRegionAvail().x - 56.0f) / 15.0f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (int i = 0; i < 15; i++) {
    const ImVec2 q(p.x + i * (b + 4.0f), p.y);
    dl->AddRectFilled(q, ImVec2(q.x + b, q.y + b), launcher_theme_u32(th, (mask >> i) & 1 ? kThemeAccent : kThemeControl),
                      3.0f);
    dl->AddRect(q, ImVec2(q.x + b, q.y + b), launcher_theme_u32(th, kThemeBorder), 3.0f, 0, 1.0f);
  }
  ImGui::Dummy(ImVec2(15.0f * b + 56.0f, std::max(b, 1.0f)));
  const float gap = launcher_theme_size(th, kThemeGapRow);
  const float bw = (ImGui::GetContentRegionAvail().x - gap) * 0.5f;
  ImGui::Dummy(ImVec2(0, g_save_fill_h ? std::max(ImGui::GetContentRegionAvail().y - 32.0f, 16.0f) : 16.0f));
  if (ImGui::Button(tr("Browse"), ImVec2(bw, 32.0f)))
    ui_pick_file(m, "Select memory card image", {"*.mcd", "*.mcr", "*.mc"}, "PS1 memory card (.mcd .mcr .mc)",
                 [m, k](const char* chosen) {
                   if (chosen) launcher_model_set_memcard_path(m, k, chosen);
                 });
  ImGui::SameLine(0.0f, gap);
  if (ImGui::Button(tr("New"), ImVec2(bw, 32.0f))) {
    PickRequest req;
    req.kind = 1;
    req.title = "Create new memory card";
    req.patterns = {"*.mcd", "*.mcr", "*.mc"};
    req.filter_label = "PS1 memory card (.mcd)";
    req.on_pick = [m, k](const char* chosen) {
      if (chosen) launcher_model_new_memcard(m, k, chosen);
    };
    ui_pick(m, std::move(req));
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
}

}  // namespace

void save_name_fit(const char* name, float limit, char* out, int out_size) {
  if (!out || out_size <= 0) return;
  std::snprintf(out, static_cast<size_t>(out_size), "%s", name ? name : "");
  if (limit <= 0.0f || ImGui::CalcTextSize(out).x <= limit) return;
  const int len = static_cast<int>(std::strlen(name));
  for (int n = len; n >= 1; n--) {
    std::snprintf(out, static_cast<size_t>(out_size), "%.*s\xE2\x80\xA6", n, name);
    if (ImGui::CalcTextSize(out).x <= limit) return;
  }
  std::snprintf(out, static_cast<size_t>(out_size), "\xE2\x80\xA6");
}

void draw_save_row(LauncherModel* m, const LauncherTheme& th, float news_room) {
  const float g1 = launcher_theme_size(th, kThemeGapRow), g2 = launcher_theme_size(th, kThemeGapColumn),
              g3 = launcher_theme_size(th, kThemeWindowPadding);
  const bool password = (m->password_text_path && m->password_text_path[0]) ||
                        (m->password_save_path && m->password_save_path[0]);
  if (password) {
    const char* label = m->password_title && m->password_title[0]   ? m->password_title
                        : m->password_label && m->password_label[0] ? m->password_label
                                                                    : "Password";
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(th, kThemeTextMuted), "%s", tr(label));
    ImGui::SameLine(0.0f, g3);
    if (s_pw_editing) {
      ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168.0f - 2.0f * g1));
      ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
      ImGui::SameLine(0.0f, g1);
      if (ImGui::Button(tr("Save"), ImVec2(84, 30))) {
        launcher_model_password_commit(m, s_pw_buf);
        s_pw_editing = false;
      }
      ImGui::SameLine(0.0f, g1);
      if (ImGui::Button(tr("Cancel"), ImVec2(84, 30))) s_pw_editing = false;
    } else {
      const float row_end = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
      if (m->password_text[0])
        ImGui::TextUnformatted(m->password_text);
      else
        ImGui::TextColored(col(th, kThemeTextMuted), "%s", tr("(Not set)"));
      ImGui::SameLine();
      ImGui::SetCursorPosX(row_end - 84.0f);
      if (ImGui::Button(tr("Edit"), ImVec2(84, 30))) {
        std::snprintf(s_pw_buf, sizeof s_pw_buf, "%s", m->password_text);
        s_pw_editing = true;
      }
    }
    if (!m->sram_offered) return;
    ImGui::Dummy(ImVec2(0, 4.0f));
  }
  // A run that could not write the save kept its battery RAM beside it; a
  // player who never sees standard error learns of it here, above the row
  // (the game card takes its room from the art, so Import and Clear stay
  // where they are when it goes).
  draw_card_notice("##save_news", launcher_model_sram_news(m), col(th, kThemeWarning), news_room);
  const char* path = m->sram_path ? m->sram_path : "";
  const bool exists = file_exists_sized(path);
  // No save yet, but a killed first write's temporary that the game plays
  // on from (the line above names it): the value must not say there is none.
  const bool read_back = !exists && m->sram_read_back[0];
  // Nor with a backup alone, which the game reads in the save's place.
  const bool lone_backup = !exists && m->sram_lone_backup[0];
  const float row_x = ImGui::GetCursorPosX();
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(th, kThemeTextMuted), "%s", tr("Save"));
  ImGui::SameLine();
  ImGui::SetCursorPosX(row_x + 76.0f);
  const float buttons_x = row_x + avail - 168.0f - g1;
  char name[128], shown[132];
  std::snprintf(name, sizeof name, "%s", lm_file_name_of(path));
  // The buttons stand at the row's end; when the value would run under them
  // (a narrow card) they move to a line of their own. Whether it would is
  // judged by the save's name and the other values both, so that Clear and
  // Import, which turn one into another, leave the buttons where they are.
  const float value_x = ImGui::GetCursorPosX();
  const float widest = std::max({ImGui::CalcTextSize(name).x, ImGui::CalcTextSize(tr("no save yet")).x,
                                 ImGui::CalcTextSize(tr(kReadBackValue)).x, ImGui::CalcTextSize(tr(kWritingValue)).x,
                                 ImGui::CalcTextSize(tr(kLoneBackupValue)).x, ImGui::CalcTextSize(tr(kNoRomValue)).x,
                                 ImGui::CalcTextSize(tr(kNoBatteryValue)).x,
                                 ImGui::CalcTextSize(tr(kLinkAwayValue)).x});
  const bool beside = value_x + widest + g2 <= buttons_x;
  if (!m->rom_set || launcher_model_rom_unplayable(m)) {
    ImGui::TextColored(col(th, kThemeTextMuted), "%s", tr(kNoRomValue));
  } else if (m->rom_battery_none) {
    ImGui::TextColored(col(th, kThemeTextMuted), "%s", tr(kNoBatteryValue));
  } else if (exists) {
    save_name_fit(name, beside ? buttons_x - g2 - value_x : row_x + avail - value_x, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
  } else if (read_back) {
    ImGui::TextColored(col(th, kThemeWarning), "%s", tr(m->sram_read_back_writing ? kWritingValue : kReadBackValue));
  } else if (lone_backup) {
    ImGui::TextColored(col(th, kThemeWarning), "%s", tr(kLoneBackupValue));
  } else if (m->sram_link_folder_away) {
    ImGui::TextColored(col(th, kThemeWarning), "%s", tr(kLinkAwayValue));
  } else {
    ImGui::TextColored(col(th, kThemeTextMuted), "%s", tr("no save yet"));
  }
  if (beside) ImGui::SameLine();
  ImGui::SetCursorPosX(buttons_x);
  // Said on the game card; standard error keeps it after the next message
  // has replaced it there.
  auto import_said = [m] {
    if (m->error_text[0]) std::fprintf(stderr, "[launcher] Import: %s\n", terminal_escaped(m->error_text).c_str());
  };
  if (ImGui::Button(tr("Import"), ImVec2(84, 30))) {
    // Without a ROM that plays, for a cartridge without battery RAM, or
    // while another copy of the game writes the save, nothing would be
    // imported, whatever file were picked: said at once, no browser opened.
    if (launcher_model_import_sram_refused(m)) {
      import_said();
    } else {
      PickRequest req;
      req.title = "Import SRAM save";
      req.patterns = {kBatterySavePatterns, kBatterySavePatterns + std::size(kBatterySavePatterns)};
      req.filter_label = kBatterySaveLabel;
      req.initial_path = save_folder(path);
      req.on_pick = [m, import_said](const char* chosen) {
        if (!chosen) return;
        launcher_model_import_sram(m, chosen);
        import_said();
      };
      ui_pick(m, std::move(req));
    }
  }
  ImGui::SameLine(0.0f, g1);
  // Always offered: what it did, or why it could not (no ROM that plays, no
  // battery RAM, the save being written, nothing to clear), is said on the
  // game card and on standard error, as Import's is.
  if (ImGui::Button(tr("Clear"), ImVec2(84, 30))) {
    launcher_model_clear_sram(m);
    if (m->error_text[0]) std::fprintf(stderr, "[launcher] Clear: %s\n", terminal_escaped(m->error_text).c_str());
  }
}

void panel_save_draw(LauncherModel* m, const LauncherTheme& th) {
  if (!m->profile || m->profile->save_kind != 2) {
    if (ImGui::BeginChild("save", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
      eyebrow_tracked(tr("SAVES"));
      draw_save_row(m, th);
    }
    ImGui::EndChild();
    return;
  }
  // The model keeps two slots; a profile declaring another count gets both.
  const int slots = m->profile->memcard_slots;
  const int n = slots == 1 || slots == 2 ? slots : 2;
  const float gap = launcher_theme_size(th, kThemeGapRow);
  const ImVec2 a = ImGui::GetContentRegionAvail();
  int per_row = std::min(n, std::max(1, static_cast<int>((gap + a.x) / (gap + 300.0f))));
  const float cw = per_row == 1 && a.x < 300.0f ? a.x : 300.0f;
  per_row = std::min(n, std::max(1, static_cast<int>((gap + a.x) / (gap + cw))));
  const bool fill = a.y > 180.0f && g_save_fill_h;
  g_save_fill_h = fill;
  for (int k = 0; k < n; k++) {
    if (k % per_row != 0)
      ImGui::SameLine(0.0f, gap);
    else if (k > 0)
      ImGui::Dummy(ImVec2(0, gap));
    char outer[16], inner[16];
    std::snprintf(outer, sizeof outer, "mcc%d", k);
    std::snprintf(inner, sizeof inner, "mcp%d", k);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    const bool open = ImGui::BeginChild(outer, ImVec2(cw, fill ? a.y : 0.0f), fill ? 0 : ImGuiChildFlags_AutoResizeY);
    ImGui::PopStyleColor();
    if (open) {
      const ImGuiWindowFlags wf = fill ? ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse : 0;
      if (ImGui::BeginChild(inner, ImVec2(cw, 0), ImGuiChildFlags_Borders | (fill ? 0 : ImGuiChildFlags_AutoResizeY), wf))
        memcard_card(m, th, k);
      ImGui::EndChild();
    }
    ImGui::EndChild();
  }
  g_save_fill_h = false;
}
