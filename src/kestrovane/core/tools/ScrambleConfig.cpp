// kova-scramble PLAIN SCRAMBLED: writes the installed (scrambled) twin of a
// plain configuration file, as the installer ships urlConfig.dax and its
// kin; with -d the other way round. For the build, the demo and the tests.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "ScrambledConfig.h"

int main(int argc, char** argv) {
  const bool back = argc == 4 && std::strcmp(argv[1], "-d") == 0;
  if (argc != 3 && !back) {
    std::fprintf(stderr, "usage: kova-scramble [-d] IN OUT\n");
    return 2;
  }
  const char* in_path = argv[back ? 2 : 1];
  const char* out_path = argv[back ? 3 : 2];
  std::ifstream in(in_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kova-scramble: cannot read %s\n", in_path);
    return 1;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    c = static_cast<char>(back ? DescrambleByte(b) : ScrambleByte(b));
  }
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    std::fprintf(stderr, "kova-scramble: cannot write %s\n", out_path);
    return 1;
  }
  return 0;
}
