/*
 * Keys a blue, green, red frame with OpenCV. inRange marks pixels whose three channels all lie
 * within kWidth of kBackground. 4-connected labelling with statistics then gives each region's
 * area, and only regions of at least kThreshold pixels are painted kReplacement in work.out. Every
 * buffer lives in the caller's OpenCvKeying, so a caller that keeps one across frames lets OpenCV
 * reuse the matrices.
 */
#include "bench/opencv_keying.h"

#include <cstdio>

#include <opencv2/imgproc.hpp>

namespace {

const int kBackground = 115, kWidth = 30, kThreshold = 20;
const cv::Vec3b kReplacement(0, 0, 255); // blue, green, red

} // namespace

void opencv_key_mask(const cv::Mat &frame, OpenCvKeying &work) {
    // inRange is inclusive at both ends, so each channel must lie in 85..145. A pixel with any one
    // channel outside that band stays out of the mask.
    const cv::Scalar low = cv::Scalar::all(kBackground - kWidth);
    const cv::Scalar high = cv::Scalar::all(kBackground + kWidth);
    cv::inRange(frame, low, high, work.mask);
}

int opencv_labelling(OpenCvKeying &work) {
    return cv::connectedComponents(work.mask, work.labels, 4, CV_32S);
}

void opencv_keying(const cv::Mat &frame, OpenCvKeying &work, bool trace) {
    opencv_key_mask(frame, work);
    const int n = cv::connectedComponentsWithStats(work.mask, work.labels, work.stats,
                                                   work.centroids, 4, CV_32S);
    // Label 0 is the unmasked background and keeps 0 here, so it is never painted.
    work.accepted.assign(size_t(n), 0);
    for (int label = 1; label < n; ++label)
        work.accepted[size_t(label)] = work.stats.at<int>(label, cv::CC_STAT_AREA) >= kThreshold;

    if (trace) {
        // Lines in raster order of each region's first pixel.
        work.traced.assign(size_t(n), 0);
        for (int y = 0; y < frame.rows; ++y) {
            const int *row = work.labels.ptr<int>(y);
            for (int x = 0; x < frame.cols; ++x) {
                const int label = row[x];
                if (label == 0 || work.traced[size_t(label)]) continue;
                work.traced[size_t(label)] = 1;
                const int area = work.stats.at<int>(label, cv::CC_STAT_AREA);
                std::printf("%03d, %03d => %d\n", x, y, area);
                // Only regions under kThreshold get this second fixed line.
                if (area < kThreshold) std::printf("\xE8\x87\x92\x6C\x93\xE0\n");
            }
        }
    }

    // The mask is rebuilt at the frame's size so that copyTo and setTo below can take it as a
    // mask.
    work.keyed.create(frame.size(), CV_8U);
    for (int y = 0; y < frame.rows; ++y) {
        const int *labels = work.labels.ptr<int>(y);
        unsigned char *keyed = work.keyed.ptr<unsigned char>(y);
        for (int x = 0; x < frame.cols; ++x)
            keyed[x] = work.accepted[size_t(labels[x])] ? 255 : 0;
    }
    frame.copyTo(work.out);
    // Only pixels whose keyed byte is nonzero are overwritten; the rest keep the copied frame.
    work.out.setTo(kReplacement, work.keyed);
}
