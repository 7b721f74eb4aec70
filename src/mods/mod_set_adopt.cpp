// A guest's side of the netplay mod set: comparing the host's effective set
// with the local one, adopting it, the temporary selection that keeps the
// user's own on disk meanwhile, and the row listings.
#include <cstring>

#include "mods/mod_provider.h"
#include "mods/mod_runtime_internal.h"
#include "mods/mod_set.h"

namespace Tessera {

namespace {

// The local text is produced into a buffer of this size; a longer one is not
// compared at all.
constexpr size_t kLocalSetLimit = 4096;

// One line of a set text: "id@version/feature opt=value ...".
struct SetLine {
  std::string id;
  std::string version;
  std::string feature;
  std::vector<std::string> tokens;  // the option tokens that hold "="
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Lines end at "\n" only: a "\r" stays in the line, so a text with "\r\n"
// ends never equals one this program writes.
std::vector<SetLine> read_set_lines(const std::string& text) {
  std::vector<SetLine> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.empty() || line == "(none)") continue;
    const size_t at = line.find('@');
    if (at == std::string::npos) continue;
    const size_t slash = line.find('/', at);
    if (slash == std::string::npos) continue;
    SetLine l;
    l.id = line.substr(0, at);
    l.version = line.substr(at + 1, slash - at - 1);
    const std::string rest = line.substr(slash + 1);
    const size_t space = rest.find(' ');
    l.feature = rest.substr(0, space);
    const std::string options = space == std::string::npos ? std::string() : rest.substr(space + 1);
    size_t i = 0;
    while (i < options.size()) {
      while (i < options.size() && is_blank(options[i])) i++;
      const size_t start = i;
      while (i < options.size() && !is_blank(options[i])) i++;
      std::string token = options.substr(start, i - start);
      if (token.find('=') != std::string::npos) l.tokens.push_back(std::move(token));
    }
    lines.push_back(std::move(l));
  }
  return lines;
}

std::pair<std::string, std::string> split_token(const std::string& token) {
  const size_t eq = token.find('=');
  return {token.substr(0, eq), token.substr(eq + 1)};
}

int32_t compare_sets(Runtime& rt, const char* host, std::string& message) {
  if (!host) {
    message = "no set supplied";
    return kModSetDiffers;
  }
  const std::string local = effective_set_text(rt);
  if (local.size() >= kLocalSetLimit) {
    message = "local mod set too large to compare";
    return kModSetTooLarge;
  }
  if (local == host) {
    message.clear();
    return kModSetSame;
  }
  // The first line that cannot be matched here names the difference; the
  // version checked is the one the host names, not the local selection.
  for (const SetLine& l : read_set_lines(host)) {
    auto id = rt.packages.find(l.id);
    if (id == rt.packages.end() || id->second.empty()) {
      message = "missing mod: " + l.id;
      return kModSetMissingPackage;
    }
    auto v = id->second.find(l.version);
    if (v == id->second.end()) {
      message = l.id + " needs version " + l.version;
      return kModSetWrongVersion;
    }
    const Package& p = v->second;
    if (!find_feature(p, l.feature)) {
      message = l.id + " has no feature " + l.feature;
      return kModSetDiffers;
    }
    for (const std::string& token : l.tokens) {
      const auto [option_id, value] = split_token(token);
      const Option* o = find_option(p, l.feature, option_id);
      if (!o) {
        message = l.id + " has no option " + option_id;
        return kModSetDiffers;
      }
      if (!validate_option_value(*o, value, nullptr)) {
        message = option_id + "=" + value + " not available here";
        return kModSetDiffers;
      }
    }
  }
  message = "your selection differs; match the host's";
  return kModSetDiffers;
}

int32_t adopt_set(Runtime& rt, const char* host, std::string& message) {
  if (!host) {
    message = "no set supplied";
    return kModSetDiffers;
  }
  std::string compared;
  const int32_t code = compare_sets(rt, host, compared);
  if (code == kModSetSame) {
    message.clear();
    return kModSetSame;
  }
  if (code != kModSetDiffers) {
    // What a fixed 96-byte message buffer would hold.
    message = compared.substr(0, 95);
    return code;
  }
  // Edits go through the launcher's provider so that rival plugin claims are
  // settled and the validation refreshed exactly as a user's edits are.
  RecompLauncherCModProvider* provider = mod_runtime_launcher_provider();
  std::vector<std::string> ids;
  for (const auto& entry : rt.selection) ids.push_back(entry.first);
  for (const std::string& id : ids) {
    const Package* p = selected_package(rt, id);
    if (!p || p->engine_owned) continue;
    std::vector<std::string> off;
    for (const Feature& f : p->features)
      if (!claim_admissible(rt, *p, f) || !cosmetic_allowed(rt, *p)) off.push_back(f.id);
    for (const std::string& feature_id : off)
      provider->feature_enable(provider->user_data, id.c_str(), feature_id.c_str(), 0);
  }
  for (const SetLine& l : read_set_lines(host)) {
    auto installed = rt.packages.find(l.id);
    if (installed != rt.packages.end() && installed->second.count(l.version)) rt.selection[l.id].version = l.version;
    if (!provider->feature_enable(provider->user_data, l.id.c_str(), l.feature.c_str(), 1)) {
      message = "could not enable " + l.id + "/" + l.feature;
      return kModSetDiffers;
    }
    for (const std::string& token : l.tokens) {
      const auto [option_id, value] = split_token(token);
      if (!provider->feature_set_option(provider->user_data, l.id.c_str(), l.feature.c_str(), option_id.c_str(),
                                        value.c_str())) {
        message = "could not set " + token;
        return kModSetDiffers;
      }
    }
  }
  if (!save_state(rt)) {
    message = rt.last_error.empty() ? "could not save the adopted settings" : rt.last_error;
    return kModSetDiffers;
  }
  message.clear();
  return kModSetSame;
}

// Fills one row; false (the row untouched) when the id or the version does
// not fit whole.
bool fill_row(SnesModSetRow& row, const std::string& id, const std::string& version, const std::string& name,
              const std::string& features) {
  if (id.size() + 1 > sizeof row.id || version.size() + 1 > sizeof row.version) return false;
  std::memset(&row, 0, sizeof row);
  copy_text(row.id, id);
  copy_text(row.version, version);
  // A name is shown whole or not at all.
  const std::string& shown = name.empty() ? id : name;
  if (shown.size() + 1 <= sizeof row.name) copy_text(row.name, shown);
  copy_text(row.features, features);
  return true;
}

}  // namespace

}  // namespace Tessera

using namespace Tessera;

namespace {

// Runs a comparison or an adoption at the boundary and hands its message out.
int32_t with_message(const char* entry, int32_t (*work)(Runtime&, const char*, std::string&), const char* host_set,
                     char* out, uint32_t capacity) {
  return mod_boundary(entry, 0, [&] {
    std::string message;
    const int32_t code = work(state(), host_set, message);
    copy_out(out, capacity, message);
    return code;
  });
}

}  // namespace

int32_t snes_mod_runtime_check_set_c(const char* host_set, char* out, uint32_t capacity) {
  return with_message("snes_mod_runtime_check_set_c", compare_sets, host_set, out, capacity);
}

int32_t snes_mod_runtime_adopt_set_c(const char* host_set, char* out, uint32_t capacity) {
  return with_message("snes_mod_runtime_adopt_set_c", adopt_set, host_set, out, capacity);
}

int32_t snes_mod_runtime_begin_temporary_c() {
  return mod_boundary("snes_mod_runtime_begin_temporary_c", 0, [] {
    Runtime& rt = state();
    if (!rt.initialized) return 0;
    if (rt.temporary) return 1;  // the user's own selection was copied at the first begin
    rt.saved_selection = rt.selection;
    rt.temporary = true;
    return 1;
  });
}

void snes_mod_runtime_end_temporary_c() {
  mod_boundary_void("snes_mod_runtime_end_temporary_c", [] {
    Runtime& rt = state();
    if (!rt.temporary) return;
    rt.selection = selection_to_keep(rt);
    rt.saved_selection.clear();
    rt.temporary = false;
    // The host's plugins were committed for the match; nothing of them is
    // activated again until the user's own selection is committed.
    rt.committed_validation = Validation{};
    rt.cosmetic_allowlist.clear();
    refresh_validation();
  });
}

int32_t snes_mod_runtime_plan_rows_c(SnesModSetRow* rows, int32_t count) {
  return mod_boundary("snes_mod_runtime_plan_rows_c", 0, [&] {
    Runtime& rt = state();
    if (!rows || count <= 0 || !rt.initialized || rt.selection.empty()) return 0;
    std::vector<std::string> ids;
    for (const auto& entry : rt.selection) ids.push_back(entry.first);
    int32_t filled = 0;
    for (const std::string& id : ids) {
      if (filled >= count) break;
      const Package* p = selected_package(rt, id);
      if (!p) continue;
      std::string features;
      for (const Feature& f : p->features)
        if (simulation_affecting(rt, *p, f)) features += (features.empty() ? "" : ",") + f.id;
      if (features.empty()) continue;
      if (fill_row(rows[filled], id, rt.selection[id].version, p->name, features)) filled++;
    }
    return filled;
  });
}

int32_t snes_mod_runtime_installed_rows_c(SnesModSetRow* rows, int32_t count) {
  return mod_boundary("snes_mod_runtime_installed_rows_c", 0, [&] {
    Runtime& rt = state();
    if (!rows || count <= 0 || !rt.initialized) return 0;
    int32_t filled = 0;
    for (const auto& [id, versions] : rt.packages) {
      for (const auto& [version, p] : versions) {
        if (filled >= count) return filled;
        if (p.engine_owned) continue;
        if (fill_row(rows[filled], id, version, p.name, std::string())) filled++;
      }
    }
    return filled;
  });
}
