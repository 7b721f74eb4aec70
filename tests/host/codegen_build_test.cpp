/*
 * Runs the codegen host's generate and rebuild jobs on throwaway project trees and checks the
 * result path, error text, progress calls and build log they leave. Generation runs a shell script
 * in place of the Python generator, while the rebuild test drives a real cmake on a one-file C
 * project. A test that runs a job first changes into its project, because the host looks for the
 * tree from the current directory, and then applies a config, which fills in the job pointers. The
 * log helpers are also called directly to pin down how failure text is put together.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "host/codegen_fixture.h"
#include "host/codegen_host.h"
#include "support/test_support.h"

using codegen_test::CodegenSandbox;
using codegen_test::exists;
using codegen_test::ProgressLog;
using codegen_test::write_file;

namespace {

// The search resumes one character after a hit, so overlapping matches count: "aa" occurs twice in
// "aaa". `what` must not be empty, as an empty string matches at each position.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The two text buffers hold nothing valid until generate() clears them, so read them only after a
// call.
class codegen_build : public CodegenSandbox {
 protected:
  // A project whose generator is a shell script run by a fake Python.
  void wire(const std::string& project, const std::string& generator_body) {
    make_project(project);
    // Has to follow make_project, which writes this script empty. The first line puts each
    // argument on its own line in gen-args and truncates that file, so it shows the latest run
    // alone.
    write_file(project + "/tessera/tessera_cli.py",
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$CANARY_DIR/gen-args\"\n" + generator_body);
    // Hands its arguments to /bin/sh, so the .py path the host passes is run as a shell script.
    // Because of exec, the script's exit status is the one the host sees.
    write_file(root + "/fake-python", "#!/bin/sh\nexec /bin/sh \"$@\"\n", true);
    setenv("PYTHON", (root + "/fake-python").c_str(), 1);
    // Must come before the apply below, which looks for the project from here. A failing ASSERT
    // returns from wire() only; the calling test carries on.
    ASSERT_EQ(chdir(project.c_str()), 0);
    CodegenHostConfig c{};
    c.cmake_target = "tiny";
    c.exe_name = "tiny";
    c.cfg_roots = 1;
    c.expected_crc32 = "0123abcd";
    c.expected_sha256 = "ff";
    RecompLauncherCGame game{};
    tessera_codegen_host_apply(&game, &c);
    ASSERT_TRUE(codegen_host_ready());
    ASSERT_EQ(game.prepare_job, host_prepare_generate);
  }
  // Clears both texts so that a check cannot pass on what an earlier run left. `progress` is not
  // cleared here: a test that calls this repeatedly does that itself.
  int generate(const std::string& rom) {
    result[0] = error[0] = '\0';
    return host_prepare_generate(rom.c_str(), result, sizeof result, error, sizeof error, ProgressLog::record,
                                 &progress);
  }
  ProgressLog progress;
  char result[1100];
  char error[600];
};

// One line for each case of the generator's output: a phase without a message shows its phase
// name, a message wins over the phase name, a missing pct is reported as -1, and a phase with
// neither gives a null message. The plain line, the empty log message, the unknown event and the
// raw "fatal:" line make no progress call. The last line ends in CR LF and a blank line to show
// that the CR is stripped.
const char kProtocol[] =
    "echo 'plain output line'\n"
    "echo '{\"event\":\"phase\",\"phase\":\"lift\",\"pct\":0.25}'\n"
    "echo '{\"event\":\"phase\",\"phase\":\"decode\",\"message\":\"Decoding\",\"pct\": 0.5}'\n"
    "echo '{\"event\":\"phase\",\"message\":\"No pct\"}'\n"
    "echo '{\"event\":\"phase\"}'\n"
    "echo '{\"event\":\"log\",\"message\":\"\"}'\n"
    "echo '{\"event\":\"error\",\"message\":\"error: bank 81 does not match\"}'\n"
    "echo '{\"event\":\"other\",\"message\":\"ignored\"}'\n"
    "printf 'fatal: second error\\r\\n\\n'\n";

TEST_F(codegen_build, protocol_lines_and_exit_statuses) {
  const std::string project = root + "/project";
  // Status 0 is success, 3 is the wrong-dump case with its own text, and 2 stands for other
  // failures, which quote the error lines. The passes share one project, so its log grows over all
  // three.
  for (int code : {0, 2, 3}) {
    SCOPED_TRACE(code);
    wire(project, std::string(kProtocol) + "exit " + std::to_string(code) + "\n");
    progress.calls.clear();
    const int ok = generate("/roms/game.sfc");
    EXPECT_EQ(ok, code == 0 ? 1 : 0);
    const std::vector<std::pair<std::string, float>> want_start = {
        {"Starting tessera generate…", 0.02f}, {"lift", 0.25f},       {"Decoding", 0.5f},
        {"No pct", -1.0f},                     {"<null>", -1.0f},     {"error: bank 81 does not match", -1.0f},
    };
    // Stops the test before the loop below could index past the recorded calls.
    ASSERT_GE(progress.calls.size(), want_start.size());
    for (size_t i = 0; i < want_start.size(); i++) {
      EXPECT_EQ(progress.calls[i].first, want_start[i].first) << i;
      EXPECT_FLOAT_EQ(progress.calls[i].second, want_start[i].second) << i;
    }
    EXPECT_EQ(progress.calls.size(), want_start.size() + (code == 0 ? 1 : 0));
    if (code == 0) {
      EXPECT_STREQ(result, "/roms/game.sfc");
      EXPECT_EQ(progress.calls.back().first, "Generate complete");
    } else if (code == 3) {
      EXPECT_STREQ(error, "ROM verification failed (wrong dump).");
    } else {
      const std::string log = project + "/build/tessera_rebuild.log";
      // The newest error line comes first: "fatal: second error" was printed after the bank 81
      // event. Both raw lines and error events are collected.
      EXPECT_EQ(std::string(error), "tessera generate failed (exit 2).\nfatal: second error\nerror: bank 81 does "
                                    "not match\nLog: " + log);
    }
  }
  // The log holds plain lines and log/error messages, not phases.
  const std::string log = tessera_test::read_text(project + "/build/tessera_rebuild.log");
  // Three headings for three runs: a new run appends to the log instead of replacing it.
  EXPECT_EQ(count_of(log, "\n==== tessera generate ====\n"), 3u);
  EXPECT_EQ(count_of(log, "plain output line\n"), 3u);
  EXPECT_EQ(count_of(log, "fatal: second error\n"), 3u);
  EXPECT_EQ(log.find("Decoding"), std::string::npos);
  EXPECT_EQ(log.find("ignored"), std::string::npos);

  // Left by the last pass. The match is exact, so the order of the options counts as well as their
  // values; the script's own path is missing because "$@" does not include it.
  EXPECT_EQ(tessera_test::read_text(root + "/gen-args"),
            "generate\n--project-root\n" + project + "\n--rom\n/roms/game.sfc\n--cfg-dir\nrecomp\n--out-dir\nsrc/gen\n"
            "--funcs-h\nrecomp/funcs.h\n--cfg-roots\n--expected-crc32\n0123abcd\n--expected-sha256\nff\n"
            "--json-progress\n");
  EXPECT_EQ(generate(""), 0);
  EXPECT_STREQ(error, "No ROM selected.");
}

TEST_F(codegen_build, hostile_project_and_rom_paths_run_nothing) {
  // The name contains slashes, so this is a chain of nested folders, which write_file creates. If
  // a shell expanded any part of it, the canary file would appear and TearDown would fail the
  // test.
  const std::string project = root + "/" + codegen_test::hostile_name();
  wire(project, "echo '{\"event\":\"phase\",\"message\":\"ok\",\"pct\":1}'\n");
  // No such file is created: the job passes the path on and gives it back unchanged as its result.
  const std::string rom = project + "/rom $(touch $CANARY_DIR/canary) `id`.sfc";
  EXPECT_EQ(generate(rom), 1) << error;
  EXPECT_STREQ(result, rom.c_str());
  const std::string args = tessera_test::read_text(root + "/gen-args");
  // The line breaks on both sides prove the path arrived as one argument. Had it been split at its
  // spaces, gen-args would hold the pieces on separate lines.
  EXPECT_NE(args.find("\n--rom\n" + rom + "\n"), std::string::npos) << args;
  EXPECT_NE(args.find("\n--project-root\n" + project + "\n"), std::string::npos) << args;
}

TEST_F(codegen_build, error_lines_hint_and_failure_text) {
  // Without a build folder there is no log: the text ends with the lines.
  step_log_open("cmake --build");
  // One line more than stderr repeats: step 1 falls out and steps 2 to 7 stay.
  for (int i = 1; i <= 7; i++) step_log_line(("ninja: error: step " + std::to_string(i)).c_str());
  // Were this line collected, it would head the failure text as the newest one, ahead of step 7.
  step_log_line("a line without the words");
  testing::internal::CaptureStderr();
  char text[400];
  step_fail_message(text, sizeof text, "cmake --build", 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(text, "cmake --build failed (exit 1).\nninja: error: step 7\nninja: error: step 6");
  EXPECT_EQ(err.find("step 1\n"), std::string::npos) << err;
  for (int i = 2; i <= 7; i++)
    EXPECT_NE(err.find("tessera-codegen:   ninja: error: step " + std::to_string(i) + "\n"), std::string::npos);

  // A new step forgets the lines; the hint comes first; long lines are cut
  // to 120 characters in the text.
  step_log_open("cmake configure");
  // Brings in the hint about future dates, but is not itself quoted in the text.
  step_log_line("ninja: warning: still dirty after 100 tries");
  // "FAILED: " takes 8 of the 120 characters, which leaves 112 of the 300 x's.
  step_log_line(("FAILED: " + std::string(300, 'x')).c_str());
  step_fail_message(text, sizeof text, "cmake configure", 2);
  EXPECT_EQ(std::string(text),
            "cmake configure failed (exit 2).\nFiles in this folder are dated in the future (zip from another time "
            "zone). In this folder run: find . -exec touch {} +\nFAILED: " +
                std::string(112, 'x'));

  // A small buffer is cut, never overrun.
  char small[40];
  std::memset(small, '#', sizeof small);
  // Only 20 of the 40 bytes are offered: 19 characters and the terminator at index 19. Index 20 is
  // the first byte outside and must keep its '#'.
  step_fail_message(small, 20, "cmake configure", 2);
  EXPECT_EQ(std::strlen(small), 19u);
  EXPECT_EQ(small[20], '#');
}

// Needs a real cmake, Ninja and C compiler, for which SetUp leaves PATH as it was.
TEST_F(codegen_build, real_cmake_build_skips_configure_the_second_time) {
  const std::string project = root + "/tiny project";
  make_project(project);
  write_file(project + "/CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.16)\nproject(tiny C)\nadd_executable(tiny main.c)\n");
  write_file(project + "/main.c", "int main(void) { return 0; }\n");
  // Dated a day ahead: the one in the project is touched, the one in the
  // build folder is left alone.
  write_file(project + "/notes.txt", "");
  // This also creates the build folder before the first run, which must still configure: an
  // existing folder alone does not count as configured.
  write_file(project + "/build/keep.txt", "");
  const time_t future = time(nullptr) + 86400;
  for (const std::string& f : {project + "/notes.txt", project + "/build/keep.txt"}) {
    // Access time, then modification time. With zero nanoseconds the later comparison of st_mtime
    // with `future` can be exact.
    struct timespec times[2] = {{future, 0}, {future, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  }
  ASSERT_EQ(chdir(project.c_str()), 0);
  CodegenHostConfig c{};
  c.cmake_target = "tiny";
  c.exe_name = "tiny";
  RecompLauncherCGame game{};
  tessera_codegen_host_apply(&game, &c);
  ASSERT_EQ(game.rebuild_job, host_rebuild_game);

  char result[1100], error[600] = "";
  // The first run configures and builds, the second only builds, hence one configure heading and
  // two build headings in the log below.
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    ProgressLog progress;
    ASSERT_EQ(host_rebuild_game("", result, sizeof result, error, sizeof error, ProgressLog::record, &progress), 1)
        << error;
    EXPECT_EQ(std::string(result), project + "/build/tiny");
    EXPECT_EQ(progress.saw("Configuring build (first time)…"), run == 0);
    EXPECT_TRUE(progress.saw("Starting cmake --build…"));
    EXPECT_EQ(progress.calls.back().first, "Build complete");
    for (const auto& [message, fraction] : progress.calls) EXPECT_LE(fraction, 1.0f) << message;
  }
  const std::string log = tessera_test::read_text(project + "/build/tessera_rebuild.log");
  EXPECT_EQ(count_of(log, "==== cmake configure ===="), 1u);
  EXPECT_EQ(count_of(log, "==== cmake --build ===="), 2u);
  EXPECT_TRUE(exists(project + "/build/build.ninja"));
  EXPECT_FALSE(exists(project + "/build/.tessera_now"));
  struct stat st;
  ASSERT_EQ(stat((project + "/notes.txt").c_str(), &st), 0);
  // A touched file is dated about now, almost a day before `future`, so an hour of slack separates
  // the two cases clearly however slow the build is.
  EXPECT_LT(st.st_mtime, future - 3600);
  ASSERT_EQ(stat((project + "/build/keep.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, future);

  // A failing build names the step, the newest error lines and the log.
  write_file(project + "/main.c", "int main(void) { return missing_symbol; }\n");
  // The undeclared name breaks the compile step, not the configure step. Null for the progress
  // callback must be accepted too.
  ASSERT_EQ(host_rebuild_game("", result, sizeof result, error, sizeof error, nullptr, nullptr), 0);
  const std::string text = error;
  // rfind with position 0 tests whether the text starts with this line.
  EXPECT_EQ(text.rfind("cmake --build failed (exit 1).\n", 0), 0u) << text;
  EXPECT_NE(text.find("missing_symbol"), std::string::npos) << text;
  EXPECT_NE(text.find("\nLog: " + project + "/build/tessera_rebuild.log"), std::string::npos) << text;
}

}  // namespace
