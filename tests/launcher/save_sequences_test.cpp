// What a save folder meets from outside while copies of the game play from
// it: another program holding the folder, replacing or removing the save,
// the launcher's Import and Clear, another copy stopped in the middle of
// its write and going on, a copy killed at each step of a write, a new
// start, a player moving or deleting a copy. Each row is a sequence of such
// steps, played with real copies of the program (forked children, each a
// run of its own driven step by step) and the real launcher; after every
// step each run's newest battery RAM that the run took for saved, and every
// save another program put there, must be in some file of the save folder,
// and what a run says of where its battery RAM is must be true.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "runtime/cpu.h"
#include "runtime/sram/sram.h"
#include "support/test_support.h"
#include "util/atomic_file.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kRamSize = 2048;
constexpr const char* kSave = "saves/save.srm";

std::vector<uint8_t> pattern(int seed) {
  std::vector<uint8_t> v(kRamSize);
  for (size_t i = 0; i < v.size(); i++) v[i] = uint8_t(seed * 13 + i * 7 + 1);
  return v;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::vector<uint8_t> unhex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

void put(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string tmp = path + ".outside";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  ASSERT_NE(f, nullptr) << tmp;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  ASSERT_EQ(std::rename(tmp.c_str(), path.c_str()), 0) << path;
}

// The clock the copies time a hold of the save folder by: one page that the
// test and every copy see, moved by the test alone.
struct SharedClock {
  std::atomic<double> now{1000.0};
};
SharedClock* g_clock = nullptr;

// ---- A copy of the program ----------------------------------------------

// In the child: the pipes it talks over, and where a write stops or dies.
int s_commands = -1, s_replies = -1;
int s_stop_at = 0, s_kill_at = 0;

void reply(const std::string& line) {
  // What it said goes to its file before the test hears the answer.
  std::fflush(stderr);
  const std::string text = line + "\n";
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = write(s_replies, text.data() + at, text.size() - at);
    if (n <= 0) _exit(70);
    at += size_t(n);
  }
}

std::string next_command() {
  std::string line;
  char c;
  for (;;) {
    const ssize_t n = read(s_commands, &c, 1);
    if (n <= 0) _exit(0);  // the test has gone
    if (c == '\n') return line;
    line += c;
  }
}

void at_step(int step) {
  if (step == s_kill_at) raise(SIGKILL);
  if (step != s_stop_at) return;
  // Stopped in the middle of the write, holding what it holds, until the
  // test lets it go on.
  s_stop_at = 0;
  reply("stopped");
  if (next_command() != "go") _exit(71);
}

[[noreturn]] void copy_main(int commands, int replies) {
  s_commands = commands;
  s_replies = replies;
  static std::vector<uint8_t> ram(kRamSize, 0);
  g_sram = ram.data();
  g_sram_size = uint32_t(ram.size());
  RtlSramSetClockForTest([] { return g_clock->now.load(); });
  RtlSramSetNoticeHook([](const char* text) { std::fprintf(stderr, "shown: %s\n", text); });
  RtlSramSetWriteStepHookForTest(at_step);
  for (;;) {
    std::istringstream in(next_command());
    std::string what;
    int arg = 0;
    in >> what >> arg;
    if (what == "read") {
      RtlReadSram();
      reply(hex(ram));
    } else if (what == "ram") {
      const std::vector<uint8_t> bytes = pattern(arg);
      std::copy(bytes.begin(), bytes.end(), ram.begin());
      reply("ok");
    } else if (what == "state") {
      // A state loaded at start-up (the autosave) brings its own battery RAM.
      const std::vector<uint8_t> bytes = pattern(arg);
      std::copy(bytes.begin(), bytes.end(), ram.begin());
      RtlSramStartingStateLoaded();
      reply("ok");
    } else if (what == "try") {
      reply(std::to_string(RtlTryWriteSram()));
    } else if (what == "quit") {
      RtlSramSetQuitWaitForTest(arg);
      const int result = RtlWriteSram();
      reply(std::to_string(result));
      _exit(0);
    } else if (what == "stop") {
      s_stop_at = arg;
      reply("ok");
    } else if (what == "kill") {
      s_kill_at = arg;
      reply("ok");
    } else if (what == "nobody") {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(73);
      reply("ok");
    } else if (what == "other") {
      // Another cartridge: a save of its own in the same folder, and `arg`
      // bytes of battery RAM (none when 0). Its start reads that save, then
      // looks through the whole folder at what killed writes left.
      std::string name;
      in >> name;
      static std::vector<uint8_t> own;
      own.assign(size_t(arg), 0);
      RtlSetSramFileName((name + ".srm").c_str());
      g_sram = arg > 0 ? own.data() : nullptr;
      g_sram_size = uint32_t(arg);
      RtlReadSram();
      RtlRemoveSaveLeftovers();
      reply("ok");
      _exit(0);
    } else if (what == "sized") {
      // Another image of the game, whose header gives `arg` bytes of
      // battery RAM: the same save, read by a start that looks at what
      // killed writes of it left.
      static std::vector<uint8_t> own;
      own.assign(size_t(arg), 0);
      g_sram = own.data();
      g_sram_size = uint32_t(arg);
      RtlReadSram();
      reply("ok");
      _exit(0);
    } else {
      _exit(72);
    }
  }
}

class Copy {
 public:
  Copy(const std::string& name, const std::string& err_path) : name_(name), err_path_(err_path) {
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) return;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(to[1]);
      close(from[0]);
      if (!std::freopen(err_path.c_str(), "w", stderr)) _exit(90);
      std::setvbuf(stderr, nullptr, _IONBF, 0);
      copy_main(to[0], from[1]);
    }
    close(to[0]);
    close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }
  ~Copy() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  bool live() const { return pid_ > 0 && !reaped_; }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(to_, text.data(), text.size()), ssize_t(text.size())) << name_;
  }
  // The copy's next reply; empty when it ended without one (killed). The
  // backstop only stops a hang.
  std::string reply() {
    std::string line;
    char c;
    for (;;) {
      struct pollfd p = {from_, POLLIN, 0};
      if (poll(&p, 1, 300 * 1000) <= 0) {
        ADD_FAILURE() << name_ << " gave no reply";
        return line;
      }
      if (::read(from_, &c, 1) != 1) return line;
      if (c == '\n') return line;
      line += c;
    }
  }
  // Waits for the copy's end: true when it was killed by SIGKILL.
  bool killed() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return false;
    reaped_ = true;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  bool ended_well() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return false;
    reaped_ = true;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  void kill_now() { kill(pid_, SIGKILL); }
  // What it said on standard error since the last look.
  std::string news() {
    const std::string all = tessera_test::read_text(err_path_);
    const std::string fresh = all.size() > seen_ ? all.substr(seen_) : std::string();
    // Only whole lines: the rest is looked at next time.
    const size_t end = fresh.rfind('\n');
    if (end == std::string::npos) return {};
    seen_ += end + 1;
    return fresh.substr(0, end + 1);
  }
  const std::string& err_path() const { return err_path_; }

  std::vector<uint8_t> ram;   // its battery RAM now
  std::vector<uint8_t> read;  // what it read at its start
  double held_since = -1;     // when its writes began to find the folder held
  double copied_at = -1;      // when it last kept its RAM in a copy of its own meanwhile
  bool pending = false;       // a command's reply is still to come
  // A killed write's RAM that its start read back from the temporary (no
  // save there): in that temporary until the copy's write has gone through.
  std::map<std::string, std::vector<uint8_t>> read_back;

 private:
  std::string name_, err_path_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool reaped_ = false;
  size_t seen_ = 0;
};

// Another program's lock on the save folder: a descriptor of its own that
// the program's locks know nothing of.
struct OtherHolder {
  int fd = -1;
  void take() {
    fd = open("saves", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  // Let go of on the lock itself: a copy forked meanwhile shares the
  // descriptor, which a close here alone would leave locked.
  void let_go() {
    if (fd < 0) return;
    flock(fd, LOCK_UN);
    close(fd);
    fd = -1;
  }
  ~OtherHolder() { let_go(); }
};

// Every regular file of the save folder and the folders the player made in
// it (a synced folder a save leads to) but the temporaries of writes
// (`temporaries`: those too). A symbolic link holds nothing of its own: what
// it leads to changes with that file.
std::map<std::string, std::vector<uint8_t>> folder(bool temporaries = false) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator("saves")) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink() || !e.is_regular_file() ||
        (!temporaries && atomic_file_temp_name(name.c_str(), nullptr, nullptr) != 0) ||
        name.ends_with(".outside"))
      continue;
    files[e.path().string()] = tessera_test::read_file(e.path().string());
  }
  return files;
}

std::string listing(const std::map<std::string, std::vector<uint8_t>>& files,
                    const std::map<std::vector<uint8_t>, int>& seeds) {
  std::string out;
  for (const auto& [name, bytes] : files) {
    const auto seed = seeds.find(bytes);
    out += "  " + name + " = " + (seed == seeds.end() ? std::string("?") : std::to_string(seed->second)) + "\n";
  }
  return out;
}

// One row's steps, each a line: a copy's name and what it does, or what
// happens from outside.
//   X read [=N]       a copy named X starts (its start's look at killed writes, then its read;
//                     with =N, what it read must be pattern N; =none, nothing: blank battery RAM)
//   X ram N           battery RAM becomes pattern N
//   X state N         a state loaded at start-up brings battery RAM N
//   X try [=R]        a write during play (1 written or kept, -1 the folder held, 0 failed)
//   X quit S [=R]     the write at quit, waiting up to S seconds for a held folder (and
//                     keeping its RAM in a copy of its own once the hold has lasted as long); X ends
//   X quit-later S    the same, its answer taken by a later "X answer [=R]"
//   X stop K / X go   its next write stops at step K (until "go"), holding what it holds
//   X kill K          its next write dies (SIGKILL) at step K
//   X sigkill         killed from outside, whatever it does
//   X await           until some file holds X's battery RAM (a copy made during the quit's wait)
//   hold / release    another program takes or lets go of the save folder
//   replace N [NAME]  another program writes the save (or saves/NAME) with pattern N, renaming its
//                     new file over it
//   remove            another program takes the save and its backup away (as Clear does, by other names)
//   backup N          another program writes the save's backup with pattern N
//   readonly          the player makes the save read-only
//   writable          the player makes the save writable again
//   keep NAME N       another program puts pattern N in saves/NAME
//   overwrite NAME N  another program writes pattern N over saves/NAME in place, keeping the
//                     file (as cp does)
//   import N [=R]     the launcher's Import of a file holding pattern N
//   import-padded N [=R]  the same, the file padded with zeros to four times the battery RAM (as
//                     another program pads a save)
//   clear [=R]        the launcher's Clear
//   move NAME TO      the player renames saves/NAME to saves/TO (a folder: over an empty one there)
//   X nobody          X runs as a user without root from now on (as the copies of a run as root
//                     could not be kept from writing anywhere): the save folder and the files in it
//                     are open to it
//   closed NAME / opened NAME  the player closes the folder saves/NAME to writes of such a copy (the
//                     files in it stay writable), then opens it again
//   sticky NAME       the folder saves/NAME (or "." for the save folder) is shared as a group's folder
//                     is: anyone may make files in it, but only a file's owner replaces or removes it,
//                     and the files the test put there are another user's to such a copy (a row needs
//                     root for it, and ends here without)
//   copy-folder NAME TO  the folder saves/NAME as a mount of the same files shows it again: saves/TO
//                     holds copies of its files, their dates kept (other inode numbers, as some
//                     network and FUSE folders give at each mount)
//   holds NAME X      saves/NAME holds X's battery RAM now (or pattern X, a number)
//   empty NAME        the folder saves/NAME holds no file
//   delete NAME       the player deletes saves/NAME (what it held is theirs to lose)
//   clock +S          the clock the copies time holds by moves S seconds on
//   ahead S           every file of the save folder is dated S seconds past the clock (the
//                     clock was set back since they were written; negative: S seconds before it)
//   folder NAME       the player makes a folder saves/NAME (with its parents): it must stay
//   link NAME TO      the player makes saves/NAME a symbolic link that leads to TO (from the
//                     save folder): it must stay, leading there
//   show [quiet]      the launcher shows the Save row (its look at killed writes, as a start's);
//                     with "quiet", the row names no copy kept instead of the save
//   show has TEXT     the same, and the row's line holds TEXT
//   card success|warning TEXT  the game card's message of the last Import or Clear holds TEXT,
//                     drawn as a success, or as a warning (neither a success nor a plain note)
//   unsized           the launcher does not know the cartridge's battery RAM from now on (its
//                     header cannot be read): the Save row leaves a killed write where it is for
//                     the game's start, and makes no copy of the save's
//   X other [S]       a copy named X starts another cartridge (its save saves/x.srm, S bytes of
//                     battery RAM, none without): its start looks through the whole save folder,
//                     and makes no copy of the save's; X ends
//   X sized S         a copy named X starts another image of the game, whose battery RAM is S
//                     bytes (the same save): its start keeps what killed writes left, as any
//                     start does, and X ends
//   sized S           the launcher's ROM is such an image from now on (S bytes of battery RAM)
//   X names Y         X's start named, as newer than the save (or as there with no save), a copy
//                     that holds Y's battery RAM; "X names none": its start named no copy
//   X said N TEXT     X has said TEXT on standard error N times in all
//   leave NAME N      a copy of an earlier version, killed in its write, left pattern N in saves/NAME
// A killed write's battery RAM is in some file from its kill on (its temporary until a start keeps
// it), and a "[files] removed <file>" line is said only of a file that is gone.
struct Row {
  const char* name;
  std::vector<std::string> steps;
};

class save_sequences : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(tmp_.path);
    if (!g_clock) {
      void* page = mmap(nullptr, sizeof(SharedClock), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
      ASSERT_NE(page, MAP_FAILED);
      g_clock = new (page) SharedClock();
    }
    RtlSetSaveRoot(nullptr);
    RtlSetSramFileName(nullptr);
    g_sram = nullptr;
    g_sram_size = 0;
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  void play(const Row& row);

  tessera_test::TempDir tmp_;
  fs::path old_cwd_;
};

void save_sequences::play(const Row& row) {
  fs::remove_all("saves");
  fs::create_directories("saves");
  for (const auto& e : fs::directory_iterator(".")) {
    if (e.path().extension() == ".err") fs::remove(e.path());
  }
  g_clock->now = 1000.0;
  std::map<std::string, std::unique_ptr<Copy>> copies;
  OtherHolder other;
  RecompLauncherCGame game{};
  game.sram_path = kSave;
  auto model = std::make_unique<LauncherModel>();
  const std::string rom = tessera_test::fixture_dir() + "/gen_rom.bin";
  launcher_model_init(model.get(), nullptr, &game, rom.c_str());
  ASSERT_STREQ(model->sram_path, kSave);
  // The copies' battery RAM, whatever that cartridge's header says.
  model->rom_battery_size = kRamSize;

  // What must be in some file: by whom, and its bytes. A run killed in the
  // middle of a write leaves its newest battery RAM in the write's temporary
  // file, which the next start (or Import, or Clear) keeps: it counts from
  // then on. A run's battery RAM is named by the run ("A", "A killed in its
  // write"); every other entry is an earlier save.
  std::map<std::string, std::vector<uint8_t>> required, after_next_start;
  auto runs_ram = [](const std::string& by) { return by.size() == 1 || by.ends_with(" killed in its write"); };
  std::map<std::vector<uint8_t>, int> seeds;
  for (int n = 0; n < 100; n++) seeds[pattern(n)] = n;
  // Folders the player made: none is ever removed.
  std::vector<std::string> folders;
  // Links the player made, and where they lead: none is ever removed or
  // replaced.
  std::vector<std::pair<std::string, std::string>> links;
  put(kSave, pattern(0));
  required["the save before"] = pattern(0);
  int import_count = 0;

  auto copy = [&](const std::string& name) -> Copy& {
    auto& c = copies[name];
    if (!c) c = std::make_unique<Copy>(name, tmp_.path + "/" + name + ".err");
    return *c;
  };
  auto ask = [&](Copy& c, const std::string& line) {
    c.send(line);
    return c.reply();
  };
  // A write's answer, and what it means for the copy's RAM: written or
  // kept (1), or, with the folder held for as long as the quit would wait,
  // kept in the copy's own ".blocked" at most every ten seconds (-1).
  auto answered = [&](const std::string& name, Copy& c, int result) {
    const double now = g_clock->now.load();
    if (result == 1) {
      required[name] = c.ram;
      required.insert(c.read_back.begin(), c.read_back.end());
      c.read_back.clear();
      c.held_since = c.copied_at = -1;
    } else if (result == -1) {
      if (c.held_since < 0) c.held_since = now;
      if (now - c.held_since >= 10 && (c.copied_at < 0 || now - c.copied_at >= 10)) {
        required[name] = c.ram;
        c.copied_at = now;
      }
    }
  };
  auto expect_result = [&](std::istringstream& in, const std::string& got, const std::string& step) {
    std::string want;
    if (in >> want && want[0] == '=') {
      EXPECT_EQ(got, want.substr(1)) << step;
    }
  };
  // What a copy says of where its battery RAM is must be true when it says
  // it.
  const std::regex kept_in(R"(this run's battery RAM is (?:already )?kept in (\S+?)[ ,;])");
  const std::regex holds_it(R"(\[saves\] (\S+) holds this run's battery RAM already)");
  const std::regex removed(R"(^\[files\] removed (\S+) \()");
  auto check_words = [&](const std::string& name, Copy& c, const std::string& step) {
    std::istringstream lines(c.news());
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find("battery RAM holds nothing new since") != std::string::npos) {
        EXPECT_TRUE(c.ram == c.read) << name << " said, after \"" << step << "\": " << line;
      }
      std::smatch m;
      if (std::regex_search(line, m, removed)) {
        EXPECT_FALSE(fs::exists(m[1].str())) << name << " said, after \"" << step << "\": " << line;
      }
      for (const std::regex* re : {&kept_in, &holds_it}) {
        if (!std::regex_search(line, m, *re)) continue;
        const std::string file = m[1].str();
        if (!file.starts_with("saves/")) continue;
        EXPECT_TRUE(tessera_test::read_file(file) == c.ram) << name << " said, after \"" << step << "\": " << line;
      }
    }
  };

  // The save's own files (its temporaries aside), and a look that must make
  // none: one that does not know the save's battery RAM keeps nothing of it
  // on a guess.
  auto save_files = [] {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : folder())
      if (name.starts_with(kSave)) names.push_back(name);
    return names;
  };
  auto no_new_file = [&](const std::vector<std::string>& before, const std::string& by) {
    for (const std::string& name : save_files())
      EXPECT_NE(std::find(before.begin(), before.end(), name), before.end()) << by << " made " << name;
  };

  // A row stops at its first failure: what follows builds on it.
  const auto failures = [] { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); };
  const int failures_before = failures();
  for (const std::string& step : row.steps) {
    SCOPED_TRACE(step);
    std::istringstream in(step);
    std::string who, what;
    in >> who;
    bool check = true;
    if (who == "hold") {
      other.take();
    } else if (who == "release") {
      other.let_go();
    } else if (who == "replace" || who == "backup" || who == "overwrite") {
      std::string path = who == "replace" ? kSave : std::string(kSave) + ".bak";
      if (who == "overwrite") {
        in >> path;
        path = "saves/" + path;
      }
      int n = 0;
      in >> n;
      // Another file of the folder, by its name after the pattern.
      if (std::string name; who == "replace" && in >> name) path = "saves/" + name;
      // What that program writes over is its own to lose: bytes no other
      // file holds are not looked for from then on.
      const auto before = folder();
      for (auto it = required.begin(); it != required.end();) {
        bool elsewhere = false;
        for (const auto& [name, held] : before) elsewhere = elsewhere || (name != path && held == it->second);
        it = elsewhere ? std::next(it) : required.erase(it);
      }
      if (who == "overwrite") {
        const std::vector<uint8_t> bytes = pattern(n);
        const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0) << path;
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())) << path;
        close(fd);
      } else {
        put(path, pattern(n));
      }
      required[step] = pattern(n);
    } else if (who == "remove") {
      ASSERT_EQ(std::rename(kSave, "saves/taken-away"), 0);
      if (fs::exists(std::string(kSave) + ".bak")) {
        ASSERT_EQ(std::rename((std::string(kSave) + ".bak").c_str(), "saves/taken-away.bak"), 0);
      }
    } else if (who == "readonly" || who == "writable") {
      ASSERT_EQ(chmod(kSave, who == "readonly" ? 0444 : 0644), 0);
    } else if (who == "keep" || who == "leave") {
      // A killed write's temporary left under its old fixed name
      // ("<file>.tmp") is kept by the next start, Import or Clear as any.
      std::string name;
      int n = 0;
      in >> name >> n;
      put("saves/" + name, pattern(n));
      (who == "keep" ? required : after_next_start)[step] = pattern(n);
    } else if (who == "move") {
      std::string from, to;
      in >> from >> to;
      ASSERT_EQ(std::rename(("saves/" + from).c_str(), ("saves/" + to).c_str()), 0);
      // A folder the player made stays theirs under its new name.
      for (std::string& dir : folders)
        if (dir == "saves/" + from) dir = "saves/" + to;
    } else if (who == "closed" || who == "opened") {
      std::string name;
      in >> name;
      ASSERT_EQ(chmod(("saves/" + name).c_str(), who == "closed" ? 0555 : 0777), 0) << name;
    } else if (who == "sticky") {
      if (geteuid() != 0) {
        std::printf("%s: needs root (another user's files), not played further\n", row.name);
        break;
      }
      std::string name;
      in >> name;
      ASSERT_EQ(chmod(("saves/" + name).c_str(), 01777), 0) << name;
    } else if (who == "copy-folder") {
      std::string name, to;
      in >> name >> to;
      fs::create_directory("saves/" + to);
      for (const auto& e : fs::directory_iterator("saves/" + name)) {
        if (!e.is_regular_file()) continue;
        const std::string copy = "saves/" + to + "/" + e.path().filename().string();
        fs::copy_file(e.path(), copy);
        struct stat st;
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
      }
    } else if (who == "holds") {
      std::string name, by;
      in >> name >> by;
      const bool seed = !by.empty() && std::isdigit(static_cast<unsigned char>(by[0]));
      EXPECT_TRUE(tessera_test::read_file("saves/" + name) == (seed ? pattern(std::stoi(by)) : copy(by).ram))
          << "saves/" << name << " holds " << seeds[tessera_test::read_file("saves/" + name)];
    } else if (who == "empty") {
      std::string name;
      in >> name;
      EXPECT_TRUE(fs::is_empty("saves/" + name)) << listing(folder(true), seeds);
    } else if (who == "delete") {
      std::string name;
      in >> name;
      ASSERT_EQ(std::remove(("saves/" + name).c_str()), 0);
      check = false;
    } else if (who == "clock") {
      double by = 0;
      in >> by;
      g_clock->now = g_clock->now.load() + by;
    } else if (who == "ahead") {
      long by = 0;
      in >> by;
      const struct timespec at = {time(nullptr) + by, 0};
      const struct timespec times[2] = {at, at};
      for (const auto& [name, bytes] : folder()) ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0) << name;
    } else if (who == "folder") {
      std::string name;
      in >> name;
      fs::create_directories("saves/" + name);
      folders.push_back("saves/" + name);
    } else if (who == "link") {
      std::string name, to;
      in >> name >> to;
      ASSERT_EQ(symlink(to.c_str(), ("saves/" + name).c_str()), 0) << name;
      links.emplace_back("saves/" + name, to);
    } else if (who == "unsized") {
      model->rom_battery_size = 0;
    } else if (who == "sized") {
      in >> model->rom_battery_size;
    } else if (who == "show") {
      const bool sized = model->rom_battery_size != 0;
      const auto before = save_files();
      // A look of its own, not the one the row keeps for a second.
      model->sram_news_at = 0;
      const std::string news = launcher_model_sram_news(model.get());
      std::string how;
      if (in >> how && how == "quiet") {
        EXPECT_EQ(news.find(" is kept in "), std::string::npos) << news;
      } else if (how == "has") {
        std::string text;
        std::getline(in >> std::ws, text);
        EXPECT_NE(news.find(text), std::string::npos) << news;
      }
      // It keeps what killed writes left, as a start does; without the
      // battery RAM's size it cannot tell a complete write from one cut
      // short, and leaves them to the game's start.
      if (sized) {
        for (const auto& [name, bytes] : after_next_start) required[name] = bytes;
        after_next_start.clear();
      } else {
        no_new_file(before, "the Save row");
      }
    } else if (who == "card") {
      std::string how, text;
      in >> how;
      std::getline(in >> std::ws, text);
      EXPECT_NE(std::string(model->error_text).find(text), std::string::npos) << model->error_text;
      EXPECT_EQ(launcher_model_error_is_success(model.get()), how == "success" ? 1 : 0) << model->error_text;
      EXPECT_EQ(launcher_model_error_is_note(model.get()), 0) << model->error_text;
    } else if (who == "import" || who == "clear" || who == "import-padded") {
      // A folder of either name holds no save.
      auto held = [](const std::string& path) {
        return fs::is_regular_file(path) ? tessera_test::read_file(path) : std::vector<uint8_t>();
      };
      const std::vector<uint8_t> save = held(kSave);
      const std::vector<uint8_t> backup = held(std::string(kSave) + ".bak");
      int result = 0;
      if (who != "clear") {
        int n = 0;
        in >> n;
        const std::string chosen = "chosen" + std::to_string(++import_count) + ".srm";
        std::vector<uint8_t> bytes = pattern(n);
        if (who == "import-padded") bytes.resize(4 * kRamSize, 0);
        put(chosen, bytes);
        result = launcher_model_import_sram(model.get(), chosen.c_str());
        if (result == 1) required[step] = bytes;
      } else {
        result = launcher_model_clear_sram(model.get());
      }
      if (result == 1 && !save.empty()) required[step + ": the save it took"] = save;
      if (result == 1 && who == "clear" && !backup.empty()) required[step + ": the backup it took"] = backup;
      expect_result(in, std::to_string(result), step);
      // Both keep what killed writes left, as a start does.
      for (const auto& [name, bytes] : after_next_start) required[name] = bytes;
      after_next_start.clear();
    } else {
      Copy& c = copy(who);
      ASSERT_TRUE(c.started()) << who;
      in >> what;
      if (what == "read") {
        // The backup holds the save from before the last run that changed
        // it: a run started when no other plays replaces it at its first
        // write. An earlier save that only the backup holds is looked for no
        // more; a run's battery RAM always is.
        bool others = false;
        for (const auto& [name, other] : copies) others = others || (other.get() != &c && other->live());
        if (!others) {
          const auto files = folder();
          for (auto it = required.begin(); it != required.end();) {
            bool elsewhere = runs_ram(it->first);
            for (const auto& [name, held] : files)
              elsewhere = elsewhere || (name != std::string(kSave) + ".bak" && held == it->second);
            it = elsewhere ? std::next(it) : required.erase(it);
          }
        }
        c.read = unhex(ask(c, "read"));
        c.ram = c.read;
        std::string want;
        if (in >> want && want == "=none") {
          EXPECT_TRUE(c.read == std::vector<uint8_t>(kRamSize, 0)) << who << " read " << seeds[c.read];
        } else if (!want.empty() && want[0] == '=') {
          EXPECT_TRUE(c.read == pattern(std::stoi(want.substr(1)))) << who << " read " << seeds[c.read];
        }
        const auto files = folder();
        for (const auto& [name, bytes] : after_next_start) {
          bool kept = false;
          for (const auto& [file, held] : files) kept = kept || held == bytes;
          (!kept && bytes == c.read ? c.read_back : required)[name] = bytes;
        }
        after_next_start.clear();
      } else if (what == "nobody") {
        ASSERT_EQ(chmod(".", 0755), 0);
        ASSERT_EQ(chmod("saves", 0777), 0);
        for (const auto& e : fs::recursive_directory_iterator("saves")) {
          if (e.is_symlink()) continue;
          ASSERT_EQ(chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666), 0) << e.path();
        }
        ASSERT_EQ(ask(c, "nobody"), "ok");
      } else if (what == "ram" || what == "state") {
        int n = 0;
        in >> n;
        ASSERT_EQ(ask(c, what + " " + std::to_string(n)), "ok");
        c.ram = pattern(n);
      } else if (what == "try") {
        const std::string got = c.pending ? c.reply() : ask(c, "try");
        c.pending = false;
        if (got == "stopped") {
          c.pending = true;
        } else if (got.empty()) {
          EXPECT_TRUE(c.killed()) << who << " ended without an answer";
        } else {
          answered(who, c, std::stoi(got));
          expect_result(in, got, step);
        }
      } else if (what == "go") {
        c.send("go");
        const std::string got = c.reply();
        c.pending = false;
        answered(who, c, std::stoi(got));
        expect_result(in, got, step);
      } else if (what == "stop" || what == "kill") {
        int k = 0;
        in >> k;
        ASSERT_EQ(ask(c, what + " " + std::to_string(k)), "ok");
        // A write killed once its temporary file is complete leaves this
        // RAM for the next start to keep (or in the save, once renamed).
        if (what == "kill") {
          c.send("try");
          EXPECT_EQ(c.reply(), "") << "a write that should have died answered";
          EXPECT_TRUE(c.killed());
          after_next_start[who + " killed in its write"] = c.ram;
        }
      } else if (what == "quit" || what == "quit-later") {
        int wait = 0;
        in >> wait;
        c.send("quit " + std::to_string(wait));
        if (what == "quit-later") {
          c.pending = true;
        } else {
          const std::string got = c.reply();
          answered(who, c, std::stoi(got));
          expect_result(in, got, step);
          EXPECT_TRUE(c.ended_well()) << who;
        }
      } else if (what == "answer") {
        const std::string got = c.reply();
        c.pending = false;
        answered(who, c, std::stoi(got));
        expect_result(in, got, step);
        EXPECT_TRUE(c.ended_well()) << who;
      } else if (what == "await") {
        // The copy made while the quit waits, and the line that says so.
        EXPECT_TRUE(tessera_test::wait_until([&] {
          bool kept = false;
          for (const auto& [name, bytes] : folder()) kept = kept || bytes == c.ram;
          return kept && tessera_test::read_text(c.err_path()).find(".blocked, up to date") != std::string::npos;
        }));
        required[who] = c.ram;
      } else if (what == "sigkill") {
        c.kill_now();
        EXPECT_TRUE(c.killed());
        c.pending = false;
      } else if (what == "other") {
        int size = 0;
        in >> size;
        std::string name = who;
        for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        const auto before = save_files();
        ASSERT_EQ(ask(c, "other " + std::to_string(size) + " " + name), "ok");
        EXPECT_TRUE(c.ended_well()) << who;
        no_new_file(before, who + "'s start");
      } else if (what == "sized") {
        int size = 0;
        in >> size;
        // With no save and no backup, a temporary may be the save its own
        // cartridge's start plays on from: it is left for that start.
        const bool keeps = fs::exists(kSave) || fs::is_regular_file(std::string(kSave) + ".bak");
        ASSERT_EQ(ask(c, "sized " + std::to_string(size)), "ok");
        EXPECT_TRUE(c.ended_well()) << who;
        if (keeps) {
          for (const auto& [name, bytes] : after_next_start) required[name] = bytes;
          after_next_start.clear();
        }
      } else if (what == "names") {
        // The start's line that names a copy newer than the save, and that
        // copy holds the other copy's battery RAM; or no such line.
        std::string by;
        in >> by;
        const std::string said = tessera_test::read_text(c.err_path());
        std::smatch m;
        if (by == "none") {
          const std::regex any(R"(\[saves\] .* is kept in (\S+), (newer than the save|and there is no save) )");
          EXPECT_FALSE(std::regex_search(said, m, any)) << who << " named " << m[0].str();
        } else {
          const std::regex newer(R"(\[saves\] .* is kept in (\S+), (newer than the save|and there is no save) )");
          ASSERT_TRUE(std::regex_search(said, m, newer)) << who << " named no copy:\n" << said;
          EXPECT_TRUE(tessera_test::read_file(m[1].str()) == copy(by).ram) << m[0].str();
        }
      } else if (what == "said") {
        size_t times = 0;
        std::string text;
        in >> times;
        std::getline(in >> std::ws, text);
        const std::string said = tessera_test::read_text(c.err_path());
        size_t found = 0;
        for (size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) found++;
        EXPECT_EQ(found, times) << who << " said:\n" << said;
      } else {
        FAIL() << "no such step";
      }
      check_words(who, c, step);
    }
    for (const std::string& dir : folders) EXPECT_TRUE(fs::is_directory(dir)) << dir << " is gone";
    for (const auto& [link, to] : links) {
      std::error_code error;
      EXPECT_EQ(fs::read_symlink(link, error).string(), to) << link << " is no longer that link";
    }
    if (!check) continue;
    const auto with_temporaries = folder(true);
    for (const auto& [by, bytes] : after_next_start) {
      bool found = false;
      for (const auto& [name, held] : with_temporaries) found = found || held == bytes;
      EXPECT_TRUE(found) << row.name << ": after \"" << step << "\" no file holds " << seeds[bytes] << " (" << by
                         << "), not even a temporary\n"
                         << listing(with_temporaries, seeds);
    }
    const auto files = folder();
    for (const auto& [by, bytes] : required) {
      bool found = false;
      for (const auto& [name, held] : files) found = found || held == bytes;
      EXPECT_TRUE(found) << row.name << ": after \"" << step << "\" no file holds " << seeds[bytes] << " (" << by
                         << ")\n"
                         << listing(files, seeds);
    }
    if (failures() != failures_before) break;
  }
  other.let_go();
  // Whatever still plays ends as at a quit, and its words are looked at.
  for (auto& [name, c] : copies) {
    if (c->pending) {
      c->kill_now();
      c->killed();
    }
  }
  for (auto& [name, c] : copies) check_words(name, *c, "the end");
  chmod(kSave, 0644);
}

// What a run says when its own ".blocked" copy is no longer the one it
// keeps its battery RAM in; the new copy's name ends it.
const std::string kBlockedTaken =
    "[saves] saves/save.srm.blocked is no longer the copy this run kept its battery RAM in (moved or replaced by "
    "another program); it is left as it is, and this run's battery RAM is kept in ";

const Row kRows[] = {
    // A hold of ten seconds or more keeps the run's RAM in its own
    // ".blocked"; the save is then replaced, or taken away as Clear does,
    // before the folder is let go: that copy is no keeper of the run's RAM,
    // which the run removes once it has written.
    {"a hold in play, then the save replaced",
     {"A read", "A ram 1", "hold", "A try =-1", "clock +11", "A try =-1", "replace 9", "release", "A try =1",
      "A quit 0 =1"}},
    {"a hold in play, then the save taken away",
     {"A read", "A ram 1", "hold", "A try =-1", "clock +11", "A try =-1", "remove", "release", "A try =1",
      "A quit 0 =1"}},
    {"a hold during the quit's wait, then the save replaced",
     {"A read", "A ram 1", "hold", "A try =-1", "A quit-later 600", "clock +600", "A await", "replace 9", "release",
      "A answer =1"}},
    {"another copy stopped after its temporary's sync goes on",
     {"A read", "B read", "B ram 2", "B stop 5", "B try", "A ram 1", "A try =-1", "clock +11", "A try =-1",
      "B go =1", "A try =1", "A quit 0 =1", "B quit 0 =1"}},
    // The quit's copy counts no other live copy's ".blocked".
    {"the quit under a hold, beside another copy's .blocked",
     {"hold", "A read", "B read", "B ram 3", "B try =-1", "clock +11", "B try =-1", "A ram 3", "A quit 0 =1",
      "release", "B ram 4", "B try =1", "B quit 0 =1"}},
    // A write counts no other live copy's ".conflict".
    {"a write beside another copy's .conflict",
     {"A read", "B read", "replace 9", "B ram 3", "B try =1", "A ram 3", "A try =1", "B ram 4", "B try =1",
      "A quit 0 =1", "B quit 0 =1"}},
    // The save from before a run counts in no live copy's ".conflict": at
    // the first write, with the backup held by another copy; for a state
    // loaded at start-up; and for Import.
    {"the save from before, with the backup held and another copy's .conflict",
     {"B read", "replace 8", "B ram 9", "B try =1", "C read", "C ram 9", "C try =1", "A read", "A ram 11",
      "A try =1", "B ram 12", "B try =1", "A quit 0 =1", "B quit 0 =1", "C quit 0 =1"}},
    {"the save from before a state loaded at start-up, and another copy's .conflict",
     {"B read", "replace 8", "B ram 9", "B try =1", "replace 9", "A read", "A state 20", "A try =1", "B ram 12",
      "B try =1", "A quit 0 =1", "B quit 0 =1"}},
    {"Import of a save another copy's .conflict holds",
     {"B read", "replace 8", "B ram 9", "B try =1", "replace 9", "import 30 =1", "B ram 12", "B try =1",
      "B quit 0 =1"}},
    // A writable backup keeps no killed write's bytes: the next run's first
    // write replaces it.
    {"a killed write that the backup holds, then a start",
     {"backup 5", "B read", "B ram 5", "B kill 1", "D read", "D ram 6", "D try =1", "D quit 0 =1"}},
    {"a killed write that the backup holds, then Import",
     {"backup 5", "B read", "B ram 5", "B kill 1", "import 30 =1", "D read", "D ram 6", "D try =1",
      "D quit 0 =1"}},
    // A write skipped because a kept copy holds the bytes is no write: the
    // quit finds the copy gone and keeps the RAM itself.
    {"a kept copy the player deletes after a write it stood for",
     {"keep save.srm.replaced 7", "readonly", "A read", "A ram 7", "A try =1", "delete save.srm.replaced",
      "A quit 0 =1"}},
    // A run's ".conflict" moved away, its name taken by another copy's.
    {"a .conflict moved away and its name taken",
     {"A read", "B read", "replace 9", "A ram 1", "A try =1", "move save.srm.conflict mine.srm", "B ram 2",
      "B try =1", "A ram 3", "A try =1", "A quit 0 =1", "B quit 0 =1"}},
    // The save another copy wrote with the same bytes is that copy's: its
    // next write replaces it.
    {"a held run's RAM in the save another copy wrote",
     {"A read", "B read", "hold", "A ram 5", "A try =-1", "clock +11", "A try =-1", "release", "B ram 5",
      "B try =1", "A try =1", "B ram 6", "B try =1", "A quit 0 =1", "B quit 0 =1"}},
    {"a held run's RAM in the save another copy wrote, the folder held again",
     {"A read", "B read", "hold", "A ram 5", "A try =-1", "clock +11", "A try =-1", "release", "B ram 5",
      "B try =1", "hold", "A try =-1", "release", "B ram 6", "B try =1", "A try =1", "A quit 0 =1",
      "B quit 0 =1"}},
    // Two held runs with the same RAM: each keeps its own copy.
    {"two held runs with the same RAM",
     {"hold", "A read", "B read", "A ram 3", "B ram 3", "A try =-1", "B try =-1", "clock +11", "A try =-1",
      "B try =-1", "release", "A ram 4", "A try =1", "B quit 0 =1", "A quit 0 =1"}},
    // Pairs of the other events.
    {"a kill during the quit's wait, then a start",
     {"A read", "A ram 1", "hold", "A try =-1", "A quit-later 600", "clock +600", "A await", "A sigkill", "release",
      "D read", "D ram 2", "D try =1", "D quit 0 =1"}},
    {"Import while a copy is stopped in its write, then after it",
     {"A read", "A ram 1", "A stop 3", "A try", "import 30 =0", "A go =1", "import 30 =1", "A ram 2",
      "A quit 0 =1"}},
    // A game playing on the save holds it: the launcher's Clear and Import
    // say at the click that it plays on, and where its battery RAM goes
    // from its next write; the Save row calls that copy its, not an
    // earlier run's, until it quits; the next start names the copy.
    {"Clear while a copy plays on the save, then its next write and its quit",
     {"A read", "A ram 1", "A try =1", "clear =1",
      "card warning Cleared save.srm: it is kept as save.srm.cleared, and its backup save.srm.bak as "
      "save.srm.cleared.bak. Import takes either back. A game still plays on this save: what it saves from now on "
      "goes to save.srm.conflict (or the next free numbered name), not to the save, and the next start names that "
      "copy.",
      "A ram 2", "A try =1", "A said 1 shown: Save removed elsewhere; kept as save.srm.conflict",
      "show has The battery RAM of a game still playing is kept in save.srm.conflict, and there is no save (the "
      "save was cleared, or removed by another program, since that game last read or wrote it). Import takes it "
      "back.",
      "A ram 3", "A quit 0 =1",
      "show has An earlier run's battery RAM is kept in save.srm.conflict, and there is no save (the save was "
      "cleared, or removed by another program, while that run played). Import takes it back.",
      "D read", "D names A", "D said 1 shown: Newer save kept as save.srm.conflict; Import takes it back"}},
    {"Import while a copy plays on the save, then its next write and its quit",
     {"A read", "A ram 1", "A try =1", "import 30 =1",
      "card warning A game still plays on this save: what it saves from now on goes to save.srm.conflict",
      "A ram 2", "A try =1", "A said 1 shown: Save changed elsewhere; kept as save.srm.conflict",
      "show has The battery RAM of a game still playing is kept in save.srm.conflict, newer than the save (that "
      "game must leave the save as it is).",
      "A quit 0 =1", "show has An earlier run's battery RAM is kept in save.srm.conflict, newer than the save",
      "D read", "D names A"}},
    // With no game playing on the save, Clear is a plain success.
    {"Clear of a save no game plays on", {"clear =1", "card success Cleared save.srm", "D read", "D names none"}},
    // A game that started from the backup alone, or from a killed first
    // write, plays on what its start read: Clear and Import beside it say so,
    // and a Clear stays a Clear (its next write goes to a copy of its own,
    // which the next start names).
    {"Clear while a copy plays on from the backup alone, then its next write",
     {"move save.srm save.srm.bak", "A read =0", "A ram 1", "clear =1",
      "card warning There was no save; its backup save.srm.bak is kept as save.srm.cleared.bak. Import takes it "
      "back. A game still plays on this save: what it saves from now on goes to save.srm.conflict (or",
      "A try =1", "A said 1 shown: Save removed elsewhere; kept as save.srm.conflict", "A quit 0 =1",
      "D read =none", "D names A"}},
    {"Import while a copy plays on from the backup alone, then its next write",
     {"move save.srm save.srm.bak", "A read =0", "A ram 1", "import 30 =1",
      "card warning Imported chosen1.srm into save.srm; there was no save before. The backup save.srm.bak is left as "
      "it was. A game still plays on this save: what it saves from now on goes to save.srm.conflict (or",
      "A try =1", "A said 1 shown: Save changed elsewhere; kept as save.srm.conflict", "A quit 0 =1",
      "D read =30", "D names A"}},
    {"Clear while a copy plays on from a killed first write, then its next write",
     {"delete save.srm", "B read =none", "B ram 3", "B kill 3", "A read =3", "A ram 4", "clear =1",
      "card warning it is kept as save.srm.cleared, and the game starts afresh. Import takes it back. A game still "
      "plays on this save: what it saves from now on goes to save.srm.conflict (or",
      "A try =1", "A said 1 shown: Save removed elsewhere; kept as save.srm.conflict", "A quit 0 =1",
      "D read =none", "D names A"}},
    {"Import while a copy plays on from a killed first write, then its next write",
     {"delete save.srm", "B read =none", "B ram 3", "B kill 3", "A read =3", "A ram 4", "import 30 =1",
      "card warning it is kept as save.srm.interrupted, which Import takes back. A game still plays on this save: "
      "what it saves from now on goes to save.srm.conflict (or",
      "A try =1", "A said 1 shown: Save changed elsewhere; kept as save.srm.conflict", "A quit 0 =1",
      "D read =30", "D names A"}},
    // A game that keeps its battery RAM in its own copy already (the save
    // was written over in place while it played) goes on with that copy.
    {"Clear while a copy keeps its battery RAM in its own .conflict",
     {"A read", "A ram 1", "A try =1", "overwrite save.srm 9", "A ram 2", "A try =1",
      "A said 1 shown: Save changed elsewhere; kept as save.srm.conflict", "clear =1",
      "card warning A game still plays on this save: what it saves from now on goes to save.srm.conflict (or",
      "A ram 3", "A try =1", "A quit 0 =1", "D read =none", "D names A"}},
    // A save that is a symbolic link into another folder stays one through
    // Clear: the file it leads to and that file's backup are moved aside, no
    // longer read, and the next runs write through the link again.
    {"Clear of a save that is a link into another folder, then two runs",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A read =0", "A ram 1",
      "A quit 0 =1", "clear =1",
      "card success Cleared save.srm: it is kept as save.srm.cleared, and its backup bat.srm.bak as "
      "save.srm.cleared.bak. Import takes either back.",
      "D read =none", "D names none", "D ram 2", "D quit 0 =1", "E read =2", "E ram 3", "E quit 0 =1",
      "F read =3", "F quit 0 =1"}},
    {"Clear of a save that is a link while a copy plays on it",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A read =0", "A ram 1",
      "A try =1", "clear =1",
      "card warning Cleared save.srm: it is kept as save.srm.cleared, and its backup bat.srm.bak as "
      "save.srm.cleared.bak. Import takes either back. A game still plays on this save: what it saves from now on "
      "goes to save.srm.conflict (or",
      "A ram 2", "A try =1", "A said 1 shown: Save removed elsewhere; kept as save.srm.conflict", "A quit 0 =1",
      "D read =none", "D names A", "D ram 4", "D quit 0 =1", "E read =4", "E quit 0 =1"}},
    // The folder a linked save leads into, closed to writes: the file there
    // cannot be written over, and the run keeps its battery RAM beside the
    // link, as for a read-only save, to its quit; the next start names it.
    {"a save that is a link into a folder closed to writes",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A nobody", "A read =0",
      "closed synced", "A ram 1", "A try =1", "A said 1 shown: Save read-only (its folder); kept as save.srm.conflict", "A ram 2",
      "A quit 0 =1", "holds save.srm.conflict A", "holds synced/bat.srm 0", "opened synced", "D read =0",
      "D names A"}},
    // Away over a write and back: the run keeps its battery RAM beside the
    // link meanwhile, then writes through the link again; nothing is written
    // into a folder standing in for it.
    {"a save that is a link into a folder away over a write, then back",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A read =0", "A ram 1",
      "move synced gone", "A try =1", "A said 1 shown: Save link broken; kept as save.srm.conflict",
      "holds save.srm.conflict A", "move gone synced", "A ram 2", "A try =1",
      "A said 1 shown: Save folder back; saving there again", "holds synced/bat.srm A", "A ram 3", "A quit 0 =1",
      "holds synced/bat.srm A", "D read =3", "D names none"}},
    {"a save that is a link into a folder replaced by an empty one over a write, then put back",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A read =0", "A ram 1",
      "A try =1", "move synced gone", "folder synced", "A ram 2", "A try =1",
      "A said 1 shown: Save folder replaced; kept as save.srm.conflict", "empty synced", "A ram 3", "A try =1",
      "empty synced", "holds save.srm.conflict A", "move gone synced", "A ram 4", "A try =1",
      "holds synced/bat.srm A", "A quit 0 =1", "D read =4", "D names none"}},
    {"a save that is a link into a folder away at the quit",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A read =0", "A ram 1",
      "A try =1", "A ram 2", "move synced gone", "A quit 0 =1", "holds save.srm.conflict A",
      "show has Import takes it back once saves/synced is back.", "E read =none",
      "E said 1 shown: Newer save kept as save.srm.conflict; Import takes it back once its folder is back",
      "move gone synced", "D read =1", "D names A"}},
    // The save's write fails while the save folder takes a copy: the run
    // keeps its battery RAM there, says so, and writes the save again once
    // it can. A folder shared by a group with the sticky bit takes new
    // files but not a rename over another member's file.
    {"a save that is a link into a shared folder whose file another user wrote",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A nobody", "A read =0",
      "sticky synced", "A ram 1", "A try =1", "A said 1 shown: Save not written (Operation not permitted); kept as "
      "save.srm.conflict", "holds save.srm.conflict A", "holds synced/bat.srm 0", "A ram 2", "A try =1",
      "A said 1 could not be written again", "opened synced", "A ram 3", "A try =1", "A said 1 shown: Save written again",
      "holds synced/bat.srm A", "A ram 4", "A quit 0 =1", "holds synced/bat.srm A", "D read =4", "D names none"}},
    {"a save in a shared save folder, written by another user, to the quit",
     {"A nobody", "A read =0", "sticky .", "A ram 1", "A try =1",
      "A said 1 shown: Save not written (Operation not permitted); kept as save.srm.conflict", "A ram 2",
      "A quit 0 =1", "holds save.srm.conflict A", "holds save.srm 0", "opened .", "D read =0", "D names A"}},
    // Where the save folder takes no copy either, the failure stands, and
    // the next write tries again.
    {"a save whose write fails while the save folder takes no copy",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A nobody", "A read =0",
      "sticky synced", "closed .", "A ram 1", "A try =0", "A said 1 Unable to publish saves/synced/bat.srm: Operation "
      "not permitted", "opened .", "A try =1", "A said 1 shown: Save not written (Operation not permitted); kept as "
      "save.srm.conflict", "A quit 0 =1", "holds save.srm.conflict A"}},
    // A file another program renames over the save at the last moment,
    // after the temporary, the flush and the backup, stays: the run's
    // battery RAM goes to its copy, as for a save changed elsewhere.
    {"a save renamed over just before the rename",
     {"A read", "A ram 1", "A stop 3", "A try", "replace 9", "A go =1",
      "A said 1 shown: Save changed elsewhere; kept as save.srm.conflict", "holds save.srm 9", "A quit 0 =1",
      "D read =9", "D names A"}},
    {"the file a linked save leads to renamed over just before the rename",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A read =0", "A ram 1",
      "A stop 3", "A try", "replace 9 synced/bat.srm", "A go =1",
      "A said 1 shown: Save changed elsewhere; kept as save.srm.conflict", "holds synced/bat.srm 9", "A quit 0 =1",
      "D read =9", "D names A"}},
    // Back with the save changed there meanwhile (another machine writing
    // the synced folder): nothing is said of the folder being back, the
    // run's copy goes on, and the next start names it, however the files
    // were dated.
    {"a save that is a link into a folder away over a write, then back with the save changed there",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A read =0", "A ram 1",
      "move synced gone", "A try =1", "replace 9 gone/bat.srm", "move gone synced", "ahead 5", "A quit 0 =1",
      "A said 0 Save folder back", "A said 1 shown: Save changed elsewhere; kept as save.srm.conflict",
      "holds save.srm.conflict A", "holds synced/bat.srm 9", "D read =9", "D names A"}},
    // A folder mounted again shows the run's own save under other numbers:
    // it is the folder the run knows.
    {"a save that is a link into a folder mounted again under other numbers",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A read =0", "A ram 1",
      "A try =1", "move synced gone", "copy-folder gone synced", "A ram 2", "A try =1", "A said 0 Save folder replaced",
      "holds synced/bat.srm A", "A ram 3", "A quit 0 =1", "holds synced/bat.srm A", "D read =3", "D names none"}},
    {"a save that is a link into a folder mounted again under other numbers while away",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A read =0", "A ram 1",
      "A try =1", "move synced gone", "A ram 2", "A try =1", "A said 1 shown: Save link broken; kept as save.srm.conflict",
      "copy-folder gone synced", "A ram 3", "A try =1", "A said 1 shown: Save folder back; saving there again",
      "holds synced/bat.srm A", "A quit 0 =1", "D read =3", "D names none"}},
    // A folder missing at the start that comes back with a save in it: the
    // run never read that save, and says so.
    {"a save that is a link into a folder missing at the start, back with a save",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "move synced gone",
      "A read =none", "A ram 1", "A try =1", "A said 1 shown: Save link broken; kept as save.srm.conflict",
      "move gone synced", "A ram 2", "A try =1",
      "A said 1 shown: Save folder back with a save not read; kept as save.srm.conflict", "A said 0 Save folder back;",
      "holds synced/bat.srm 0", "A quit 0 =1", "D read =0", "D names A"}},
    // A link to no file, in a folder closed to writes: the start says where
    // the first write goes.
    {"a save that is a link to no file in a folder closed to writes",
     {"folder synced", "move save.srm synced/old.srm", "link save.srm synced/bat.srm", "A nobody", "closed synced",
      "A read =none", "A said 1 cannot be written to (Permission denied), battery RAM this run changes is kept in "
      "saves/save.srm.conflict", "A said 0 its first write makes that file", "A ram 1", "A quit 0 =1",
      "holds save.srm.conflict A", "opened synced", "D read =none", "D names A"}},
    {"Clear while a copy plays, then a hold",
     {"A read", "A ram 1", "A try =1", "clear =1", "hold", "A ram 2", "A try =-1", "clock +11", "A try =-1",
      "release", "A try =1", "A quit 0 =1"}},
    {"a hold, a write, another hold and a kill",
     {"A read", "A ram 1", "hold", "A try =-1", "clock +11", "A try =-1", "release", "A try =1", "clock +30",
      "hold", "A ram 2", "A try =-1", "A sigkill", "release", "D read", "D quit 0 =1"}},
    {"a kill after the temporary's sync, then a start",
     {"A read", "A ram 1", "A kill 5", "D read", "D ram 2", "D try =1", "D quit 0 =1"}},
    {"a kill after the temporary is complete, then a start",
     {"A read", "A ram 1", "A kill 1", "D read", "D ram 2", "D try =1", "D quit 0 =1"}},
    {"a kill after the backup is made, then a start",
     {"A read", "A ram 1", "A kill 2", "D read", "D ram 2", "D try =1", "D quit 0 =1"}},
    {"a kill just before the rename, then Clear",
     {"A read", "A ram 1", "A kill 3", "clear =1", "D read", "D ram 2", "D try =1", "D quit 0 =1"}},
    {"a kill after the rename, then a start",
     {"A read", "A ram 1", "A kill 4", "D read", "D ram 2", "D try =1", "D quit 0 =1"}},
    // A run's own copy written over in place (the same file, other bytes)
    // is no longer the run's: it neither stands for the run's battery RAM
    // while the folder is held, nor is written over, nor removed.
    {"a .conflict written over in place",
     {"A read", "replace 9", "A ram 1", "A try =1", "overwrite save.srm.conflict 7", "A ram 7", "hold", "A try =-1",
      "release", "A try =1", "A ram 2", "A try =1", "A quit 0 =1"}},
    {"a .blocked written over in place, then the hold ends",
     {"A read", "A ram 1", "hold", "A try =-1", "clock +11", "A try =-1", "overwrite save.srm.blocked 7", "release",
      "A try =1", "A quit 0 =1"}},
    // The run says why its RAM goes to a new copy, once, in place of the
    // line it said when the hold began.
    {"a .blocked written over in place while the hold lasts",
     {"A read", "A ram 1", "hold", "A try =-1", "clock +11", "A try =-1", "overwrite save.srm.blocked 7", "A ram 2",
      "clock +11", "A try =-1", "A said 1 " + kBlockedTaken + "saves/save.srm.blocked.1 now",
      "A said 1 another program has held the folder", "A ram 3", "clock +11", "A try =-1",
      "A said 1 " + kBlockedTaken, "release", "A try =1", "A quit 0 =1"}},
    {"a .blocked written over in place, then the quit under the hold",
     {"A read", "A ram 1", "hold", "A try =-1", "clock +11", "A try =-1", "overwrite save.srm.blocked 7", "A ram 2",
      "A quit 0 =1", "A said 1 " + kBlockedTaken + "saves/save.srm.blocked.1 now"}},
    // A read-only save keeps a run's battery RAM only while it is
    // read-only: once writable again, another copy's next write replaces it.
    {"a read-only save made writable again, and another copy writes it",
     {"A read", "readonly", "A ram 1", "A try =1", "hold", "A ram 5", "A try =-1", "clock +11", "A try =-1",
      "release", "writable", "B read", "B ram 5", "B try =1", "A try =1", "B ram 6", "B try =1", "A quit 0 =1",
      "B quit 0 =1"}},
    // The copy a state loaded at start-up made of the save, deleted before
    // the first write: the save from before goes to the backup then.
    {"a state loaded at start-up, its copy of the save deleted",
     {"A read", "A state 20", "delete save.srm.replaced", "A try =1", "A quit 0 =1"}},
    // The save a live run wrote is replaced by that run's next write with
    // no backup: it keeps no killed write's bytes, for a start nor for the
    // launcher's look.
    {"a killed write the save a live run wrote holds, then a start",
     {"A read", "B read", "B ram 5", "B kill 1", "A ram 5", "A try =1", "D read", "A ram 6", "A try =1",
      "A quit 0 =1", "D quit 0 =1"}},
    {"a killed write the save a live run wrote holds, then the Save row",
     {"A read", "B read", "B ram 5", "B kill 1", "A ram 5", "A try =1", "show", "A ram 6", "A try =1",
      "A quit 0 =1"}},
    // A folder of the backup's name is the player's: every write goes on
    // beside it, and nothing removes it.
    {"a folder of the backup's name",
     {"folder save.srm.bak/x", "A read", "A ram 1", "A try =1", "A ram 2", "A quit 0 =1", "import 30 =1",
      "clear =1", "D read", "D ram 3", "D quit 0 =1"}},
    // With no save, a killed first write's temporary is the save a start
    // reads back; once written, what it held goes beside the folder.
    {"an empty folder of the backup's name",
     {"folder save.srm.bak", "A read", "A ram 1", "A quit 0 =1", "clear =1", "B read", "B ram 3", "B kill 3",
      "E read =3", "E ram 4", "E try =1", "E quit 0 =1"}},
    // A symbolic link under a kept copy's name keeps nothing: it leads to
    // the save, whose bytes go as soon as it is written. The save it stood
    // for is kept as a file of its own, under the next free name.
    {"a .replaced that is a link to the save, then Import",
     {"link save.srm.replaced save.srm", "import 30 =1", "D read =30", "D quit 0 =1"}},
    {"a .conflict that is a link to the save, then Import",
     {"link save.srm.conflict save.srm", "import 30 =1", "import 31 =1"}},
    {"the save from before, with the backup held and a .replaced that is a link to the save",
     {"B read", "B ram 9", "B try =1", "replace 8", "link save.srm.replaced save.srm", "A read =8", "A ram 11",
      "A try =1", "A quit 0 =1", "B quit 0 =1"}},
    {"the save from before a state loaded at start-up, and a .replaced that is a link to the save",
     {"link save.srm.replaced save.srm", "A read", "A state 20", "A try =1", "A quit 0 =1"}},
    // Battery RAM the save holds while the run must leave it as it is:
    // the link to it under a copy's name keeps none of it once a later run
    // has played on.
    {"a diverted write the save holds, with a .conflict that is a link to the save",
     {"A read", "replace 9", "link save.srm.conflict save.srm", "A ram 9", "A try =1", "B read =9", "B ram 12",
      "B try =1", "B quit 0 =1", "D read", "D ram 13", "D try =1", "D quit 0 =1", "A quit 0 =1"}},
    // The clock set back: a copy stopped in its write after its temporary
    // was dated, another making its ".blocked" meanwhile, then killed: its
    // copy is newer than the save the first one publishes, and the next
    // start names it.
    {"a .blocked made while another copy is stopped in its write, the files dated ahead",
     {"ahead 10800", "A read", "B read", "A ram 1", "A stop 5", "A try", "B ram 2", "B try =-1", "clock +11",
      "B try =-1", "B sigkill", "A go =1", "D read", "D names B", "A quit 0 =1", "D quit 0 =1"}},
    // Clear of the backup alone (the save gone) is the player's choice to
    // start afresh, as a Clear of the save is: no copy a run kept before it
    // is named, by the next start or the Save row, whatever the clock did;
    // numbered too, when an earlier Clear's names are taken.
    {"Clear of the backup alone, after copies runs kept",
     {"move save.srm save.srm.bak", "keep save.srm.conflict 7", "keep save.srm.blocked 8",
      "keep save.srm.interrupted 9", "clear =1", "D read", "D names none", "show quiet"}},
    {"Clear of the backup alone, after copies dated ahead",
     {"move save.srm save.srm.bak", "keep save.srm.conflict 7", "keep save.srm.blocked 8",
      "keep save.srm.interrupted 9", "ahead 10800", "clear =1", "D read", "D names none", "show quiet"}},
    {"Clear of the backup alone, numbered after an older Clear's",
     {"move save.srm save.srm.bak", "keep save.srm.cleared.bak 5", "ahead -100",
      "keep save.srm.conflict 7", "clear =1", "D read", "D names none", "show quiet"}},
    // A save padded to four times the battery RAM, and a killed write of
    // it, complete: its size tells it from a write cut short only to this
    // cartridge's own start. Another cartridge's start (with battery RAM or
    // none) leaves it for that start, and so does the launcher's Save row
    // while it does not know the battery RAM; its Import and Clear keep it.
    {"another cartridge's start beside a killed write of a padded save",
     {"import-padded 1 =1", "A read", "A ram 2", "A kill 3", "X other", "D read", "D ram 3", "D try =1",
      "D quit 0 =1"}},
    {"another cartridge's start, with battery RAM, beside a killed write of a padded save",
     {"import-padded 1 =1", "A read", "A ram 2", "A kill 3", "X other 8192", "D read", "D quit 0 =1"}},
    {"the Save row without the battery RAM's size, beside a killed write of a padded save",
     {"import-padded 1 =1", "A read", "A ram 2", "A kill 3", "unsized", "show", "D read", "D quit 0 =1"}},
    {"Import without the battery RAM's size, beside a killed write of a padded save",
     {"import-padded 1 =1", "A read", "A ram 2", "A kill 3", "unsized", "import 4 =1", "D read", "D quit 0 =1"}},
    {"Clear without the battery RAM's size, beside a killed write of a padded save",
     {"import-padded 1 =1", "A read", "A ram 2", "A kill 3", "unsized", "clear =1", "D read", "D quit 0 =1"}},
    // One save serves images of the game whose headers give other battery
    // sizes: a killed write of one of them is kept by a start, the Save
    // row, Import and Clear of another, larger or smaller, as by its own.
    {"a killed write, then a start of an image with more battery RAM",
     {"A read", "A ram 1", "A kill 1", "X sized 8192", "D read", "D ram 2", "D try =1", "D quit 0 =1"}},
    {"a killed write after the backup is made, then a start of an image with less battery RAM",
     {"A read", "A ram 1", "A kill 2", "X sized 1024", "D read", "D ram 2", "D try =1", "D quit 0 =1"}},
    {"a killed write, then the Save row of an image with more battery RAM",
     {"A read", "A ram 1", "A kill 1", "sized 8192", "show", "D read", "D quit 0 =1"}},
    {"a killed write, then Import for an image with less battery RAM",
     {"A read", "A ram 1", "A kill 3", "sized 1024", "import 4 =1", "D read", "D quit 0 =1"}},
    {"a killed write, then Clear for an image with more battery RAM",
     {"A read", "A ram 1", "A kill 1", "sized 8192", "clear =1", "D read", "D quit 0 =1"}},
    // Clear keeps the file a game plays on by a hard link: the game's hold
    // stays seen under the kept name, and an Import right after says the
    // game plays on, as Clear did.
    {"Import after Clear while a copy plays on the save, then its next write",
     {"A read", "A ram 1", "A try =1", "clear =1", "card warning A game still plays on this save", "import 30 =1",
      "card warning Imported chosen1.srm into save.srm; there was no save before. A game still plays on this save: "
      "what it saves from now on goes to save.srm.conflict (or",
      "A ram 2", "A try =1", "A said 1 shown: Save changed elsewhere; kept as save.srm.conflict", "A quit 0 =1",
      "D read =30", "D names A"}},
    {"Import after Clear while a copy plays on from the backup alone, then its next write",
     {"move save.srm save.srm.bak", "A read =0", "A ram 1", "clear =1", "card warning A game still plays on this save",
      "import 30 =1",
      "card warning Imported chosen1.srm into save.srm; there was no save before. A game still plays on this save: "
      "what it saves from now on goes to save.srm.conflict (or",
      "A try =1", "A said 1 shown: Save changed elsewhere; kept as save.srm.conflict", "A quit 0 =1", "D read =30",
      "D names A"}},
    {"Import after Clear while a copy plays on from a killed first write, then its next write",
     {"delete save.srm", "B read =none", "B ram 3", "B kill 3", "A read =3", "A ram 4", "clear =1",
      "card warning A game still plays on this save", "import 30 =1",
      "card warning Imported chosen1.srm into save.srm; there was no save before. A game still plays on this save: "
      "what it saves from now on goes to save.srm.conflict (or",
      "A try =1", "A said 1 shown: Save changed elsewhere; kept as save.srm.conflict", "A quit 0 =1", "D read =30",
      "D names A"}},
    // Writes through a link leave their temporaries beside the file it
    // leads to: Clear and Import keep a killed one there as one beside a
    // plain save, of either naming, and the next start plays on from none.
    {"Clear of a save that is a link, after killed writes beside the file it leads to",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A read =0", "A ram 1",
      "A try =1", "A ram 2", "A kill 3", "leave synced/bat.srm.tmp 7", "clear =1",
      "card success Cleared save.srm: it is kept as save.srm.cleared, and its backup bat.srm.bak as "
      "save.srm.cleared.bak. Import takes either back. A write of the save that did not finish held battery RAM no "
      "other file did: it is kept as save.srm.interrupted",
      "D read =none", "D names none"}},
    {"Import over a save that is a link, after killed writes beside the file it leads to",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A read =0", "A ram 1",
      "A try =1", "A ram 2", "A kill 3", "leave synced/bat.srm.tmp 7", "import 30 =1",
      "card success The backup bat.srm.bak is left as it was. A write of the save that did not finish held battery "
      "RAM no other file did: it is kept as save.srm.interrupted",
      "D read =30", "D names none"}},
    // A copy a run kept after Clear took a linked save away says so, as
    // beside a plain save: on the Save row while that game plays and after,
    // and at the next start.
    {"Clear of a save that is a link while a copy plays on it, then the words for its copy",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A read =0", "A ram 1",
      "A try =1", "clear =1", "A ram 2", "A try =1",
      "show has The battery RAM of a game still playing is kept in save.srm.conflict, and there is no save (the "
      "save was cleared, or removed by another program, since that game last read or wrote it, or the folder its "
      "link leads into is a removable or network folder not mounted now).",
      "A quit 0 =1",
      "show has An earlier run's battery RAM is kept in save.srm.conflict, and there is no save (the save was "
      "cleared, or removed by another program, while that run played, or the folder its link leads into is a "
      "removable or network folder not mounted now).",
      "D read =none", "D names A",
      "D said 1 and there is no save saves/save.srm (the save was cleared, or removed by another program, while "
      "that run played, or the folder its link leads into is a removable or network folder not mounted now)"}},
    // The folder a linked save leads into away (a removable or network
    // folder not mounted): the save is away, not gone. The Save row says
    // so; Clear and Import change nothing and say why, and the save is
    // there again with its folder.
    {"a save that is a link into a folder away, then the Save row, Clear and Import",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A read =0", "A ram 1",
      "A quit 0 =1", "move synced gone",
      "show has saves/save.srm leads to saves/synced/bat.srm, whose folder saves/synced is missing (a removable or "
      "network folder not mounted?): PLAY starts without that save",
      "clear =0",
      "card warning Nothing was cleared: saves/save.srm leads to saves/synced/bat.srm, whose folder saves/synced is "
      "missing (a removable or network folder not mounted?). The save there is left as it is; try again once that "
      "folder is back.",
      "import 30 =0", "card warning Nothing was imported: saves/save.srm leads to saves/synced/bat.srm, whose folder",
      "move gone synced", "holds synced/bat.srm A", "D read =1", "D names none"}},
    // An empty folder standing in for it (a mount point with nothing
    // mounted): what is imported goes there, to be hidden once the folder
    // is mounted, which is said, and no plain success.
    {"a save that is a link into a folder replaced by an empty one, then Import",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A read =0", "A ram 1",
      "A quit 0 =1", "move synced gone", "folder synced",
      "show has saves/save.srm leads to saves/synced/bat.srm, which is not there: PLAY starts without a save",
      "import 30 =1",
      "card warning Imported chosen1.srm into save.srm; there was no save before. save.srm leads to "
      "saves/synced/bat.srm, which was not there: the imported save is there now (if saves/synced is a removable or "
      "network folder not mounted, that is the folder standing in for it, and the save is hidden once it is "
      "mounted).",
      "holds synced/bat.srm 30", "holds gone/bat.srm A"}},
    // A run's copy kept while the folder was away, named at a start made
    // with an empty folder in its place: that the save was cleared is not
    // all it may be.
    {"a copy kept while a linked save's folder was away, then a start with an empty folder in its place",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A read =0", "A ram 1",
      "A try =1", "A ram 2", "move synced gone", "A quit 0 =1", "holds save.srm.conflict A", "folder synced",
      "D read =none", "D names A",
      "D said 1 (the save was cleared, or removed by another program, while that run played, or the folder its "
      "link leads into is a removable or network folder not mounted now)",
      "show has An earlier run's battery RAM is kept in save.srm.conflict, and there is no save (the save was "
      "cleared, or removed by another program, while that run played, or the folder its link leads into is a "
      "removable or network folder not mounted now)."}},
    // A copy kept beside a link into a folder that cannot be written: Import
    // takes it back only once that folder can be written again, and the
    // next start says so while it cannot.
    {"a copy kept beside a link into a folder closed to writes, then a start while it stays closed",
     {"folder synced", "move save.srm synced/bat.srm", "link save.srm synced/bat.srm", "A nobody", "A read =0",
      "closed synced", "A ram 1", "A try =1", "A quit 0 =1", "holds save.srm.conflict A", "D nobody",
      "closed synced", "D read =0", "D names A",
      "D said 1 the launcher's Import (Save row) takes it back once saves/synced can be written to again",
      "D said 1 shown: Newer save kept as save.srm.conflict; Import takes it back once its folder can be written to",
      "opened synced"}},
};

TEST_F(save_sequences, every_runs_battery_ram_stays_in_a_file_whatever_the_folder_meets) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    play(row);
  }
}

}  // namespace
