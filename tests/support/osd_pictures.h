#pragma once
// The on-screen display's text picture as bytes, to compare what a command
// or a menu showed with the picture a message alone gives.
#include <cstdint>
#include <vector>

#include "services/osd.h"

namespace tessera_test {

// The on-screen message's picture, empty when none shows.
inline std::vector<uint8_t> osd_bytes() {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (!snes_osd_image(&px, &w, &h)) return {};
  return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(px), reinterpret_cast<const uint8_t*>(px + w * h));
}

// The picture `text` alone gives; the display is left empty.
inline std::vector<uint8_t> osd_for(const char* text) {
  snes_osd_reset_for_tests();
  snes_osd_push(text, 2000);
  std::vector<uint8_t> v = osd_bytes();
  snes_osd_reset_for_tests();
  return v;
}

}  // namespace tessera_test
