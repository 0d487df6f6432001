// A frame made to fit a box by taking the nearest pixel: every colour shown is one the frame holds,
// so a keyed area keeps its exact colour and a mask stays black and white.
#ifndef ORMELT_HOST_NEAREST_SCALING_H
#define ORMELT_HOST_NEAREST_SCALING_H

#include "host/rgb_frame.h"

// `frame` scaled down, keeping its shape, until it fits box_w x box_h (0: no bound); a frame that
// fits already comes back as it is.
RgbFrame fit_nearest(const RgbFrame &frame, int box_w, int box_h);

#endif
