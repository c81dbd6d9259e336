// Whether an OpenEXR file just encoded holds every block of scan lines it
// declares. OpenEXR compresses blocks on its pool's threads, and a block
// whose task fails (an allocation refused under an address-space limit) can
// be left out while the writer still reports success: the file then ends
// early or its offset table points nowhere ("Scan line 160 is missing" to a
// reader). The tool checks its encoded bytes before they go to the disk.
#pragma once

#include <cstddef>
#include <span>
#include <string>

// Empty when every block of a single-part scan-line file is there (or the
// bytes are another kind of OpenEXR file, which the tool does not write, or
// use a codec unknown here), else what is missing.
std::string ExrBlocksFault(std::span<const unsigned char> bytes);
