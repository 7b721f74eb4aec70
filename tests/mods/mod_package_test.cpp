// The manifest reader: one table of texts with the exact record fields or the
// exact error (with its line number), the value parsers, the option check and
// Python's tomllib as an oracle for valid manifests.
#include <nlohmann/json.hpp>

#include <climits>
#include <cstdio>
#include <functional>

#include "mods/mod_test_util.h"

using namespace Tessera;
using mods_test::manifest;

namespace {

// Line numbers: manifest()'s header and its "main" feature take lines 1-12,
// so a body starts on line 13.
struct Case {
  // Goes into SCOPED_TRACE, so a failing row can be told from its neighbours in the same test.
  const char* name;
  std::string text;
  std::string error;  // empty: the read succeeds
  // Runs after a successful read. It may be null when success itself is all the row asks for.
  std::function<void(const Package&)> check;
};

// Copies the text without the lines that begin with the key and " =". The match is at column 0 and
// in any section, not just the package header. The text has to end in a newline, because the loop
// steps past the newline it finds to reach the next line.
std::string no_package_keys(const std::string& text, const std::string& key) {
  std::string out, line;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.rfind(key + " =", 0) != 0) out += line + "\n";
  }
  return out;
}

// Changes the first occurrence only. If `from` is absent the text comes back as it was, so a row
// whose search string no longer matches the base would be testing the plain base manifest.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Turns each "\n" into "\r\n". Text that already has CRLF would gain a second "\r", which is why
// the CRLF row appends its last line outside this call.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Ends inside the "main" feature section, so a bare key appended to it belongs to that feature: an
// added description lands in features[0].
const std::string kBase = manifest("test.pkg", "1.0.0");
// Has no min, max, step or default, so each row adds the ones it is about. Appended keys still
// belong to this option, and its label, "Speed", opens the range errors.
const std::string kIntOption = "[[option]]\nfeature = \"main\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\n";
const std::string kVariant = "[[variant]]\nfeature = \"main\"\nid = \"alt\"\nmodule = \"main\"\n";

// Builds the whole table in memory. The rows share the three helpers below, and manifest_table
// reads them one by one, so their order carries no meaning.
std::vector<Case> cases() {
  std::vector<Case> c;
  // A success row leaves the error empty, which is what the test loop uses to tell the two kinds
  // apart.
  auto ok = [&](const char* name, std::string text, std::function<void(const Package&)> check) {
    c.push_back(Case{name, std::move(text), "", std::move(check)});
  };
  // A failure row has a null check: the loop compares the message and does not look at the record.
  auto bad = [&](const char* name, std::string text, std::string error) {
    c.push_back(Case{name, std::move(text), std::move(error), nullptr});
  };
  // The key is given as the message shows it, so rows with long or unprintable keys pass it
  // already cut or escaped.
  auto field = [](const std::string& key, int line) {
    return "invalid or unsupported manifest field '" + key + "' on line " + std::to_string(line);
  };

  ok("minimal", kBase, [](const Package& p) {
    EXPECT_EQ(p.format_version, 1);
    EXPECT_EQ(p.id, "test.pkg");
    EXPECT_EQ(p.version, "1.0.0");
    // ASSERT inside a check returns from that lambda alone. It stops the indexing below from
    // running on an empty list, and the table goes on with its next row.
    ASSERT_EQ(p.targets.size(), 1u);
    EXPECT_EQ(p.targets[0].game_id, "kestrelix");
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_EQ(p.features[0].group, "General");
    EXPECT_FALSE(p.features[0].enabled_by_default);
    EXPECT_FALSE(p.engine_owned);
  });
  bad("key line without equals", kBase + "bogus line\n", "invalid manifest line 13");
  // Single brackets do not open a section here. The line is taken as a key line, has no equals
  // sign and fails as one.
  bad("single brackets", kBase + "[x]\n", "invalid manifest line 13");
  bad("empty double brackets", kBase + "[[]]\n", "unsupported manifest section [[]]");
  bad("unknown section", kBase + "[[widget]]\n", "unsupported manifest section [[widget]]");
  ok("blanks inside the brackets", kBase + "[[ feature ]]\nid = \"second\"\nname = \"Second\"\n",
     [](const Package& p) { EXPECT_EQ(p.features.at(1).id, "second"); });
  bad("unknown key", kBase + "colour = \"red\"\n", field("colour", 13));
  // What the file says is quoted as one readable line: cut, and escaped.
  bad("a key of five megabytes", kBase + std::string(5 << 20, 'k') + " = 1\n", field(std::string(80, 'k') + "...", 13));
  // The cut applies to the name inside the brackets: 80 of the 200 letters, then the dots, then
  // the closing brackets.
  bad("a long section name", kBase + "[[" + std::string(200, 's') + "]]\n",
      "unsupported manifest section [[" + std::string(80, 's') + "...]]");
  bad("a key with terminal controls", kBase + "\x1b]0;title\x07 = 1\n", field("\\u001b]0;title\\u0007", 13));
  // The key is known, but to the target section. Keys are checked against the section that is
  // open, here the feature.
  bad("key of another section", kBase + "game_id = \"x\"\n", field("game_id", 13));
  bad("choice before any option", kBase + "[[option.choice]]\n", "option.choice appears before option");
  // A plugin needs its feature declared above it. Options and resources differ: rows below let
  // them name a feature that comes later.
  bad("plugin before its feature",
      kBase + "[[plugin]]\nfeature = \"later\"\nid = \"p\"\n[[feature]]\nid = \"later\"\nname = \"L\"\n",
      "plugin has an invalid feature or id");
  bad("plugin with an invalid id", kBase + "[[plugin]]\nfeature = \"main\"\nid = \"Bad\"\n",
      "plugin has an invalid feature or id");
  // A section with no keys at all is accepted and claims nothing, while one with a bad id, as
  // above, is refused.
  ok("empty plugin section", kBase + "[[plugin]]\n",
     [](const Package& p) { EXPECT_TRUE(p.features[0].plugin_claims.empty()); });
  // Repeated claims are kept, in file order. Duplicates are not refused as they are for features,
  // options, resources and variants.
  ok("plugin claims", kBase + "[[plugin]]\nfeature = \"main\"\nid = \"my.plugin\"\n[[plugin]]\nfeature = \"main\"\nid = \"my.plugin\"\n",
     [](const Package& p) { EXPECT_EQ(p.features[0].plugin_claims, (std::vector<std::string>{"my.plugin", "my.plugin"})); });
  // A missing feature, a missing target, a missing format_version and a malformed package id all
  // give this one message, without a line number.
  bad("no feature", manifest("test.pkg", "1.0.0", "", false), "manifest is missing required package fields");
  bad("no target", "format_version = 1\nid = \"a\"\nversion = \"1\"\nname = \"n\"\n[[feature]]\nid = \"x\"\nname = \"X\"\n",
      "manifest is missing required package fields");
  bad("no format_version", no_package_keys(kBase, "format_version"), "manifest is missing required package fields");
  bad("upper-case package id", replace(kBase, "id = \"test.pkg\"", "id = \"Test.pkg\""),
      "manifest is missing required package fields");
  bad("package id ending in a dot", replace(kBase, "id = \"test.pkg\"", "id = \"test.\""),
      "manifest is missing required package fields");
  // A version that is present but unsupported is refused at its own line, unlike a missing one,
  // which shows up as a missing package field.
  bad("format_version 2", replace(kBase, "format_version = 1", "format_version = 2"), field("format_version", 1));
  // The number has to be bare here, whereas boot_entry further down also takes a quoted number.
  bad("format_version quoted", replace(kBase, "format_version = 1", "format_version = \"1\""), field("format_version", 1));
  ok("resolver declarative", replace(kBase, "name = \"test.pkg\"", "name = \"test.pkg\"\nresolver = \"declarative\""),
     [](const Package& p) { EXPECT_EQ(p.name, "test.pkg"); });
  bad("other resolver", replace(kBase, "name = \"test.pkg\"", "name = \"test.pkg\"\nresolver = \"magic\""),
      field("resolver", 5));
  ok("quotes and comments",
     replace(kBase, "name = \"test.pkg\"", "name = \"a # b\" # the comment\ndescription = \"say \\\"hi\\\" \\\\ \\t.\""),
     [](const Package& p) {
       EXPECT_EQ(p.name, "a # b");
       EXPECT_EQ(p.description, "say \"hi\" \\ \t.");
     });
  bad("unknown escape", replace(kBase, "name = \"test.pkg\"", "name = \"a\\q\""), field("name", 4));
  // The file holds "a\" and nothing more, so the backslash takes the last quote as text and the
  // string is left without an end.
  bad("backslash before the closing quote", replace(kBase, "name = \"test.pkg\"", "name = \"a\\\""), field("name", 4));
  // The last quote on the line closes the string, so one in the middle is kept. TOML itself
  // refuses this, so the comparison with tomllib leaves it out.
  ok("unescaped inner quote", replace(kBase, "name = \"test.pkg\"", "name = \"a\"b\""),
     [](const Package& p) { EXPECT_EQ(p.name, "a\"b"); });
  // A carriage return left on a value would show up in the name, the digest or the last
  // description, so all three are compared.
  ok("CRLF line ends", crlf(kBase) + "description = \"d\"\r\n",
     [](const Package& p) {
       EXPECT_EQ(p.features[0].name, "Main");
       EXPECT_EQ(p.features[0].description, "d");
       EXPECT_EQ(p.targets[0].rom_sha256, mods_test::stock_sha());
     });
  // The base already names the feature "Main", so this is the second and third assignment, and the
  // third wins.
  ok("duplicate keys keep the last", kBase + "name = \"Renamed\"\nname = \"Final\"\n",
     [](const Package& p) { EXPECT_EQ(p.features[0].name, "Final"); });
  // Six characters are swapped for six, so the digest keeps its length and letter case is the
  // thing under test.
  bad("upper-case target digest", replace(kBase, mods_test::stock_sha(), "ABCDEF" + mods_test::stock_sha().substr(6)),
      "manifest has an invalid target");
  bad("duplicate feature", kBase + "[[feature]]\nid = \"main\"\nname = \"Again\"\n",
      "manifest has an invalid or duplicate feature");
  // An absent default is not filled in with the minimum. It goes through the same range check as a
  // given value and fails there.
  bad("integer option without default", kBase + kIntOption, "Speed is outside its allowed range");
  ok("integer default on the step", kBase + kIntOption + "min = 0\nmax = 10\nstep = 5\ndefault = 5\n",
     [](const Package& p) { EXPECT_EQ(p.options[0].default_value, "5"); });
  // The maximum is part of the range: 10 is two steps of 5 from 0.
  ok("integer default at the maximum", kBase + kIntOption + "min = 0\nmax = 10\nstep = 5\ndefault = 10\n", nullptr);
  // 3 lies between 0 and 10 but is not a multiple of 5 away from the minimum.
  bad("integer default off the step", kBase + kIntOption + "min = 0\nmax = 10\nstep = 5\ndefault = 3\n",
      "Speed is outside its allowed range");
  // The default is stored as normalised text: the sign and the leading zeros are gone.
  ok("integer default +007", kBase + kIntOption + "max = 10\ndefault = +007\n",
     [](const Package& p) { EXPECT_EQ(p.options[0].default_value, "7"); });
  ok("boolean default", kBase + "[[option]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"B\"\ndefault = true\n",
     [](const Package& p) { EXPECT_EQ(p.options[0].default_value, "true"); });
  bad("unknown option type", kBase + "[[option]]\ntype = \"float\"\n", field("type", 14));
  // With an empty choice list no default can match, so the message is about the default and starts
  // with the option's label.
  bad("choice without choices",
      kBase + "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n",
      "Mode has an unknown choice");
  // The default "a" is a complete choice, so the failure comes from "b", which has no label.
  bad("choice without a label",
      kBase + "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
              "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\n",
      "choice option has no valid choices");
  // A choice joins the latest option even when another section stands between them. The option's
  // feature is also declared after it, so that link can't be checked until later in the read.
  ok("choice after a later feature section",
     kBase + "[[option]]\nfeature = \"late\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
             "[[feature]]\nid = \"late\"\nname = \"Late\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n",
     [](const Package& p) {
       ASSERT_EQ(p.options.size(), 1u);
       ASSERT_EQ(p.options[0].choices.size(), 1u);
       EXPECT_EQ(p.options[0].choices[0].label, "A");
     });
  bad("duplicate option", kBase + "[[option]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"B\"\n[[option]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"B\"\n",
      "manifest has an invalid option");
  bad("option of no feature", kBase + "[[option]]\nfeature = \"none\"\nid = \"b\"\nlabel = \"B\"\n",
      "manifest has an invalid option");
  const std::string res = "[[resource]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"ROM\"\n";
  bad("resource size 0", kBase + res + "size = 0\n", field("size", 17));
  bad("duplicate resource", kBase + res + res, "manifest has an invalid resource");
  // Resource ids need to be unique within a feature, not across the manifest. An external_rom
  // section goes into the same list as a resource, and `required` is true unless the file says
  // otherwise.
  ok("same resource id under two features",
     kBase + res + "[[feature]]\nid = \"b\"\nname = \"B\"\n[[external_rom]]\nfeature = \"b\"\nid = \"rom\"\nlabel = \"R\"\nsize = 4\nrequired = false\n",
     [](const Package& p) {
       ASSERT_EQ(p.resources.size(), 2u);
       EXPECT_EQ(p.resources[1].size, 4);
       EXPECT_FALSE(p.resources[1].required);
       EXPECT_TRUE(p.resources[0].required);
     });
  // The format picks the file patterns and description when the manifest gives none: n64 has its
  // own, a folder has neither, and no format at all gives "*" and a general description.
  ok("picker defaults",
     kBase + res + "format = \"n64\"\n[[resource]]\nfeature = \"main\"\nid = \"dir\"\nlabel = \"D\"\nformat = \"folder\"\n"
                   "[[resource]]\nfeature = \"main\"\nid = \"other\"\nlabel = \"O\"\n",
     [](const Package& p) {
       EXPECT_EQ(p.resources[0].file_patterns, "*.z64,*.v64,*.n64");
       EXPECT_EQ(p.resources[0].file_description, "Nintendo 64 ROM");
       EXPECT_EQ(p.resources[1].file_patterns, "");
       EXPECT_EQ(p.resources[1].file_description, "");
       EXPECT_EQ(p.resources[2].file_patterns, "*");
       EXPECT_EQ(p.resources[2].file_description, "Owner resource");
     });
  bad("invalid shared key", kBase + res + "shared_key = \"Key\"\n", "manifest has an invalid shared resource key or sha256");
  bad("invalid resource sha1", kBase + res + "normalized_sha1 = \"abc\"\n", "manifest has an invalid resource sha1");
  bad("invalid resource sha256", kBase + res + "sha256 = \"abc\"\n", "manifest has an invalid resource sha256");
  ok("resource of a feature declared later", kBase + "[[resource]]\nfeature = \"late\"\nid = \"r\"\nlabel = \"R\"\n[[feature]]\nid = \"late\"\nname = \"L\"\n",
     nullptr);
  // Variant ids are unique across the whole manifest, unlike resource ids, which may repeat under
  // another feature.
  bad("duplicate variant id across features",
      kBase + kVariant + "[[feature]]\nid = \"b\"\nname = \"B\"\n[[variant]]\nfeature = \"b\"\nid = \"alt\"\nmodule = \"m\"\n",
      "manifest has an invalid or duplicate variant");
  // The base variant gives neither a display name nor a save namespace, so both fall back to its
  // id.
  ok("variant defaults", kBase + kVariant, [](const Package& p) {
    EXPECT_EQ(p.variants[0].display_name, "alt");
    EXPECT_EQ(p.variants[0].save_namespace, "alt");
    EXPECT_FALSE(p.variants[0].wram_selector);
  });
  // Blanks around the entries and the equals sign are dropped, and the comma at the end does not
  // add a third, empty poke.
  ok("boot pokes with a trailing comma", kBase + kVariant + "boot_pokes = \"0x7E0000=1, 0x7E0001 = 0xFF,\"\n",
     [](const Package& p) {
       ASSERT_EQ(p.variants[0].boot_pokes.size(), 2u);
       EXPECT_EQ(p.variants[0].boot_pokes[1].address, 0x7E0001u);
       EXPECT_EQ(p.variants[0].boot_pokes[1].value, 0xFF);
     });
  // Eight is the most that is accepted. The next row adds a ninth and the whole field is refused,
  // not shortened.
  ok("eight boot pokes", kBase + kVariant + "boot_pokes = \"1=1,2=2,3=3,4=4,5=5,6=6,7=7,0x10=8\"\n",
     [](const Package& p) { EXPECT_EQ(p.variants[0].boot_pokes.size(), 8u); });
  bad("nine boot pokes", kBase + kVariant + "boot_pokes = \"1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8,9=9\"\n", field("boot_pokes", 17));
  ok("no boot pokes", kBase + kVariant + "boot_pokes = \"\"\n",
     [](const Package& p) { EXPECT_TRUE(p.variants[0].boot_pokes.empty()); });
  // Both parts at their upper limit: WRAM is 0x20000 bytes, so 0x1FFFF is its last offset, and the
  // value must fit one byte. The two rows after this go one past each limit.
  ok("selector at the WRAM's end", kBase + kVariant + "selector_wram = \"0x1FFFF=0xFF\"\n", [](const Package& p) {
    EXPECT_TRUE(p.variants[0].wram_selector);
    EXPECT_EQ(p.variants[0].wram_address, 0x1FFFFu);
    EXPECT_EQ(p.variants[0].wram_value, 0xFF);
  });
  bad("selector past the WRAM", kBase + kVariant + "selector_wram = \"0x20000=1\"\n", field("selector_wram", 17));
  bad("selector value too wide", kBase + kVariant + "selector_wram = \"1=0x100\"\n", field("selector_wram", 17));
  // Four spellings of one number. The last is octal because of its leading zero: 0100000 is 8 to
  // the fifth power, 32768, or 0x8000.
  for (const char* entry : {"0x8000", "\"0x8000\"", "32768", "0100000"})
    ok("boot entry forms", kBase + kVariant + "boot_entry = " + entry + "\n",
       [](const Package& p) { EXPECT_EQ(p.variants[0].boot_entry, 0x8000u); });
  // 0x1000000 is one more than 0xFFFFFF, the largest 24-bit address.
  bad("boot entry above 24 bits", kBase + kVariant + "boot_entry = 0x1000000\n", field("boot_entry", 17));
  bad("boot entry single-quoted", kBase + kVariant + "boot_entry = '0x10'\n", field("boot_entry", 17));
  // "rom" exists, but under "main". The lookup stays within the variant's own feature "b", so the
  // name is not found.
  bad("variant source ROM of another feature",
      kBase + res + "[[feature]]\nid = \"b\"\nname = \"B\"\n[[variant]]\nfeature = \"b\"\nid = \"v\"\nmodule = \"m\"\nsource_rom = \"rom\"\n",
      "variant 'v' names a source_rom that is not an external_rom of its feature");
  bad("variant patch not declared", kBase + kVariant + "patch = \"p\"\n",
      "variant 'alt' names a patch that is not declared by its feature");
  // The path must be relative and stay below its starting directory, so these are refused: empty,
  // a leading slash or backslash, a ".." step and a drive letter. The third literal is two
  // backslashes in the file, which the manifest's own escape turns into one.
  for (const char* file : {"", "/abs.bps", "\\\\abs.bps", "a/../b.bps", "c:x.bps"})
    bad("bad patch file", kBase + "[[patch]]\nfeature = \"main\"\nid = \"p\"\nfile = \"" + std::string(file) + "\"\n",
        "manifest has an invalid patch");
  // The file name is acceptable here, so the digest is what fails.
  bad("invalid patch digest", kBase + "[[patch]]\nfeature = \"main\"\nid = \"p\"\nfile = \"p.bps\"\ntarget_sha256 = \"x\"\n",
      "manifest has an invalid patch target_sha256");
  return c;
}

}  // namespace

TEST(mod_package, manifest_table) {
  tessera_test::TempDir dir;
  const std::string path = dir.file("manifest.toml");
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    tessera_test::write_text(path, c.text);
    // A new record and error for each row, so nothing read from one manifest can satisfy the
    // checks of the next.
    Package p;
    std::string error;
    bool ok = read_manifest(path, p, &error);
    if (c.error.empty()) {
      EXPECT_TRUE(ok) << error;
      // The checks index into lists without testing each one, so they run only after a successful
      // read.
      if (ok && c.check) c.check(p);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
    }
  }
  Package p;
  std::string error;
  // A file that cannot be opened has its own message with the path, distinct from the one for a
  // read that fails part-way.
  EXPECT_FALSE(read_manifest(dir.file("missing.toml"), p, &error));
  EXPECT_EQ(error, "cannot open manifest: " + dir.file("missing.toml"));
}

// The prefix sets the base: 0x or 0X is hexadecimal, a leading 0 is octal and the rest is decimal.
// So "010" is 8 and "08" fails, since 8 is no octal digit. Double quotes and the blanks within
// them are dropped, single quotes and signs are refused, and 4294967296, which is 2 to the 32nd,
// is one too many.
TEST(mod_package, hex_number_grammar) {
  struct Row {
    const char* text;
    bool ok;
    uint32_t value;
  } rows[] = {{"0x10", true, 16},  {"0X1f", true, 31},   {"010", true, 8},          {"08", false, 0},
              {"0", true, 0},      {"\"0x10\"", true, 16}, {"'0x10'", false, 0},      {"-1", false, 0},
              {"+1", false, 0},    {"0x", false, 0},     {"4294967295", true, 0xFFFFFFFFu}, {"4294967296", false, 0},
              {"0x100000000", false, 0}, {"12a", false, 0}, {"\" 7 \"", true, 7},   {"", false, 0}};
  for (const Row& r : rows) {
    // No row expects 12345, so a parse that reports success without storing a result is caught.
    uint32_t v = 12345;
    EXPECT_EQ(parse_hex_u32(r.text, &v), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(v, r.value) << r.text;
    }
  }
  int64_t n;
  // The lowest value has no positive counterpart in 64 bits, so reading the digits first and
  // negating afterwards would overflow. One above the maximum, tested next, must fail and not
  // wrap.
  EXPECT_TRUE(parse_int("-9223372036854775808", &n));
  EXPECT_EQ(n, INT64_MIN);
  EXPECT_FALSE(parse_int("9223372036854775808", &n));
  EXPECT_FALSE(parse_int("+", &n));
  EXPECT_FALSE(parse_int("1 2", &n));
}

// The widest integer range: the distance from the minimum does not fit a
// signed 64-bit value (the sanitizer build catches a signed overflow here).
TEST(mod_package, integer_option_check_over_the_widest_range) {
  Option o;
  o.label = "Wide";
  o.kind = kOptionInteger;
  o.minimum = INT64_MIN;
  o.maximum = INT64_MAX;
  // With step 2 the distance from the minimum has to be even. 9223372036854775806 is 2^64 - 2 away
  // and passes; 9223372036854775807 is 2^64 - 1 away and fails, although it equals the maximum.
  o.step = 2;
  std::string error;
  EXPECT_TRUE(validate_option_value(o, "0", &error));
  EXPECT_TRUE(validate_option_value(o, "-9223372036854775808", &error));
  EXPECT_TRUE(validate_option_value(o, "9223372036854775806", &error));
  EXPECT_FALSE(validate_option_value(o, "9223372036854775807", &error));
  EXPECT_EQ(error, "Wide is outside its allowed range");
  // With step 1 the value just refused is accepted, so it was the step and not the upper limit
  // that ruled it out.
  o.step = 1;
  EXPECT_TRUE(validate_option_value(o, "9223372036854775807", &error));
  // A step of 0 makes every value invalid. It has to be caught before the remainder is taken,
  // which would divide by zero.
  o.step = 0;
  EXPECT_FALSE(validate_option_value(o, "0", &error));
  // The label comes from the manifest: a long one is cut in the message.
  o.label = std::string(3000, 'w');
  // The step is still 0 from above, which makes this fail; the message is what is being tested.
  EXPECT_FALSE(validate_option_value(o, "0", &error));
  EXPECT_EQ(error, std::string(80, 'w') + "... is outside its allowed range");
}

// A disk error part-way through must not pass as a shorter manifest, even
// when the part read is a valid manifest by itself.
TEST(mod_package, read_error_fails_the_manifest) {
  tessera_test::TempDir dir;
  const std::string path = dir.file("manifest.toml");
  tessera_test::write_text(path, kBase + "[[feature]]\nid = \"second\"\nname = \"Second\"\n");
  // Set after the file is written and just before the read. The limit is the length of the base,
  // so the bytes delivered end exactly where a complete manifest ends, and the error is the one
  // sign that more was to come.
  mod_read_fail_after_for_tests(int64_t(kBase.size()));
  Package p;
  std::string error;
  EXPECT_FALSE(read_manifest(path, p, &error));
  EXPECT_EQ(error, "cannot read manifest: " + path);
  Package again;  // the fault was for one read only
  EXPECT_TRUE(read_manifest(path, again, &error));
  // Two features show that this read got past the point where the first one stopped.
  EXPECT_EQ(again.features.size(), 2u);
}

// Valid manifests (no leading zeros, no repeated keys) read by Python's
// tomllib give the same structure.
TEST(mod_package, tomllib_reads_the_same_structure) {
  tessera_test::TempDir dir;
  // Uses forms on which both readers have to agree: escapes, a # inside and outside quotes,
  // negative numbers, a hexadecimal number and sections of several kinds. The second feature
  // leaves out its optional keys so that defaults are compared too.
  const std::string valid = replace(kBase, "name = \"test.pkg\"", "name = \"Na\\tme # x\" # c\nauthor = \"\\\\me\"") +
                            "default_enabled = true\ngroup = \"Looks\"\n"
                            "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"b\"\n"
                            "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"B \\\"x\\\"\"\n"
                            "[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = -5\nmax = 5\ndefault = -3\n"
                            "[[feature]]\nid = \"second\"\nname = \"Second\"\n[[plugin]]\nfeature = \"second\"\nid = \"p.one\"\n"
                            "[[resource]]\nfeature = \"second\"\nid = \"r\"\nlabel = \"R\"\nsize = 1024\nrequired = false\n"
                            "[[variant]]\nfeature = \"second\"\nid = \"v\"\nmodule = \"main\"\nboot_entry = 0x8000\nselector_order = -2\n";
  const std::string path = dir.file("manifest.toml");
  tessera_test::write_text(path, valid);
  Package p;
  std::string error;
  ASSERT_TRUE(read_manifest(path, p, &error)) << error;
  const std::string json_path = dir.file("out.json");
  // The shell gets the Python code in single quotes, so the code uses double quotes inside. The
  // two paths follow as arguments, and the input is opened in binary mode because tomllib.load
  // requires it.
  const std::string cmd = "python3 -c 'import tomllib,json,sys; json.dump(tomllib.load(open(sys.argv[1],\"rb\")), "
                          "open(sys.argv[2],\"w\"))' " + path + " " + json_path;
  // If tomllib refuses the manifest, Python exits with an error and the test stops here, before it
  // parses a JSON file that may be missing or empty.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto j = nlohmann::json::parse(tessera_test::read_text(json_path));
  EXPECT_EQ(j["id"], p.id);
  EXPECT_EQ(j["name"], p.name);
  EXPECT_EQ(j["author"], p.author);
  ASSERT_EQ(j["feature"].size(), p.features.size());
  for (size_t i = 0; i < p.features.size(); i++) {
    EXPECT_EQ(j["feature"][i]["id"], p.features[i].id);
    // tomllib reports just the keys in the file, while the reader fills in defaults. The fallbacks
    // here and for the group must therefore match the reader's own: false and "General".
    EXPECT_EQ(j["feature"][i].value("default_enabled", false), p.features[i].enabled_by_default);
    EXPECT_EQ(j["feature"][i].value("group", std::string("General")), p.features[i].group);
  }
  ASSERT_EQ(j["option"].size(), p.options.size());
  EXPECT_EQ(j["option"][0]["default"], p.options[0].default_value);
  // The reader keeps each default as text, even for an integer option, so -3 is converted back
  // before it is compared with the JSON number.
  EXPECT_EQ(j["option"][1]["default"].get<int64_t>(), std::stoll(p.options[1].default_value));
  EXPECT_EQ(j["option"][1]["min"].get<int64_t>(), p.options[1].minimum);
  ASSERT_EQ(j["option"][0]["choice"].size(), p.options[0].choices.size());
  for (size_t i = 0; i < p.options[0].choices.size(); i++)
    EXPECT_EQ(j["option"][0]["choice"][i]["label"], p.options[0].choices[i].label);
  // In TOML the plugins are a list of their own at the top level. The reader files each claim
  // under the feature it names, here the second one.
  EXPECT_EQ(j["plugin"][0]["id"], p.features[1].plugin_claims.at(0));
  EXPECT_EQ(j["resource"][0]["size"].get<int64_t>(), p.resources[0].size);
  // The file says 0x8000 and JSON carries it as 32768, so the numbers are compared, not the
  // spelling.
  EXPECT_EQ(j["variant"][0]["boot_entry"].get<uint32_t>(), p.variants[0].boot_entry);
  EXPECT_EQ(j["variant"][0]["selector_order"].get<int64_t>(), p.variants[0].selector_order);
}
