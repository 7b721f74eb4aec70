/*
 * Tells the game's cartridge from any other and names the battery file of the others. One identity
 * check yields both the verdict and the digest for the name; with no digest required, the image is
 * mapped as a cartridge and searched for the routines instead.
 */
#include "services/battery_file.h"

#include <cstdint>
#include <cstdio>

#include "hw/cart.h"
#include "recomp/program.h"
#include "services/rom_identity.h"

namespace {

// The ROM check reads through a plain function; the cart it reads lives for
// one call on the calling thread.
thread_local Cart* t_image_cart = nullptr;

const uint8_t* image_rom_ptr(uint8_t bank, uint16_t addr) { return cart_getRomPtr(t_image_cart, bank, addr); }

bool holds_routines(const uint8_t* image, size_t size) {
  // The mapper takes an int, so a larger size is refused before it is narrowed.
  if (size > size_t(INT32_MAX)) return false;
  Cart* cart = cart_map_image(image, int(size));
  if (!cart) return false;
  t_image_cart = cart;
  const bool holds = snes_program_rom_holds_routines(image_rom_ptr);
  t_image_cart = nullptr;
  cart_free(cart);
  return holds;
}

}  // namespace

int snes_battery_file_name(const uint8_t* image, size_t size, const char* required_sha256, char* name,
                           size_t capacity) {
  if (name && capacity) name[0] = 0;
  if (!image || size == 0) return 0;
  RomIdentityVerdict verdict;
  snes_rom_identity_check_image(image, size, nullptr, 0, required_sha256, nullptr, nullptr, &verdict, nullptr, 0);
  const bool required = required_sha256 && *required_sha256;
  const bool game = required ? verdict.code == kRomVerified : holds_routines(image, size);
  // Sixteen digits, ".srm" and the NUL take 21 bytes.
  if (!game && name && capacity) std::snprintf(name, capacity, "%.16s.srm", verdict.sha256);
  return game ? 1 : 0;
}
