// Reading shader presets and shader sources; no GL context is needed.
#include "host/shader_preset.h"

#include <SDL3/SDL_filesystem.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "support/test_support.h"

namespace {

using tessera_test::TempDir;

// Each test writes small preset and shader files into a temporary folder, loads them, and compares
// both the resulting structure and the text printed on standard error. Most go through parse,
// which ties the loaded preset to its messages; the include tests call GlslShader_ReadShaderFile
// directly, and the version test calls GlslSplitVersion. Messages are mostly compared whole, path
// and line number included, so rewording one in the loader means changing it here too. Preset keys
// count passes from 0 while the passes and sources arrays are read from 1, so shader0 is checked
// at passes[1].
void write(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // ASSERT_NE returns from this helper alone: a file that cannot be created is recorded as a
  // failure, but the calling test carries on without it.
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// The caller owns what GlslShader_Parse returns. unique_ptr does not run its deleter on null, so a
// failed parse needs no special handling.
struct PresetDeleter {
  void operator()(GlslShader* p) const { delete p; }
};
using Preset = std::unique_ptr<GlslShader, PresetDeleter>;

// Parses a preset and returns it with what it printed on standard error.
Preset parse(const std::string& path, std::string* messages) {
  // GoogleTest allows one stderr capture at a time, so parse must not be called while a test has
  // its own capture open. The capture is closed right after the parse, which keeps later output
  // out of the messages.
  testing::internal::CaptureStderr();
  Preset p(GlslShader_Parse(path.c_str()));
  *messages = testing::internal::GetCapturedStderr();
  return p;
}

const char kShader[] = "void main() {}\n";

}  // namespace

// A preset without passes says what is wrong with it; only a file that
// cannot be read is reported as such.
TEST(shader_preset, presets_without_passes_say_why) {
  TempDir dir;
  write(dir.file("a.glsl"), kShader);
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // after the preset's path
  };
  const Case cases[] = {
      {"zero", "shaders = 0\nshader0 = a.glsl\n", ":1: 'shaders' must be 1 to 20, not '0'\n"},
      {"too many", "# comment\nshaders = 21\nshader0 = a.glsl\n", ":2: 'shaders' must be 1 to 20, not '21'\n"},
      {"a word", "shaders = x\n", ":1: 'shaders' must be 1 to 20, not 'x'\n"},
      {"empty", "", ": no 'shaders' line: the preset names no passes\n"},
      {"only comments", "# nothing here\n\n", ": no 'shaders' line: the preset names no passes\n"},
      {"a key before shaders", "# comment\nscale_type0 = source\nshaders = 1\nshader0 = a.glsl\n",
       ":2: Expecting 'shaders'\n"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(std::string(c.name) + ".glslp");
    write(path, c.text);
    std::string err;
    EXPECT_EQ(parse(path, &err), nullptr) << c.name;
    EXPECT_EQ(err, path + c.message) << c.name;
  }
  // One that cannot be read says why, whether or not anything is there.
  ASSERT_EQ(mkdir(dir.file("folder.glslp").c_str(), 0755), 0);
  // The first two paths differ in whether the parent folder exists, yet must give the same reason.
  // The folder is there but cannot be read as a file, so it has its own wording.
  const struct {
    std::string path, why;
  } unreadable[] = {
      {dir.file("missing.glslp"), "No such file or directory"},
      {dir.file("nowhere/missing.glslp"), "No such file or directory"},
      {dir.file("folder.glslp"), "it is a folder"},
  };
  for (const auto& u : unreadable) {
    std::string err;
    EXPECT_EQ(parse(u.path, &err), nullptr) << u.path;
    EXPECT_EQ(err, "Unable to read file '" + u.path + "'\n  (" + u.why + ")\n");
  }
}

TEST(shader_preset, unknown_keys_and_lines_without_a_value_are_reported_and_skipped) {
  TempDir dir;
  write(dir.file("a.glsl"), kShader);
  const std::string path = dir.file("p.glslp");
  // Pass numbers run from 0 to 1 here, so filter_linear3 is out of range. shader01x has text after
  // its number, and Scale0 differs from a known key in its capital letter. alias1 is accepted
  // without a message although nothing else here depends on it.
  write(path,
        "shaders = 2\n"
        "shader0 = a.glsl\n"
        "shader1 = a.glsl\n"
        "filter_linear3 = true\n"
        "shader01x = a.glsl\n"
        "just words\n"
        "Scale0 = 2\n"
        "alias1 = anything\n");
  std::string err;
  Preset p = parse(path, &err);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(err, path + ":4: Unknown key 'filter_linear3'\n" + path + ":5: Unknown key 'shader01x'\n" + path +
                     ":6: Expecting key=value\n" + path + ":7: Unknown key 'Scale0'\n");
  // The rejected shader01x line neither adds a pass nor makes the load fail.
  EXPECT_EQ(p->n, 2);
}

TEST(shader_preset, pass_keys_set_their_pass) {
  TempDir dir;
  write(dir.file("a b.glsl"), kShader);
  const std::string path = dir.file("p.glslp");
  // The three shader lines cover a quoted path followed by a comment and an unquoted path
  // containing a space. All must resolve to the same file, since a pass whose source cannot be
  // read makes the parse return null.
  write(path,
        "shaders = 3\n"
        "shader0 = \"a b.glsl\" # quoted\n"
        "shader1 = a b.glsl\n"
        "shader2 = a b.glsl\n"
        "filter_linear0 = true\n"
        "filter_linear1 = nonsense\n"
        "scale_type0 = source\n"
        "scale0 = 2\n"
        "scale_type_x1 = absolute\n"
        "scale_type_y1 = viewport\n"
        "scale_x1 = 320\n"
        "scale_y1 = 0.5\n"
        "scale_type2 = stretched\n"
        "wrap_mode0 = repeat\n"
        "wrap_mode1 = clamp_to_edge\n"
        "wrap_mode2 = clamp\n"
        "mipmap_input1 = on\n"
        "frame_count_mod2 = 2\n"
        "float_framebuffer0 = true\n"
        "srgb_framebuffer1 = yes\n");
  std::string err;
  Preset p = parse(path, &err);
  ASSERT_NE(p, nullptr) << err;
  // Unrecognised values, unlike unknown keys, are silent: 'nonsense' and 'stretched' above print
  // nothing.
  EXPECT_EQ(err, "");
  const GlslPass& a = p->passes[1];
  const GlslPass& b = p->passes[2];
  const GlslPass& c = p->passes[3];
  EXPECT_EQ(a.path, "a b.glsl");
  EXPECT_EQ(a.filter, static_cast<GLenum>(GL_LINEAR));
  // A filter value that is not true still counts as given and selects GL_NEAREST, whereas an
  // absent key leaves 0. The two cases must stay distinguishable.
  EXPECT_EQ(b.filter, static_cast<GLenum>(GL_NEAREST));
  EXPECT_EQ(c.filter, 0u) << "not given";
  // scale_type0 and scale0 set both axes at once; pass 1 below uses the _x and _y forms to give
  // each axis its own type and factor.
  EXPECT_EQ(a.scale_type_x, kGlslScaleSource);
  EXPECT_EQ(a.scale_type_y, kGlslScaleSource);
  EXPECT_FLOAT_EQ(a.scale_x, 2.0f);
  EXPECT_FLOAT_EQ(a.scale_y, 2.0f);
  EXPECT_EQ(b.scale_type_x, kGlslScaleAbsolute);
  EXPECT_EQ(b.scale_type_y, kGlslScaleViewport);
  EXPECT_FLOAT_EQ(b.scale_x, 320.0f);
  EXPECT_FLOAT_EQ(b.scale_y, 0.5f);
  // The unknown type 'stretched' leaves the pass with no scale type, and without a scale2 key the
  // factor stays at 1.
  EXPECT_EQ(c.scale_type_x, kGlslScaleNone);
  EXPECT_FLOAT_EQ(c.scale_x, 1.0f);
  EXPECT_EQ(a.wrap_mode, static_cast<GLenum>(GL_REPEAT));
  EXPECT_EQ(b.wrap_mode, static_cast<GLenum>(GL_CLAMP_TO_EDGE));
  EXPECT_EQ(c.wrap_mode, static_cast<GLenum>(GL_CLAMP));
  // 'on' here, and 'yes' and 'true' below, all switch a flag on.
  EXPECT_TRUE(b.mipmap_input);
  EXPECT_EQ(c.frame_count_mod, 2u);
  EXPECT_TRUE(a.float_framebuffer);
  EXPECT_TRUE(b.srgb_framebuffer);
  EXPECT_FALSE(a.srgb_framebuffer);
}

TEST(shader_preset, lookup_textures_with_their_keys_and_at_most_ten) {
  TempDir dir;
  write(dir.file("a.glsl"), kShader);
  const std::string path = dir.file("p.glslp");
  // Eleven names are listed, one more than is kept. The second 'textures' line adds nothing and
  // prints nothing, and lut/a.png does not exist: parsing does not need the image.
  write(path,
        "shaders = 1\n"
        "shader0 = a.glsl\n"
        "textures = A;B;T3;T4;T5;T6;T7;T8;T9;T10;T11\n"
        "textures = Z\n"
        "A = lut/a.png\n"
        "A_linear = true\n"
        "B_wrap_mode = repeat\n"
        "B_mipmap = true\n"
        "T11 = ignored.png\n");
  std::string err;
  Preset p = parse(path, &err);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->textures.size(), 10u);
  EXPECT_EQ(err, path + ":9: Unknown key 'T11'\n");
  const GlslTexture& a = p->textures[0];
  const GlslTexture& b = p->textures[1];
  EXPECT_EQ(a.name, "A");
  EXPECT_EQ(a.path, "lut/a.png");
  EXPECT_EQ(a.filter, static_cast<GLenum>(GL_LINEAR));
  // A gives no wrap mode and B no filter, so these checks pin the texture defaults: clamp to
  // border and nearest. A pass without a filter key differs, keeping 0.
  EXPECT_EQ(a.wrap_mode, static_cast<GLenum>(GL_CLAMP_TO_BORDER));
  EXPECT_EQ(b.name, "B");
  EXPECT_EQ(b.path, "");
  EXPECT_EQ(b.filter, static_cast<GLenum>(GL_NEAREST));
  EXPECT_EQ(b.wrap_mode, static_cast<GLenum>(GL_REPEAT));
  EXPECT_TRUE(b.mipmap);
  EXPECT_EQ(p->textures[9].name, "T10");
  // The stored path stays as the preset wrote it; GlslResolvePath is what joins it to the preset's
  // folder.
  EXPECT_EQ(GlslResolvePath(p.get(), a.path.c_str()), dir.file("lut/a.png"));
}

TEST(shader_preset, preset_parameters_win_over_pragma_defaults_but_keep_the_range) {
  TempDir dir;
  write(dir.file("a.glsl"),
        "#pragma parameter P \"Strength\" 1.0 0.0 2.0 0.1\n"
        "  #pragma parameter Q \"Mix\" 1.0 0.0 1.0 0.1\n"
        "#pragma parameter R \"Only a default\" 0.7 0.0 1.0 0.1\n"
        "#pragma parameter Low \"Raised\" 0.1 0.25 1.0 0.1\n"
        "void main() {}\n");
  const std::string path = dir.file("p.glslp");
  write(path,
        "shaders = 1\n"
        "shader0 = a.glsl\n"
        "parameters = P;Q;S;Q\n"
        "P = 5.0\n"
        "Q = 0.5\n"
        "S = 3\n"
        "R = 0.1\n");
  std::string err;
  Preset p = parse(path, &err);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(err, path + ":7: Unknown key 'R'\n") << "R was not declared by the preset";
  // Q is listed twice but stored once, so the preset declares P, Q and S, and the source adds R
  // and Low. The assertion also guards the indexing below.
  ASSERT_EQ(p->params.size(), 5u);
  struct {
    const char* name;
    float value;
  } want[] = {{"P", 2.0f}, {"Q", 0.5f}, {"S", 0.0f}, {"R", 0.7f}, {"Low", 0.25f}};
  // Comparing by index fixes the order too: the preset's parameters first, then the remaining ones
  // in source order.
  for (size_t i = 0; i < 5; i++) {
    EXPECT_EQ(p->params[i].name, want[i].name);
    EXPECT_FLOAT_EQ(p->params[i].value, want[i].value) << want[i].name;
  }
  EXPECT_TRUE(p->params[0].set_by_preset);
  EXPECT_FALSE(p->params[3].set_by_preset);
  // The pragma lines are not part of the source.
  EXPECT_EQ(p->sources[1], "void main() {}\n");
}

TEST(shader_preset, missing_source_paths_and_empty_sources_fail) {
  TempDir dir;
  write(dir.file("empty.glsl"), "");
  write(dir.file("a.glsl"), kShader);
  const std::string missing = dir.file("missing.glslp");
  // Two passes are promised but shader1 is absent. The message uses the preset's own numbering
  // from 0.
  write(missing, "shaders = 2\nshader0 = a.glsl\n");
  std::string err;
  EXPECT_EQ(parse(missing, &err), nullptr);
  EXPECT_EQ(err, "shader1 attribute missing\n");

  const std::string empty = dir.file("empty.glslp");
  write(empty, "shaders = 1\nshader0 = empty.glsl\n");
  EXPECT_EQ(parse(empty, &err), nullptr);
  // The empty file can be opened, so there is no 'Unable to read' line before this one. The
  // nowhere.glsl case below prints both.
  EXPECT_EQ(err, "Couldn't read shader in file '" + dir.file("empty.glsl") + "'\n");

  const std::string gone = dir.file("gone.glslp");
  write(gone, "shaders = 1\nshader0 = nowhere.glsl\n");
  EXPECT_EQ(parse(gone, &err), nullptr);
  EXPECT_EQ(err, "Unable to read file '" + dir.file("nowhere.glsl") +
                     "'\n  (No such file or directory)\nCouldn't read shader in file '" + dir.file("nowhere.glsl") +
                     "'\n");
}

// A preset, or a shader source it names, that is no regular file is not
// read: the usual message and then why. Parsed in a child, so a FIFO's open
// that waits (as it once did) fails at the backstop.
TEST(shader_preset, files_that_are_no_regular_file_are_refused_unread) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo.glslp").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo.glsl").c_str(), 0644), 0);
  // This preset is itself a regular file, so it is read; the refusal must then come from the
  // source it names, and the message names that source.
  write(dir.file("names_fifo.glslp"), "shaders = 1\nshader0 = fifo.glsl\n");
  // Reading /dev/zero never reaches an end, so following the link and reading until end of file
  // would not finish.
  ASSERT_EQ(symlink("/dev/zero", dir.file("zero.glslp").c_str()), 0);
  const std::string why = "  (it is not a regular file)\n";
  const struct Case {
    std::string preset, err;
  } cases[] = {
      {dir.file("fifo.glslp"), "Unable to read file '" + dir.file("fifo.glslp") + "'\n" + why},
      {dir.file("zero.glslp"), "Unable to read file '" + dir.file("zero.glslp") + "'\n" + why},
      {dir.file("names_fifo.glslp"), "Unable to read file '" + dir.file("fifo.glsl") + "'\n" + why +
                                         "Couldn't read shader in file '" + dir.file("fifo.glsl") + "'\n"},
  };
  for (const Case& c : cases) {
    tessera_test::ChildResult r = tessera_test::run_child(
        [&] {
          // The child's standard error is compared whole, so this extra word makes the comparison
          // fail if a preset loads after all.
          if (GlslShader_Parse(c.preset.c_str())) std::fprintf(stderr, "parsed\n");
        },
        120);
    ASSERT_FALSE(r.timed_out) << c.preset;
    EXPECT_EQ(r.err, c.err) << c.preset;
  }
}

TEST(shader_preset, a_glsl_file_is_a_one_pass_preset) {
  TempDir dir;
  // Leading blanks on a line are dropped and a missing final newline is added, as the expected
  // source below shows. Without that newline, text spliced after an included file would join its
  // last line.
  write(dir.file("one.glsl"), "  \tvoid main() {}\nno newline at the end");
  std::string err;
  Preset p = parse(dir.file("one.glsl"), &err);
  ASSERT_NE(p, nullptr) << err;
  EXPECT_EQ(p->n, 1);
  // The pass takes the path handed to the parser, and the other fields keep the defaults of a pass
  // with no keys.
  EXPECT_EQ(p->passes[1].path, dir.file("one.glsl"));
  EXPECT_FLOAT_EQ(p->passes[1].scale_x, 1.0f);
  EXPECT_EQ(p->passes[1].wrap_mode, static_cast<GLenum>(GL_CLAMP_TO_BORDER));
  EXPECT_EQ(p->sources[1], "void main() {}\nno newline at the end\n");
}

TEST(shader_preset, includes_are_spliced_relative_to_the_including_file) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("lib/deeper"));
  write(dir.file("main.glsl"), "first\n#include \"lib/common.inc\"\nlast\n");
  // deeper/leaf.inc is found under lib, the folder of common.inc, not beside main.glsl. Includes
  // work with or without quotes and when indented.
  write(dir.file("lib/common.inc"), "common\n  #include deeper/leaf.inc\n#include \"absent.inc\"\n");
  write(dir.file("lib/deeper/leaf.inc"), "#pragma parameter L \"Leaf\" 0.5 0.0 1.0 0.1\nleaf\n");
  GlslShader preset;
  std::string source;
  testing::internal::CaptureStderr();
  // A missing include is reported but contributes no text and does not fail the read, unlike a
  // missing source file for a pass.
  EXPECT_TRUE(GlslShader_ReadShaderFile(&preset, dir.file("main.glsl").c_str(), &source));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(source, "first\ncommon\nleaf\nlast\n");
  EXPECT_EQ(err, "Unable to read file '" + dir.file("lib/absent.inc") + "'\n  (No such file or directory)\n");
  // A parameter declared two includes down still reaches the preset.
  ASSERT_EQ(preset.params.size(), 1u);
  EXPECT_EQ(preset.params[0].name, "L");
}

// A shader that includes itself, or two that include each other, used to
// recurse until the stack ran out: a crash from a user's preset.
TEST(shader_preset, include_cycles_fail_the_load_naming_the_file) {
  TempDir dir;
  write(dir.file("self.glsl"), "top\n#include \"self.glsl\"\n");
  write(dir.file("ping.inc"), "#include pong.inc\n");
  write(dir.file("pong.inc"), "#include ping.inc\n");
  write(dir.file("cycle.glsl"), "#include \"ping.inc\"\nvoid main() {}\n");
  write(dir.file("cycle.glslp"), "shaders = 1\nshader0 = cycle.glsl\n");

  std::string err;
  EXPECT_EQ(parse(dir.file("self.glsl"), &err), nullptr);
  // The whole text is compared, so hitting the depth limit prints one message, with no second line
  // from the levels unwinding above it.
  EXPECT_EQ(err, "Shader include nested more than 10 deep in '" + dir.file("self.glsl") + "'\n");

  EXPECT_EQ(parse(dir.file("cycle.glslp"), &err), nullptr);
  // The path is cut after its 'p', so the check holds whether the limit is reached in ping.inc or
  // pong.inc.
  EXPECT_NE(err.find("Shader include nested more than 10 deep in '" + dir.file("p"), 0), std::string::npos) << err;

  // Ten levels are fine.
  for (int i = 0; i < 10; i++)
    write(dir.file("n" + std::to_string(i) + ".inc"), "#include n" + std::to_string(i + 1) + ".inc\n");
  write(dir.file("n10.inc"), "bottom\n");
  // Starting at n0 puts n10 eleven includes deep, one too many. Starting at n1, as below, puts it
  // at exactly ten.
  write(dir.file("deep.glsl"), "#include n0.inc\n");
  GlslShader preset;
  std::string source;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(GlslShader_ReadShaderFile(&preset, dir.file("deep.glsl").c_str(), &source));
  testing::internal::GetCapturedStderr();
  // Clears whatever the failed read left behind, so the comparison below sees the second read's
  // text alone.
  source.clear();
  write(dir.file("deep.glsl"), "#include n1.inc\n");
  EXPECT_TRUE(GlslShader_ReadShaderFile(&preset, dir.file("deep.glsl").c_str(), &source));
  EXPECT_EQ(source, "bottom\n");
}

// Files that each include the next many times, within the depth limit,
// multiply: six levels of 16 would be 16^6 reads. One source follows at most
// kGlslMaxIncludes include lines and then fails the load, naming the file.
TEST(shader_preset, include_fan_out_is_bounded) {
  TempDir dir;
  for (int level = 0; level < 6; level++) {
    std::string text;
    for (int i = 0; i < 16; i++) text += "#include l" + std::to_string(level + 1) + ".inc\n";
    write(dir.file("l" + std::to_string(level) + ".inc"), text);
  }
  // The leaf is six includes below the top or fewer, inside the depth limit of 10, so the include
  // count is what has to stop this load.
  write(dir.file("l6.inc"), "leaf\n");
  GlslShader preset;
  std::string source;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(GlslShader_ReadShaderFile(&preset, dir.file("l0.inc").c_str(), &source));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Shader follows more than 1024 includes from '"), std::string::npos) << err;

  // Up to the limit they are all followed: 32 x 32 = 1024 leaves plus 32.
  std::string wide;
  for (int i = 0; i < 32; i++) wide += "#include m.inc\n";
  write(dir.file("w.glsl"), wide);
  std::string mid;
  // Each m.inc holds 31 includes, so w.glsl follows 32 lines to m.inc and 32 x 31 = 992 to
  // leaf.inc: 1024 in total, exactly the limit.
  for (int i = 0; i < 31; i++) mid += "#include leaf.inc\n";
  write(dir.file("m.inc"), mid);
  write(dir.file("leaf.inc"), "x\n");
  source.clear();
  // The same GlslShader was used for the read that ran over the limit, so this success also shows
  // that the count starts afresh for each source.
  EXPECT_TRUE(GlslShader_ReadShaderFile(&preset, dir.file("w.glsl").c_str(), &source));
  // Each of the 992 leaves adds the two bytes of "x\n", 1984 in all; a skipped include would make
  // the text shorter.
  EXPECT_EQ(source.size(), 32u * 31u * 2u);
}

TEST(shader_preset, version_line_is_kept_or_330_is_supplied) {
  // A version line without a newline is kept as it is and leaves an empty rest. One inside a
  // comment does not count, so the default is supplied and the comment stays in the rest.
  struct {
    std::string source, version, rest;
  } cases[] = {
      {"#version 130\nvoid main(){}\n", "#version 130\n", "void main(){}\n"},
      {"#version 450 core", "#version 450 core", ""},
      {"void main(){}\n", "#version 330\n", "void main(){}\n"},
      {"", "#version 330\n", ""},
      {"// #version 130\n", "#version 330\n", "// #version 130\n"},
  };
  for (const auto& c : cases) {
    std::string version;
    const char* rest = nullptr;
    size_t rest_length = 0;
    // The rest comes back as a pointer and a length, so the check below builds its string from
    // both and does not look for a terminator.
    GlslSplitVersion(c.source.data(), c.source.size(), &version, &rest, &rest_length);
    EXPECT_EQ(version, c.version) << c.source;
    EXPECT_EQ(std::string(rest, rest_length), c.rest) << c.source;
  }
}

TEST(shader_preset, assets_shaders_paths_are_found_beside_the_executable) {
  const char* base = SDL_GetBasePath();
  ASSERT_NE(base, nullptr);
  // SDL_GetBasePath ends its result with a path separator, so the folder name is appended
  // directly.
  const std::string folder = std::string(base) + "assets/shaders/preset_test_beside";
  std::filesystem::create_directories(folder);
  write(folder + "/one.glsl", kShader);
  TempDir elsewhere;
  const auto cwd = std::filesystem::current_path();
  // From an empty working folder the relative path leads nowhere, so the parse can succeed only by
  // looking beside the executable.
  std::filesystem::current_path(elsewhere.path);
  std::string err;
  Preset p = parse("assets/shaders/preset_test_beside/one.glsl", &err);
  // The working folder belongs to the whole process. It is restored, and the test folder removed,
  // before the assertion below, which would return early on failure and leave both behind for
  // later tests.
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(folder);
  ASSERT_NE(p, nullptr) << err;
  EXPECT_EQ(p->passes[1].path, folder + "/one.glsl");
}
