/*
 * Checks that image files keep their samples on the way to and from disk, and that failures are
 * reported in one line and leave no stray files. A test writes a file, either through OpenImageIO
 * with WriteRaw or with the tool's own writers, and compares what loading it gives. A loaded image
 * holds four planes in rgba, filled by role, and for OpenEXR files also the channels under their
 * own names in aux. The whole read is the reference for the other ways to the same samples:
 * PlaceImage, rows read in bands, and a layer built from those bands.
 */
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "cli/ChannelChoice.h"
#include "cli/EffectRun.h"
#include "cli/ImageFile.h"
#include "cli/PixelConversion.h"
#include "sim/SimWorld.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty directory of its own. The process id and the test's name are both in
// the directory's name, so tests running at the same time in separate processes do not meet.
class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("velund-cli-" + std::to_string(::getpid()) + "-" + info->name());
    // A run that was killed may have left a directory of the same name once its process id comes
    // round again. Old files in it would upset the tests that compare the whole listing.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Names of the direct entries, not those of subdirectories. A set is used because
  // directory_iterator gives entries in no fixed order.
  std::set<std::string> Listing(const fs::path& where) const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(where)) names.insert(e.path().filename().string());
    return names;
  }

  fs::path dir_;
};

// Writes an image straight through OpenImageIO, as other tools would.
void WriteRaw(const std::string& path, OIIO::ImageSpec spec, const void* data, OIIO::TypeDesc type) {
  // The extension in path picks the file format. The ASSERT macros return from this helper only,
  // so after a failed write the calling test still runs on and fails again at its load.
  std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->open(path, spec)) << out->geterror();
  // type describes the samples in memory, while spec holds the format in the file. OpenImageIO
  // converts where the two differ, as for half channels filled from floats.
  ASSERT_TRUE(out->write_image(type, data)) << out->geterror();
  // Closing can still write buffered data, so a write counts as done only when this succeeds too.
  ASSERT_TRUE(out->close());
}

TEST_F(ImageFileTest, ExrChannelsBecomeAuxiliaryAndRgbaBecomePixels) {
  // 2 x 1 pixels; channels in a renderer's order, colour half, UV float.
  const std::vector<std::string> names{"A", "B", "G", "R", "uv.B", "uv.G", "uv.R"};
  // The single format given here is the default for all seven channels; channelformats below
  // overrides it channel by channel.
  OIIO::ImageSpec spec(2, 1, 7, OIIO::TypeDesc::FLOAT);
  spec.channelnames = names;
  spec.channelformats = {OIIO::TypeDesc::HALF,  OIIO::TypeDesc::HALF,  OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF,
                         OIIO::TypeDesc::FLOAT, OIIO::TypeDesc::FLOAT, OIIO::TypeDesc::FLOAT};
  // A comes first in this file, so the alpha index is 0 and not the usual 3.
  spec.alpha_channel = 0;
  // One row for each pixel, so channel c has data[c] in the first pixel and data[7 + c] in the
  // second. The colour values are sums of powers of two that half stores exactly, which lets the
  // checks ask for equality. The UV values -0.2 and 1.2 must come through without being clamped to
  // 0..1.
  const std::vector<float> data{0.5f, 0.25f, 0.125f, 0.0625f, 1.0f, 0.3f,  0.7f,
                                1.0f, 0.0f,  0.5f,   2.0f,    0.0f, -0.2f, 1.2f};
  WriteRaw(Path("in.exr"), spec, data.data(), OIIO::TypeDesc::FLOAT);

  const ImageData image = LoadImageFile(Path("in.exr"));
  EXPECT_EQ(image.kind, FileKind::Exr);
  ASSERT_EQ(image.width, 2);
  ASSERT_EQ(image.height, 1);
  ASSERT_EQ(image.channels.size(), 7u);
  ASSERT_EQ(image.aux.size(), 7u);
  // OpenEXR keeps no channel order of its own; look each one up by name.
  for (std::size_t c = 0; c < 7; ++c) {
    SCOPED_TRACE(names[c]);
    // 7 is one past the last index and stands for "not found" until the name turns up.
    std::size_t found = 7;
    for (std::size_t k = 0; k < 7; ++k) {
      if (image.aux[k].name == names[c]) found = k;
    }
    ASSERT_LT(found, 7u);
    // channels and aux must run in the same order: the index found by name in one is used in the
    // other.
    EXPECT_EQ(image.channels[found].name, names[c]);
    EXPECT_EQ(image.channels[found].format, c < 4 ? SampleFormat::Half : SampleFormat::Float);
    EXPECT_EQ(image.aux[found].format, image.channels[found].format);
    EXPECT_EQ(image.aux[found].values, (std::vector<float>{data[c], data[7 + c]}));
  }
  // R, G, B, A by name, whatever their order in the file.
  EXPECT_EQ(image.rgba[0], (std::vector<float>{0.0625f, 2.0f}));
  // In the file G is the third channel, with 0.125 in the first pixel and 0.5 in the second. Here
  // it has to be plane 1.
  EXPECT_EQ(image.rgba[1], (std::vector<float>{0.125f, 0.5f}));
  EXPECT_EQ(image.rgba[2], (std::vector<float>{0.25f, 0.0f}));
  EXPECT_EQ(image.rgba[3], (std::vector<float>{0.5f, 1.0f}));
  EXPECT_TRUE(image.alphaAssociated);
}

TEST_F(ImageFileTest, ExrMissingChannelsAndDataWindow) {
  // Only uv.* and G over a 2 x 1 data window at (1, 1) of a 4 x 3 image.
  OIIO::ImageSpec spec(2, 1, 2, OIIO::TypeDesc::FLOAT);
  // Channels G and uv.R alternate in the data below, so G is 0.5 and 0.75, and uv.R is 0.1 and
  // 0.2.
  spec.channelnames = {"G", "uv.R"};
  spec.x = 1;
  spec.y = 1;
  spec.full_x = 0;
  spec.full_y = 0;
  spec.full_width = 4;
  spec.full_height = 3;
  const float data[] = {0.5f, 0.1f, 0.75f, 0.2f};
  WriteRaw(Path("crop.exr"), spec, data, OIIO::TypeDesc::FLOAT);

  const ImageData image = LoadImageFile(Path("crop.exr"));
  // The image takes the size of the display window, not that of the two stored pixels.
  ASSERT_EQ(image.width, 4);
  ASSERT_EQ(image.height, 3);
  const std::vector<float> zero(12, 0.0f);
  EXPECT_EQ(image.rgba[0], zero);
  EXPECT_EQ(image.rgba[2], zero);
  // Pixel (1, 1) in rows of 4 is at index 1 * 4 + 1 = 5, and its neighbour is at 6. The rest lies
  // outside the data window and reads as 0.
  EXPECT_EQ(image.rgba[1], (std::vector<float>{0, 0, 0, 0, 0, 0.5f, 0.75f, 0, 0, 0, 0, 0}));
  EXPECT_EQ(image.rgba[3], (std::vector<float>{0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}));  // opaque inside the data only
  // rgbaSource is -1 where no channel of the file feeds the plane. The alpha seen above was made
  // up by the loader, so the colour does not count as multiplied by it.
  EXPECT_EQ(image.rgbaSource[3], -1);
  EXPECT_FALSE(image.alphaAssociated);
  ASSERT_EQ(image.aux.size(), 2u);
  EXPECT_EQ(image.aux[1].name, "uv.R");
  EXPECT_EQ(image.aux[1].values, (std::vector<float>{0, 0, 0, 0, 0, 0.1f, 0.2f, 0, 0, 0, 0, 0}));
}

// A file read over its display window (a texture's picture) or its data
// window (a screen-space pass), and an image moved onto another area.
TEST_F(ImageFileTest, ExrReadOverEitherWindowAndPlacedElsewhere) {
  // Overscan: a 4 x 3 data window at (-1, -1) around a 2 x 1 display window at (0, 0).
  OIIO::ImageSpec spec(4, 3, 1, OIIO::TypeDesc::FLOAT);
  spec.channelnames = {"R"};
  spec.x = spec.y = -1;
  spec.full_x = spec.full_y = 0;
  spec.full_width = 2;
  spec.full_height = 1;
  std::vector<float> data(12);
  // Each sample is its own index plus one, so a value in a result tells which stored pixel it came
  // from.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i + 1);
  WriteRaw(Path("over.exr"), spec, data.data(), OIIO::TypeDesc::FLOAT);

  const ImageData display = LoadImageFile(Path("over.exr"));
  const ImageData whole = LoadImageFile(Path("over.exr"), {}, ReadArea::DataWindow);
  EXPECT_EQ(display.displayWindow, (PixelArea{0, 0, 2, 1}));
  EXPECT_EQ(display.dataWindow, (PixelArea{-1, -1, 4, 3}));
  EXPECT_EQ(display.area, display.displayWindow);
  EXPECT_EQ(whole.area, whole.dataWindow);
  // Display pixel (0, 0) is column 1, row 1 of the data window that starts at (-1, -1). That is
  // index 1 * 4 + 1 = 5, which holds 6; the next one holds 7.
  EXPECT_EQ(display.rgba[0], (std::vector<float>{6, 7}));
  EXPECT_EQ(display.rgba[3], (std::vector<float>{1, 1}));
  ASSERT_EQ(whole.width, 4);
  ASSERT_EQ(whole.height, 3);
  EXPECT_EQ(whole.rgba[0], data);
  EXPECT_EQ(whole.aux[0].values, data);
  EXPECT_EQ(whole.rgba[3], std::vector<float>(12, 1.0f));

  // Placing the whole read on the display window is the display read.
  const ImageData placed = PlaceImage(whole, whole.displayWindow);
  EXPECT_EQ(placed.rgba, display.rgba);
  EXPECT_EQ(placed.aux[0].values, display.aux[0].values);
  // The cover is the part of the new area that the source has pixels for, here the full width of
  // 2.
  EXPECT_EQ(placed.coverRight - placed.coverLeft, 2);
  // Partly outside: 0 there, alpha included, and the cover clipped to what is left.
  const ImageData shifted = PlaceImage(whole, PixelArea{1, 0, 3, 2});
  // The area spans x from 1 to 3 and y from 0 to 1, but the stored data ends at x = 2. The row y =
  // 0 takes indices 6 and 7, which hold 7 and 8, and the row y = 1 takes 11 and 12. The last
  // column of both rows is empty.
  EXPECT_EQ(shifted.rgba[0], (std::vector<float>{7, 8, 0, 11, 12, 0}));
  EXPECT_EQ(shifted.rgba[3], (std::vector<float>{1, 1, 0, 1, 1, 0}));
  // Cover edges count from the new area's own corner, and right and bottom are one past the last
  // covered pixel.
  EXPECT_EQ(std::vector<int>({shifted.coverLeft, shifted.coverTop, shifted.coverRight, shifted.coverBottom}),
            std::vector<int>({0, 0, 2, 2}));
  // With no overlap at all the cover must come out empty, not with a negative width.
  const ImageData away = PlaceImage(whole, PixelArea{100, 100, 2, 2});
  EXPECT_EQ(away.rgba[3], std::vector<float>(4, 0.0f));
  EXPECT_EQ(away.coverRight - away.coverLeft, 0);

  // A crop render read over its data window: only the stored pixels, all opaque.
  OIIO::ImageSpec crop(2, 1, 1, OIIO::TypeDesc::FLOAT);
  crop.channelnames = {"G"};
  crop.x = crop.y = 1;
  crop.full_x = crop.full_y = 0;
  crop.full_width = 4;
  crop.full_height = 3;
  const float cropData[] = {0.5f, 0.75f};
  WriteRaw(Path("crop.exr"), crop, cropData, OIIO::TypeDesc::FLOAT);
  const ImageData cropped = LoadImageFile(Path("crop.exr"), {}, ReadArea::DataWindow);
  EXPECT_EQ(cropped.area, (PixelArea{1, 1, 2, 1}));
  EXPECT_EQ(cropped.displayWindow, (PixelArea{0, 0, 4, 3}));
  EXPECT_EQ(cropped.rgba[1], (std::vector<float>{0.5f, 0.75f}));
  EXPECT_EQ(cropped.rgba[3], (std::vector<float>{1, 1}));
}

// PNG and TIFF written by the tool come back with their exact codes, straight.
TEST_F(ImageFileTest, IntegerFilesRoundTripExactly) {
  struct Case {
    const char* name;
    SampleFormat format;
    FileKind kind;
  };
  // The last name has its extension in capitals, which must still select TIFF.
  const Case cases[] = {
      {"a.png", SampleFormat::UInt8, FileKind::Png},
      {"b.png", SampleFormat::UInt16, FileKind::Png},
      {"c.tif", SampleFormat::UInt8, FileKind::Tiff},
      {"d.TIFF", SampleFormat::UInt16, FileKind::Tiff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int max = c.format == SampleFormat::UInt8 ? 255 : 65535;
    // The second pixel has a colour of max - 1 over an alpha of just 100. At 8 bits a multiply by
    // alpha and a divide back would turn 254 into 100 and then into 255, so an exact match shows
    // that no such step took place.
    const std::vector<int> codes{0, 1, max / 2, max, max - 1, 77, 3, 100};  // two RGBA pixels, alpha < full
    EncodedImage encoded;
    encoded.width = 2;
    encoded.height = 1;
    encoded.format = c.format;
    for (int v : codes) {
      if (c.format == SampleFormat::UInt8) {
        encoded.data.push_back(static_cast<unsigned char>(v));
      } else {
        const std::uint16_t s = static_cast<std::uint16_t>(v);
        unsigned char b[2];
        // 16-bit samples go into EncodedImage as two bytes in the machine's own byte order.
        std::memcpy(b, &s, 2);
        encoded.data.insert(encoded.data.end(), b, b + 2);
      }
    }
    WriteImageFile(Path(c.name), encoded);
    const ImageData image = LoadImageFile(Path(c.name));
    EXPECT_EQ(image.kind, c.kind);
    EXPECT_FALSE(image.alphaAssociated);
    EXPECT_TRUE(image.aux.empty());
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(image.rgbaFormat[k], c.format);
      for (std::size_t i = 0; i < 2; ++i) {
        // Compared without tolerance: a code must become exactly code / max as a float. codes is
        // interleaved, so the second pixel's green is codes[1 * 4 + 1] = 77.
        EXPECT_EQ(image.rgba[k][i], static_cast<float>(codes[i * 4 + k]) / static_cast<float>(max)) << k << " " << i;
      }
    }
  }
}

TEST_F(ImageFileTest, GreyAndAssociatedTiff) {
  const unsigned char grey[] = {10, 200};
  WriteRaw(Path("grey.png"), OIIO::ImageSpec(2, 1, 1, OIIO::TypeDesc::UINT8), grey, OIIO::TypeDesc::UINT8);
  const ImageData g = LoadImageFile(Path("grey.png"));
  // A single grey channel fills all three colour planes, and the alpha it lacks becomes 1.
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(g.rgba[k], (std::vector<float>{10.0f / 255.0f, 200.0f / 255.0f}));
  EXPECT_EQ(g.rgba[3], (std::vector<float>{1.0f, 1.0f}));

  // OpenImageIO writes TIFF alpha as associated unless told otherwise.
  OIIO::ImageSpec spec(1, 1, 4, OIIO::TypeDesc::UINT8);
  spec.alpha_channel = 3;
  const unsigned char premultiplied[] = {50, 100, 0, 200};
  WriteRaw(Path("assoc.tif"), spec, premultiplied, OIIO::TypeDesc::UINT8);
  const ImageData t = LoadImageFile(Path("assoc.tif"));
  EXPECT_TRUE(t.alphaAssociated);
  EXPECT_EQ(t.rgba[0][0], 50.0f / 255.0f);  // stored as is
  const LayerPixels colour = ToLayerPixels(t, RenderDepth::Float32, LayerRole::Colour);
  // The layer holds straight colour, so ToLayerPixels divides by alpha here: 50 / 200 = 0.25 and
  // 100 / 200 = 0.5. The loader left the stored values alone, as the check above shows.
  EXPECT_FLOAT_EQ(colour.rgba[0], 0.25f);
  EXPECT_FLOAT_EQ(colour.rgba[1], 0.5f);
  EXPECT_FLOAT_EQ(colour.rgba[3], 200.0f / 255.0f);
}

// An image read without its pixels, then its R, G, B, A read in bands of
// rows, gets the samples a whole read puts in its planes, bit for bit: any
// window, channels missing, several bands, a tiled file, integer files, and
// a channel choice.
TEST_F(ImageFileTest, RowsReadInBandsAreTheWholeReadsPlanes) {
  // Bands of 200 pixels make several bands of the larger files; the values
  // include -0 and NaN.
  const std::int64_t bandPixels = 200;
  // Gives repeatable values from -1 to about 3, different for each seed. n must be at least 6,
  // because indices 3 and 5 are overwritten. In big.exr these fall on R and uv.G of the first
  // pixel.
  const auto values = [](std::size_t n, int seed) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
      v[i] = static_cast<float>((i * 7919 + static_cast<std::size_t>(seed)) % 4099) / 1024.0f - 1.0f;
    v[3] = -0.0f;
    v[5] = std::numeric_limits<float>::quiet_NaN();
    return v;
  };
  OIIO::ImageSpec big(40, 30, 7, OIIO::TypeDesc::FLOAT);
  big.channelnames = {"A", "B", "G", "R", "uv.B", "uv.G", "uv.R"};
  big.channelformats = {OIIO::TypeDesc::HALF,  OIIO::TypeDesc::HALF,  OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF,
                        OIIO::TypeDesc::FLOAT, OIIO::TypeDesc::FLOAT, OIIO::TypeDesc::FLOAT};
  big.alpha_channel = 0;
  // ZIP packs up to 16 rows into one block, while bandPixels is worth just five rows of this file.
  big.attribute("compression", "zip");
  WriteRaw(Path("big.exr"), big, values(40 * 30 * 7, 1).data(), OIIO::TypeDesc::FLOAT);
  // A crop inside a larger display window, G and R only.
  OIIO::ImageSpec crop(5, 3, 2, OIIO::TypeDesc::FLOAT);
  crop.channelnames = {"G", "R"};
  crop.x = 2;
  crop.y = 1;
  crop.full_width = 9;
  crop.full_height = 7;
  WriteRaw(Path("crop.exr"), crop, values(30, 2).data(), OIIO::TypeDesc::FLOAT);
  // Overscan, tiled: the data window beyond the display window on every side.
  OIIO::ImageSpec over(40, 30, 4, OIIO::TypeDesc::FLOAT);
  over.channelnames = {"R", "G", "B", "A"};
  over.x = over.y = -3;
  over.full_x = over.full_y = 0;
  over.full_width = 33;
  over.full_height = 21;
  // Tiles of 16 x 16 cut the 40 x 30 pixels in both directions, so a row has to be put together
  // from several tiles.
  over.tile_width = over.tile_height = 16;
  WriteRaw(Path("over.exr"), over, values(40 * 30 * 4, 3).data(), OIIO::TypeDesc::FLOAT);
  std::vector<std::uint8_t> bytes(7 * 5 * 4);
  std::vector<std::uint16_t> words(6 * 4 * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(i * 2731);
  WriteRaw(Path("rgba8.png"), OIIO::ImageSpec(7, 5, 4, OIIO::TypeDesc::UINT8), bytes.data(), OIIO::TypeDesc::UINT8);
  WriteRaw(Path("ya16.tif"), OIIO::ImageSpec(6, 4, 2, OIIO::TypeDesc::UINT16), words.data(), OIIO::TypeDesc::UINT16);
  OIIO::ImageSpec tiled8(7, 5, 4, OIIO::TypeDesc::UINT8);
  // The tile is larger than the 7 x 5 picture, so its padding must not show up in the rows.
  tiled8.tile_width = tiled8.tile_height = 16;
  WriteRaw(Path("tiled8.tif"), tiled8, bytes.data(), OIIO::TypeDesc::UINT8);

  struct Case {
    const char* file;
    ChannelChoice choice;
  };
  const Case cases[] = {{"big.exr", {}},   {"big.exr", {"", {"uv"}}}, {"big.exr", {"", {"uv.R", "G", "A"}}},
                        {"crop.exr", {}},  {"over.exr", {}},          {"rgba8.png", {}},
                        {"ya16.tif", {}},  {"tiled8.tif", {}}};
  for (const Case& c : cases) {
    for (const InputRole role : {InputRole::Texture, InputRole::Glare}) {  // display and data window
      SCOPED_TRACE(std::string(c.file) + (c.choice.Chosen() ? " with a choice" : "") +
                   (role == InputRole::Texture ? ", display window" : ", data window"));
      const ImageData whole = LoadInput(Path(c.file), c.choice, role);
      // Reads what describes the image but leaves its planes empty. ReadImageRows fills in the
      // samples later from the same file.
      const ImageData later = LoadInput(Path(c.file), c.choice, role, ReadPixels::No);
      EXPECT_TRUE(whole.pixelsRead);
      ASSERT_FALSE(later.pixelsRead);
      for (const std::vector<float>& plane : later.rgba) EXPECT_TRUE(plane.empty());
      // Everything decided from the header must agree with the whole read, because the rows that
      // follow are laid out by it.
      EXPECT_EQ(later.area, whole.area);
      EXPECT_EQ(later.rgbaSource, whole.rgbaSource);
      EXPECT_EQ(later.rgbaFormat, whole.rgbaFormat);
      EXPECT_EQ(later.alphaAssociated, whole.alphaAssociated);
      const std::size_t count = static_cast<std::size_t>(whole.width) * static_cast<std::size_t>(whole.height);
      // 12345 does not occur in any of the files, so a pixel that no band delivers shows up as a
      // difference below.
      std::vector<float> rgba(count * 4, 12345.0f);
      int bands = 0, next = 0;
      ReadImageRows(
          later,
          [&](int y0, int y1, const float* band, const float*) {
            // Bands must follow one another from row 0 without gap or overlap. y1 is one past the
            // band's last row, so it is where the next one has to start.
            EXPECT_EQ(y0, next);
            next = y1;
            ++bands;
            // A band is interleaved RGBA floats, 16 bytes for each pixel, and is copied to its
            // place among the whole image's rows.
            std::memcpy(&rgba[static_cast<std::size_t>(y0) * static_cast<std::size_t>(whole.width) * 4], band,
                        static_cast<std::size_t>(y1 - y0) * static_cast<std::size_t>(whole.width) * 16);
          },
          bandPixels);
      EXPECT_EQ(next, whole.height);
      // Guards the test itself: if the larger file came in one piece, nothing about bands would
      // have been tested.
      EXPECT_TRUE(std::string(c.file) != "big.exr" || bands > 1) << bands;
      for (std::size_t k = 0; k < 4; ++k) {
        ASSERT_EQ(whole.rgba[k].size(), count);
        std::size_t differ = 0;
        // Compares bits rather than numbers, because NaN does not equal itself and -0 equals 0.
        for (std::size_t i = 0; i < count; ++i) differ += std::memcmp(&rgba[i * 4 + k], &whole.rgba[k][i], 4) != 0;
        EXPECT_EQ(differ, 0u) << "channel " << k;
      }
    }
  }

  // A file replaced by another between the two reads is an error naming it.
  const ImageData header = LoadImageFile(Path("crop.exr"), {}, ReadArea::DisplayWindow, ReadPixels::No);
  // The name stays the same but the content is now a 7 x 5 PNG, which no longer fits the header
  // that was read before.
  fs::copy_file(Path("rgba8.png"), Path("crop.exr"), fs::copy_options::overwrite_existing);
  try {
    ReadImageRows(header, [](int, int, const float*, const float*) {});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read '" + Path("crop.exr") + "': the file changed while it was read");
  }
}

// A float render's UV layer read from the file band by band is the layer of
// a whole read: the same world, and channels with the same samples, served
// from the world where it holds them bit for bit, also when a plane turns
// out to differ in a later band (a -0 in G) or a choice takes the channels.
TEST_F(ImageFileTest, FloatLayersReadInBandsAreTheLayersOfAWholeRead) {
  const int w = 64, h = 40;  // bands of 8 rows
  OIIO::ImageSpec spec(w, h, 5, OIIO::TypeDesc::FLOAT);
  spec.channelnames = {"R", "G", "B", "A", "extra"};
  spec.channelformats = {OIIO::TypeDesc::FLOAT, OIIO::TypeDesc::FLOAT, OIIO::TypeDesc::HALF, OIIO::TypeDesc::FLOAT,
                         OIIO::TypeDesc::FLOAT};
  spec.alpha_channel = 3;
  std::vector<float> data(static_cast<std::size_t>(w) * h * 5);
  // Scattered values from 0 to 1 that contain no -0, so the one set next is the only one in the
  // file.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>((i * 2654435761u) % 1000) / 999.0f;
  // Row 35 lies in the fifth band, rows 32 to 39. In the four bands before it nothing sets G
  // apart, so a reader that has already settled on the world's copy has to go back on that.
  data[(static_cast<std::size_t>(35) * w + 7) * 5 + 1] = -0.0f;  // in the last band
  WriteRaw(Path("uv.exr"), spec, data.data(), OIIO::TypeDesc::FLOAT);

  const ChannelChoice choices[] = {{}, {"", {"R", "G", "extra"}}};
  for (const ChannelChoice& choice : choices) {
    SCOPED_TRACE(choice.Chosen() ? "channels chosen" : "no choice");
    ImageData whole = LoadInput(Path("uv.exr"), choice, InputRole::Uv);
    const SimLayer want = MakeHostLayerTakingAux(whole, RenderDepth::Float32, LayerRole::Data);
    const ImageData later = LoadInput(Path("uv.exr"), choice, InputRole::Uv, ReadPixels::No);
    // Starts from 99 so that the zeros checked below must have been set by ReadFloatHostLayer.
    ColourPixelCounts counts{99, 99};
    const SimLayer got = ReadFloatHostLayer(later, LayerRole::Data, counts, 8 * w);
    EXPECT_EQ(counts.nonFinite, 0u);
    EXPECT_EQ(counts.colourLost, 0u);
    ASSERT_TRUE(want.world && got.world);
    ASSERT_EQ(got.world->size, want.world->size);
    const auto size = static_cast<std::size_t>(want.world->size);
    // The size is checked first with an ASSERT, since this compares that many bytes of both
    // worlds.
    EXPECT_EQ(std::memcmp(got.world->bytes.get(), want.world->bytes.get(), size), 0);
    ASSERT_EQ(got.channels.size(), want.channels.size());
    for (std::size_t j = 0; j < want.channels.size(); ++j) {
      const SimChannel& a = want.channels[j];
      const SimChannel& b = got.channels[j];
      SCOPED_TRACE(a.name);
      EXPECT_EQ(b.name, a.name);
      // Both ways must make the same decision about where a channel's samples live, in the world
      // or in a plane of its own, and not merely give equal values.
      EXPECT_EQ(b.world != nullptr, a.world != nullptr);
      EXPECT_EQ(b.worldChannel, a.worldChannel);
      // Checked before ChannelRow reads the samples, so a channel with too few of them stops the
      // test instead of being read past its end.
      ASSERT_TRUE(ChannelValuesFit(b));
      std::vector<float> rowA(w), rowB(w);
      std::size_t differ = 0;
      for (int32_t y = 0; y < h; ++y) {
        ChannelRow(a, y, rowA.data());
        ChannelRow(b, y, rowB.data());
        // Counts differing rows instead of reporting each sample.
        differ += std::memcmp(rowA.data(), rowB.data(), rowA.size() * 4) != 0;
      }
      EXPECT_EQ(differ, 0u);
    }
    // Without a choice R, B and A are the world's; G is not (its -0), nor extra.
    if (!choice.Chosen()) {
      EXPECT_TRUE(got.channels[0].world && got.channels[2].world && got.channels[3].world);
      EXPECT_FALSE(got.channels[1].world || got.channels[4].world);
    }
  }
}

TEST_F(ImageFileTest, ReadErrorsAreOneLineNamingTheFile) {
  fs::create_directories(dir_ / "folder.exr");
  std::ofstream(Path("empty.png")).close();
  std::ofstream(Path("garbage.exr")) << "this is not an image at all";
  // Starts with a PNG file's signature, so the file is recognised as PNG and the failure comes
  // from what follows.
  std::ofstream(Path("garbage.png")) << "\x89PNG\r\n\x1a\n truncated";
  // A real PNG cut in the middle.
  const unsigned char pixels[64 * 64] = {};
  WriteRaw(Path("whole.png"), OIIO::ImageSpec(64, 64, 1, OIIO::TypeDesc::UINT8), pixels, OIIO::TypeDesc::UINT8);
  // Keeps the first half of the file, so it begins as a good PNG and then ends too early.
  fs::resize_file(Path("whole.png"), fs::file_size(Path("whole.png")) / 2);

  struct Case {
    const char* name;
    const char* reason;  // empty: any reason
  };
  const Case cases[] = {
      {"missing.exr", "no such file"},
      {"folder.exr", "is a directory"},
      {"empty.png", "empty file"},
      {"garbage.exr", ""},
      {"garbage.png", ""},
      {"whole.png", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      LoadImageFile(Path(c.name));
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      // The full path must appear in quotes in each message, also when the cause comes from a
      // library.
      EXPECT_NE(message.find("cannot read '" + Path(c.name) + "'"), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

// Makes an opaque image of one pixel with the given red. Its data is four floats, 16 bytes, which
// is the amount that width, height and format together call for.
EncodedImage FloatPixel(float r) {
  EncodedImage e;
  e.width = 1;
  e.height = 1;
  e.format = SampleFormat::Float;
  const float rgba[4] = {r, 0.0f, 0.0f, 1.0f};
  e.data.resize(16);
  std::memcpy(e.data.data(), rgba, 16);
  return e;
}

TEST_F(ImageFileTest, WritesReplaceTheTargetAndLeaveNoTemporaryFile) {
  WriteImageFile(Path("out.exr"), FloatPixel(0.25f));
  WriteImageFile(Path("out.exr"), FloatPixel(0.75f));
  // The listing is of the whole directory, so a temporary file left by either write would show up
  // here.
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"out.exr"});
  EXPECT_EQ(LoadImageFile(Path("out.exr")).rgba[0][0], 0.75f);

  WriteExrPlanes(Path("named.exr"), 1, 1,
                 {ImagePlane{"uv.R", SampleFormat::Float, {0.5f}}, ImagePlane{"A", SampleFormat::Half, {1.0f}}});
  const ImageData named = LoadImageFile(Path("named.exr"));
  ASSERT_EQ(named.aux.size(), 2u);
  // The two planes are told apart by name and not by position, because the order written need not
  // be the order read.
  for (const ImagePlane& p : named.aux) {
    EXPECT_EQ(p.format, p.name == "A" ? SampleFormat::Half : SampleFormat::Float) << p.name;
    EXPECT_EQ(p.values[0], p.name == "uv.R" ? 0.5f : 1.0f) << p.name;
  }
  EXPECT_EQ(named.rgbaSource[0], -1);  // no R: the pixels' red is 0
}

TEST_F(ImageFileTest, FailedWritesLeaveNoFile) {
  WriteImageFile(Path("keep.exr"), FloatPixel(0.5f));
  fs::create_directories(dir_ / "taken.exr" / "inside");  // a directory where the file should go

  struct Case {
    std::string path;
    EncodedImage image;
  };
  EncodedImage wrongFormat = FloatPixel(0.1f);
  // Claims two pixels but has the data of one, so the writer must compare the size with the data
  // before it trusts the width.
  EncodedImage wrongSize = FloatPixel(0.1f);
  wrongSize.width = 2;
  // Covers failures before, during and after writing. The wrongSize case aims at a file that
  // exists, so its old content is at stake too.
  const Case cases[] = {
      {Path("no-such-dir/out.exr"), FloatPixel(0.1f)},
      {Path("out.bmp"), FloatPixel(0.1f)},
      {Path("out"), FloatPixel(0.1f)},
      {Path("out.png"), wrongFormat},  // float samples into PNG
      {Path("keep.exr"), wrongSize},
      {Path("taken.exr"), FloatPixel(0.1f)},  // rename fails at the very end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      WriteImageFile(c.path, c.image);
      ADD_FAILURE() << "written";
    } catch (const std::exception& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("cannot write '" + c.path + "'"), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    // Checked after each case: neither a half-written target nor a temporary file may stay behind.
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"keep.exr", "taken.exr"}));
  }
  EXPECT_EQ(Listing(dir_ / "taken.exr"), std::set<std::string>{"inside"});
  EXPECT_EQ(LoadImageFile(Path("keep.exr")).rgba[0][0], 0.5f);  // untouched
  EXPECT_THROW(OutputKindForPath("x.jpg"), std::invalid_argument);
}

}  // namespace
