// The scale between output pixels and channel pixels, on the effect's own
// function: exact 1 near 1, the U chunk alone decides it, and views keep
// their own chunk's size.
#include <gtest/gtest.h>

#include "host/ExrChannels.h"

namespace {

ExrChannelSet Chunks(A_long uWidth, A_long uHeight, A_long vWidth, A_long vHeight) {
  static float memory[4] = {};
  ExrChannelSet set;
  const A_long sizes[3][2] = {{uWidth, uHeight}, {vWidth, vHeight}, {uWidth, uHeight}};
  for (int s = 0; s < 3; ++s) {
    PF_ChannelChunk& c = set.slots[s].chunk;
    c.widthL = sizes[s][0];
    c.heightL = sizes[s][1];
    c.dimensionL = 1;
    c.row_bytesL = sizes[s][0] * 4;
    c.data_type = PF_DataType_FLOAT;
    c.dataPV = memory;
    set.slots[s].found = set.slots[s].checkedOut = true;
  }
  return set;
}

TEST(ExrChannels, ScaleFromTheUChunk) {
  struct Case {
    const char* what;
    A_long uw, uh;
    bool preRender;
    A_long refW, refH;
    double dx, dy;
    double scaleX, scaleY;
  } cases[] = {
      {"full resolution", 1920, 1080, true, 1920, 1080, 1.0, 1.0, 1.0, 1.0},
      {"half resolution", 1920, 1080, true, 1920, 1080, 0.5, 0.5, 2.0, 2.0},
      {"4e-7 off 1 snaps to 1", 1920, 1080, true, 1920, 1080, 1.0 / (1.0 + 4e-7), 1.0, 1.0, 1.0},
      {"2e-6 off 1 stays", 1920, 1080, true, 1920, 1080, 1.0 / (1.0 + 2e-6), 1.0,
       1920.0 / (1920.0 * (1.0 / (1.0 + 2e-6))), 1.0},
      {"each axis on its own", 1920, 1080, true, 1920, 1080, 1.0 / (1.0 + 4e-7), 0.25, 1.0, 4.0},
      {"no PreRenderData", 960, 540, false, 0, 0, 0.5, 0.5, 1.0, 1.0},
      {"zero input width", 960, 540, true, 0, 1080, 0.5, 0.5, 1.0, 1.0},
      {"zero input height", 960, 540, true, 1920, 0, 0.5, 0.5, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ExrChannelSet set = Chunks(c.uw, c.uh, c.uw / 2, c.uh / 2);
    const PreRenderData data{c.refW, c.refH, 0, 0, false};
    UvSource uv;
    BuildExrUvSource(set, c.preRender ? &data : nullptr, c.dx, c.dy, uv);
    EXPECT_EQ(uv.scaleX, c.scaleX);
    EXPECT_EQ(uv.scaleY, c.scaleY);
    // Each view keeps its own chunk's size; the V chunk is half the U chunk.
    EXPECT_EQ(uv.u.width, c.uw);
    EXPECT_EQ(uv.v.width, c.uw / 2);
    EXPECT_EQ(uv.v.height, c.uh / 2);
    EXPECT_EQ(uv.mask.rowBytes, int64_t{c.uw} * 4);
    EXPECT_EQ(uv.u.pixelStride, 4);
    EXPECT_EQ(uv.u.depth, PixelDepth::Float32);
  }
}

}  // namespace
