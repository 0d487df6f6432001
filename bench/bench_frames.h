// The benchmark's frames: five kinds at three sizes, made from fixed seeds so that every run
// measures the same pixels.
#ifndef ORMELT_BENCH_BENCH_FRAMES_H
#define ORMELT_BENCH_BENCH_FRAMES_H

#include <string>
#include <vector>

#include "interface/filter.h"

enum class FrameKind { Studio, Flat, Noise, Checker, Stripes };

const std::vector<FrameKind> &all_frame_kinds();
std::string frame_kind_name(FrameKind kind);

// w x h pixels, rows of w. Default settings key the background colour 115, 115, 115 ± 30.
//   studio: background with ±12 noise, large foreground shapes, about two thousand small specks
//   flat: all background; noise: uniform random colours
//   checker: one-pixel checkerboard of background and another colour (the most regions possible)
//   stripes: one-pixel vertical stripes (long thin regions)
std::vector<PIXEL> make_frame(FrameKind kind, int w, int h);

#endif
