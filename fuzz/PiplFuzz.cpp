// The simulated host's PiPL reader over any bytes: it either accepts the
// bytes with the properties an effect needs, or refuses them with a one-line
// reason; it never reads outside them.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "sim/PiplReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the end is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  PiplInfo info;
  std::string error;
  const bool ok = ParsePipl(bytes, info, error);
  if (ok) {
    FUZZ_CHECK(info.kind == FourCharCode("eFKT"));
    FUZZ_CHECK(!info.entryPoint.empty() && !info.matchName.empty());
    // Every property's bytes came from the input: 16 bytes of head each, data and fill.
    size_t total = 10;
    for (const PiplProperty& p : info.properties) {
      FUZZ_CHECK(p.vendor == FourCharCode("8BIM"));
      total += 16 + p.data.size() + (4 - p.data.size() % 4) % 4;
    }
    FUZZ_CHECK(total == size);
  } else {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(error.find('\n') == std::string::npos);
  }
  // The module path rule over the same bytes taken as a path.
  const std::string path(reinterpret_cast<const char*>(data), size);
  const std::string pipl = PiplPathForModule(path);
  FUZZ_CHECK(pipl.size() >= 5 && pipl.compare(pipl.size() - 5, 5, ".pipl") == 0);
  return 0;
}
