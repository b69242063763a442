// Build-time tool: turns a style's text body (style/styles/*.txt) into the
// embedded style file. It refuses a body the program could not read, so a
// typo in a colour fails the build instead of the start-up.
//   ravik-pack-style SOURCE.txt OUTPUT

#include "style_file.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::cerr << "usage: ravik-pack-style SOURCE.txt OUTPUT\n";
    return 2;
  }
  std::ifstream source(argv[1], std::ios::binary);
  if (!source) {
    std::cerr << "ravik-pack-style: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string body((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
  std::string error;
  if (!ravik::ParseStyleBody(body, &error)) {
    std::cerr << argv[1] << ": " << error << "\n";
    return 1;
  }
  const auto file = ravik::PackStyleFile(body);
  std::string roundTripError;
  if (file.empty() || !ravik::ReadStyleFile(file, &roundTripError)) {
    std::cerr << "ravik-pack-style: packing " << argv[1] << " failed " << roundTripError << "\n";
    return 1;
  }
  std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
  output.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  output.close();
  if (!output) {
    std::cerr << "ravik-pack-style: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
