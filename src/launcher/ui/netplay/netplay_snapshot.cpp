// The lobby room's snapshot of who sits where, and the mod files that
// players (or this machine) still have to select.
#include <algorithm>
#include <cstring>

#include "launcher/ui/netplay/netplay_internal.h"
#include "launcher/ui/netplay/netplay_pages.h"

namespace {

// Appends `part` to `out` behind ", " when `out` is not empty, cutting at
// the buffer's size.
void append_listed(char* out, size_t size, const char* part) {
  const size_t used = std::strlen(out);
  // No room is left for even one more character, so the part is dropped. The buffer must already
  // be terminated; the snapshot's buffers are because they start zeroed.
  if (used + 1 >= size) return;
  std::snprintf(out + used, size - used, "%s%s", used ? ", " : "", part);
}

// each_resource calls both callbacks unchecked, so its callers have to test this first.
bool resource_slots(const RecompLauncherCModProvider* p) {
  return p && p->feature_resource_count && p->feature_resource_get;
}

// Calls `fn` for each resource of a feature.
template <typename Fn>
void each_resource(const RecompLauncherCModProvider* p, const char* package, const char* feature, Fn fn) {
  const int n = p->feature_resource_count(p->user_data, package, feature);
  for (int i = 0; i < n; i++) {
    RecompLauncherCModResource r;
    std::memset(&r, 0, sizeof r);
    if (p->feature_resource_get(p->user_data, package, feature, i, &r)) fn(r);
  }
}

// Calls `fn` with each field of `text` between `separator`s, empty ones too.
template <typename Fn>
void each_field(const std::string& text, char separator, Fn fn) {
  size_t start = 0;
  // The <= lets the empty field after a trailing separator through: "a;b;" gives "a", "b" and "".
  // Empty text gives one empty field, so callers skip empty ones themselves.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    fn(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

// Turns entries of the form package/feature, separated by semicolons, into a list of distinct
// labels. The labels come from this machine's mod provider; when it has no required resource for
// an entry, the feature id is shown instead, so the entry does not vanish.
std::string lobby_files_labels(const LauncherModel* m, const char* files_needed) {
  if (!files_needed) return "";
  std::vector<std::string> labels;
  auto add = [&labels](const std::string& label) {
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
  };
  const RecompLauncherCModProvider* p = m ? m->mod_provider : nullptr;
  each_field(files_needed, ';', [&](const std::string& entry) {
    const size_t slash = entry.find('/');
    if (entry.empty() || slash == std::string::npos) return;
    const std::string package = entry.substr(0, slash), feature = entry.substr(slash + 1);
    bool found = false;
    if (resource_slots(p)) {
      each_resource(p, package.c_str(), feature.c_str(), [&](const RecompLauncherCModResource& r) {
        if (!r.required) return;
        add(r.label);
        found = true;
      });
    }
    if (!found) add(feature);
  });
  std::string joined;
  for (const std::string& label : labels) joined += (joined.empty() ? "" : ", ") + label;
  return joined;
}

// Lists the required resources that are not yet valid, for those mods in the lobby's plan that are
// installed here. Mods that are not installed are left out.
std::vector<LobbyMissingFile> lobby_local_missing_files(const LauncherModel* m,
                                                        const RecompLauncherCNetplayCallbacks* np) {
  std::vector<LobbyMissingFile> files;
  const RecompLauncherCModProvider* p = m ? m->mod_provider : nullptr;
  if (!p || !np || !np->mod_plan_count || !np->mod_plan_get || !resource_slots(p)) return files;
  const int n = np->mod_plan_count(np->user_data);
  for (int i = 0; i < n; i++) {
    RecompLauncherCNetplayModPlanItem item;
    std::memset(&item, 0, sizeof item);
    if (!np->mod_plan_get(np->user_data, i, &item) || !item.installed) continue;
    item.feature_ids[sizeof item.feature_ids - 1] = 0;
    each_field(item.feature_ids, ',', [&](const std::string& feature) {
      if (feature.empty()) return;
      each_resource(p, item.package_id, feature.c_str(), [&](const RecompLauncherCModResource& r) {
        if (!r.required || r.valid) return;
        // Files are matched by label across all packages and features, so a file needed by two
        // mods is listed once, under the first one found.
        for (const LobbyMissingFile& f : files)
          if (std::strcmp(f.resource.label, r.label) == 0) return;
        files.push_back({item.package_id, feature, item.name, r});
      });
    });
  }
  return files;
}

void np_lobby_snapshot(LauncherModel* m, const RecompLauncherCNetplayCallbacks* np, LobbySnapshot* s) {
  // Zeroing first makes the text buffers valid empty strings for the appends below and leaves each
  // unfilled seat marked as free.
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  void* u = np ? np->user_data : nullptr;
  auto ask = [u](int (*op)(void*)) { return op ? op(u) : 0; };
  if (np) s->is_host = ask(np->is_host) != 0;
  const int count = np ? ask(np->member_count) : 0;

  int room = 0;
  const int reported = np ? ask(np->room_size) : 0;
  // A reported size of 2 or more wins and is remembered in the model, so later frames without a
  // report can still use it; the launcher's own maximum comes last. A report of 0 with 4
  // remembered gives 4.
  if (reported >= 2) {
    room = reported;
    m->lobby_room_size = reported;
  } else if (m->lobby_room_size > 0) {
    room = m->lobby_room_size;
  } else {
    room = launcher_model_netplay_room_max_players(m, m->np_direct_lobby ? 1 : 0);
  }
  s->room_size = std::clamp(room, 2, 8);

  if (np && ask(np->has_spectator_table)) {
    s->spectator_slots = std::min(ask(np->spectator_slot_count), 4);
    s->first_spectator_slot = np->first_spectator_slot ? np->first_spectator_slot(u, 0) : 0;
    // Without a positive first slot there is no base to count spectators from, so they are
    // switched off.
    if (s->first_spectator_slot <= 0) s->spectator_slots = 0;
  }

  for (int i = 0; np && np->member_get && i < count; i++) {
    RecompLauncherCNetplayMember member;
    std::memset(&member, 0, sizeof member);
    if (!np->member_get(u, i, &member)) continue;
    member.name[sizeof member.name - 1] = 0;
    if (member.spectator) {
      // Spectator slots are numbered from first_spectator_slot: with a first slot of 4, slot 5
      // goes to index 1. The range check keeps the index inside the four-entry array.
      const int at = member.slot_id - s->first_spectator_slot;
      if (s->spectator_slots > 0 && at >= 0 && at < s->spectator_slots) {
        s->spectators[at] = member;
        s->spectator_taken[at] = member.name[0] != 0;
      }
    } else if (member.slot_id >= 0 && member.slot_id <= 7) {
      s->seats[member.slot_id] = member;
      // A member without a name is stored, but the seat still counts as free.
      s->seat_taken[member.slot_id] = member.name[0] != 0;
    }
  }

  // The first two seats count whatever room says, which matches the lower limit of 2 on room_size.
  for (int seat = 0; seat < 8; seat++)
    if (s->seat_taken[seat] && (seat < 2 || seat < room)) s->seated++;

  for (int seat = 0; seat < s->room_size; seat++) {
    const RecompLauncherCNetplayMember& member = s->seats[seat];
    // The host is neither waited for nor listed as needing files.
    if (!s->seat_taken[seat] || member.is_host) continue;
    const bool valid = member.mod_counts_valid != 0;
    // Covers remote players who have the mods but lack files for them. The local player's files
    // are collected separately below, and missing mods make a player count as waiting instead.
    if (valid && !member.is_local && member.missing_mods <= 0 && member.missing_files > 0) {
      // One byte larger than the field, so that a completely filled one still gets a terminator.
      char files[sizeof member.files_needed + 1];
      std::memcpy(files, member.files_needed, sizeof member.files_needed);
      files[sizeof member.files_needed] = 0;
      const std::string labels = lobby_files_labels(m, files);
      const size_t used = std::strlen(s->needs_files_text);
      std::snprintf(s->needs_files_text + used, sizeof s->needs_files_text - used, "%s%s (%s)", used ? ", " : "",
                    member.name, labels.c_str());
      s->needs_files++;
    }
    // Being ready is not enough: a player with known missing mods is still waited for.
    if (!member.ready || (valid && member.missing_mods > 0)) {
      append_listed(s->waiting_names, sizeof s->waiting_names, member.name);
      s->waiting++;
    }
  }

  const std::vector<LobbyMissingFile> missing = lobby_local_missing_files(m, np);
  // The count comes from the full list, so it stays right even when the joined names are cut to
  // fit their buffer.
  s->local_missing = static_cast<int32_t>(missing.size());
  for (const LobbyMissingFile& f : missing)
    append_listed(s->local_missing_names, sizeof s->local_missing_names, f.resource.label);

  s->local_cannot_launch = !launcher_model_can_launch(m);
  if (room > 3 && np) {
    if (np->lobby_kind && np->lobby_kind(u) == 1)
      s->link_room = true;
    else if (np->lobby_kinds_supported)
      s->link_room = np->lobby_kinds_supported(u) != 0;
  }
}
