// Frame dumps and the state dump, taken from the end-to-end test cartridge
// running in the real frame loop.
#include "diag/framedump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "hw/audio_trace.h"
#include "hw/cart.h"
#include "hw/coproc/superfx.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/io.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "support/interrupted_write.h"
#include "support/test_support.h"

namespace {

using tessera_test::TempDir;
using tessera_test::read_file;
using tessera_test::read_text;
using tessera_test::write_text;

// The picture these tests draw: at 4 bytes a pixel a row takes 1024 bytes and the whole picture
// 229376, so its 32-bit bitmap is 229430 bytes with the 54 bytes of headers.
constexpr int kWidth = 256, kHeight = 224;

// Bit by bit, independent of the program's table.
uint32_t crc32_reference(const uint8_t* p, size_t n) {
  // The register starts as all ones and is inverted at the end, so an empty input gives 0.
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    // When the low bit is set, 0u - 1 is all ones and the polynomial is mixed in; when it is
    // clear, the mask is 0 and the step is a plain shift.
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// F_OK asks for existence alone, so a directory or an empty file counts too.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Gives the raw status from system, so compare it with 0 and nothing else: 0 means the shell ran
// and the command succeeded.
int run(const std::string& cmd) { return system(cmd.c_str()); }

// Checks a BMP's header fields with Python's struct and has ImageMagick read
// it; prints what differs.
int check_bmp(const TempDir& d, const std::string& bmp, int width, int height_field, int bpp) {
  // The unpack format covers the first 38 bytes and the slice 38 to 54 must be zero, so each
  // header byte is checked. Rows are taken as unpadded, which holds for a width of 256: 1024 bytes
  // at 32 bits, 768 at 24, both multiples of four. A failed assert ends Python with a non-zero
  // status.
  write_text(d.file("bmp.py"),
             "import struct, sys\n"
             "b = open(sys.argv[1], 'rb').read()\n"
             "w, h, bpp = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])\n"
             "magic, size, r, off, ih, bw, bh, planes, bits, comp, isize = struct.unpack('<2sIIIIiiHHII', b[:38])\n"
             "row = w * bpp // 8\n"
             "want = (b'BM', 54 + row * abs(h), 0, 54, 40, w, h, 1, bpp, 0, row * abs(h))\n"
             "got = (magic, size, r, off, ih, bw, bh, planes, bits, comp, isize)\n"
             "assert got == want, (got, want)\n"
             "assert len(b) == size and b[38:54] == bytes(16)\n");
  std::string cmd = "python3 " + d.file("bmp.py") + " " + bmp + " " + std::to_string(width) + " " +
                    std::to_string(height_field) + " " + std::to_string(bpp);
  if (run(cmd) != 0) return 1;
  std::string id = "identify -format '%w %h' " + bmp + " > " + d.file("id.txt");
  if (run(id) != 0) return 2;
  // The height field may be negative, for rows stored top to bottom, but the picture's height is
  // reported as positive, hence the abs. The results 1, 2 and 3 tell a bad header, an unreadable
  // file and a wrong size apart.
  return read_text(d.file("id.txt")) == std::to_string(width) + " " + std::to_string(std::abs(height_field)) ? 0 : 3;
}

// Boots the test cartridge afresh for each test and runs it frame by frame. The emulator keeps its
// state in globals, so SetUp resets it before the machine is made and TearDown clears the pointers
// and environment variables that the next test would otherwise inherit.
class framedump : public ::testing::Test {
 protected:
  void SetUp() override {
    framedump_reset_for_tests();
    audio_trace_reset_for_tests();
    rtl_reset_for_tests();
    interp_bridge_reset_for_tests();
    recomp_stack_reset_for_tests();
    cpu_dispatch_reset_for_tests();
    info = RtlGameInfo{};
    info.title = "e2e";
    info.run_frame = snes_beam_frame_driver_run_frame;
    info.draw_ppu_frame = snes_beam_frame_driver_draw_ppu_frame;
    RtlRegisterGame(&info);
    snes_frame_counter = 0;
    bool ok = false;
    rom = read_file(tessera_test::fixture_dir() + "/e2e_cart.bin", &ok);
    ASSERT_TRUE(ok);
    // The image is kept in a member, so its bytes stay valid for as long as the fixture has a
    // machine built from them.
    machine = SnesInit(rom.data(), int(rom.size()));
    ASSERT_NE(machine, nullptr);
    RtlEnableExtendedFrameTiming();
    // Zeroed at full size up front, since host_frame hands the raw buffer to the renderer, which
    // cannot grow it.
    pixels.assign(kWidth * kHeight, 0);
  }
  void TearDown() override {
    framedump_reset_for_tests();
    // The environment outlives the fixture; a variable left set would change which files the next
    // test's FrameDump_Init asks for.
    for (const char* v : {"TESSERA_FRAMEDUMP_START", "TESSERA_FRAMEDUMP_END", "TESSERA_FRAMEDUMP_PIXELS",
                          "TESSERA_FRAMEDUMP_VIDEO"})
      unsetenv(v);
    // These globals must not go on pointing at the fixture's info, the freed machine or the ROM
    // bytes once the fixture is gone.
    g_rtl_game_info = nullptr;
    snes_free(machine);
    g_snes = nullptr;
    g_ppu = nullptr;
    g_rom = nullptr;
    snes_frame_counter = 0;
    rtl_reset_for_tests();
  }
  // One host frame as the desktop host runs it: simulate, draw, present.
  void host_frame() {
    RtlRunFrame(0);
    PpuBeginDrawing(g_ppu, reinterpret_cast<uint8_t*>(pixels.data()), kWidth * 4, kPpuRenderPerLine);
    info.draw_ppu_frame();
    // By now the counter has moved past the frame just drawn, so a counter of 112 names frame 111.
    // A counter of 0 stays 0 instead of wrapping round to 0xFFFFFFFF.
    uint32_t frame = snes_frame_counter ? snes_frame_counter - 1 : 0;
    // Both calls take the same number, so the picture written here and the video memory written by
    // FrameDump_Ppu carry the same frame name.
    FrameDump_Present(frame, pixels.data(), kWidth * 4, kWidth, kHeight);
    FrameDump_Ppu(frame, g_ppu);
  }

  RtlGameInfo info;
  std::vector<uint8_t> rom;
  Snes* machine = nullptr;
  // One 32-bit word a pixel with no gap between rows, so the pitch is kWidth * 4 wherever this
  // buffer is passed.
  std::vector<uint32_t> pixels;
};

// Builds the path of a dump below the "frames" folder, with the number padded to six digits: frame
// 111 with ".bmp" gives frames/frame_000111.bmp.
std::string frame_file(const TempDir& d, unsigned frame, const char* suffix) {
  char name[64];
  snprintf(name, sizeof(name), "frames/frame_%06u%s", frame, suffix);
  return d.file(name);
}

}  // namespace

// The start is given in decimal and the end in hexadecimal, 0x6F being 111, so both notations are
// tried. The range includes both ends, which makes twelve frames.
TEST_F(framedump, a_frame_range_with_pixels_and_video) {
  TempDir d;
  setenv("TESSERA_FRAMEDUMP_START", "100", 1);
  setenv("TESSERA_FRAMEDUMP_END", "0x6F", 1);
  setenv("TESSERA_FRAMEDUMP_PIXELS", "1", 1);
  setenv("TESSERA_FRAMEDUMP_VIDEO", "1", 1);
  testing::internal::CaptureStderr();
  // The variables are set before this call, because it settles the range: the line it prints
  // already names it.
  FrameDump_Init(d.file("frames").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "framedump: writing to '" + d.file("frames") + "' frames 100..111\n");
  while (snes_frame_counter < 112) host_frame();

  // The nearest frames outside the range, one on either side, catch a limit that is off by one.
  for (unsigned f : {99u, 112u})
    for (const char* s : {".json", "_wram.bin", ".bmp", "_vram.bin", "_cgram.bin", "_ppu.json"})
      EXPECT_FALSE(exists(frame_file(d, f, s))) << f << s;
  for (unsigned f = 100; f <= 111; f++)
    for (const char* s : {".json", "_wram.bin", ".bmp", "_vram.bin", "_cgram.bin", "_ppu.json"})
      EXPECT_TRUE(exists(frame_file(d, f, s))) << f << s;

  // The last frame's files agree with the machine as it stands after it.
  std::vector<uint8_t> wram = read_file(frame_file(d, 111, "_wram.bin"));
  // The size is asserted before memcmp, which would read past the end of a short file.
  ASSERT_EQ(wram.size(), size_t(kWramSize));
  EXPECT_EQ(memcmp(wram.data(), g_ram, kWramSize), 0);
  nlohmann::json j = nlohmann::json::parse(read_text(frame_file(d, 111, ".json")));
  EXPECT_EQ(j["frame"], 111);
  EXPECT_EQ(j["wram_size"], 131072);
  char crc[16];
  // The checksum is expected as text, "0x" and eight upper-case digits, and is worked out here
  // from live memory rather than from the dumped file.
  snprintf(crc, sizeof(crc), "0x%08X", crc32_reference(g_ram, kWramSize));
  EXPECT_EQ(j["crc32_wram"], crc);
  std::vector<uint8_t> vram = read_file(frame_file(d, 111, "_vram.bin"));
  ASSERT_EQ(vram.size(), 65536u);
  EXPECT_EQ(memcmp(vram.data(), g_ppu->vram, 65536), 0) << "words little-endian, as the PPU holds them";
  nlohmann::json ppu = nlohmann::json::parse(read_text(frame_file(d, 111, "_ppu.json")));
  EXPECT_EQ(ppu["bgmode"], g_ppu->bgmode);
  EXPECT_EQ(ppu["screen_enabled"][0], g_ppu->tm);
  EXPECT_EQ(ppu["fixed_color"], g_ppu->fixed_color);

  std::string bmp = frame_file(d, 111, ".bmp");
  // The negative height says that rows run from top to bottom, which is why the pixel data can be
  // compared with the buffer in one piece below.
  EXPECT_EQ(check_bmp(d, bmp, kWidth, -kHeight, 32), 0);
  std::vector<uint8_t> bytes = read_file(bmp);
  ASSERT_EQ(bytes.size(), 54u + kWidth * kHeight * 4);
  EXPECT_EQ(memcmp(bytes.data() + 54, pixels.data(), pixels.size() * 4), 0) << "rows top to bottom, as stored";
}

// A dump written again over an older one (the same frame of a later run) is
// replaced whole: cut by the file-size limit or killed before the rename, the
// older file stays; killed once written, the new one is whole.
TEST_F(framedump, rewritten_dumps_are_old_or_whole_after_a_crash) {
  TempDir d;
  setenv("TESSERA_FRAMEDUMP_PIXELS", "1", 1);
  setenv("TESSERA_FRAMEDUMP_VIDEO", "1", 1);
  testing::internal::CaptureStderr();
  // With no start or end set, frame 0 is in range, so the dumps below need no frames run
  // beforehand to reach it.
  FrameDump_Init(d.file("frames").c_str());
  testing::internal::GetCapturedStderr();
  host_frame();
  // Gives neighbouring pixels different values, so a mixed or shifted picture cannot pass for the
  // new one: pixel 0 becomes 0xFF000000 and pixel 1 becomes 0xFF9E3779.
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  // The picture and the video memory are written by different calls, so each is put through the
  // crash check by itself. Both write frame 0 again, in the folder the first host_frame already
  // used.
  tessera_test::expect_crash_safe_replace(frame_file(d, 0, ".bmp"), "an older picture", 1024, [&] {
    FrameDump_Present(0, pixels.data(), kWidth * 4, kWidth, kHeight);
  });
  tessera_test::expect_crash_safe_replace(frame_file(d, 0, "_vram.bin"), "older video memory", 1024,
                                          [&] { FrameDump_Ppu(0, g_ppu); });
}

TEST_F(framedump, pixels_only_for_exactly_1_and_sane_sizes) {
  struct Case {
    const char* pixels_value;
    bool bmp;
  };
  // "1 " shows that the whole value is compared, not its first character, and "true" that no other
  // spelling turns pictures on. Null stands for a variable that is not set.
  for (const Case& c : {Case{"1", true}, Case{"1 ", false}, Case{"true", false}, Case{nullptr, false}}) {
    SCOPED_TRACE(c.pixels_value ? c.pixels_value : "(unset)");
    TempDir d;
    if (c.pixels_value)
      setenv("TESSERA_FRAMEDUMP_PIXELS", c.pixels_value, 1);
    else
      unsetenv("TESSERA_FRAMEDUMP_PIXELS");
    testing::internal::CaptureStderr();
    // Called again in each round, so that the changed variable and the new folder take effect.
    FrameDump_Init(d.file("frames").c_str());
    testing::internal::GetCapturedStderr();
    const uint32_t f = snes_frame_counter;  // 0 the first time: the first frame after start-up
    host_frame();
    EXPECT_TRUE(exists(frame_file(d, f, ".json")));
    EXPECT_TRUE(exists(frame_file(d, f, "_wram.bin")));
    EXPECT_EQ(exists(frame_file(d, f, ".bmp")), c.bmp);
    EXPECT_FALSE(exists(frame_file(d, f, "_vram.bin"))) << "video needs TESSERA_FRAMEDUMP_VIDEO=1";
  }
  // Bad sizes write no bitmap.
  TempDir d;
  setenv("TESSERA_FRAMEDUMP_PIXELS", "1", 1);
  testing::internal::CaptureStderr();
  FrameDump_Init(d.file("frames").c_str());
  testing::internal::GetCapturedStderr();
  // Each of these calls breaks one thing: a width of 0, a height of 16385, a pitch of 1020 where a
  // row needs 1024, and null pixels. Each has its own frame number, so a stray file shows which
  // one got through.
  FrameDump_Present(5, pixels.data(), kWidth * 4, 0, kHeight);
  FrameDump_Present(6, pixels.data(), kWidth * 4, kWidth, 16385);
  FrameDump_Present(7, pixels.data(), kWidth * 4 - 4, kWidth, kHeight);
  FrameDump_Present(8, nullptr, kWidth * 4, kWidth, kHeight);
  for (unsigned f = 5; f <= 8; f++) EXPECT_FALSE(exists(frame_file(d, f, ".bmp"))) << f;
}

TEST_F(framedump, state_dump_of_the_running_cartridge) {
  for (int i = 0; i < 40; i++) host_frame();
  const uint32_t frame = snes_frame_counter - 1;
  // A widened picture: the game's 256 columns start at column 32.
  const int wide = 320, first = 32;
  // The 32 columns on either side of the game's picture keep this filler. A dump that started at
  // the wrong column or ran too wide would carry it into the file and fail the comparison with
  // pixels.
  std::vector<uint32_t> wide_px(size_t(wide) * kHeight, 0xDEADBEEF);
  for (int y = 0; y < kHeight; y++)
    memcpy(&wide_px[size_t(y) * wide + first], &pixels[size_t(y) * kWidth], kWidth * 4);

  TempDir d;
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_state_dump(d.path.c_str(), "s", wide_px.data(), wide * 4, first, kHeight, frame), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (const char* s : {".fb.bgrx", ".fb.bmp", ".wram.bin", ".vram.bin", ".cgram.bin", ".oam.bin", ".regs.json",
                        ".ppuw.tsv", ".dma.tsv", ".apu.tsv", ".info.json"})
    EXPECT_TRUE(exists(d.file(std::string("s") + s))) << s;
  EXPECT_FALSE(exists(d.file("s.sram.bin"))) << "the cartridge has no battery RAM";
  EXPECT_FALSE(exists(d.file("s.gsu.tsv"))) << "nor a Super FX";

  std::vector<uint8_t> bgrx = read_file(d.file("s.fb.bgrx"));
  // The raw file has no header and none of the margins: 256 by 224 pixels of 4 bytes.
  ASSERT_EQ(bgrx.size(), size_t(kWidth) * kHeight * 4);
  EXPECT_EQ(memcmp(bgrx.data(), pixels.data(), bgrx.size()), 0);
  // Unlike the frame dump's picture, this one has 24 bits a pixel and a positive height, so its
  // rows run from bottom to top.
  EXPECT_EQ(check_bmp(d, d.file("s.fb.bmp"), 256, kHeight, 24), 0);
  // Turns the bitmap's row order round to compare it with the raw file: row 0 of the picture is
  // the last 768 bytes, from 223 * 768 on. Three of each raw pixel's four bytes are compared, as
  // the bitmap leaves the fourth out.
  write_text(d.file("fb.py"),
             "import sys\n"
             "bmp = open(sys.argv[1], 'rb').read()[54:]\n"
             "raw = open(sys.argv[2], 'rb').read()\n"
             "for y in range(224):\n"
             "  row = bmp[(223 - y) * 768:(224 - y) * 768]\n"
             "  want = b''.join(raw[(y * 256 + x) * 4:(y * 256 + x) * 4 + 3] for x in range(256))\n"
             "  assert row == want, y\n");
  EXPECT_EQ(run("python3 " + d.file("fb.py") + " " + d.file("s.fb.bmp") + " " + d.file("s.fb.bgrx")), 0);

  EXPECT_EQ(run("python3 -m json.tool " + d.file("s.regs.json") + " > /dev/null"), 0);
  nlohmann::json regs = nlohmann::json::parse(read_text(d.file("s.regs.json")));
  EXPECT_EQ(regs["frame"], frame);
  EXPECT_EQ(regs["dma"].size(), 8u);
  EXPECT_EQ(regs["tm"], g_ppu->tm);
  // Equality with the heading alone means that no transfer was listed.
  EXPECT_EQ(read_text(d.file("s.dma.tsv")), "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize\n");
  std::string apu = read_text(d.file("s.apu.tsv"));
  // rfind with position 0 can match at the very start and nowhere else, so this is a "starts with"
  // test.
  EXPECT_EQ(apu.rfind("# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n", 0), 0u);
  EXPECT_NE(apu.find("\tcpu_wr\t"), std::string::npos) << "the sound-program upload";
  std::string ppuw = read_text(d.file("s.ppuw.tsv"));
  EXPECT_EQ(ppuw.rfind("# frame\tline\taddr\tvalue\tsource", 0), 0u);
  nlohmann::json info_json = nlohmann::json::parse(read_text(d.file("s.info.json")));
  EXPECT_EQ(info_json["fb_height"], kHeight);
  EXPECT_EQ(info_json["sram_size"], 0);
  // No frame has run since the dump, so the live clock must still equal the one written.
  EXPECT_EQ(info_json["master_clock"], g_cpu.master_cycles);

  std::vector<uint8_t> wram = read_file(d.file("s.wram.bin"));
  EXPECT_EQ(memcmp(wram.data(), g_ram, kWramSize), 0);
  // 512 bytes of sprite entries and the 32 bytes of the high table.
  EXPECT_EQ(read_file(d.file("s.oam.bin")).size(), 544u);
}

TEST_F(framedump, state_dump_without_pixels_or_with_a_blocked_file) {
  for (int i = 0; i < 3; i++) host_frame();
  TempDir d;
  // Null pixels are no error: the two picture files are left out, and the height is noted as 0
  // although kHeight is passed.
  EXPECT_EQ(snes_state_dump(d.path.c_str(), "n", nullptr, 0, 0, kHeight, 2), 0);
  EXPECT_FALSE(exists(d.file("n.fb.bgrx")));
  EXPECT_FALSE(exists(d.file("n.fb.bmp")));
  EXPECT_EQ(nlohmann::json::parse(read_text(d.file("n.info.json")))["fb_height"], 0);

  // A directory under the file's name makes opening it fail for any user, root included, which
  // permission bits would not.
  ASSERT_EQ(mkdir(d.file("b.wram.bin").c_str(), 0755), 0);
  testing::internal::CaptureStderr();
  // One file that cannot be opened makes the whole call return -1, yet the remaining files are
  // still tried.
  EXPECT_EQ(snes_state_dump(d.path.c_str(), "b", pixels.data(), kWidth * 4, 0, kHeight, 2), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "state_dump: cannot open '" + d.file("b.wram.bin") + "'\n");
  EXPECT_TRUE(exists(d.file("b.vram.bin"))) << "the other files are still written";
  EXPECT_TRUE(exists(d.file("b.info.json")));

  // An empty directory names the files by the base name alone.
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(d.path.c_str()), 0);
  EXPECT_EQ(snes_state_dump("", "here", nullptr, 0, 0, 0, 2), 0);
  // The working directory belongs to the whole process, so it is put back straight after the call;
  // later tests would otherwise run in this test's folder.
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(exists(d.file("here.wram.bin")));
}

// Swaps the fixture's cartridge for one with a Super FX and waits until the program reports its
// job done. The job log then serves as the reference for the dumped table, and the cartridge's RAM
// as the reference for the dumped RAM.
TEST_F(framedump, state_dump_of_a_super_fx_cartridge_lists_its_jobs_and_game_ram) {
  snes_free(machine);
  superfx_job_log_reset_for_tests();
  bool ok = false;
  rom = read_file(tessera_test::fixture_dir() + "/coproc_gsu_e2e.bin", &ok);
  ASSERT_TRUE(ok);
  machine = SnesInit(rom.data(), int(rom.size()));
  ASSERT_NE(machine, nullptr);
  ASSERT_NE(machine->cart->superfx, nullptr);
  // Stops at the first non-zero value of the program's done byte. The limit of 20 frames turns a
  // job that never ends into a failed test instead of an endless loop.
  for (int f = 0; f < 20 && g_ram[0x11] == 0; f++) host_frame();
  ASSERT_EQ(g_ram[0x11], 1) << "the Super FX job never finished";
  SuperFxJobRecord job{};
  // The log was emptied before this cartridge started, so the record is one of its own jobs.
  ASSERT_EQ(superfx_job_log(&job, 1), 1);

  TempDir d;
  EXPECT_EQ(snes_state_dump(d.path.c_str(), "fx", nullptr, 0, 0, 0, snes_frame_counter - 1), 0);
  std::string gsu = read_text(d.file("fx.gsu.tsv"));
  char row[128];
  // The third column is the job's length, stop less start, and the address is printed as six
  // hexadecimal digits.
  snprintf(row, sizeof(row), "%llu\t%llu\t%lld\t%06X\n", (unsigned long long)job.start_time,
           (unsigned long long)job.stop_time, (long long)(job.stop_time - job.start_time), job.start_address);
  // The whole file is compared, so a second job or a stray line would fail here.
  EXPECT_EQ(gsu, std::string("# start_master\tstop_master\tclocks\tpc24\n") + row);
  EXPECT_GT(job.stop_time, job.start_time);
  std::vector<uint8_t> sram = read_file(d.file("fx.sram.bin"));
  ASSERT_EQ(sram.size(), size_t(machine->cart->sram_size));
  EXPECT_EQ(memcmp(sram.data(), machine->cart->sram, sram.size()), 0);
  EXPECT_EQ(nlohmann::json::parse(read_text(d.file("fx.info.json")))["sram_size"], machine->cart->sram_size);
}
