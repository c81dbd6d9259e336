// The three row passes of the grain cleaner. Each writes only its own row of
// its output arrays and reads what earlier passes completed.
#pragma once

#include "core/GrainCleaner.h"

// The middle value of an odd count (1 .. 9) of values that are not NaN, in
// order. values must have room for 9; its order is changed.
float GrainMedian(float* values, int count);

// Row j of the padded grid: validity and straight U, V (0 where not valid);
// it also zeros row j of the median and region grids, where they have one.
void GrainFillRow(GrainCleaner& cleaner, int j);
// Row j of the median grid: medians over the centre and its valid symmetric pairs.
void GrainMedianRow(GrainCleaner& cleaner, int j);
// Row j of the region: plane fit through the valid medians, or the raw values.
void GrainPlaneFitRow(GrainCleaner& cleaner, int j);
