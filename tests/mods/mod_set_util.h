#pragma once
// Manifest pieces of the mod-set tests: features, options, a presentation
// package, and the effective set as one text.
#include <string>

#include "mods/mod_set.h"
#include "mods/mod_test_util.h"

namespace mods_test {

inline void draw_plugin() {}

inline std::string feature_block(const std::string& id, bool on, const std::string& extra = "") {
  return "\n[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = " + (on ? "true" : "false") +
         "\n" + extra;
}

inline std::string integer_option(const std::string& feature, const std::string& id, int def, int min, int max) {
  return "\n[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
         "\"\ntype = \"integer\"\ndefault = " + std::to_string(def) + "\nmin = " + std::to_string(min) +
         "\nmax = " + std::to_string(max) + "\nstep = 1\n";
}

// Choices "fast" and "slow".
inline std::string choice_option(const std::string& feature, const std::string& id,
                                 const std::string& def = "fast") {
  return "\n[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
         "\"\ntype = \"choice\"\ndefault = \"" + def +
         "\"\n[[option.choice]]\nvalue = \"fast\"\nlabel = \"Fast\"\n[[option.choice]]\nvalue = \"slow\"\n"
         "label = \"Slow\"\n";
}

// A manifest of `manifest()` with another display name.
inline std::string named(std::string manifest_text, const std::string& id, const std::string& name) {
  const std::string from = "name = \"" + id + "\"";
  return manifest_text.replace(manifest_text.find(from), from.size(), "name = \"" + name + "\"");
}

// A presentation-only package: one default-on feature "look" that claims the
// plugin "skin.draw".
inline std::string skin_manifest(const std::string& version = "1.0") {
  return manifest("skin", version,
                  feature_block("look", true, "presentation_only = true\n") +
                      "\n[[plugin]]\nfeature = \"look\"\nid = \"skin.draw\"\n",
                  false);
}

inline std::string effective() {
  char buf[8192];
  snes_mod_runtime_effective_set_c(buf, sizeof buf);
  return buf;
}

}  // namespace mods_test
