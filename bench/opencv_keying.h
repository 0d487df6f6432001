// The same job done with OpenCV, single-threaded: inRange, connected components with statistics
// at 4-connectivity, the area test and the composition; optionally the same trace text with printf.
#ifndef ORMELT_BENCH_OPENCV_KEYING_H
#define ORMELT_BENCH_OPENCV_KEYING_H

#include <opencv2/core.hpp>

struct OpenCvKeying {
    cv::Mat mask, labels, stats, centroids, keyed, out;
    std::vector<unsigned char> accepted, traced;
};

// `frame` is CV_8UC3 in PIXEL byte order (blue, green, red); `out` gets the keyed frame, with the
// default settings.
void opencv_keying(const cv::Mat &frame, OpenCvKeying &work, bool trace);

// The key mask of `frame` into work.mask, as opencv_keying makes it.
void opencv_key_mask(const cv::Mat &frame, OpenCvKeying &work);

// Labelling alone: connectedComponents on work.mask at 4-connectivity into CV_32S work.labels, no
// statistics. Returns the number of labels, the background's included.
int opencv_labelling(OpenCvKeying &work);

#endif
