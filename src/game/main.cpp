// Entry point of the program. The desktop host that plays the game is not
// part of this build yet; until it is, the program explains how it is called.
#include <cstdio>
#include <cstring>

static void print_usage(FILE* out, const char* argv0) {
  std::fprintf(out,
               "usage: %s [<rom>] [--rom <path>] [--no-launcher] [--launcher] [--config <path>]\n"
               "          [--paused] [--script <path>] [--framedump <dir>] [--resume-state <path>] [--help]\n"
               "\n"
               "This build contains the emulation core and its tests only; the window, sound and\n"
               "launcher are not built yet, so the program cannot play the game.\n",
               argv0);
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      print_usage(stdout, argv[0]);
      return 0;
    }
  }
  print_usage(stderr, argv[0]);
  return argc > 1 ? 1 : 0;
}
