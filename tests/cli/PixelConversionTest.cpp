/*
 * Checks the arithmetic that takes pixels from file samples into layers and worlds, and from a
 * rendered world back to file samples. The first tests fix the scalar rules: how a float becomes
 * an integer code, and how 8-bit and 16-bit codes map at the different render depths. The next
 * ones apply these rules to whole images, including unpremultiplying and auxiliary planes that
 * share storage with a float world. The last ones build small ARGB worlds in memory, encode them
 * and compare the RGBA samples with the source values. Many expectations use exact float equality,
 * so reordering a multiplication or division in the conversions can fail a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "cli/EffectRun.h"
#include "cli/PixelConversion.h"
#include "sim/SimWorld.h"

namespace {

TEST(Quantize, ClampAndRoundRule) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float f;
    // The expected code for each target, whose full values are 255, 32768 and 65535; full for a
    // 16-bit world is 32768, not 65535.
    int to8, toWorld16, toFile16;
  };
  // The last two rows separate rounding from truncation. A quarter of an 8-bit step scales to
  // 0.25, 32.125 and 64.25, so it gives 0, 32 and 64. One 16-bit file step scales to 32768 / 65535
  // = 0.500008 in a world, which just rounds up to 1. NaN has to be caught explicitly, since it
  // fails ordinary range comparisons and converting it to an integer is undefined.
  const Case cases[] = {
      {nan, 0, 0, 0},
      {-inf, 0, 0, 0},
      {-0.5f, 0, 0, 0},
      {0.0f, 0, 0, 0},
      {1.0f, 255, 32768, 65535},
      {1.5f, 255, 32768, 65535},
      {inf, 255, 32768, 65535},
      {0.5f, 128, 16384, 32768},  // x.5 rounds up
      {0.25f / 255.0f, 0, 32, 64},
      {1.0f / 65535.0f, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    EXPECT_EQ(QuantizeTo8(c.f), c.to8);
    EXPECT_EQ(QuantizeToWorld16(c.f), c.toWorld16);
    EXPECT_EQ(QuantizeToFile16(c.f), c.toFile16);
  }
}

// Every 8-bit file value reaches an 8-bit world unchanged, and every depth
// gets exactly v / 255.
TEST(FileToWorld, EightBitValuesAreExactAtEveryDepth) {
  for (int v = 0; v <= 255; ++v) {
    const float stored = static_cast<float>(v) / 255.0f;
    for (RenderDepth depth : {RenderDepth::Bits8, RenderDepth::Bits16, RenderDepth::Float32}) {
      ASSERT_EQ(FileSampleToLayer(stored, SampleFormat::UInt8, depth), static_cast<float>(v) / 255.0f) << v;
    }
    // Scaling v / 255 back by 255 may miss v by a tiny float error; rounding to nearest absorbs
    // it, where truncation could give v - 1.
    ASSERT_EQ(QuantizeTo8(FileSampleToLayer(stored, SampleFormat::UInt8, RenderDepth::Bits8)), v);
  }
}

TEST(FileToWorld, SixteenBitValuesLandOnTheFixedHostValue) {
  for (int v = 0; v <= 65535; ++v) {
    const float stored = static_cast<float>(v) / 65535.0f;
    // The reference is computed in double, apart from the code under test. For v = 1 it is
    // 0.500008, so 1; for v = 2 it is 1.00002, so 1 again; for v = 65535 it is 32768.
    const int expected = static_cast<int>(std::round(v * 32768.0 / 65535.0));
    ASSERT_EQ(File16ToWorld16(static_cast<std::uint16_t>(v)), expected) << v;
    // The same rule must hold when the sample arrives as a normalised float instead of an integer
    // code, so both entry points have to agree for each v.
    const float layer = FileSampleToLayer(stored, SampleFormat::UInt16, RenderDepth::Bits16);
    ASSERT_EQ(layer, static_cast<float>(expected) / 32768.0f) << v;
    ASSERT_EQ(QuantizeToWorld16(layer), expected) << v;
    // Other depths see v / 65535.
    ASSERT_EQ(FileSampleToLayer(stored, SampleFormat::UInt16, RenderDepth::Float32), stored) << v;
    // An 8-bit render does not quantize here: the layer still carries the full 16-bit precision as
    // a float.
    ASSERT_EQ(FileSampleToLayer(stored, SampleFormat::UInt16, RenderDepth::Bits8), stored) << v;
    // File -> world -> file moves a value by at most one step.
    const int back = World16ToFile16(static_cast<std::uint16_t>(expected));
    // The world has about half as many steps as the file, so neighbouring codes can merge. File
    // codes 1 and 2 both become world 1, which goes back as 2, so code 1 returns one step off.
    ASSERT_LE(std::abs(back - v), 1) << v;
  }
}

// This direction loses nothing, because file steps are about twice as fine as world steps. For h =
// 16384 the file value is 32767.5, rounded to 32768; going back gives 16384.25, which rounds to
// 16384.
TEST(WorldToFile, SixteenBitWorldValuesRoundTripExactly) {
  for (int h = 0; h <= 32768; ++h) {
    const int v = World16ToFile16(static_cast<std::uint16_t>(h));
    ASSERT_EQ(v, static_cast<int>(std::round(h * 65535.0 / 32768.0))) << h;  // halves away from zero
    ASSERT_EQ(File16ToWorld16(static_cast<std::uint16_t>(v)), h) << h;
  }
  // Values above full are clamped to full.
  EXPECT_EQ(World16ToFile16(32769), 65535);
  // The largest input the type can hold. Without the clamp the scaled value would be about 131068,
  // which no 16-bit code can store.
  EXPECT_EQ(World16ToFile16(65535), 65535);
}

TEST(FileToWorld, FloatSamplesPassUnchanged) {
  // Values below 0 and above 1 are included because this step must not clamp floating-point
  // samples, even for an 8-bit render.
  for (float f : {-2.0f, 0.0f, 0.3f, 1.0f, 7.5f}) {
    for (SampleFormat format : {SampleFormat::Half, SampleFormat::Float, SampleFormat::Other}) {
      EXPECT_EQ(FileSampleToLayer(f, format, RenderDepth::Bits8), f);
    }
  }
  // NaN compares unequal to itself, so it needs its own check instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(FileSampleToLayer(std::nanf(""), SampleFormat::Float, RenderDepth::Bits16)));
}

// Builds a 1 x 1 image. The image is planar, so each rgba[k] is a vector with a single sample, and
// the four planes share one format.
ImageData OnePixel(std::array<float, 4> rgba, SampleFormat format, bool associated) {
  ImageData image;
  image.width = 1;
  image.height = 1;
  for (std::size_t k = 0; k < 4; ++k) {
    image.rgba[k] = {rgba[k]};
    image.rgbaFormat[k] = format;
  }
  image.alphaAssociated = associated;
  return image;
}

TEST(LayerPixels, OnlyAssociatedColourIsUnpremultiplied) {
  struct Case {
    std::array<float, 4> stored;
    bool associated;
    LayerRole role;
    std::array<float, 4> expected;
  };
  // In the first row the colour is divided by alpha: 0.2 / 0.5 = 0.4. An alpha of 0 or NaN cannot
  // be divided by, so the colour becomes 0 while alpha itself is kept. The Data role and
  // unassociated alpha leave the stored numbers as they are.
  const Case cases[] = {
      {{0.2f, 0.4f, 0.1f, 0.5f}, true, LayerRole::Colour, {0.4f, 0.8f, 0.2f, 0.5f}},
      {{0.2f, 0.4f, 0.1f, 0.0f}, true, LayerRole::Colour, {0.0f, 0.0f, 0.0f, 0.0f}},
      {{0.2f, 0.4f, 0.1f, 0.5f}, true, LayerRole::Data, {0.2f, 0.4f, 0.1f, 0.5f}},
      {{0.2f, 0.4f, 0.1f, 0.5f}, false, LayerRole::Colour, {0.2f, 0.4f, 0.1f, 0.5f}},
      {{0.2f, 0.4f, 0.1f, std::nanf("")}, true, LayerRole::Colour, {0.0f, 0.0f, 0.0f, std::nanf("")}},
  };
  for (const Case& c : cases) {
    const LayerPixels layer =
        ToLayerPixels(OnePixel(c.stored, SampleFormat::Float, c.associated), RenderDepth::Float32, c.role);
    ASSERT_EQ(layer.rgba.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
      if (std::isnan(c.expected[k])) {
        EXPECT_TRUE(std::isnan(layer.rgba[k]));
      } else {
        // The division may round differently from the decimal literals, so this comparison allows
        // a few units in the last place.
        EXPECT_FLOAT_EQ(layer.rgba[k], c.expected[k]) << k;
      }
    }
  }
  // Integer colour keeps the exact conversion: 16-bit codes into a 16-bit world.
  const LayerPixels layer = ToLayerPixels(OnePixel({1000.0f / 65535.0f, 0.0f, 1.0f, 1.0f}, SampleFormat::UInt16, false),
                                          RenderDepth::Bits16, LayerRole::Colour);
  // 1000 * 32768 / 65535 is 500.008, so the layer must hold exactly 500 / 32768 and not the
  // unrounded 1000 / 65535.
  EXPECT_EQ(layer.rgba[0], static_cast<float>(File16ToWorld16(1000)) / 32768.0f);
}

// For a float render a layer is built as the host's float world: its pixels
// are those of ToLayerPixels as such a world holds them (-0 as +0), and an
// auxiliary plane that one of its channels holds bit for bit is served from
// it; any other keeps its own values. The planes come back exactly.
TEST(HostLayers, FloatLayersAreTheirWorldsAndShareChannelsTheyHold) {
  ImageData image;
  image.kind = FileKind::Exr;
  image.width = 3;
  image.height = 2;
  // Pixel 0 is the only one with alpha other than 1, which is enough to make the two roles differ:
  // its red 0.1 becomes 0.2 and its blue 1 becomes 2 when unpremultiplied. Pixel 1 has a green of
  // -0, which equals +0 as a number but not in its bits.
  const std::array<std::vector<float>, 4> planes = {std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f},
                                                    std::vector<float>{0.0f, -0.0f, 1.0f, 2.0f, 0.0f, 0.25f},
                                                    std::vector<float>{1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f},
                                                    std::vector<float>{0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}};
  for (std::size_t k = 0; k < 4; ++k) {
    image.rgba[k] = planes[k];
    image.rgbaFormat[k] = SampleFormat::Float;
    image.rgbaSource[k] = static_cast<int>(k);
  }
  image.alphaAssociated = true;
  // The auxiliary planes stand in B, G, R order, so an index into them is neither an RGBA nor an
  // ARGB index. The plane "extra" has values that no colour channel holds.
  image.aux = {ImagePlane{"B", SampleFormat::Float, planes[2]}, ImagePlane{"G", SampleFormat::Float, planes[1]},
               ImagePlane{"R", SampleFormat::Float, planes[0]},
               ImagePlane{"extra", SampleFormat::Float, {9.0f, 8.0f, 7.0f, 6.0f, 5.0f, 4.0f}}};
  // The call below takes its image by mutable reference, so each role works on a fresh copy and
  // this one stays the reference for the comparisons.
  const ImageData given = image;
  for (const LayerRole role : {LayerRole::Data, LayerRole::Colour}) {
    SCOPED_TRACE(role == LayerRole::Data ? "data" : "colour");
    ImageData taking = given;
    const SimLayer layer = MakeHostLayerTakingAux(taking, RenderDepth::Float32, role);
    // A float layer keeps its pixels once, in the world; the separate rgba vector must therefore
    // be empty.
    ASSERT_TRUE(layer.world);
    EXPECT_TRUE(layer.rgba.empty());
    ASSERT_TRUE(LayerPixelsFit(layer));
    const LayerPixels floats = ToLayerPixels(given, RenderDepth::Float32, role);
    for (std::size_t i = 0; i < 6; ++i) {
      float argb[4];
      const float* p = &floats.rgba[i * 4];
      // Takes the pixel as RGBA and writes it in ARGB order, so the expected bytes follow the same
      // rule for -0 as the world.
      StoreFloatPixel(p[0], p[1], p[2], p[3], argb);
      // Rows are found through rowbytes, since a row may be longer than its three pixels of 16
      // bytes. Pixel 4, for example, is in row 1 at byte 16.
      const auto* row = static_cast<const unsigned char*>(layer.world->world.data) +
                        static_cast<std::ptrdiff_t>(i / 3) * layer.world->world.rowbytes;
      EXPECT_EQ(std::memcmp(row + (i % 3) * 16, argb, 16), 0) << i;
    }
    // B and R are the world's own blue and red, unless they were unpremultiplied;
    // G holds a -0 the world holds as +0.
    ASSERT_EQ(layer.channels.size(), 4u);
    // As Colour, dividing pixel 0 by its alpha changes red and blue, so neither plane matches the
    // world bit for bit and both must keep their own values.
    const bool shared = role == LayerRole::Data;
    EXPECT_EQ(layer.channels[0].world != nullptr, shared);
    EXPECT_EQ(layer.channels[0].values.empty(), shared);
    EXPECT_EQ(layer.channels[2].world != nullptr, shared);
    if (shared) {
      // World channels count in ARGB order: alpha 0, red 1, green 2, blue 3.
      EXPECT_EQ(layer.channels[0].worldChannel, 3);
      EXPECT_EQ(layer.channels[2].worldChannel, 1);
    }
    EXPECT_FALSE(layer.channels[1].world);
    EXPECT_FALSE(layer.channels[3].world);
    // Rebuilds the planes from the layer, whether they were shared with the world or kept apart.
    // Comparing bytes below also proves that the -0 in green comes back with its sign.
    const ImageData back = WithLayerChannels(taking, layer);
    ASSERT_EQ(back.aux.size(), given.aux.size());
    for (std::size_t i = 0; i < given.aux.size(); ++i) {
      ASSERT_EQ(back.aux[i].values.size(), given.aux[i].values.size()) << given.aux[i].name;
      EXPECT_EQ(std::memcmp(back.aux[i].values.data(), given.aux[i].values.data(), given.aux[i].values.size() * 4), 0)
          << given.aux[i].name;
    }
  }
  // Other depths keep floats.
  const SimLayer sixteen = MakeHostLayer(given, RenderDepth::Bits16, LayerRole::Data);
  EXPECT_FALSE(sixteen.world);
  // Six pixels of four floats.
  EXPECT_EQ(sixteen.rgba.size(), 24u);
  EXPECT_TRUE(sixteen.channels[0].world == nullptr && sixteen.channels[0].values.size() == 6u);
}

// A 2 x 2 world at each depth, with padded rows and bottom-up addressing.
struct World {
  std::vector<unsigned char> bytes;
  // Points into bytes, so the two must stay together. Moving a World keeps the vector's buffer and
  // the view valid; a copy's view would still point at the original's buffer.
  WorldView view;
};

// Takes pixels in reading order with ARGB samples. The depth decides which array is read: argbCode
// for 8 and 16 bits, argbFloat for float.
World MakeWorld(RenderDepth depth, bool bottomUp, const std::array<std::array<float, 4>, 4>& argbFloat,
                const std::array<std::array<std::uint16_t, 4>, 4>& argbCode) {
  const std::size_t sample = depth == RenderDepth::Bits8 ? 1 : depth == RenderDepth::Bits16 ? 2 : 4;
  const std::size_t rowBytes = 2 * 4 * sample + 8;  // padding
  World w;
  // The padding gets a non-zero filler, so an encoder that ignores the row stride would pick up
  // values that fail the comparisons.
  w.bytes.assign(rowBytes * 2, 0xEE);
  for (int y = 0; y < 2; ++y) {
    const int storedRow = bottomUp ? 1 - y : y;
    for (int x = 0; x < 2; ++x) {
      unsigned char* p =
          w.bytes.data() + static_cast<std::size_t>(storedRow) * rowBytes + static_cast<std::size_t>(x) * 4 * sample;
      const std::size_t i = static_cast<std::size_t>(y * 2 + x);
      for (std::size_t k = 0; k < 4; ++k) {
        if (depth == RenderDepth::Bits8) {
          p[k] = static_cast<unsigned char>(argbCode[i][k]);
        } else if (depth == RenderDepth::Bits16) {
          std::memcpy(p + k * 2, &argbCode[i][k], 2);
        } else {
          std::memcpy(p + k * 4, &argbFloat[i][k], 4);
        }
      }
    }
  }
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(rowBytes);
  // A bottom-up view starts at the last stored row and steps backwards. At 8 bits a row is 2 * 4 +
  // 8 = 16 bytes, so the view starts at byte 16 with a stride of -16, and picture row 0 is the
  // second row in memory.
  w.view = WorldView{bottomUp ? w.bytes.data() + rowBytes : w.bytes.data(), 2, 2, bottomUp ? -stride : stride, depth};
  return w;
}

// Copies the encoded bytes into typed samples, which avoids alignment trouble with a cast pointer.
// The byte count must be a multiple of sizeof(T): the vector's size is rounded down, but the copy
// takes all the bytes.
template <typename T>
std::vector<T> Samples(const EncodedImage& image) {
  std::vector<T> out(image.data.size() / sizeof(T));
  std::memcpy(out.data(), image.data.data(), image.data.size());
  return out;
}

TEST(EncodeWorld, EveryDepthToEveryFileKind) {
  const std::array<std::array<std::uint16_t, 4>, 4> codes8{
      {{255, 10, 20, 30}, {128, 0, 255, 1}, {0, 9, 8, 7}, {64, 200, 100, 50}}};
  // The 40000 in the last pixel is an alpha above full: the TIFF clamps it, the EXR keeps it.
  const std::array<std::array<std::uint16_t, 4>, 4> codes16{
      {{32768, 1000, 16384, 3}, {16384, 0, 32768, 1}, {0, 7, 8, 9}, {40000, 32767, 2, 12345}}};
  const std::array<std::array<float, 4>, 4> floats{{{1.0f, 0.25f, 0.5f, 2.0f},
                                                    {0.5f, -1.0f, 0.75f, 0.1f},
                                                    {0.0f, 0.3f, 0.2f, 0.1f},
                                                    {0.25f, 1.0f, 0.0f, std::nanf("")}}};

  for (bool bottomUp : {false, true}) {
    SCOPED_TRACE(bottomUp);
    // 8-bit world into an 8-bit PNG: bytes unchanged, ARGB reordered to RGBA.
    {
      const World w = MakeWorld(RenderDepth::Bits8, bottomUp, floats, codes8);
      const EncodedImage png = EncodeWorld(w.view, FileKind::Png, ExrAlpha::Premultiplied);
      ASSERT_EQ(png.format, SampleFormat::UInt8);
      EXPECT_FALSE(png.premultiplied);
      for (std::size_t i = 0; i < 4; ++i) {
        // (k + 1) % 4 turns an RGBA index into an ARGB one: 0, 1, 2, 3 become 1, 2, 3, 0. The
        // encoded image has no row padding, so pixel i starts at sample i * 4.
        for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(png.data[i * 4 + k], codes8[i][(k + 1) % 4]);
      }
      const EncodedImage exr = EncodeWorld(w.view, FileKind::Exr, ExrAlpha::Premultiplied);
      const std::vector<float> f = Samples<float>(exr);
      EXPECT_EQ(f[1 * 4 + 1], (255.0f / 255.0f) * (128.0f / 255.0f));  // green of pixel 1, times its alpha
      EXPECT_EQ(f[1 * 4 + 3], 128.0f / 255.0f);
    }
    // 16-bit world: TIFF 16-bit by the fixed rule, EXR as h / 32768.
    {
      const World w = MakeWorld(RenderDepth::Bits16, bottomUp, floats, codes16);
      const EncodedImage tif = EncodeWorld(w.view, FileKind::Tiff, ExrAlpha::Straight);
      ASSERT_EQ(tif.format, SampleFormat::UInt16);
      const std::vector<std::uint16_t> s = Samples<std::uint16_t>(tif);
      for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(s[i * 4 + k], World16ToFile16(codes16[i][(k + 1) % 4]));
      }
      const std::vector<float> straight = Samples<float>(EncodeWorld(w.view, FileKind::Exr, ExrAlpha::Straight));
      EXPECT_EQ(straight[0], 1000.0f / 32768.0f);
      EXPECT_EQ(straight[3 * 4 + 3], 40000.0f / 32768.0f);  // EXR is not clamped
    }
    // Float world: EXR unchanged (straight) or premultiplied; PNG 16-bit clamp-and-round.
    {
      const World w = MakeWorld(RenderDepth::Float32, bottomUp, floats, codes8);
      const std::vector<float> straight = Samples<float>(EncodeWorld(w.view, FileKind::Exr, ExrAlpha::Straight));
      const std::vector<float> premult = Samples<float>(EncodeWorld(w.view, FileKind::Exr, ExrAlpha::Premultiplied));
      for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t k = 0; k < 4; ++k) {
          const float v = floats[i][(k + 1) % 4];
          // Only colour is multiplied by alpha; alpha passes as it is. Pixel 1 has red -1 and
          // alpha 0.5, so it stores -0.5, unclamped.
          const float expected = k < 3 ? v * floats[i][0] : v;
          if (std::isnan(v)) {
            EXPECT_TRUE(std::isnan(straight[i * 4 + k]) && std::isnan(premult[i * 4 + k]));
            continue;
          }
          EXPECT_EQ(straight[i * 4 + k], v);
          EXPECT_EQ(premult[i * 4 + k], expected);
        }
      }
      const std::vector<std::uint16_t> png =
          Samples<std::uint16_t>(EncodeWorld(w.view, FileKind::Png, ExrAlpha::Straight));
      // 0.25 * 65535 is 16383.75, so the code is 16384.
      EXPECT_EQ(png[0], QuantizeToFile16(0.25f));
      EXPECT_EQ(png[2], 65535);      // 2.0 clamps
      EXPECT_EQ(png[4], 0);          // -1 clamps
      EXPECT_EQ(png[3 * 4 + 2], 0);  // NaN
    }
  }
}

TEST(EncodeWorld, RejectsViewsWithoutPixels) {
  float pixel[4] = {};
  // In turn: no data, no width, 8 bytes per row where one float pixel needs 16, and 16 bytes per
  // row where two pixels need 32. The last stride is negative, so its magnitude has to be tested.
  const WorldView bad[] = {
      {nullptr, 1, 1, 16, RenderDepth::Float32},
      {pixel, 0, 1, 16, RenderDepth::Float32},
      {pixel, 1, 1, 8, RenderDepth::Float32},  // row shorter than one pixel
      {pixel, 2, 1, -16, RenderDepth::Float32},
  };
  for (const WorldView& view : bad) {
    EXPECT_THROW(EncodeWorld(view, FileKind::Exr, ExrAlpha::Straight), std::invalid_argument);
  }
}

}  // namespace
