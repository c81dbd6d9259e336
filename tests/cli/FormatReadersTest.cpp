// The formats' own readers against OpenImageIO's, over files as pipelines
// write them: every value of every channel bit for bit, and every field of
// the description the rest of the tool relies on.
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfTiledRgbaFile.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/typedesc.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "cli/CompleteOutput.h"
#include "tests/CommandOutput.h"
#include "cli/ImageFile.h"
#include "cli/OutputLayout.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a scratch directory of its own, so files can have fixed names such as "uv.exr"
// without meeting those of another test. Most tests write files there through a library's own
// writer or the tool's, then hand each path to ExpectReadersAgree, which loads it with both
// readers and compares the results field by field and bit by bit.
class FormatReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps apart test processes running at the same time, and the test's name
    // keeps apart the tests of one process. The directory is cleared first because a run that died
    // before TearDown may have left one under a process id that has since come round again.
    dir_ = fs::temp_directory_path() / ("velund-formats-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// Values that exercise every format: a spread over [0, 1] with a few beyond.
float Sample(int x, int y, int c) {
  // The casts come before the products, so the arithmetic is unsigned and wraps instead of
  // overflowing an int. Using c + 1 lets channel 0 contribute too: Sample(0, 0, 0) hashes to
  // 83492791, whose remainder by 10007 is 4390, which gives about 0.4387.
  const unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
                     static_cast<unsigned>(c + 1) * 83492791u;
  // The remainder runs from 0 to 10006 and is divided by 10006, so both 0.0 and 1.0 can come out
  // exactly.
  return static_cast<float>(h % 10007u) / 10006.0f;
}

// Fills an image in the interleaved row order that write_image takes: channel c of pixel (x, y)
// sits at (y * width + x) * channels + c. In a 37-wide, 4-channel image, channel 3 of pixel (2, 1)
// is value (37 + 2) * 4 + 3 = 159. The same arguments give the same values, so a test can call it
// again in place of keeping a copy.
std::vector<float> Pattern(int width, int height, int channels, bool specials = false) {
  std::vector<float> v(static_cast<std::size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) v[(static_cast<std::size_t>(y) * width + x) * channels + c] = Sample(x, y, c);
  // The size check keeps the writes below inside the vector; a smaller image goes without special
  // values and gets no warning. With four channels they replace the whole first pixel and the
  // first two channels of the second.
  if (specials && v.size() >= 8) {
    v[0] = std::numeric_limits<float>::infinity();
    // Equal to +0.0 under ==, so this sign survives the tests only because ExpectSameBits compares
    // bytes.
    v[1] = -0.0f;
    v[2] = 6.0e-8f;  // a half denormal
    // The largest finite magnitude a half can hold, here negative, so it must come through a half
    // file unchanged.
    v[3] = -65504.0f;
    v[4] = 1.0e-40f;  // a float denormal
    // Finite as a float but far beyond a half's range, so it becomes infinity in a half file.
    v[5] = 3.0e38f;
  }
  return v;
}

// Writes through OpenImageIO, as other tools would.
void WriteOiio(const std::string& path, const OIIO::ImageSpec& spec, const std::vector<float>& data) {
  // The file name's extension picks the format's writer. The ASSERTs here return from this helper,
  // not from the test that called it, so after a failure the test goes on and may report further
  // errors about a file that was not written.
  std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->open(path, spec)) << out->geterror();
  // The data is handed over as floats whatever the spec's sample type is, and OpenImageIO converts
  // it on the way out. That lets one Pattern serve the 8-bit, 16-bit, half and float files alike.
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, data.data())) << out->geterror();
  // Closed by hand so that an error in finishing the file is reported here; left to the destructor
  // it would pass unseen.
  ASSERT_TRUE(out->close()) << out->geterror();
}

// One row of the PNG table. The rows are initialised by position, so the order of the fields
// matters. The palette flag has to go with PNG_COLOR_TYPE_PALETTE, since WritePng writes the PLTE
// chunk by the flag and the header by the colour type.
struct PngCase {
  const char* name;
  int colourType;
  int depth;
  bool palette = false, transparency = false, interlaced = false;
  double gamma = 0.0;  // 0: no gAMA chunk
  bool srgb = false;
};

// Writes a PNG through libpng's own writer, with the chunks asked for.
void WritePng(const std::string& path, const PngCase& c, int width, int height) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), c.depth, c.colourType,
               c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette(16);
  std::vector<png_byte> alphas(16);
  for (int i = 0; i < 16; ++i) {
    // At the last entry, 15, the three terms are 240, 120 and 105, so no cast to a byte loses
    // anything. The alphas run from 0 to 15 * 17 = 255, from fully transparent to opaque.
    palette[i] = png_color{static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 9), static_cast<png_byte>(i * 7)};
    alphas[i] = static_cast<png_byte>(i * 17);
  }
  if (c.palette) png_set_PLTE(png, info, palette.data(), 16);
  if (c.transparency && c.palette) png_set_tRNS(png, info, alphas.data(), 16, nullptr);
  // Outside palette images a tRNS chunk holds one colour to treat as transparent. Grey files use
  // key.gray and RGB files the other three, so filling them all serves both kinds.
  if (c.transparency && !c.palette) {
    png_color_16 key{};
    key.gray = 3;
    key.red = 3;
    key.green = 5;
    key.blue = 7;
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  if (c.gamma > 0.0) png_set_gAMA(png, info, c.gamma);
  if (c.srgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  // Writes the chunks that come before the pixels, so the palette, transparency, gamma and sRGB
  // settings have to be made above this line to reach the file.
  png_write_info(png, info);
  // PNG stores 16-bit samples high byte first; this tells libpng that the samples in memory have
  // their low byte first.
  if (c.depth == 16) png_set_swap(png);
  const int channels = png_get_channels(png, info);
  // Asked of libpng because samples of fewer than 8 bits are packed: a 29-pixel row of 4-bit grey
  // takes (29 * 4 + 7) / 8 = 15 bytes, not 29.
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<png_byte> image(rowBytes * height);
  // Takes bits 13 to 20 of the product as a repeatable scatter of bytes: index 0 gives 0 and index
  // 1 gives 187. The bytes are filled without regard to samples, so for 16-bit files two
  // neighbours make one sample.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<png_byte>((i * 2654435761u) >> 13);
  if (c.palette) {
    // At 8 bits a pixel's index could reach 255, so it is masked down to the 16 entries written.
    // At 4 bits each half of a byte is already between 0 and 15, and the byte stays as it is.
    for (png_byte& b : image) b = c.depth == 8 ? b & 15 : b;  // indices inside the palette
  }
  (void)channels;
  std::vector<png_bytep> rows(height);
  for (int y = 0; y < height; ++y) rows[y] = image.data() + y * rowBytes;
  // Takes all the rows at once because libpng runs the seven Adam7 passes itself from them, so the
  // interlaced case needs no loop of its own.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// Compares the bytes of the floats, not their values: 0.0 and -0.0 differ, and two NaNs of the
// same bits agree, which == would judge the other way round. One failure gives the number of
// differing values and the first of them, so a wrong plane does not print thousands of lines.
void ExpectSameBits(const std::vector<float>& a, const std::vector<float>& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  std::size_t differ = 0, first = a.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], 4) != 0) {
      // The count is tested before it is raised, so first is set at the first difference and left
      // alone afterwards.
      if (differ++ == 0) first = i;
    }
  }
  EXPECT_EQ(differ, 0u) << what << ": first at " << first << " (" << (first < a.size() ? a[first] : 0.0f) << " vs "
                        << (first < a.size() ? b[first] : 0.0f) << ")";
}

// Reduced to a bool, so a failing EXPECT_TRUE says that two areas differ but does not print their
// numbers.
bool SameArea(const PixelArea& a, const PixelArea& b) { return a == b; }

// Every field the tool reads of an image, and every value.
void ExpectSameImage(const ImageData& got, const ImageData& want) {
  // Plain fields use EXPECT, so one run shows every field that differs. The channel, part and aux
  // counts use ASSERT, because the loops after them index both images by the same number.
  EXPECT_EQ(got.formatName, want.formatName);
  EXPECT_EQ(got.kind, want.kind);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  ASSERT_EQ(got.channels.size(), want.channels.size());
  for (std::size_t c = 0; c < got.channels.size(); ++c) {
    EXPECT_EQ(got.channels[c].name, want.channels[c].name) << c;
    EXPECT_EQ(got.channels[c].format, want.channels[c].format) << c;
    EXPECT_EQ(got.channels[c].typeName, want.channels[c].typeName) << c;
  }
  EXPECT_EQ(got.rgbaSource, want.rgbaSource);
  EXPECT_EQ(got.rgbaFormat, want.rgbaFormat);
  EXPECT_EQ(got.alphaAssociated, want.alphaAssociated);
  EXPECT_EQ(got.colourTag, want.colourTag);
  EXPECT_EQ(got.pixelsRead, want.pixelsRead);
  EXPECT_EQ(got.part, want.part);
  ASSERT_EQ(got.parts.size(), want.parts.size());
  for (std::size_t p = 0; p < got.parts.size(); ++p) {
    EXPECT_EQ(got.parts[p].name, want.parts[p].name);
    EXPECT_EQ(got.parts[p].width, want.parts[p].width);
    EXPECT_EQ(got.parts[p].height, want.parts[p].height);
    // Of the channels of each listed part only the count is compared; names and formats are
    // checked above for the image's own channels.
    EXPECT_EQ(got.parts[p].channels.size(), want.parts[p].channels.size());
  }
  EXPECT_TRUE(SameArea(got.area, want.area));
  EXPECT_TRUE(SameArea(got.dataWindow, want.dataWindow));
  EXPECT_TRUE(SameArea(got.displayWindow, want.displayWindow));
  EXPECT_EQ(got.coverLeft, want.coverLeft);
  EXPECT_EQ(got.coverTop, want.coverTop);
  EXPECT_EQ(got.coverRight, want.coverRight);
  EXPECT_EQ(got.coverBottom, want.coverBottom);
  // Runs for header-only reads too, where it requires the two readers to leave planes of the same
  // size and content. The label is a char added to a string, such as "R plane".
  for (std::size_t k = 0; k < 4; ++k) ExpectSameBits(got.rgba[k], want.rgba[k], "RGBA"[k] + std::string(" plane"));
  ASSERT_EQ(got.aux.size(), want.aux.size());
  for (std::size_t j = 0; j < got.aux.size(); ++j) {
    EXPECT_EQ(got.aux[j].name, want.aux[j].name);
    EXPECT_EQ(got.aux[j].format, want.aux[j].format);
    EXPECT_EQ(got.aux[j].channel, want.aux[j].channel);
    ExpectSameBits(got.aux[j].values, want.aux[j].values, got.aux[j].name);
  }
}

// The banded read of an image described without its pixels gives what the
// whole read put in its planes.
void ExpectBandsMatch(const std::string& path, const std::string& part, ReadArea read, const ImageData& whole) {
  // Loaded without pixels, so the rows that ReadImageRows delivers have to come from the file and
  // not from planes already in memory.
  const ImageData described = LoadImageFile(path, part, read, ReadPixels::No);
  const std::size_t pixels = static_cast<std::size_t>(whole.width) * whole.height;
  // Both buffers start as zeros, so a band that is never delivered shows up as a mismatch wherever
  // the whole read has other values.
  std::vector<float> rgba(pixels * 4), aux(pixels * whole.aux.size());
  // Each band is copied to the place its first row y0 gives it, so the callback relies neither on
  // the bands' height nor on their order. Rows run from y0 up to but not including y1, and each
  // pixel is four floats together, unlike the separate planes of the whole read.
  ReadImageRows(
      described,
      [&](int y0, int y1, const float* band, const float* auxBand) {
        const std::size_t from = static_cast<std::size_t>(y0) * whole.width;
        const std::size_t count = static_cast<std::size_t>(y1 - y0) * whole.width;
        // Sixteen bytes a pixel: four floats of four bytes.
        std::memcpy(rgba.data() + from * 4, band, count * 16);
        // The aux pointer may be null, as for an image with no channels beyond RGBA, so it is
        // tested before the copy. The aux values of one pixel lie together, in the order of
        // whole.aux.
        if (auxBand) std::memcpy(aux.data() + from * whole.aux.size(), auxBand, count * whole.aux.size() * 4);
      },
      std::int64_t{whole.width} * 3);
  for (std::size_t k = 0; k < 4; ++k) {
    std::vector<float> plane(pixels);
    // Picks one channel out of the interleaved pixels, to set it beside the plane of the whole
    // read.
    for (std::size_t i = 0; i < pixels; ++i) plane[i] = rgba[i * 4 + k];
    ExpectSameBits(plane, whole.rgba[k], "banded " + std::string(1, "RGBA"[k]));
  }
  for (std::size_t j = 0; j < whole.aux.size(); ++j) {
    std::vector<float> plane(pixels);
    for (std::size_t i = 0; i < pixels; ++i) plane[i] = aux[i * whole.aux.size() + j];
    ExpectSameBits(plane, whole.aux[j].values, "banded " + whole.aux[j].name);
  }
}

// The check most tests end in. It loads the file with the tool's reader and with OpenImageIO's,
// once with pixels and once from the header alone, and demands equal results both times. The
// banded read is then held against the tool's own whole read, which has just been compared with
// the reference, so all three ways of reading are tied to OpenImageIO.
void ExpectReadersAgree(const std::string& path, const std::string& part = {}, ReadArea read = ReadArea::DisplayWindow) {
  // The helper runs on many files from the same lines, so the trace is what tells which path, part
  // and read area a failure belongs to.
  SCOPED_TRACE(path + (part.empty() ? "" : " part " + part) + (read == ReadArea::DataWindow ? " (data window)" : ""));
  const ImageData native = LoadImageFile(path, part, read);
  const ImageData reference = LoadImageFileThroughOpenImageIO(path, part, read);
  ExpectSameImage(native, reference);
  const ImageData header = LoadImageFile(path, part, read, ReadPixels::No);
  const ImageData referenceHeader = LoadImageFileThroughOpenImageIO(path, part, read, ReadPixels::No);
  ExpectSameImage(header, referenceHeader);
  ExpectBandsMatch(path, part, read, native);
  const std::vector<ImagePart> parts = ReadImageParts(path);
  EXPECT_EQ(parts.size(), reference.parts.size());
}

TEST_F(FormatReadersTest, ExrFilesReadAsOpenImageIOReadsThem) {
  // Neither size is a multiple of a chunk or tile size used here, so the last ones are partial: 23
  // rows in ZIP chunks of 16 leave a final chunk of 7.
  const int w = 37, h = 23;
  const std::vector<float> rgba = Pattern(w, h, 4, true);
  std::vector<std::string> files;
  // The lossy codecs can be in the list because the two readers are compared with each other over
  // the same file, not with the values that were written. Ten codecs in two sample types make 20
  // files.
  for (const char* compression : {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"}) {
    for (const OIIO::TypeDesc& type : {OIIO::TypeDesc(OIIO::TypeDesc::HALF), OIIO::TypeDesc(OIIO::TypeDesc::FLOAT)}) {
      OIIO::ImageSpec spec(w, h, 4, type);
      spec.attribute("compression", compression);
      const std::string path = Path(std::string("scan-") + compression + "-" + type.c_str() + ".exr");
      WriteOiio(path, spec, rgba);
      files.push_back(path);
    }
  }
  {
    // Tiled, with a renderer's channel set in file order and a uint id.
    OIIO::ImageSpec spec(w, h, 7, OIIO::TypeDesc::FLOAT);
    // Already in the sorted order in which OpenEXR keeps channels, which puts A first; that is why
    // alpha_channel is 0 below and not 3.
    spec.channelnames = {"A", "B", "G", "R", "id", "uv.G", "uv.R"};
    // These types, one for each channel, take the place of the single FLOAT given to the spec, so
    // half, uint and float channels share one file.
    spec.channelformats = {OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF,
                           OIIO::TypeDesc::UINT, OIIO::TypeDesc::FLOAT, OIIO::TypeDesc::FLOAT};
    spec.alpha_channel = 0;
    // Tiles of 16 x 8 do not divide 37 x 23: there are three columns and three rows of them, the
    // last column 5 pixels wide and the last row 7 high.
    spec.tile_width = 16;
    spec.tile_height = 8;
    spec.attribute("compression", "zip");
    std::vector<float> data = Pattern(w, h, 7);
    // The id is channel 4 of 7, so the walk starts at 4 and steps by 7. The fractions of Pattern
    // are replaced by large whole numbers: the first pixel gets 4 * 40503 = 162012 and the second
    // 11 * 40503 = 445533.
    for (std::size_t i = 4; i < data.size(); i += 7) data[i] = static_cast<float>(i * 40503u);  // id values
    const std::string path = Path("tiled.exr");
    WriteOiio(path, spec, data);
    files.push_back(path);
  }
  {
    // Windows: a data window with a negative origin over a display window.
    OIIO::ImageSpec spec(30, 20, 4, OIIO::TypeDesc::HALF);
    // The data covers x from -5 to 24 and y from -3 to 16, the display x from 0 to 23 and y from 0
    // to 15. Data therefore sticks out on all four sides, by 5 on the left, 3 at the top and 1
    // each on the right and at the bottom, and the two read areas give different images.
    spec.x = -5;
    spec.y = -3;
    spec.full_x = 0;
    spec.full_y = 0;
    spec.full_width = 24;
    spec.full_height = 16;
    spec.attribute("compression", "piz");
    const std::string path = Path("overscan.exr");
    WriteOiio(path, spec, Pattern(30, 20, 4));
    files.push_back(path);
  }
  {
    // Mip-mapped tiles: the full resolution is read.
    const std::string path = Path("mipmap.exr");
    // Rounding down from 37 x 23 gives six levels: 37 x 23, 18 x 11, 9 x 5, 4 x 2, 2 x 1 and 1 x
    // 1. The file is completed when this object is destroyed at the end of the block, before the
    // loop below reads it.
    Imf::TiledRgbaOutputFile file(path.c_str(), w, h, 16, 16, Imf::MIPMAP_LEVELS, Imf::ROUND_DOWN);
    for (int level = 0; level < file.numLevels(); ++level) {
      const int lw = file.levelWidth(level), lh = file.levelHeight(level);
      const std::vector<float> values = Pattern(lw, lh, 4);
      std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(lw) * lh);
      for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = Imf::Rgba(values[i * 4], values[i * 4 + 1], values[i * 4 + 2], values[i * 4 + 3]);
      }
      // The strides count pixels, not bytes, and each level has its own width, so the frame buffer
      // is set anew before that level's tiles are written.
      file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(lw));
      // The tile ranges include their last index, hence the - 1.
      file.writeTiles(0, file.numXTiles(level) - 1, 0, file.numYTiles(level) - 1, level);
    }
    files.push_back(path);
  }
  for (const std::string& path : files) {
    ExpectReadersAgree(path);
    // Read a second time by its data window, which makes a difference for overscan.exr, where the
    // two windows are not the same.
    ExpectReadersAgree(path, {}, ReadArea::DataWindow);
  }
}

TEST_F(FormatReadersTest, ExrPartsReadAsOpenImageIOReadsThem) {
  const std::string path = Path("parts.exr");
  OIIO::ImageSpec beauty(20, 12, 4, OIIO::TypeDesc::HALF);
  beauty.attribute("oiio:subimagename", "beauty");
  beauty.attribute("compression", "zip");
  OIIO::ImageSpec uv(16, 10, 3, OIIO::TypeDesc::FLOAT);
  uv.channelnames = {"uv.R", "uv.G", "uv.B"};
  // This part covers x from -2 to 13 and y from 1 to 10, partly outside the display and smaller
  // than it. Its display window is set to the 20 x 12 of the first part because the parts of one
  // OpenEXR file share a display window.
  uv.x = -2;
  uv.y = 1;
  uv.full_x = 0;
  uv.full_y = 0;
  uv.full_width = 20;
  uv.full_height = 12;
  uv.attribute("oiio:subimagename", "uv");
  uv.attribute("compression", "piz");
  std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
  const OIIO::ImageSpec specs[2] = {beauty, uv};
  // All the specs are given at the first open because a multi-part file lists every part's header
  // before any pixels. The later open with AppendSubimage moves on to the second part.
  ASSERT_TRUE(out->open(path, 2, specs)) << out->geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, Pattern(20, 12, 4).data()));
  ASSERT_TRUE(out->open(path, uv, OIIO::ImageOutput::AppendSubimage)) << out->geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, Pattern(16, 10, 3).data()));
  ASSERT_TRUE(out->close());
  for (const char* part : {"", "0", "1", "uv", "beauty"}) {
    ExpectReadersAgree(path, part);
    ExpectReadersAgree(path, part, ReadArea::DataWindow);
  }
  // A part the file lacks: both name the parts it has.
  for (const auto load : {&LoadImageFile, &LoadImageFileThroughOpenImageIO}) {
    try {
      // Called through a function pointer, which carries no default arguments, so all four are
      // spelled out. Part "2" is one past the last index of a file with two parts.
      load(path, "2", ReadArea::DisplayWindow, ReadPixels::Yes);
      ADD_FAILURE() << "read a part the file lacks";
    } catch (const std::runtime_error& e) {
      // The whole text is compared, so both loaders have to word the error alike and list the
      // parts by index and name in file order.
      EXPECT_EQ(std::string(e.what()), "cannot read '" + path + "': no part 2 (the file has 2 parts: 0 \"beauty\", 1 \"uv\")");
    }
  }
}

// OpenImageIO refuses sub-sampled chroma; OpenEXR's RGBA interface is the reference.
TEST_F(FormatReadersTest, LuminanceChromaExrReadsAsTheRgbaInterfaceGivesIt) {
  const int w = 24, h = 14;
  const std::string path = Path("yc.exr");
  std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(w) * h);
  const std::vector<float> values = Pattern(w, h, 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = Imf::Rgba(values[i * 4], values[i * 4 + 1], values[i * 4 + 2], values[i * 4 + 3]);
  }
  {
    // WRITE_YCA stores luminance, two chroma channels at half the resolution both ways, and alpha.
    // The inner block closes the file before it is opened for reading.
    Imf::RgbaOutputFile file(path.c_str(), w, h, Imf::WRITE_YCA);
    file.setFrameBuffer(pixels.data(), 1, w);
    file.writePixels(h);
  }
  // What the RGBA interface gives back is the reference, not the pixels written: colour stored at
  // half resolution does not come back exactly.
  std::vector<Imf::Rgba> expected(pixels.size());
  {
    Imf::RgbaInputFile file(path.c_str());
    file.setFrameBuffer(expected.data(), 1, w);
    file.readPixels(0, h - 1);
  }
  // The reference reader refuses this file, so ExpectReadersAgree cannot be used, and the fields
  // and planes are checked one by one below.
  EXPECT_THROW(LoadImageFileThroughOpenImageIO(path), std::runtime_error);
  const ImageData image = LoadImageFile(path);
  ASSERT_EQ(image.channels.size(), 4u);
  // The image lists the rebuilt R, G, B and A, not the luminance and chroma channels that the file
  // stores.
  EXPECT_EQ(image.channels[0].name, "R");
  EXPECT_EQ(image.channels[3].name, "A");
  EXPECT_EQ(image.channels[0].typeName, "half");
  EXPECT_TRUE(image.alphaAssociated);
  EXPECT_EQ(image.colourTag, "Linear");
  std::vector<float> want[4];
  for (const Imf::Rgba& p : expected) {
    want[0].push_back(p.r);
    want[1].push_back(p.g);
    want[2].push_back(p.b);
    want[3].push_back(p.a);
  }
  for (std::size_t k = 0; k < 4; ++k) ExpectSameBits(image.rgba[k], want[k], "luminance/chroma " + std::to_string(k));
  // Rebuilding the chroma of a row draws on its neighbours, so the edges between bands are where a
  // banded read could part from the whole one.
  ExpectBandsMatch(path, {}, ReadArea::DisplayWindow, image);
}

TEST_F(FormatReadersTest, PngFilesReadAsOpenImageIOReadsThem) {
  const PngCase cases[] = {
      {"gray8", PNG_COLOR_TYPE_GRAY, 8},
      {"gray16", PNG_COLOR_TYPE_GRAY, 16},
      {"gray4", PNG_COLOR_TYPE_GRAY, 4},
      {"gray8-key", PNG_COLOR_TYPE_GRAY, 8, false, true},
      {"grayalpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
      {"grayalpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
      {"rgb8", PNG_COLOR_TYPE_RGB, 8},
      {"rgb16", PNG_COLOR_TYPE_RGB, 16},
      {"rgb8-key", PNG_COLOR_TYPE_RGB, 8, false, true},
      {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
      {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
      {"palette", PNG_COLOR_TYPE_PALETTE, 8, true},
      {"palette-alpha", PNG_COLOR_TYPE_PALETTE, 8, true, true},
      {"palette4", PNG_COLOR_TYPE_PALETTE, 4, true},
      {"interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, true},
      {"gamma1", PNG_COLOR_TYPE_RGB, 8, false, false, false, 1.0},
      {"gamma22", PNG_COLOR_TYPE_RGB, 16, false, false, false, 1.0 / 2.2},
      {"gamma18", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, false, 0.55555},
      {"srgb", PNG_COLOR_TYPE_RGB, 8, false, false, false, 0.45455, true},
  };
  for (const PngCase& c : cases) {
    const std::string path = Path(std::string(c.name) + ".png");
    // The odd width of 29 makes a 4-bit row end in the middle of a byte, and neither size is a
    // multiple of the 8-pixel pattern that interlacing works in.
    WritePng(path, c, 29, 17);
    ExpectReadersAgree(path);
  }
  // A case of the loop above, looked at again by its literal tag: agreement with the other reader
  // alone would not show which tag a gamma of 1.0 gets. Reading the header is enough for it.
  const ImageData linear = LoadImageFile(Path("gamma1.png"), {}, ReadArea::DisplayWindow, ReadPixels::No);
  EXPECT_EQ(linear.colourTag, "linear");
  // PNG stores colour that is not multiplied by alpha, so the image has to say so.
  EXPECT_FALSE(LoadImageFile(Path("rgba8.png")).alphaAssociated);
}

TEST_F(FormatReadersTest, JpegFilesReadAsOpenImageIOReadsThem) {
  // Neither size is a multiple of the blocks JPEG codes in. With 4:2:0 these are 16 x 16 pixels,
  // leaving 13 columns and 15 rows in the last ones, so a reader has to cut off the padding.
  const int w = 45, h = 31;
  struct Case {
    const char* name;
    int channels;
    bool progressive;
    const char* subsampling;
  };
  const Case cases[] = {{"rgb", 3, false, "4:2:0"}, {"rgb444", 3, false, "4:4:4"}, {"gray", 1, false, ""},
                        {"progressive", 3, true, "4:2:2"}};
  for (const Case& c : cases) {
    OIIO::ImageSpec spec(w, h, c.channels, OIIO::TypeDesc::UINT8);
    if (c.progressive) spec.attribute("jpeg:progressive", 1);
    // An empty string means that the attribute is not set at all, as for grey, which has no chroma
    // to sub-sample.
    if (*c.subsampling) spec.attribute("jpeg:subsampling", c.subsampling);
    spec.attribute("Compression", "jpeg:90");
    const std::string path = Path(std::string(c.name) + ".jpg");
    WriteOiio(path, spec, Pattern(w, h, c.channels));
    ExpectReadersAgree(path);
  }
}

TEST_F(FormatReadersTest, TiffFilesReadAsOpenImageIOReadsThem) {
  const int w = 41, h = 27;
  struct Case {
    const char* name;
    OIIO::TypeDesc type;
    int channels;
    const char* compression;
    bool tiled, planar;
    int alpha;  // 0 none, 1 associated, 2 unassociated
    bool srgbExif;
  };
  const Case cases[] = {
      {"u8-rgb-strips", OIIO::TypeDesc::UINT8, 3, "none", false, false, 0, false},
      {"u8-gray-lzw", OIIO::TypeDesc::UINT8, 1, "lzw", false, false, 0, false},
      {"u8-rgba-packbits", OIIO::TypeDesc::UINT8, 4, "packbits", false, false, 1, true},
      {"u8-rgba-unassociated", OIIO::TypeDesc::UINT8, 4, "zip", false, true, 2, false},
      {"u16-rgba-tiles-lzw", OIIO::TypeDesc::UINT16, 4, "lzw", true, false, 1, false},
      {"u16-rgb-planar", OIIO::TypeDesc::UINT16, 3, "zip", false, true, 0, false},
      {"u16-grayalpha", OIIO::TypeDesc::UINT16, 2, "none", false, false, 2, false},
      {"f32-rgb-zip", OIIO::TypeDesc::FLOAT, 3, "zip", false, false, 0, false},
      {"f32-rgba-tiles-planar", OIIO::TypeDesc::FLOAT, 4, "zip", true, true, 1, false},
      {"u32-gray", OIIO::TypeDesc::UINT32, 1, "none", false, false, 0, false},
  };
  for (const Case& c : cases) {
    OIIO::ImageSpec spec(w, h, c.channels, c.type);
    spec.attribute("compression", c.compression);
    // TIFF tile sides have to be multiples of 16. A 41 x 27 image takes 3 x 2 such tiles, the
    // outer ones padded past the edge, and the padding must not reach the image.
    if (c.tiled) spec.tile_width = spec.tile_height = 16;
    if (c.planar) spec.attribute("planarconfig", "separate");
    // Alpha is the last channel where there is one: 3 in RGBA, 1 in grey with alpha. The -1 tells
    // OpenImageIO that no channel is alpha.
    spec.alpha_channel = c.alpha ? c.channels - 1 : -1;
    // Marks the colour as not multiplied by alpha. Associated alpha is what OpenImageIO assumes,
    // so kind 1 needs no attribute.
    if (c.alpha == 2) spec.attribute("oiio:UnassociatedAlpha", 1);
    // In Exif a colour space of 1 means sRGB, so this case shows whether both readers derive the
    // same colour tag from it.
    if (c.srgbExif) spec.attribute("Exif:ColorSpace", 1);
    const std::string path = Path(std::string(c.name) + ".tif");
    WriteOiio(path, spec, Pattern(w, h, c.channels));
    ExpectReadersAgree(path);
  }
}

// Takes a string with its length, so zero bytes inside the contents are written like any others.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

// Shortens a file in place to the given share of its size, rounded down, so what remains is a true
// beginning of the original.
void CutTo(const std::string& path, double fraction) {
  fs::resize_file(path, static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(path)) * fraction));
}

// The TIFF kinds the tool leaves to OpenImageIO's reader (palette, fewer
// bits than a byte) read as that reader reads them, whole and in bands; one
// whose strip is damaged inside its deflate stream is an error, where that
// reader's whole read took it for a whole strip.
TEST_F(FormatReadersTest, TiffKindsLeftToOpenImageIOReadAsItReadsThemAndDamageIsAnError) {
  const std::uint32_t w = 40, h = 24;
  // Writes a one-sample TIFF straight through libtiff. The whole image goes into a single strip,
  // which the damage further down relies on when it reads only the first offset and count.
  const auto write = [&](const std::string& name, std::uint16_t bits, std::uint16_t photometric) {
    TIFF* tif = TIFFOpen(Path(name).c_str(), "w");
    ASSERT_TRUE(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    // A TIFF palette has one 16-bit entry for each value a sample can take: 256 at 8 bits, 16 at
    // 4.
    std::vector<std::uint16_t> red(std::size_t{1} << bits), green(red.size()), blue(red.size());
    for (std::size_t i = 0; i < red.size(); ++i) {
      red[i] = static_cast<std::uint16_t>(i * 997 % 65536);
      green[i] = static_cast<std::uint16_t>(i * 4111 % 65536);
      // The remainder is taken before the subtraction, so the result stays within 16 bits: entry
      // 255 is 65535 - 53805 = 11730.
      blue[i] = static_cast<std::uint16_t>(65535 - i * 211 % 65536);
    }
    // Set after the bits per sample, from which libtiff works out how many entries to read from
    // each of the three arrays.
    if (photometric == PHOTOMETRIC_PALETTE) TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    // Rounds up to whole bytes: 40 pixels take 40 bytes at 8 bits and 20 at 4.
    const std::size_t rowBytes = (w * bits + 7) / 8;
    std::vector<unsigned char> strip(rowBytes * h);
    for (std::size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<unsigned char>(i * 37 + i / rowBytes * 11);
    ASSERT_GE(TIFFWriteEncodedStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())), 0);
    TIFFClose(tif);
  };
  write("palette8.tif", 8, PHOTOMETRIC_PALETTE);
  write("palette4.tif", 4, PHOTOMETRIC_PALETTE);
  write("grey4.tif", 4, PHOTOMETRIC_MINISBLACK);
  for (const char* name : {"palette8.tif", "palette4.tif", "grey4.tif"}) ExpectReadersAgree(Path(name));

  // The strip's deflate stream replaced by a sound one of half its rows
  // (the rest of its bytes zero): every size in the file stays sound.
  std::string bytes(fs::file_size(Path("palette8.tif")), '\0');
  std::FILE* f = std::fopen(Path("palette8.tif").c_str(), "rb");
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  // Opened again so that libtiff says where the strip lies in the file, which spares the test from
  // parsing the directory itself.
  TIFF* tif = TIFFOpen(Path("palette8.tif").c_str(), "r");
  ASSERT_TRUE(tif);
  std::uint64_t* offsets = nullptr;
  std::uint64_t* counts = nullptr;
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
  // Copied out before TIFFClose, since the two arrays belong to the open handle and go with it.
  const std::size_t at = static_cast<std::size_t>(offsets[0]), size = static_cast<std::size_t>(counts[0]);
  TIFFClose(tif);
  ASSERT_LE(at + size, bytes.size());
  // Twelve of the 24 rows, 40 * 24 / 2 = 480 equal bytes. The stream made from them is valid in
  // itself, so the error has to come from its giving too few bytes and not from a failed decode.
  const std::string half(static_cast<std::size_t>(w) * h / 2, '\x11');
  std::string packed(compressBound(half.size()), '\0');
  // On entry to compress2 the length is the room in the buffer, on return the size of the stream.
  uLongf length = packed.size();
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(half.data()),
                      half.size(), 6),
            Z_OK);
  // The new stream must fit where the old one was, so that neither the strip's stated size nor the
  // length of the file changes.
  ASSERT_LE(length, size);
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + size), '\0');
  bytes.replace(at, length, packed.data(), length);
  WriteBytes(Path("damaged-palette.tif"), bytes);
  try {
    LoadImageFile(Path("damaged-palette.tif"), {}, ReadArea::DisplayWindow);
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& e) {
    // A search from the back that may only match at position 0 tests whether the message starts
    // with this text.
    EXPECT_EQ(std::string(e.what()).rfind("cannot read '" + Path("damaged-palette.tif") + "': ", 0), 0u) << e.what();
  }
}

TEST_F(FormatReadersTest, DamagedAndHostileFilesAreOneLineErrorsBeforeTheyAllocate) {
  const int w = 64, h = 48;
  // Files cut short: every format reports the missing rows as an error.
  struct Cut {
    const char* name;
    const char* compression;
    bool tiled;
  };
  for (const Cut& c : {Cut{"cut.tif", "none", false}, Cut{"cut-lzw.tif", "lzw", false}, Cut{"cut-tiles.tif", "zip", true},
                       Cut{"cut.jpg", "", false}, Cut{"cut.exr", "zip", false}, Cut{"cut.png", "", false}}) {
    // Samples are 8-bit except in the EXR, which has no such type and takes halves.
    OIIO::ImageSpec spec(w, h, 3, std::string(c.name).ends_with(".exr") ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::UINT8);
    if (*c.compression) spec.attribute("compression", c.compression);
    if (c.tiled) spec.tile_width = spec.tile_height = 16;
    WriteOiio(Path(c.name), spec, Pattern(w, h, 3));
    CutTo(Path(c.name), 0.6);
  }
  // A few hundred bytes declaring 16384 x 8192 float samples, uncompressed
  // and deflated.
  for (const auto& [name, compression] : {std::pair{"huge.tif", COMPRESSION_NONE}, std::pair{"huge-zip.tif", COMPRESSION_ADOBE_DEFLATE}}) {
    TIFF* tif = TIFFOpen(Path(name).c_str(), "w");
    ASSERT_TRUE(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16384u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 8192u);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8192u);
    // Sixty-four zero bytes stored as the strip without passing through the encoder. The header
    // promises 16384 * 8192 * 4 bytes, which is 512 MB, so a reader that allocated by the header
    // alone would take all of that.
    char raw[64] = {};
    ASSERT_GE(TIFFWriteRawStrip(tif, 0, raw, sizeof raw), 0);
    TIFFClose(tif);
    // Confirms that the file really is tiny beside what it declares; otherwise the errors expected
    // below would prove little.
    ASSERT_LT(fs::file_size(Path(name)), 1000u);
  }
  // An EXR header declaring an attribute of 2 GB, and one declaring more
  // pixels than its chunk table could list.
  using namespace std::string_literals;
  // The s suffix makes a std::string of the full length; as a plain C string the literal would end
  // at its first zero byte. Its closing bytes are the attribute size that the table below expects
  // in the error.
  WriteBytes(Path("attribute.exr"), "\x76\x2f\x31\x01\x02\0\0\0capDate\0string\0\xff\xff\xff\x7f"s);
  {
    OIIO::ImageSpec spec(8, 8, 1, OIIO::TypeDesc::HALF);
    spec.attribute("compression", "none");
    WriteOiio(Path("small.exr"), spec, Pattern(8, 8, 1));
    std::string bytes(fs::file_size(Path("small.exr")), '\0');
    std::FILE* f = std::fopen(Path("small.exr").c_str(), "rb");
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    // The data window's last line moved to 1000000.
    const std::size_t at = bytes.find("dataWindow");
    ASSERT_NE(at, std::string::npos);
    // In the header an attribute is its name and a zero byte, its type and a zero byte, a 4-byte
    // size, then the value. A box2i holds xMin, yMin, xMax and yMax, so yMax lies 12 bytes into
    // the value: 10 + 1 + 5 + 1 + 4 + 12 = 33 bytes after the name begins.
    const std::size_t yMax = at + std::strlen("dataWindow") + 1 + std::strlen("box2i") + 1 + 4 + 12;
    const std::int32_t far = 1000000;
    std::memcpy(bytes.data() + yMax, &far, 4);
    WriteBytes(Path("tall.exr"), bytes);
    // The first of its 8 chunks (one line of 8 half samples each, at the
    // file's end) stating 2 GB of data.
    const std::size_t chunk = bytes.size() - 8 * (8 + 16);
    const std::int32_t huge = 0x7fffffff;
    // Read afresh because the data window in bytes has been changed, and this file is to have one
    // fault and no other.
    std::string chunked(fs::file_size(Path("small.exr")), '\0');
    std::FILE* g = std::fopen(Path("small.exr").c_str(), "rb");
    ASSERT_EQ(std::fread(chunked.data(), 1, chunked.size(), g), chunked.size());
    std::fclose(g);
    // Four bytes into the chunk skips its line number and lands on its size.
    std::memcpy(chunked.data() + chunk + 4, &huge, 4);
    WriteBytes(Path("chunk.exr"), chunked);
  }
  // A zip EXR whose one chunk inflates to half its lines (OpenEXR's C++
  // reader filled the rest from its buffer's leftovers, and the read passed).
  {
    OIIO::ImageSpec spec(8, 16, 1, OIIO::TypeDesc::HALF);
    spec.attribute("compression", "zip");
    WriteOiio(Path("zip.exr"), spec, Pattern(8, 16, 1));
    std::string bytes(fs::file_size(Path("zip.exr")), '\0');
    std::FILE* f = std::fopen(Path("zip.exr").c_str(), "rb");
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    // The chunk is the file's end: its line, its size, its data.
    std::size_t chunk = bytes.size() - 8;
    for (; chunk > 0; --chunk) {
      std::int32_t line = -1, size = -1;
      std::memcpy(&line, bytes.data() + chunk, 4);
      std::memcpy(&size, bytes.data() + chunk + 4, 4);
      if (line == 0 && size >= 0 && static_cast<std::size_t>(size) == bytes.size() - chunk - 8) break;
    }
    ASSERT_GT(chunk, 0u);
    const std::string half(8 * 8 * 2, '\x3c');  // 8 of the 16 lines
    std::string packed(compressBound(half.size()), '\0');
    uLongf length = packed.size();
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(half.data()),
                        half.size(), 6),
              Z_OK);
    packed.resize(length);
    const std::int32_t size = static_cast<std::int32_t>(length);
    // Keeps the chunk's line number and drops its old size and data, which are then appended anew.
    // The chunk still starts at the same place, so the offset table in front of it stays right.
    bytes.resize(chunk + 4);
    bytes.append(reinterpret_cast<const char*>(&size), 4);
    bytes += packed;
    WriteBytes(Path("short.exr"), bytes);
    // The same file's data window widened to a million columns: its 16 lines
    // would take 32 MB that its one chunk of a few bytes cannot inflate to.
    std::string wide(fs::file_size(Path("zip.exr")), '\0');
    std::FILE* g = std::fopen(Path("zip.exr").c_str(), "rb");
    ASSERT_EQ(std::fread(wide.data(), 1, wide.size(), g), wide.size());
    std::fclose(g);
    const std::size_t at = wide.find("dataWindow");
    ASSERT_NE(at, std::string::npos);
    const std::int32_t xMax = 999999;
    // Eight bytes into the box lies xMax, past xMin and yMin. With xMin at 0, a value of 999999
    // makes the width 1000000.
    std::memcpy(wide.data() + at + std::strlen("dataWindow") + 1 + std::strlen("box2i") + 1 + 4 + 8, &xMax, 4);
    WriteBytes(Path("wide.exr"), wide);
  }
  // A PNG with one signature byte changed reaches no reader.
  WritePng(Path("whole.png"), PngCase{"rgb8", PNG_COLOR_TYPE_RGB, 8}, 8, 8);
  {
    std::string bytes(fs::file_size(Path("whole.png")), '\0');
    std::FILE* f = std::fopen(Path("whole.png").c_str(), "rb");
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    // Index 7 is the last of the signature's eight bytes, so a check of just the first few would
    // still take the file for a PNG.
    bytes[7] = '\x0b';
    WriteBytes(Path("signature.png"), bytes);
  }
  // Opening a FIFO to read it waits for a writer, and none comes here, so the test passes only if
  // the kind of file is found out without such a wait.
  ASSERT_EQ(::mkfifo(Path("fifo.exr").c_str(), 0600), 0);
  // A GIF's header declaring 65535 x 57439 pixels (found by the fuzzer:
  // OpenImageIO's reader took 2.2 GB before failing).
  WriteBytes(Path("huge.gif"), "GIF89a\xff\xff\x5f\xe0\x00\x3c\xec\xd3\0\0\0\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;"s);

  // The reason is a part of the message, not the whole. An empty one is found in any string, which
  // is how "any" works without a branch.
  struct Case {
    std::string path;
    std::string reason;  // empty: any
  };
  const Case cases[] = {
      {Path("cut.tif"), "past the end of the file"},
      {Path("cut-lzw.tif"), "past the end of the file"},
      {Path("cut-tiles.tif"), "past the end of the file"},
      {Path("cut.jpg"), "the file ends before its last row"},
      {Path("cut.exr"), ""},
      {Path("cut.png"), ""},
      {Path("huge.tif"), "the file"},  // libtiff cuts its one strip into many: past the end
      {Path("huge-zip.tif"), "more than the file's"},
      {Path("attribute.exr"), "header attribute 'capDate' declares 2147483647 bytes, more than the file holds"},
      {Path("tall.exr"), "more than the file's"},
      {Path("chunk.exr"), "chunk 0 declares 2147483647 bytes, more than the file holds"},
      {Path("short.exr"), "the chunk of rows from 0 is damaged"},
      {Path("wide.exr"), "the header declares 1000000 x 16 pixels, more than the file's"},
      {Path("signature.png"), "not an image format velund reads"},
      {Path("fifo.exr"), "not a regular file"},
      {Path("huge.gif"), "the header declares 65535 x 57439 pixels, over the limit"},
      {"/dev/zero", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Both ways of loading have to end in an error. With pixels the load itself may throw; without
    // them the header of a cut file can read well, and then ReadImageRows has to throw.
    for (const ReadPixels pixels : {ReadPixels::Yes, ReadPixels::No}) {
      try {
        const ImageData image = LoadImageFile(c.path, {}, ReadArea::DisplayWindow, pixels);
        // A header that reads may still hide cut pixels: the rows must not read.
        ReadImageRows(image, [](int, int, const float*, const float*) {});
        ADD_FAILURE() << "read";
      } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("cannot read '" + c.path + "': ", 0), 0u) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        // The message has to stay on one line even when it passes on the text of a library.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
      }
    }
  }
  // --skip-existing's check: a cut TIFF output is no finished frame.
  EncodedImage frame;
  frame.width = w;
  frame.height = h;
  frame.format = SampleFormat::UInt8;
  frame.data.assign(static_cast<std::size_t>(w) * h * 4, 128);
  WriteImageFile(Path("frame.tif"), frame);
  // An empty string means that no fault was found. The whole file is checked first, so that the
  // fault found after the cut is known to come from the cut.
  EXPECT_EQ(OutputFileFault(Path("frame.tif")), "");
  CutTo(Path("frame.tif"), 0.7);
  EXPECT_NE(OutputFileFault(Path("frame.tif")), "");
}

// What the tool writes reads back the same through both readers, with the
// samples it was given (rounded to half where asked), and a UV pass's
// header attributes arrive in the output as OpenImageIO reads them.
TEST_F(FormatReadersTest, WrittenFilesHoldTheirSamplesAndTheCarriedHeader) {
  const int w = 33, h = 21;
  const std::vector<float> values = Pattern(w, h, 4, true);
  // Builds the RGBA bytes for a given sample type: the float image carries Pattern with its
  // special values, while the integer ones scatter over their full range by taking the top bits of
  // a 32-bit product.
  const auto bytesOf = [&](SampleFormat format) {
    EncodedImage image;
    image.width = w;
    image.height = h;
    image.format = format;
    const std::size_t n = values.size();
    if (format == SampleFormat::Float) {
      image.data.resize(n * 4);
      std::memcpy(image.data.data(), values.data(), n * 4);
    } else if (format == SampleFormat::UInt16) {
      image.data.resize(n * 2);
      for (std::size_t i = 0; i < n; ++i) {
        // The product is formed before the shift, and the cast keeps 16 bits, so the sample is
        // bits 16 to 31 of the product; the 8-bit case below takes bits 24 to 31.
        const std::uint16_t v = static_cast<std::uint16_t>(i * 2654435761u >> 16);
        std::memcpy(image.data.data() + i * 2, &v, 2);
      }
    } else {
      image.data.resize(n);
      for (std::size_t i = 0; i < n; ++i) image.data[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    }
    return image;
  };
  const auto expectSamples = [&](const std::string& path, const EncodedImage& image, bool toHalf) {
    // Read by the data window, since the EXR outputs are placed at (-7, 3) and a read of the
    // display would not return just the pixels written.
    const ImageData back = LoadImageFile(path, {}, ReadArea::DataWindow);
    for (std::size_t k = 0; k < 4; ++k) {
      std::vector<float> want(static_cast<std::size_t>(w) * h);
      for (std::size_t i = 0; i < want.size(); ++i) {
        const std::size_t at = i * 4 + k;
        if (image.format == SampleFormat::Float) {
          float v;
          std::memcpy(&v, image.data.data() + at * 4, 4);
          // Rounded by Imath's own half, so the expected value follows OpenEXR's rounding, and
          // 3.0e38 is expected back as infinity.
          want[i] = toHalf ? static_cast<float>(::half(v)) : v;
        } else if (image.format == SampleFormat::UInt16) {
          std::uint16_t v;
          std::memcpy(&v, image.data.data() + at * 2, 2);
          // The planes hold integers scaled to [0, 1]. The comparison is bit for bit, so the
          // reader's scaling has to give the same float as this division.
          want[i] = static_cast<float>(v) / 65535.0f;
        } else {
          want[i] = static_cast<float>(image.data[at]) / 255.0f;
        }
      }
      ExpectSameBits(back.rgba[k], want, path + " " + "RGBA"[k]);
    }
  };
  for (const char* codec : {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"}) {
    for (const ExrSampleType type : {ExrSampleType::Half, ExrSampleType::Float}) {
      OutputSettings settings;
      settings.exrCompression = codec;
      settings.exrType = type;
      settings.layout.set = true;
      // Puts the data off the display's origin, 7 pixels to the left and 3 down, so a writer that
      // dropped the layout would be seen in the windows and in the pixels.
      settings.layout.x = -7;
      settings.layout.y = 3;
      settings.layout.display = PixelArea{0, 0, 24, 18};
      const std::string path = Path(std::string("out-") + codec + (type == ExrSampleType::Half ? "-half" : "-float") + ".exr");
      const EncodedImage image = bytesOf(SampleFormat::Float);
      WriteImageFile(path, image, settings);
      ExpectReadersAgree(path);
      ExpectReadersAgree(path, {}, ReadArea::DataWindow);
      const std::string name(codec);
      // These files are still compared between the two readers above; what they are spared is the
      // comparison with the samples written. PXR24 rounds 32-bit floats to 24 bits but keeps
      // halves exactly, so it counts as lossy for float files alone.
      const bool lossy = name == "b44" || name == "b44a" || name == "dwaa" || name == "dwab" ||
                         (name == "pxr24" && type == ExrSampleType::Float);
      if (!lossy) expectSamples(path, image, type == ExrSampleType::Half);
    }
  }
  for (const SampleFormat format : {SampleFormat::UInt8, SampleFormat::UInt16}) {
    const std::string path = Path(format == SampleFormat::UInt8 ? "out8.png" : "out16.png");
    const EncodedImage image = bytesOf(format);
    WriteImageFile(path, image);
    ExpectReadersAgree(path);
    expectSamples(path, image, false);
  }
  for (const SampleFormat format : {SampleFormat::UInt8, SampleFormat::UInt16, SampleFormat::Float}) {
    for (const bool premultiplied : {false, true}) {
      const std::string path = Path("out" + std::to_string(static_cast<int>(format)) + (premultiplied ? "p" : "s") + ".tif");
      EncodedImage image = bytesOf(format);
      // The same samples are expected back with the flag on or off, so it may change how the file
      // describes its alpha but not the values stored.
      image.premultiplied = premultiplied;
      WriteImageFile(path, image);
      ExpectReadersAgree(path);
      expectSamples(path, image, false);
      EXPECT_EQ(LoadImageFile(path).alphaAssociated, premultiplied);
    }
  }

  // A UV pass with a camera's attributes of every kind OpenEXR stores.
  const std::string uv = Path("uv.exr");
  {
    OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::FLOAT);
    spec.channelnames = {"uv.R", "uv.G", "uv.B"};
    spec.attribute("Copyright", "shot 042");
    spec.attribute("ImageDescription", "a comment");
    spec.attribute("DateTime", "2026:12:31 23:59:58");
    spec.attribute("cameraFocalLength", 35.0f);
    spec.attribute("cameraIndex", 3);
    // The vector lives until the end of the statement. That is long enough, because attribute
    // copies the values into the spec.
    spec.attribute("exposureScale", OIIO::TypeDesc::DOUBLE, std::vector<double>{1.5}.data());
    spec.attribute("FramesPerSecond", OIIO::TypeRational, std::vector<int>{24000, 1001}.data());
    const unsigned timecode[2] = {0x01020304u, 0u};
    spec.attribute("smpte:TimeCode", OIIO::TypeTimeCode, timecode);
    const int keycode[7] = {10, 20, 300, 4000, 5, 4, 64};
    spec.attribute("smpte:KeyCode", OIIO::TypeKeyCode, keycode);
    std::vector<float> matrix(16);
    for (int i = 0; i < 16; ++i) matrix[i] = static_cast<float>(i) * 0.5f;
    spec.attribute("worldtocamera", OIIO::TypeMatrix44, matrix.data());
    spec.attribute("screenOffset", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, OIIO::TypeDesc::VEC2), std::vector<float>{0.25f, -0.5f}.data());
    spec.attribute("cameraPosition", OIIO::TypeVector, std::vector<float>{1.0f, 2.0f, 3.0f}.data());
    spec.attribute("cropBox", OIIO::TypeDesc(OIIO::TypeDesc::INT, OIIO::TypeDesc::VEC2, 2), std::vector<int>{1, 2, 30, 20}.data());
    spec.attribute("XResolution", 72.0f);
    spec.attribute("PixelAspectRatio", 1.5f);
    spec.attribute("lensOffset", OIIO::TypeDesc(OIIO::TypeDesc::INT, OIIO::TypeDesc::VEC2), std::vector<int>{3, -4}.data());
    spec.attribute("ndcMatrix", OIIO::TypeMatrix33, std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}.data());
    spec.attribute("weights", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 3), std::vector<float>{0.5f, 0.25f, 0.125f}.data());
    WriteOiio(uv, spec, Pattern(w, h, 3));
  }
  // The attributes are in the header, so the pixels are left unread.
  const ImageData pass = LoadImageFile(uv, {}, ReadArea::DataWindow, ReadPixels::No);
  OutputSettings settings;
  CarryFileLayout(pass, 1, settings);
  // A lower bound on the count, so that the comparison of the two maps below cannot pass merely
  // because both are empty.
  ASSERT_GE(settings.attributes.size(), 13u);
  EXPECT_EQ(settings.layout.pixelAspect, 1.5f);
  // Read through OpenEXR, the attributes are the ones OpenImageIO's reader
  // gives, by name, type and bytes.
  {
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(uv);
    // Held in maps by name, so the two readers may list the attributes in different orders. Each
    // value is a text of the base type, aggregate, semantics and array length, followed by the raw
    // bytes, so a right value under a wrong type still differs.
    std::map<std::string, std::string> want, got;
    for (const OIIO::ParamValue& p : in->spec().extra_attribs) {
      const OIIO::TypeDesc type = p.type();
      // Leaves out the names that CarriedAttribute refuses, and values of pointer type, whose
      // bytes would be an address and not content.
      if (!CarriedAttribute(p.name().string()) || type.basetype == OIIO::TypeDesc::PTR) continue;
      const auto* bytes = static_cast<const unsigned char*>(p.data());
      want[p.name().string()] = std::to_string(type.basetype) + " " + std::to_string(type.aggregate) + " " +
                                std::to_string(type.vecsemantics) + " " + std::to_string(type.arraylen) + " " +
                                (type == OIIO::TypeDesc::STRING ? p.get_string()
                                                                : std::string(bytes, bytes + type.size()));
    }
    for (const HeaderAttribute& a : settings.attributes) {
      got[a.name] = std::to_string(a.baseType) + " " + std::to_string(a.aggregate) + " " + std::to_string(a.semantics) +
                    " " + std::to_string(a.arrayLength) + " " +
                    (a.strings.empty() ? std::string(a.bytes.begin(), a.bytes.end()) : a.strings[0]);
    }
    EXPECT_EQ(got, want);
  }
  const std::string out = Path("carried.exr");
  WriteImageFile(out, bytesOf(SampleFormat::Float), settings);
  // Reads the carried attributes back from a finished file as type and printed value. Using it on
  // the output and on the UV pass checks the whole way through, from reading the header to writing
  // it again.
  const auto carried = [](const std::string& path) {
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path);
    std::map<std::string, std::string> attributes;
    for (const OIIO::ParamValue& p : in->spec().extra_attribs) {
      if (CarriedAttribute(p.name().string())) {
        attributes[p.name().string()] = std::string(p.type().c_str()) + " " + p.get_string();
      }
    }
    return attributes;
  };
  EXPECT_EQ(carried(out), carried(uv));
}

// ZIP and ZIPS chunks as OpenEXR itself makes and reads them: the tool's
// files read through OpenEXR's own reader bit for bit, OpenEXR's files read
// as OpenImageIO reads them, chunks that do not deflate (random bits) stored
// as they are in both, and a damaged stream an error.
TEST_F(FormatReadersTest, ZipChunksAreOpenExrsOwnBothWays) {
  const int w = 45, h = 150;  // 10 ZIP chunks, 150 ZIPS ones
  const std::size_t n = static_cast<std::size_t>(w) * h;
  std::vector<float> noise(n), smooth(n);
  std::uint32_t state = 12345u;
  for (std::size_t i = 0; i < n; ++i) {
    // A repeatable sequence that wraps at 32 bits. Its raw bits are used as floats, so infinities
    // and NaNs can occur, and comparing them by value would not do.
    state = state * 1664525u + 1013904223u;
    std::memcpy(&noise[i], &state, 4);
    // A ramp across each row, lifted by 0, 0.25 or 0.5 as the rows go by in threes, which deflates
    // well. Pixel (9, 4) is 9 / 45 + 0.25 * (4 % 3) = 0.45.
    smooth[i] = static_cast<float>(i % static_cast<std::size_t>(w)) / static_cast<float>(w) + 0.25f * static_cast<float>(i / w % 3);
  }
  // What a reader should give for the smooth channel where it is stored as half, since the file
  // then holds the rounded values.
  std::vector<float> halfSmooth(n);
  for (std::size_t i = 0; i < n; ++i) halfSmooth[i] = static_cast<float>(::half(smooth[i]));
  const std::string longName = "a.channel.name.longer.than.31.bytes";
  // Points to the expected values without copying them, so the vectors named in a call have to
  // live until the check is over.
  struct Want {
    std::string name;
    const std::vector<float>* values;
  };
  // Every channel of `path` through OpenEXR's reader, as floats.
  const auto expectOpenExrReads = [&](const std::string& path, const std::vector<Want>& wants) {
    SCOPED_TRACE(path);
    Imf::InputFile in(path.c_str());
    const Imath::Box2i dw = in.header().dataWindow();
    std::map<std::string, std::vector<float>> planes;
    Imf::FrameBuffer frame;
    for (const Want& want : wants) {
      // Checked first because OpenEXR fills a slice whose channel is missing from the file with a
      // default value and reports no error.
      ASSERT_NE(in.header().channels().findChannel(want.name), nullptr) << want.name;
      // Adding further names to a std::map does not move the vectors already in it, so the
      // addresses given to the frame buffer stay good.
      std::vector<float>& plane = planes[want.name];
      plane.assign(n, 0.0f);
      // The FLOAT slice makes OpenEXR widen half channels while reading, so every channel can be
      // compared as floats. Make works out the base address from the data window's origin.
      frame.insert(want.name, Imf::Slice::Make(Imf::FLOAT, plane.data(), dw, sizeof(float), sizeof(float) * w));
    }
    in.setFrameBuffer(frame);
    in.readPixels(dw.min.y, dw.max.y);
    for (const Want& want : wants) ExpectSameBits(planes[want.name], *want.values, want.name);
  };

  // Written by the tool: ZIP with a long channel name, and ZIPS.
  const std::string zip = Path("ours-zip.exr"), zips = Path("ours-zips.exr");
  WriteExrPlanes(zip, w, h, {{"R", SampleFormat::Float, noise}, {"G", SampleFormat::Half, smooth},
                             {"B", SampleFormat::Float, smooth}, {longName, SampleFormat::Float, noise}});
  expectOpenExrReads(zip, {{"R", &noise}, {"G", &halfSmooth}, {"B", &smooth}, {longName, &noise}});
  {
    EncodedImage image;
    image.width = w;
    image.height = h;
    image.format = SampleFormat::Float;
    image.data.resize(n * 16);
    const std::vector<float> reversed(noise.rbegin(), noise.rend());
    std::vector<float> other(n), otherReversed(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Goes on from where the first noise stopped, so this is a different sequence and not a copy
      // of it.
      state = state * 1664525u + 1013904223u;
      std::memcpy(&other[i], &state, 4);
    }
    for (std::size_t i = 0; i < n; ++i) otherReversed[i] = other[n - 1 - i];
    for (std::size_t i = 0; i < n; ++i) {
      // The alpha equals otherReversed[i]. All four channels are noise, so these chunks do not
      // deflate and the file tests chunks stored as they are.
      const float rgba[4] = {noise[i], reversed[i], other[i], other[n - 1 - i]};
      std::memcpy(image.data.data() + i * 16, rgba, 16);
    }
    OutputSettings settings;
    settings.exrCompression = "zips";
    WriteImageFile(zips, image, settings);
    expectOpenExrReads(zips, {{"R", &noise}, {"G", &reversed}, {"B", &other}, {"A", &otherReversed}});
  }
  for (const std::string& path : {zip, zips}) {
    ExpectReadersAgree(path);
    const Imf::InputFile in(path.c_str());
    EXPECT_EQ(in.header().compression(), path == zip ? Imf::ZIP_COMPRESSION : Imf::ZIPS_COMPRESSION);
    // The long name marked in the version field, as OpenEXR's writer marks it.
    EXPECT_EQ(in.version(), path == zip ? 2 | 0x400 : 2);
  }

  // Written by OpenEXR's own writer, both codecs, stored and deflated chunks.
  for (const Imf::Compression codec : {Imf::ZIP_COMPRESSION, Imf::ZIPS_COMPRESSION}) {
    const std::string path = Path(codec == Imf::ZIP_COMPRESSION ? "openexr-zip.exr" : "openexr-zips.exr");
    Imf::Header header(w, h);
    header.compression() = codec;
    header.channels().insert("R", Imf::Channel(Imf::FLOAT));
    // ZIP: smooth half G with the noise (deflated); ZIPS: noise alone (stored).
    const bool zip = codec == Imf::ZIP_COMPRESSION;
    std::vector<::half> halves(halfSmooth.begin(), halfSmooth.end());
    std::vector<float> reversed(noise.rbegin(), noise.rend());
    header.channels().insert("G", Imf::Channel(zip ? Imf::HALF : Imf::FLOAT));
    Imf::FrameBuffer frame;
    // A slice keeps a raw pointer to the samples, so noise, halves and reversed have to live until
    // writePixels has run. The data window starts at (0, 0), so the base address is simply the
    // first sample.
    frame.insert("R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(noise.data()), sizeof(float), sizeof(float) * w));
    if (zip) {
      frame.insert("G", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(halves.data()), sizeof(::half), sizeof(::half) * w));
    } else {
      frame.insert("G", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(reversed.data()), sizeof(float), sizeof(float) * w));
    }
    {
      // The scope completes and closes the file before ExpectReadersAgree opens it.
      Imf::OutputFile out(path.c_str(), header);
      out.setFrameBuffer(frame);
      out.writePixels(h);
    }
    ExpectReadersAgree(path);
  }

  // A deflated chunk with bytes changed in its stream.
  const std::string damaged = Path("damaged-zip.exr");
  WriteExrPlanes(damaged, w, h, {{"Y", SampleFormat::Float, smooth}});
  {
    std::FILE* f = std::fopen(damaged.c_str(), "r+b");
    ASSERT_TRUE(f);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(fs::file_size(damaged)));
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    // The first chunk's offset: the table follows the header's closing byte.
    std::uint64_t first = 0;
    const std::size_t chunks = (h + 15) / 16;
    std::size_t table = bytes.size();
    for (std::size_t at = 8; at + chunks * 8 < bytes.size(); ++at) {
      std::memcpy(&first, bytes.data() + at, 8);
      std::int32_t y = -1, size = 0;
      if (first + 8 < bytes.size()) {
        std::memcpy(&y, bytes.data() + first, 4);
        std::memcpy(&size, bytes.data() + first + 4, 4);
      }
      // The size limits pick a chunk that was really deflated: sixteen rows of 45 floats are 2880
      // bytes raw, and a stored chunk would have just that size. More than 16 bytes leaves room
      // for the twelve that the change below reaches into.
      if (first == at + chunks * 8 && y == 0 && size > 16 && size < 16 * w * 4) {
        table = at;
        break;
      }
    }
    ASSERT_LT(table, bytes.size()) << "no compressed first chunk found";
    // Skips the chunk's line number and size, 8 bytes, then the first 6 bytes of the stream, which
    // include the 2-byte zlib header. The stream still looks like deflate, so the damage shows
    // only once it is inflated.
    for (std::size_t k = 0; k < 6; ++k) bytes[first + 8 + 6 + k] ^= 0x5Au;
    // C requires a seek between reading and writing the same stream, and this one also puts the
    // write at the start, over the old contents.
    std::fseek(f, 0, SEEK_SET);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  try {
    LoadImageFile(damaged);
    ADD_FAILURE() << "a damaged ZIP chunk was read";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind("cannot read '" + damaged + "': ", 0), 0u) << message;
    EXPECT_NE(message.find("damaged"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

// The tool links OpenImageIO only through its stubs: a run on the four
// formats never loads it, and a texture in another format still renders,
// the library loaded on its first call.
TEST_F(FormatReadersTest, TheToolLoadsOpenImageIOOnlyForOtherFormats) {
  const CommandOutput needed = RunCommand(std::string("objdump -p '") + VELUND_TOOL_PATH + "' 2>&1");
  ASSERT_TRUE(needed.ExitedWithZero()) << needed.text;
  // Checks that the listing names some library at all; otherwise the absence tested on the next
  // line would also hold for output of another kind.
  EXPECT_NE(needed.text.find("NEEDED"), std::string::npos) << needed.text;
  EXPECT_EQ(needed.text.find("libOpenImageIO"), std::string::npos) << needed.text;

  const int w = 24, h = 16;
  OIIO::ImageSpec uvSpec(w, h, 4, OIIO::TypeDesc::FLOAT);
  std::vector<float> uv = Pattern(w, h, 4);
  // Index 2 is the first pixel's blue and the next one its alpha; stepping by 4 sets the same two
  // in every pixel. Red and green keep the pattern and serve as the coordinates.
  for (std::size_t i = 2; i < uv.size(); i += 4) uv[i] = uv[i + 1] = 1.0f;  // full coverage
  WriteOiio(Path("uv.exr"), uvSpec, uv);
  // None of these is EXR, PNG, JPEG or TIFF, so each one needs OpenImageIO at run time, although
  // the tool does not list it as a library it needs.
  for (const char* texture : {"tex.tga", "tex.dpx", "tex.iff", "tex.sgi", "tex.hdr"}) {
    SCOPED_TRACE(texture);
    WriteOiio(Path(texture), OIIO::ImageSpec(16, 16, 3, OIIO::TypeDesc::UINT8), Pattern(16, 16, 3));
    const std::string tool = std::string("'") + VELUND_TOOL_PATH + "'";
    const CommandOutput info = RunCommand(tool + " info '" + Path(texture) + "' 2>&1");
    EXPECT_TRUE(info.ExitedWithZero()) << info.text;
    EXPECT_NE(info.text.find(std::string(texture) + ": other ("), std::string::npos) << info.text;
    // Each texture is rendered to the same out.exr, so every run after the first replaces the
    // output of the one before it.
    const CommandOutput render = RunCommand(tool + " render --quiet --uv '" + Path("uv.exr") + "' --texture '" +
                                            Path(texture) + "' -o '" + Path("out.exr") + "' 2>&1");
    EXPECT_TRUE(render.ExitedWithZero()) << render.text;
    // The same texture's pixels through OpenImageIO directly.
    const ImageData viaTool = LoadImageFile(Path(texture));
    const ImageData viaLibrary = LoadImageFileThroughOpenImageIO(Path(texture));
    ExpectSameImage(viaTool, viaLibrary);
  }
}

}  // namespace
