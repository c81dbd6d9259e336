// ReadChannel and ReadPixel are inline in the header: they run per sub-sample.
#include "core/ImageViews.h"
