// The check of an encoded OpenEXR file's blocks: whole files of every
// compression pass, and a file with a block left out or cut short is named.
#include <gtest/gtest.h>

#include <cstring>

#include "cli/ExrCheck.h"
#include "cli/ImageFile.h"
#include "cli/OutputSettings.h"

namespace {

SampleBytes EncodedExr(const std::string& compression) {
  EncodedImage image;
  image.width = 7;
  image.height = 70;  // several blocks of every compression but dwab's
  image.data.resize(std::size_t{7} * 70 * 4 * sizeof(float));
  for (std::size_t i = 0; i < image.data.size() / sizeof(float); ++i) {
    const float v = static_cast<float>(i % 97) / 97.0f;
    std::memcpy(image.data.data() + i * sizeof(float), &v, sizeof v);
  }
  OutputSettings settings;
  settings.exrCompression = compression;
  return EncodeImageFile("/nonexistent/x.exr", image, settings).bytes;
}

TEST(ExrCheck, WholeFilesPassAndMissingBlocksAreNamed) {
  for (const char* compression : {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"}) {
    SCOPED_TRACE(compression);
    const SampleBytes bytes = EncodedExr(compression);
    EXPECT_EQ(ExrBlocksFault(bytes), "");
    // Cut short: the last block is gone.
    EXPECT_NE(ExrBlocksFault(std::span(bytes).first(bytes.size() - 1)), "");
  }
  // A block the encoder never wrote: its entry in the offset table is 0.
  // ZIP blocks hold 16 rows, so the table has 5 entries and the first block
  // starts right after it.
  SampleBytes bytes = EncodedExr("zip");
  std::size_t table = 0;
  for (std::size_t at = 8; at + 8 <= bytes.size() && table == 0; ++at) {
    std::uint64_t first = 0;
    std::memcpy(&first, bytes.data() + at, 8);  // little-endian, as the file
    if (first == at + 5 * 8) table = at;
  }
  ASSERT_NE(table, 0u);
  std::memset(bytes.data() + table + 2 * 8, 0, 8);
  EXPECT_EQ(ExrBlocksFault(bytes), "scan lines from 32 are missing");
  EXPECT_EQ(ExrBlocksFault(std::span(bytes).first(20)), "the header ends early");
  EXPECT_EQ(ExrBlocksFault(std::vector<unsigned char>(16, 0)), "no OpenEXR header");
}

}  // namespace
