/*
 * Supports the launcher's frame loop: it builds the font atlas, watches Dear ImGui for errors,
 * decides when the next frame is due and tells whether a built frame differs from the one on
 * screen. The pacer functions share a LauncherPacer: input extends the settling period, a built
 * frame stamps the time, and the wait is worked out from both. The picture functions flatten draw
 * data into bytes and compare them with the last remembered bytes. Error callback and conflict
 * check feed one counter, which launcher_imgui_watch_errors resets. Apart from the pacer and path
 * helpers, most of this needs a current Dear ImGui context.
 */
#include "launcher/ui/frame/launcher_loop.h"

#include <SDL3/SDL_filesystem.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "imgui_internal.h"
#include "launcher/ui/common/launcher_emoji_text.h"

namespace {

// Latin-1 and the general punctuation block (dashes, quotes, "…").
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
// Inclusive first/last pairs ended by a single 0. Dear ImGui keeps the pointer rather than a copy
// until the atlas is built, so these tables must have static lifetime.
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0, 0x25FF,
                                 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
#ifdef IMGUI_USE_WCHAR32
const ImWchar kEmojiRanges[] = {0x1F300, 0x1F5FF, 0x1F600, 0x1F64F, 0x1F680, 0x1F6FF, 0x1F900, 0x1F9FF, 0};
#endif

std::string slashes(const char* text) {
  std::string s = text ? text : "";
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Tests by really opening the file, so a path that exists but may not be read counts as missing
// too.
bool readable(const std::string& path) {
  if (path.empty()) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// With `merge` set, the glyphs go into the font added just before instead of starting a new one,
// so a main font has to be in the atlas first.
ImFontConfig font_config(float density, bool merge, bool snap) {
  ImFontConfig cfg;
  cfg.OversampleH = 2;
  cfg.OversampleV = 2;
  cfg.RasterizerDensity = density > 0.0f ? density : 1.0f;
  cfg.MergeMode = merge;
  cfg.PixelSnapH = snap;
  // The files are checked before loading; a file that still fails is skipped.
  cfg.Flags |= ImFontFlags_NoLoadError;
  return cfg;
}

// Counts errors and ID conflicts together: after three errors, a first conflict is number 4 and is
// printed, since 4 & 3 is 0.
int s_imgui_errors = 0;
// The conflict counted last. A clash normally persists from frame to frame, and without this it
// would raise the counter on each of them.
ImGuiID s_last_conflict = 0;

// Bounded like every repeated notice: the 1st, 2nd, 4th, 8th ... report.
bool report_now(int count) { return (count & (count - 1)) == 0; }

void on_imgui_error(ImGuiContext* g, void*, const char* msg) {
  s_imgui_errors++;
  const ImGuiWindow* w = g ? g->CurrentWindow : nullptr;
  if (report_now(s_imgui_errors))
    std::fprintf(stderr, "[gantry] Dear ImGui error in window '%s': %s (%d so far)\n", w ? w->Name : "-",
                 msg ? msg : "", s_imgui_errors);
}

}  // namespace

void launcher_imgui_watch_errors() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (!g) return;
  s_imgui_errors = 0;
  s_last_conflict = 0;
  g->ErrorCallback = on_imgui_error;
  g->ErrorCallbackUserData = nullptr;
}

void launcher_imgui_check_frame() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (!g) return;
  const ImGuiID conflict = g->DebugDrawIdConflictsId;
  // A frame without a conflict leaves s_last_conflict alone, so the same ID clashing again later
  // is not counted anew, while a different ID is.
  if (conflict == 0 || conflict == s_last_conflict) return;
  s_last_conflict = conflict;
  s_imgui_errors++;
  if (report_now(s_imgui_errors))
    std::fprintf(stderr, "[gantry] Dear ImGui warning: two items share the ID 0x%08X (%d so far)\n", conflict,
                 s_imgui_errors);
}

const char* launcher_backend_name() { return "Dear ImGui"; }

std::string asset_in(const char* base_dir, const char* relative) {
  std::string rel = slashes(relative);
  // Absolute means a leading slash or a drive letter with colon and slash: "C:\fonts\a.ttf"
  // becomes "C:/fonts/a.ttf" and is returned, while "C:a.ttf" is still joined to the base.
  const bool absolute = !rel.empty() && (rel[0] == '/' || (rel.size() >= 3 && std::isalpha(static_cast<unsigned char>(rel[0])) &&
                                                           rel[1] == ':' && rel[2] == '/'));
  if (absolute) return rel;
  std::string base = slashes(base_dir);
  // Adds a separator only between two non-empty parts, so "/opt/game" and "a.ttf" give
  // "/opt/game/a.ttf" and an empty base leaves the path relative.
  if (!base.empty() && !rel.empty() && base.back() != '/') base += '/';
  return base + rel;
}

// SDL returns null when it cannot find the directory; slashes turns that into an empty base, and
// the path is then relative to the working directory.
std::string asset(const char* relative) { return asset_in(SDL_GetBasePath(), relative); }

LauncherFontPaths launcher_font_paths() {
  return {asset("assets/fonts/LatoLatin-Regular.ttf"), asset("assets/fonts/NotoSansJP-Subset.ttf"),
          asset("assets/fonts/NotoSansSymbols2-Regular.ttf"), asset("assets/fonts/OpenMoji-black-glyf.ttf")};
}

// The order matters: clear, main font, merged fonts, emoji glyphs, Build, emoji pixels. ImFont
// pointers obtained before this call are invalid after the Clear.
LauncherFontsBuilt launcher_rebuild_fonts(const LauncherFontPaths& paths, float density, const LauncherTheme& theme) {
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  const float size = launcher_theme_size(theme, kThemeFontSize);
  LauncherFontsBuilt built{};
  ImFontConfig main_cfg = font_config(density, false, false);
  ImFont* main = nullptr;
  if (readable(paths.latin)) main = io.Fonts->AddFontFromFileTTF(paths.latin.c_str(), size, &main_cfg, kRanges);
  built.main_from_file = main != nullptr;
  // Also reached when the file opens but does not load as a font, so the merges below have a font
  // to join in either case.
  if (!main) {
    ImFontConfig cfg = font_config(density, false, false);
    cfg.SizePixels = size;
    main = io.Fonts->AddFontDefault(&cfg);
  }
  struct Merge {
    const std::string* path;
    const ImWchar* ranges;
    bool snap;
  };
  // GetGlyphRangesJapanese returns a table owned by Dear ImGui, so like the static tables it
  // outlives the Build below.
  const Merge merges[] = {
      {&paths.japanese, io.Fonts->GetGlyphRangesJapanese(), false},
      {&paths.symbols, kSymbolRanges, true},
#ifdef IMGUI_USE_WCHAR32
      // Emoji lie above U+FFFF: only a 32-bit ImWchar build can hold them.
      {&paths.emoji, kEmojiRanges, true},
#endif
  };
  for (const Merge& m : merges) {
    if (!readable(*m.path)) continue;
    ImFontConfig cfg = font_config(density, true, m.snap);
    if (io.Fonts->AddFontFromFileTTF(m.path->c_str(), size, &cfg, m.ranges)) built.merged++;
  }
  // Emoji sprites become glyphs of the main font at its size.
  emoji_atlas_add_glyphs(io.Fonts, main, size);
  io.Fonts->Build();
  emoji_atlas_copy_pixels(io.Fonts, main);
  launcher_theme_apply_style(theme, &ImGui::GetStyle());
  return built;
}

void draw_busy_window(const LauncherTheme& theme, bool close_after) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  draw_crt_background(vp->Pos, vp->Size);
  // The pivot (0.5, 0.5) places the window's own centre on the viewport's centre, which keeps it
  // centred whatever height the content gives it.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(420.0f, 0.0f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, launcher_theme_color(theme, kThemeBackground));
  ImGui::Begin("Preparing game##launch_commit", nullptr,
               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextUnformatted("Preparing your game...");
  // A negative fraction makes the bar an indeterminate animation driven by its value, so passing
  // the running time keeps it moving.
  ImGui::ProgressBar(-1.0f * static_cast<float>(ImGui::GetTime()), ImVec2(-1.0f, 12.0f), "");
  ImGui::TextWrapped("%s", close_after ? "Closing when preparation finishes."
                                       : "Checking and preparing your selected content. Please wait.");
  ImGui::End();
  ImGui::PopStyleColor();
}

bool launcher_imgui_wants_frames() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (!g) return false;
  if (g->InputEventsQueue.Size > 0) return true;
  // A focused text field is an active item for as long as it has focus; without this exception it
  // would hold the loop at the full rate.
  const bool typing_field = g->ActiveId != 0 && g->ActiveId == g->InputTextState.ID;
  if (ImGui::IsAnyItemActive() && !typing_field) return true;
  // The named key range includes the mouse buttons, so a button held over empty space counts as
  // well.
  for (int k = ImGuiKey_NamedKey_BEGIN; k < ImGuiKey_NamedKey_END; k++)
    if (ImGui::IsKeyDown(static_cast<ImGuiKey>(k))) return true;
  return false;
}

void launcher_pacer_set_refresh(LauncherPacer* pacer, float hz) {
  if (!pacer) return;
  // The fraction is cut off: 60 Hz gives 16666666 ns and 144 Hz gives 6944444 ns.
  pacer->period_ns = static_cast<uint64_t>(1e9 / (hz > 0.0f ? hz : 60.0f));
}

void launcher_pacer_input(LauncherPacer* pacer, uint64_t now_ns) {
  if (pacer) pacer->settle_until_ns = now_ns + kLauncherSettleNs;
}

// With a 16 ms period and a last frame at 1000 ms, a call at 1005 ms returns 11 ms when live or
// settling, and 245 ms when idle.
uint64_t launcher_pacer_wait_ns(const LauncherPacer* pacer, uint64_t now_ns, bool live) {
  if (!pacer || pacer->last_frame_ns == 0) return 0;
  const bool fast = live || now_ns < pacer->settle_until_ns;
  const uint64_t due = pacer->last_frame_ns + (fast ? pacer->period_ns : kLauncherIdleFrameNs);
  // The comparison keeps the unsigned subtraction from wrapping to a huge wait when the frame is
  // overdue.
  return due > now_ns ? due - now_ns : 0;
}

void launcher_pacer_frame_built(LauncherPacer* pacer, uint64_t now_ns) {
  // Time 0 is stored as 1 because 0 means that no frame has been built yet.
  if (pacer) pacer->last_frame_ns = now_ns ? now_ns : 1;
}

namespace {

// Copies the object representation, so T must be trivially copyable and free of padding, whose
// bytes could differ between equal values.
template <typename T>
void append(std::vector<unsigned char>* out, const T& value) {
  const auto* p = reinterpret_cast<const unsigned char*>(&value);
  out->insert(out->end(), p, p + sizeof value);
}

void append_bytes(std::vector<unsigned char>* out, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  out->insert(out->end(), p, p + n);
}

}  // namespace

bool launcher_picture_changed(LauncherPicture* picture, const ImDrawData* draw) {
  if (!picture || !draw) return false;
  bool pending = false;
  // A texture waiting to be created, updated or destroyed needs the renderer even if the geometry
  // is identical, so it forces a change.
  if (draw->Textures)
    for (const ImTextureData* t : *draw->Textures) pending |= t->Status != ImTextureStatus_OK && t->Status != ImTextureStatus_Destroyed;
  // Everything the renderer reads: the viewport, then per list its commands
  // (clip, texture, ranges, callback) and its vertices and indices.
  std::vector<unsigned char>& out = picture->next;
  out.clear();
  append(&out, draw->DisplayPos);
  append(&out, draw->DisplaySize);
  append(&out, draw->FramebufferScale);
  for (const ImDrawList* list : draw->CmdLists) {
    // Sizes go in ahead of the contents, so bytes moving from one list or buffer to the next
    // cannot produce an equal sequence.
    append(&out, list->CmdBuffer.Size);
    for (const ImDrawCmd& c : list->CmdBuffer) {
      append(&out, c.ClipRect);
      append(&out, c.TexRef._TexData);
      append(&out, c.TexRef._TexID);
      append(&out, c.VtxOffset);
      append(&out, c.IdxOffset);
      append(&out, c.ElemCount);
      append(&out, c.UserCallback);
      append(&out, c.UserCallbackData);
    }
    append(&out, list->VtxBuffer.Size);
    append_bytes(&out, list->VtxBuffer.Data, sizeof(ImDrawVert) * static_cast<size_t>(list->VtxBuffer.Size));
    append(&out, list->IdxBuffer.Size);
    append_bytes(&out, list->IdxBuffer.Data, sizeof(ImDrawIdx) * static_cast<size_t>(list->IdxBuffer.Size));
  }
  const bool changed = pending || !picture->valid || out != picture->shown;
  if (changed) {
    // Swapping hands the old buffer to `next`, where its capacity is reused by the following
    // frame. When nothing changed, `shown` stays as it was.
    picture->shown.swap(out);
    picture->valid = true;
  }
  return changed;
}

void launcher_picture_forget(LauncherPicture* picture) {
  if (picture) picture->valid = false;
}
