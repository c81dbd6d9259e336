// The pre-render pass: which parts of which layers the effect needs, the
// output rectangles, and the record carried to the render of the same frame.
#pragma once

#include "api/AeApi.h"

// Checkout IDs shared with the render pass, which checks pixels out by them.
enum CheckoutId : A_long {
  CheckoutInput = 0,
  CheckoutTextureProbe = 1,  // only learns the texture's full extent; never checked out
  CheckoutTexture = 2,
  CheckoutGlare = 3,
  // Only learns the input's full extent, asked for when the render may read
  // the input anywhere (its alpha beside channels); never checked out.
  CheckoutInputProbe = 4
};

// Margin around the output request on the input layer. With "Clean UV grain"
// on, the margin covers the cleaner's reach instead (GrainCleanerReach).
inline constexpr A_long kInputMargin = 2;

// Left by pre-render for the render of the same frame; the host owns it once
// handed over and frees it through DeletePreRenderData.
struct PreRenderData {
  A_long inputRefWidth;
  A_long inputRefHeight;
  A_long textureRefWidth;
  A_long textureRefHeight;
  bool glareActive;
};

PF_Err SmartPreRender(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra);

// Matches PF_DeletePreRenderDataFunc.
void DeletePreRenderData(void* pre_render_data);

// Grows destination to cover source; an empty destination takes source as is.
void UnionLRect(const PF_LRect* source, PF_LRect* destination);
