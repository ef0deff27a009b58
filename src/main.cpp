#include <cstdio>
int main(int, char** argv) {
  std::printf("%s [options...] [keymap.txt]\n", argv[0]);
  return 0;
}
