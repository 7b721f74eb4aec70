// Cartridge: header choice, board decision, ROM mirroring, battery RAM windows
// and the routing of every board's windows to its coprocessor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "doubles/recording_coproc.h"
#include "hw/cart.h"
#include "hw/snes.h"
#include "runtime/cpu.h"

namespace {

// The defaults describe a plausible plain LoROM header, which scores 47 in header_scores; a test
// changes just the fields it is about.
struct HeaderSpec {
  const char* name = "TEST CART";
  uint8_t map_byte = 0x20;
  uint8_t cart_type = 0x00;  // coprocessor << 4 | chips
  uint8_t rom_byte = 0x08;
  uint8_t ram_byte = 0x00;
  uint8_t region = 0x01;
  uint8_t maker = 0x01;
  uint8_t exp_coproc = 0x00;
  bool good_checksum = true;
  uint16_t reset = 0x8000;
  uint8_t first_opcode = 0x78;  // SEI
};

// Writes a header whose title starts at image offset at, for example 0x7FC0 for LoROM or 0xFFC0
// for HiROM. The other fields are placed relative to the title: the expansion byte directly before
// it, the reset vector 0x3C bytes after its start. The image must therefore reach at least to at +
// 0x3D.
void put_header(std::vector<uint8_t>& img, int at, const HeaderSpec& h) {
  std::memset(&img[at], ' ', 21);
  std::memcpy(&img[at], h.name, std::min<size_t>(21, std::strlen(h.name)));
  img[at + 0x15] = h.map_byte;
  img[at + 0x16] = h.cart_type;
  img[at + 0x17] = h.rom_byte;
  img[at + 0x18] = h.ram_byte;
  img[at + 0x19] = h.region;
  img[at + 0x1A] = h.maker;
  img[at + 0x1B] = 0;
  // A checksum and its complement add up to $FFFF, as 0x1234 and 0xEDCB do. Two zeros do not,
  // which makes the pair bad. Neither value is computed from the image.
  uint16_t sum = h.good_checksum ? 0x1234 : 0x0000, comp = h.good_checksum ? 0xEDCB : 0x0000;
  img[at + 0x1C] = comp & 0xFF;
  img[at + 0x1D] = comp >> 8;
  img[at + 0x1E] = sum & 0xFF;
  img[at + 0x1F] = sum >> 8;
  img[at - 1] = h.exp_coproc;
  img[at + 0x3C] = h.reset & 0xFF;
  img[at + 0x3D] = h.reset >> 8;
  // Finds the reset vector's opcode in the image; at - 0x7FC0 is the start of the 32 KiB that hold
  // the header. With vector $8000, a title at 0x7FC0 gives 0, one at 0xFFC0 gives 0x8000, and one
  // at 0x81C0, behind a 512-byte copier header, gives 0x200.
  int op = (at - 0x7FC0) + (h.reset & 0x7FFF);
  if (op >= 0 && op < static_cast<int>(img.size())) img[op] = h.first_opcode;
}

std::vector<uint8_t> image(size_t size) {
  std::vector<uint8_t> img(size);
  // Every 32 KiB piece carries its own number, so mapping mistakes show.
  for (size_t i = 0; i < size; i++) img[i] = static_cast<uint8_t>((i >> 15) * 7 + (i & 0xFF));
  return img;
}

// A console for one test, together with the globals that the CPU accessors work on. Setting up
// another one redirects those globals, so with two alive the cpu_ functions reach the one loaded
// last. The destructor clears them whichever console they belonged to.
struct Machine {
  Machine() {
    snes = snes_init(g_ram);
    g_snes = snes;
    cpu_state_init(&g_cpu, g_ram);
    recording_coproc::reset();
  }
  ~Machine() {
    snes_free(snes);
    g_snes = nullptr;
    g_sram = nullptr;
    g_sram_size = 0;
    g_rom = nullptr;
  }
  bool load(const std::vector<uint8_t>& img) {
    bool ok = snes_loadRom(snes, img.data(), static_cast<int>(img.size()));
    g_sram = snes->cart->sram;
    g_sram_size = snes->cart->sram_size;
    g_rom = snes->cart->rom;
    return ok;
  }
  // Goes around header choice and board decision: board, ROM size and battery RAM size are taken
  // as given, for the tests of address windows.
  void load_board(int type, uint32_t rom_size, uint32_t sram_size) {
    std::vector<uint8_t> img = image(rom_size);
    cart_load(snes->cart, type, img.data(), rom_size, sram_size);
    g_sram = snes->cart->sram;
    g_sram_size = snes->cart->sram_size;
    g_rom = snes->cart->rom;
  }
  Cart* cart() { return snes->cart; }
  Snes* snes;
};

std::string load_output(Machine& m, const std::vector<uint8_t>& img, bool* ok) {
  testing::internal::CaptureStdout();
  *ok = m.load(img);
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(cart, header_scores) {
  std::vector<uint8_t> img = image(0x8000);
  put_header(img, 0x7FC0, HeaderSpec{});
  CartHeader h;
  readHeader(img.data(), static_cast<int>(img.size()), 0x7FC0, &h);
  EXPECT_EQ(h.score, 47);
  // The title keeps its padding to 21 characters. RAM byte 0 reads as 1024 bytes here (1024 << 0);
  // whether the board gets any RAM is settled later, as sram_sizes shows.
  EXPECT_STREQ(h.name, "TEST CART            ");
  EXPECT_EQ(h.board, 1);
  EXPECT_EQ(h.ram_size, 1024u);
  EXPECT_EQ(h.header_version, 1);

  // Exactly zero: bad speed, bad coprocessor/chips/region, bad checksum,
  // good reset vector, a JMP as the first opcode.
  HeaderSpec zero;
  zero.map_byte = 0x00 | 0x00;  // speed 0 (-4), map 0 (+5)
  zero.cart_type = 0x77;        // coprocessor 7 (-2), chips 7 (-2)
  zero.region = 0x20;           // -2
  zero.good_checksum = false;   // -6
  zero.first_opcode = 0x4C;     // +3
  put_header(img, 0x7FC0, zero);
  readHeader(img.data(), static_cast<int>(img.size()), 0x7FC0, &h);
  // The points noted above add up to -8, so the good reset vector has to bring the other 8.
  EXPECT_EQ(h.score, 0);

  // A reset vector whose opcode lies outside the image costs 20 more.
  HeaderSpec outside;
  outside.reset = 0x7000;  // below $8000 (-20), opcode at $7000 is inside
  put_header(img, 0x7FC0, outside);
  readHeader(img.data(), static_cast<int>(img.size()), 0x7FC0, &h);
  // 28 is those 8 points not earned plus the 20 taken away.
  EXPECT_EQ(h.score, 47 - 28);
}

// The type tells which candidate header won: 1 for LoROM, 2 for HiROM. Places where no header was
// written are zero-filled but still compete, with poor scores. The last two cases rely on that:
// with nothing good at the LoROM place, they find the score at which the HiROM candidate starts to
// win.
TEST(cart, header_choice) {
  struct Case {
    const char* what;
    size_t size;
    std::vector<std::pair<int, HeaderSpec>> headers;
    bool copier;
    int expect_type;
  };
  HeaderSpec lo;
  HeaderSpec hi;
  hi.map_byte = 0x21;
  HeaderSpec zero_hi = hi;
  zero_hi.map_byte = 0x01;  // speed 0 (-4); keep map 1
  zero_hi.cart_type = 0x77;
  zero_hi.region = 0x20;
  zero_hi.good_checksum = false;
  zero_hi.first_opcode = 0x4C;
  HeaderSpec three_hi = zero_hi;
  three_hi.first_opcode = 0x78;  // +6 instead of +3: score 3
  std::vector<Case> cases = {
      {"LoROM header only", 0x8000, {{0x7FC0, lo}}, false, 1},
      {"HiROM header only", 0x10000, {{0xFFC0, hi}}, false, 2},
      {"equal scores keep the earlier candidate", 0x10000, {{0x7FC0, lo}, {0xFFC0, hi}}, false, 1},
      {"copier-headered LoROM", 0x8200, {{0x81C0, lo}}, true, 1},
      {"copier-headered HiROM", 0x10200, {{0x101C0, hi}}, true, 2},
      {"a zero score does not beat a negative first candidate", 0x10000, {{0xFFC0, zero_hi}}, false, 1},
      {"a positive score does", 0x10000, {{0xFFC0, three_hi}}, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> img(c.size, 0);
    for (const auto& [at, spec] : c.headers) put_header(img, at, spec);
    // In the LoROM case put_header has just placed the opcode at this same offset (0x81C0 -
    // 0x7FC0), so this replaces it and the header must win without a SEI. In the HiROM case the
    // opcode sits at 0x8200 and stays.
    if (c.copier) img[0x200] = 0xC3;  // first byte of the real image
    Machine m;
    bool ok = false;
    std::string out = load_output(m, img, &ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(m.cart()->type, c.expect_type);
    // The 512 copier bytes are not ROM: a file of 0x8200 bytes leaves 0x8000, and the marker at
    // 0x200 becomes ROM byte 0.
    EXPECT_EQ(m.cart()->rom_loaded_size, c.copier ? c.size - 512 : c.size);
    if (c.copier) {
      EXPECT_EQ(m.cart()->rom[0], 0xC3);
    }
    EXPECT_NE(out.find("[snes_load] name="), std::string::npos);
  }
}

TEST(cart, board_decision) {
  struct Case {
    const char* what;
    HeaderSpec spec;
    bool ok;
    int type;
    const char* message;
  };
  auto spec = [](uint8_t map, uint8_t type, uint8_t maker = 0x01, const char* name = "TEST CART", uint8_t exp = 0) {
    HeaderSpec s;
    s.map_byte = map;
    s.cart_type = type;
    s.maker = maker;
    s.name = name;
    s.exp_coproc = exp;
    return s;
  };
  // The high digit of the cartridge type names the coprocessor, the low digit the chips. $F3 is a
  // custom chip picked by the expansion byte: $10 gives CX4, while $01 draws a warning and the
  // board stays LoROM. The DSP-1 HiROM board needs map $31, type $05 and the complete title
  // together; with one of them changed the image is refused instead of being run on a wrong board.
  // S-DD1 is recognised by type $43 with maker $33, or by title even with type $02.
  std::vector<Case> cases = {
      {"plain LoROM", spec(0x20, 0x02), true, 1, nullptr},
      {"Super FX", spec(0x20, 0x15), true, 3, nullptr},
      {"SA-1", spec(0x23, 0x35), true, 7, nullptr},
      {"CX4 by expansion byte", spec(0x20, 0xF3, 0x33, "TEST CART", 0x10), true, 4, nullptr},
      {"other custom chip keeps the board", spec(0x20, 0xF3, 0x33, "TEST CART", 0x01), true, 1,
       "Warning! Unmodelled custom coprocessor ($FFBF sub-type 01)"},
      {"DSP-1 LoROM", spec(0x20, 0x03), true, 5, nullptr},
      {"DSP-1 HiROM board of its one title", spec(0x31, 0x05, 0x01, "SUPER BASES LOADED 2"), true, 6, nullptr},
      {"DSP-1 HiROM header of any other title", spec(0x31, 0x05), false, 0,
       "Failed to load rom: unsupported NEC DSP board (map=31, cartridge type=05)"},
      {"the title cut short", spec(0x31, 0x05, 0x01, "SUPER BASES LOADED"), false, 0,
       "Failed to load rom: unsupported NEC DSP board (map=31, cartridge type=05)"},
      {"the title on another map byte", spec(0x21, 0x05, 0x01, "SUPER BASES LOADED 2"), false, 0,
       "Failed to load rom: unsupported NEC DSP board (map=21, cartridge type=05)"},
      {"the title with chips 3", spec(0x31, 0x03, 0x01, "SUPER BASES LOADED 2"), false, 0,
       "Failed to load rom: unsupported NEC DSP board (map=31, cartridge type=03)"},
      {"DSP on another map byte", spec(0x30, 0x05), false, 0,
       "Failed to load rom: unsupported NEC DSP board (map=30, cartridge type=05)"},
      {"S-DD1 by maker", spec(0x22, 0x43, 0x33), true, 8, nullptr},
      {"S-DD1 by title", spec(0x22, 0x02, 0x01, "STAR OCEAN"), true, 8, nullptr},
      {"S-DD1 by the long title", spec(0x22, 0x02, 0x01, "STREET FIGHTER ALPHA2"), true, 8, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> img(0x8000, 0);
    put_header(img, 0x7FC0, c.spec);
    Machine m;
    bool ok = false;
    std::string out = load_output(m, img, &ok);
    EXPECT_EQ(ok, c.ok) << out;
    if (c.ok) {
      EXPECT_EQ(m.cart()->type, c.type);
    }
    // Asked beforehand, without loading: the same answer and reason, and
    // nothing printed.
    char why[kCartRefusalSize] = "x";
    testing::internal::CaptureStdout();
    // The query must agree with the load just made from the same image. why starts as a non-empty
    // text, so an accepted image has to clear it.
    EXPECT_EQ(cart_image_refused(img.data(), img.size(), why, sizeof why), !c.ok);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    if (c.ok) {
      EXPECT_STREQ(why, "");
    } else {
      // The whole output is compared, so a refused image prints its reason and nothing else.
      EXPECT_EQ(out, "Failed to load rom: " + std::string(why) + "\n");
    }
    if (c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
  }
}

TEST(cart, refusals) {
  Machine m;
  bool ok = true;
  std::vector<uint8_t> small(32767, 0);
  std::string out = load_output(m, small, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "Failed to load rom: ROM too small (32767 bytes)\n");
  EXPECT_EQ(m.cart()->rom, nullptr);

  testing::internal::CaptureStdout();
  EXPECT_FALSE(snes_loadRom(m.snes, nullptr, 100000));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to load rom: no rom data could be read\n");

  // Refused by size alone, before a byte is read.
  uint8_t one = 0;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(snes_loadRom(m.snes, &one, (64 << 20) + 1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to load rom: rom too large (67108865 bytes)\n");

  testing::internal::CaptureStdout();
  EXPECT_FALSE(snes_loadRom(nullptr, &one, 1));
  testing::internal::GetCapturedStdout();

  // Each refusal, asked beforehand, names the loader's reason.
  const struct {
    const uint8_t* bytes;
    size_t size;
    const char* why;
  } asked[] = {
      {small.data(), small.size(), "ROM too small (32767 bytes)"},
      {small.data(), 100, "ROM too small (100 bytes)"},
      {nullptr, 100000, "no rom data could be read"},
      {&one, (64 << 20) + 1, "rom too large (67108865 bytes)"},
      {&one, size_t(3) << 30, "rom too large (3221225472 bytes)"},
  };
  // The query takes a size_t: 3 << 30 is 3221225472, more than a 32-bit int can hold, and must be
  // reported in full and not wrapped.
  for (const auto& a : asked) {
    char why[kCartRefusalSize];
    EXPECT_TRUE(cart_image_refused(a.bytes, a.size, why, sizeof why)) << a.why;
    EXPECT_STREQ(why, a.why);
  }

  // Exactly 32 KiB is read at $7FC0 only and accepted.
  std::vector<uint8_t> exact(32768, 0);
  put_header(exact, 0x7FC0, HeaderSpec{});
  out = load_output(m, exact, &ok);
  EXPECT_TRUE(ok) << out;
  EXPECT_EQ(m.cart()->rom_size, 0x8000u);
}

// The ROM buffer grows to the next power of two, and the gap is filled by repeating the end of the
// image. 0x140000 is 1 MiB plus 256 KiB: the last 0x40000 bytes repeat to reach 0x180000, then the
// last 0x80000 to reach 0x200000. 0x8001 is the extreme case, where the repeated pieces grow from
// one byte to 0x4000.
TEST(cart, mirroring_of_odd_sizes) {
  struct Case {
    uint32_t size, buffer;
  };
  for (Case c : {Case{0x180000, 0x200000}, Case{0x140000, 0x200000}, Case{0x300000, 0x400000},
                 Case{0x8001, 0x10000}}) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> img = image(c.size);
    put_header(img, 0x7FC0, HeaderSpec{});
    Machine m;
    bool ok = false;
    load_output(m, img, &ok);
    ASSERT_TRUE(ok);
    // A wrong size must end the test here, because a comparison below reads c.buffer bytes from
    // the ROM.
    ASSERT_EQ(m.cart()->rom_size, c.buffer);
    EXPECT_EQ(0, std::memcmp(m.cart()->rom, img.data(), c.size));
    // Reference fill: append the last power-of-two piece until full.
    std::vector<uint8_t> want = img;
    for (uint32_t n = 1; want.size() < c.buffer; n <<= 1)
      if (want.size() & n) want.insert(want.end(), want.end() - n, want.end());
    EXPECT_EQ(0, std::memcmp(m.cart()->rom, want.data(), c.buffer));
  }
  // The case a user meets: 1.5 MiB, the last 512 KiB repeated.
  std::vector<uint8_t> img = image(0x180000);
  put_header(img, 0x7FC0, HeaderSpec{});
  Machine m;
  bool ok = false;
  load_output(m, img, &ok);
  // Bytes from 0x180000 on must equal those from 0x100000; simply wrapping round would show the
  // start of the image there.
  EXPECT_EQ(0, std::memcmp(m.cart()->rom + 0x180000, img.data() + 0x100000, 0x80000));
}

// RAM byte n asks for 1024 << n bytes: 3 gives 8192 and 5 gives 32768. 0x15 would be 2 GiB and
// 0x1F shifts the bit out of 32 bits; both end as no battery RAM. Type $00 has no RAM whatever the
// byte says, while Super FX turns a zero byte into 64 KiB.
TEST(cart, sram_sizes) {
  struct Case {
    const char* what;
    uint8_t cart_type, ram_byte;
    uint32_t sram;
  };
  for (Case c : {Case{"ROM only", 0x00, 0x03, 0}, Case{"ROM+RAM 8 KiB", 0x02, 0x03, 8192},
                 Case{"absurd size is unusable", 0x02, 0x15, 0}, Case{"size that wraps to 0", 0x02, 0x1F, 0},
                 Case{"Super FX default", 0x15, 0x00, 65536}, Case{"Super FX from header", 0x15, 0x05, 32768}}) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> img(0x8000, 0);
    HeaderSpec s;
    s.cart_type = c.cart_type;
    s.ram_byte = c.ram_byte;
    put_header(img, 0x7FC0, s);
    Machine m;
    bool ok = false;
    load_output(m, img, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(m.cart()->sram_size, c.sram);
  }
}

TEST(cart, sram_windows) {
  // LoROM with 8 KiB: banks $70-$7D and $F0-$FF below $8000.
  Machine m;
  m.load_board(kCartLoRom, 0x100000, 0x2000);
  Cart* cart = m.cart();
  cart_write(cart, 0x70, 0x0123, 0x5A);
  // The same 8 KiB answer at the same offset in these banks. $7E and $7F are missing from the
  // range because they are the console's work RAM. The null pointer keeps a caller from taking
  // battery RAM for ROM.
  for (uint8_t bank : {0x70, 0x7D, 0xF0, 0xFE, 0xFF}) {
    SCOPED_TRACE(bank);
    EXPECT_EQ(cart_read(cart, bank, 0x0123), 0x5A);
    EXPECT_EQ(cpu_read8(&g_cpu, bank, 0x0123), 0x5A);  // the accessors agree with the bus
    EXPECT_EQ(cart_getRomPtr(cart, bank, 0x0123), nullptr);
  }
  cpu_write8(&g_cpu, 0xFF, 0x0124, 0x66);
  EXPECT_EQ(cart->sram[0x0124], 0x66);
  // Above $8000 the same banks are ROM.
  EXPECT_EQ(cart_read(cart, 0x70, 0x8000), cart->rom[(0x70 << 15) & 0xFFFFF]);

  // ROM only: $70:0000 comes from ROM.
  Machine r;
  r.load_board(kCartLoRom, 0x100000, 0);
  EXPECT_EQ(cart_read(r.cart(), 0x70, 0x0000), r.cart()->rom[(0x70u << 15) & 0xFFFFF]);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x70, 0x0000), r.cart()->rom[(0x70u << 15) & 0xFFFFF]);

  // HiROM with 8 KiB: $6000-$7FFF of banks $00-$3F/$80-$BF.
  Machine h;
  h.load_board(kCartHiRom, 0x100000, 0x2000);
  // Written through bank $20 and read back through $A0: bank bit 7 makes no difference to this
  // window.
  cart_write(h.cart(), 0x20, 0x6000, 0x77);
  EXPECT_EQ(cart_read(h.cart(), 0xA0, 0x6000), 0x77);
  EXPECT_EQ(cpu_read8(&g_cpu, 0xA0, 0x6000), 0x77);
  EXPECT_EQ(cpu_sram_offset(0x20, 0x6000), cpu_sram_offset(0xA0, 0x6000));
  EXPECT_EQ(cart_read(h.cart(), 0x40, 0x6000), h.cart()->rom[0x6000]);  // bank bit 6: ROM
}

// LoROM gives 32 KiB to a bank: bank << 15 plus the low 15 bits of the offset. HiROM gives 64 KiB:
// bank << 16 plus the offset. Both wrap to the ROM size, here 1 MiB, so HiROM $41:1234 is
// 0x411234, wrapped to 0x11234. Addresses that are not ROM give null.
TEST(cart, rom_address_rules) {
  Machine m;
  m.load_board(kCartLoRom, 0x100000, 0);
  Cart* c = m.cart();
  EXPECT_EQ(cart_getRomPtr(c, 0x00, 0x8000), c->rom);
  EXPECT_EQ(cart_getRomPtr(c, 0x80, 0xFFFF), c->rom + 0x7FFF);
  EXPECT_EQ(cart_getRomPtr(c, 0x01, 0x8000), c->rom + 0x8000);
  EXPECT_EQ(cart_getRomPtr(c, 0x40, 0x0000), c->rom + ((0x40u << 15) & 0xFFFFF));
  EXPECT_EQ(cart_getRomPtr(c, 0x00, 0x7FFF), nullptr);
  EXPECT_EQ(cart_getRomPtr(c, 0x7E, 0x8000), nullptr);
  EXPECT_EQ(cart_getRomPtr(c, 0x7F, 0x8000), nullptr);

  Machine h;
  h.load_board(kCartHiRom, 0x100000, 0);
  c = h.cart();
  EXPECT_EQ(cart_getRomPtr(c, 0xC0, 0x0000), c->rom);
  EXPECT_EQ(cart_getRomPtr(c, 0x00, 0x8000), c->rom + 0x8000);
  EXPECT_EQ(cart_getRomPtr(c, 0x41, 0x1234), c->rom + 0x11234);
  EXPECT_EQ(cart_getRomPtr(c, 0x00, 0x6000), nullptr);

  // With no cartridge loaded the pointer is null and a read gives 0.
  Machine none;
  EXPECT_EQ(cart_getRomPtr(none.cart(), 0x00, 0x8000), nullptr);
  EXPECT_EQ(cart_read(none.cart(), 0x00, 0x8000), 0);
}

TEST(cart, coprocessor_routing) {
  struct Case {
    int type;
    bool write;
    uint8_t bank;
    uint16_t offset;
    const char* expect;  // the routed call; nullptr: no coprocessor call but syncs
    bool synced;
  };
  // The expected text holds the address as the chip receives it, so the translation is checked
  // too. Super FX RAM at $71:0002 becomes 10002, because the low bank bit turns into address bit
  // 16, while $3F:7FFF becomes 01FFF, its distance from $6000. Super FX ROM is linear in bank $41
  // but goes in 32 KiB steps in bank $01. On the DSP-1 LoROM board $6000 selects port 0 and $7000
  // port 1.
  std::vector<Case> cases = {
      {kCartSuperFx, false, 0x00, 0x3000, "superfx_cpu_read_io 3000", true},
      {kCartSuperFx, true, 0x80, 0x3100, "superfx_cpu_write_io 3100 42", true},
      {kCartSuperFx, false, 0x70, 0x1234, "superfx_cpu_read_ram 01234", true},
      {kCartSuperFx, true, 0x71, 0x0002, "superfx_cpu_write_ram 10002 42", true},
      {kCartSuperFx, false, 0x3F, 0x7FFF, "superfx_cpu_read_ram 01FFF", true},
      {kCartSuperFx, false, 0x41, 0x1234, "superfx_cpu_read_rom 011234", true},
      {kCartSuperFx, false, 0x01, 0x8000, "superfx_cpu_read_rom 008000", true},
      {kCartCx4, false, 0x00, 0x7F40, "cx4_read 007F40", true},
      {kCartCx4, true, 0xBF, 0x6000, "cx4_write BF6000 42", true},
      {kCartDsp1LoRom, false, 0x00, 0x6000, "dsp1_read 0", true},
      {kCartDsp1LoRom, false, 0x1F, 0x7000, "dsp1_read 1", true},
      {kCartDsp1LoRom, true, 0x80, 0x7000, "dsp1_write 1 42", true},
      {kCartDsp1HiRom, true, 0x9F, 0x6FFF, "dsp1_write 0 42", true},
      {kCartSa1, false, 0x00, 0x2200, "sa1_cpu_read 00:2200 FF", true},
      {kCartSa1, true, 0xC0, 0x0000, "sa1_cpu_write C0:0000 42", true},
      {kCartSdd1, false, 0x00, 0x4804, "sdd1_read 4804", true},
      {kCartSdd1, true, 0x80, 0x4801, "sdd1_write 4801 42", true},
      {kCartSdd1, false, 0xC0, 0x8000, "sdd1_mmc_read C08000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " " << (c.write ? "write " : "read ") << std::hex
                                    << int(c.bank) << ":" << c.offset);
    Machine m;
    m.load_board(c.type, 0x100000, 0x2000);
    m.snes->master_clock = 777;
    // Loading the board already made calls, such as creating the chip; they are dropped so that
    // the record covers just the access.
    recording_coproc::reset();
    if (c.write) {
      cart_write(m.cart(), c.bank, c.offset, 0x42);
    } else {
      EXPECT_EQ(cart_read(m.cart(), c.bank, c.offset), recording_coproc::read_value);
    }
    const auto& calls = recording_coproc::calls;
    auto hit = std::find(calls.begin(), calls.end(), c.expect);
    ASSERT_NE(hit, calls.end()) << (calls.empty() ? "no calls" : calls.back());
    // The chip must catch up with the CPU before it is accessed, so a sync has to stand ahead of
    // the routed call; one after it does not count.
    bool synced_before = std::any_of(calls.begin(), hit, [](const std::string& s) { return s.find("_sync") != std::string::npos; });
    EXPECT_EQ(synced_before, c.synced);
  }
}

TEST(cart, coprocessor_windows_from_guest_code) {
  Machine m;
  m.load_board(kCartDsp1LoRom, 0x100000, 0x2000);
  g_cpu.master_cycles = 1000;
  // The cartridge takes the time through this pointer, so the syncs below must show 1000.
  cart_set_master_clock_source(m.cart(), &g_cpu.master_cycles);
  recording_coproc::reset();
  cpu_write16(&g_cpu, 0x00, 0x6000, 0x1234);  // both bytes to the data port
  // The low byte goes first. $6000 and $6001 both decode to port 0, and each byte brings its own
  // sync.
  EXPECT_EQ(recording_coproc::calls,
            (std::vector<std::string>{"dsp1_sync 1000", "dsp1_write 0 34", "dsp1_sync 1000", "dsp1_write 0 12"}));
  // $20:6000 is the board's battery RAM, not the DSP.
  recording_coproc::reset();
  cpu_write8(&g_cpu, 0x20, 0x6001, 0x99);
  EXPECT_EQ(m.cart()->sram[1], 0x99);
  EXPECT_TRUE(recording_coproc::calls.empty());

  // SA-1 register window through the I/O path: the chip runs up to the
  // access with the CPU where it was before, then learns the new bus address.
  Machine s;
  s.load_board(kCartSa1, 0x100000, 0x2000);
  // The new Machine has initialised the shared g_cpu again, so the clock is set once more.
  g_cpu.master_cycles = 1000;
  recording_coproc::reset();
  cpu_write8(&g_cpu, 0x00, 0x2200, 0x5C);
  // (the register routing syncs, and so does the cartridge before its write)
  EXPECT_EQ(recording_coproc::calls,
            (std::vector<std::string>{"sa1_sync 1000", "sa1_set_cpu_bus_address 002200", "sa1_sync 1000",
                                      "sa1_set_cpu_bus_address 002200", "sa1_cpu_write 00:2200 5C"}));

  // Super FX register read through the I/O path.
  Machine f;
  f.load_board(kCartSuperFx, 0x100000, 0x10000);
  recording_coproc::reset();
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x3030), recording_coproc::read_value);
  EXPECT_EQ(recording_coproc::calls.back(), "superfx_cpu_read_io 3030");
}

TEST(cart, coprocessor_life_cycle) {
  Machine m;
  m.load_board(kCartCx4, 0x100000, 0);
  // The constructor cleared the record, so the list begins with the load. The firmware step runs
  // even with nothing to hand over.
  EXPECT_EQ(recording_coproc::calls, (std::vector<std::string>{"cx4_create", "cx4_load_firmware null"}));
  recording_coproc::reset();
  cart_reset(m.cart());
  // A reset goes to the existing chip and does not build a new one.
  EXPECT_EQ(recording_coproc::calls, (std::vector<std::string>{"cx4_reset"}));
  recording_coproc::reset();
  m.load_board(kCartDsp1HiRom, 0x100000, 0);  // loading again replaces the chip
  // The order matters: the old chip is gone before its successor is created.
  EXPECT_EQ(recording_coproc::calls,
            (std::vector<std::string>{"cx4_destroy", "dsp1_create", "dsp1_load_firmware null"}));
}
