// The conversions that FFmpeg's libraries make for the host, in process, on frames made with
// FFmpeg's own API at every width from 1 to 70 and a few heights: a decoded frame into the
// editor's pixels as the reader makes them, and as a worker makes them from a slot, and the
// editor's pixels into the writer's formats. Every buffer the host owns that FFmpeg writes into
// has guard bytes around it that must stay as they were; every conversion is made twice and must
// give the same bytes both times, and those of a plain conversion into a frame of FFmpeg's own.
// ORMELT_CONVERSION_WIDTHS ("1,24,61") narrows the widths, for the runs under valgrind, which sees
// inside swscale where the sanitizers cannot.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "host/base/padded_layout.h"
#include "host/media/decoded_conversion.h"
#include "host/media/ffmpeg_frame_conversion.h"
#include "host/media/ffmpeg_scaler.h"

namespace {

constexpr size_t kGuardBytes = 256;
constexpr uint8_t kGuard = 0xA5;
constexpr int kHeights[] = {1, 2, 3, 33, 40}; // odd, within one band and across several

std::vector<int> widths() {
    std::vector<int> chosen;
    if (const char *list = std::getenv("ORMELT_CONVERSION_WIDTHS")) {
        std::stringstream in(list);
        std::string width;
        while (std::getline(in, width, ','))
            chosen.push_back(std::stoi(width));
    } else {
        for (int w = 1; w <= 70; ++w)
            chosen.push_back(w);
    }
    return chosen;
}

// Bytes with guards in front and behind.
class Guarded {
  public:
    explicit Guarded(size_t bytes) : bytes_(bytes), memory_(bytes + 2 * kGuardBytes, kGuard) {}
    uint8_t *data() {
        return memory_.data() + kGuardBytes;
    }
    std::vector<uint8_t> contents() const {
        return {memory_.begin() + kGuardBytes, memory_.begin() + kGuardBytes + long(bytes_)};
    }
    // Empty when the guards are whole; else where the first changed one is.
    std::string damage() const {
        for (size_t i = 0; i < kGuardBytes; ++i) {
            if (memory_[i] != kGuard) return std::to_string(kGuardBytes - i) + " bytes before";
            if (memory_[kGuardBytes + bytes_ + i] != kGuard)
                return std::to_string(i) + " bytes past the end";
        }
        return {};
    }

  private:
    size_t bytes_;
    std::vector<uint8_t> memory_;
};

using FramePtr = std::unique_ptr<AVFrame, void (*)(AVFrame *)>;

FramePtr new_frame(AVPixelFormat format, int w, int h) {
    FramePtr frame(av_frame_alloc(), [](AVFrame *f) { av_frame_free(&f); });
    frame->format = format;
    frame->width = w;
    frame->height = h;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

// A frame of noise, padding and palette included; samples deeper than 8 bits kept in range.
FramePtr noise_frame(AVPixelFormat format, int w, int h, std::mt19937 &random) {
    FramePtr frame = new_frame(format, w, h);
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    const bool deep = descriptor->comp[0].depth > 8;
    const int planes = av_pix_fmt_count_planes(format);
    for (int i = 0; i < 4 && frame->buf[i]; ++i)
        for (size_t b = 0; b < frame->buf[i]->size; ++b)
            frame->buf[i]->data[b] = uint8_t(random());
    if (deep)
        for (int p = 0; p < planes; ++p) {
            const int rows = p == 1 || p == 2 ? AV_CEIL_RSHIFT(h, descriptor->log2_chroma_h) : h;
            for (int y = 0; y < rows; ++y) {
                auto *row = reinterpret_cast<uint16_t *>(frame->data[p] + y * frame->linesize[p]);
                for (int x = 0; x < frame->linesize[p] / 2; ++x)
                    row[x] &= uint16_t((1 << descriptor->comp[0].depth) - 1);
            }
        }
    return frame;
}

// The plain conversion: one thread, into a frame of FFmpeg's own, its rows copied out exactly.
// swscale reads a pixel past the end of a row of odd width at places: the same planes go in.
std::vector<uint8_t> reference(const uint8_t *const planes_in[4], const int strides_in[4],
                               AVPixelFormat from, int w, int h, AVPixelFormat to) {
    // Set up as the ffmpeg program's scale filter sets it up: yuv420p's chroma between two rows.
    SwsContext *context = sws_alloc_context();
    EXPECT_NE(context, nullptr);
    av_opt_set_int(context, "srcw", w, 0);
    av_opt_set_int(context, "srch", h, 0);
    av_opt_set_int(context, "src_format", from, 0);
    av_opt_set_int(context, "dstw", w, 0);
    av_opt_set_int(context, "dsth", h, 0);
    av_opt_set_int(context, "dst_format", to, 0);
    av_opt_set_int(context, "sws_flags", kScaleFlags, 0);
    av_opt_set_int(context, "src_v_chr_pos", from == AV_PIX_FMT_YUV420P ? 128 : -513, 0);
    av_opt_set_int(context, "dst_v_chr_pos", to == AV_PIX_FMT_YUV420P ? 128 : -513, 0);
    EXPECT_GE(sws_init_context(context, nullptr, nullptr), 0);
    // And, as the filter does before each frame, its matrix (BT.601 for these frames) both ways.
    int *from_table, *to_table, from_full, to_full, brightness, contrast, saturation;
    if (sws_getColorspaceDetails(context, &from_table, &from_full, &to_table, &to_full, &brightness,
                                 &contrast, &saturation) >= 0) {
        const int *matrix = sws_getCoefficients(AVCOL_SPC_BT470BG);
        sws_setColorspaceDetails(context, matrix, from_full, matrix, to_full, brightness, contrast,
                                 saturation);
    }
    FramePtr out = new_frame(to, w, h);
    sws_scale(context, planes_in, strides_in, 0, h, out->data, out->linesize);
    sws_freeContext(context);
    std::vector<uint8_t> bytes;
    uint8_t *planes[4] = {};
    int strides[4] = {};
    const int size = av_image_get_buffer_size(to, w, h, 1);
    bytes.resize(size_t(size));
    av_image_fill_arrays(planes, strides, bytes.data(), to, w, h, 1);
    av_image_copy(planes, strides, const_cast<const uint8_t **>(out->data), out->linesize, to, w,
                  h);
    return bytes;
}

// The editor's pixels (blue, green, red) and the alpha, from packed red, green, blue and alpha
// where the format has one: the ffmpeg program converts red first, and swscale makes other pixels
// of some formats blue first.
void part(const std::vector<uint8_t> &rgba, size_t step, std::vector<uint8_t> &bgr,
          std::vector<uint8_t> &alpha) {
    const size_t pixels = rgba.size() / step;
    bgr.resize(pixels * 3);
    alpha.resize(step == 4 ? pixels : 0);
    for (size_t i = 0; i < pixels; ++i) {
        bgr[3 * i] = rgba[step * i + 2];
        bgr[3 * i + 1] = rgba[step * i + 1];
        bgr[3 * i + 2] = rgba[step * i];
        if (step == 4) alpha[i] = rgba[4 * i + 3];
    }
}

const AVPixelFormat kDecodedFormats[] = {
    AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P,
    AV_PIX_FMT_YUVA420P, AV_PIX_FMT_NV12,     AV_PIX_FMT_YUV420P10LE,
    AV_PIX_FMT_GRAY8,    AV_PIX_FMT_RGB24,    AV_PIX_FMT_PAL8};

TEST(FfmpegConversion, DecodedFramesBecomeTheEditorsPixelsWithinTheirBuffers) {
    av_log_set_level(AV_LOG_QUIET);
    std::mt19937 random(21);
    Scaler scaler;
    DecodedConversion conversion;
    int laid_out = 0;
    for (const AVPixelFormat format : kDecodedFormats) {
        const bool has_alpha = av_pix_fmt_desc_get(format)->flags & AV_PIX_FMT_FLAG_ALPHA;
        for (const int w : widths())
            for (const int h : kHeights) {
                SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " " + std::to_string(w) +
                             "x" + std::to_string(h));
                const FramePtr frame = noise_frame(format, w, h, random);
                std::vector<uint8_t> expected, expected_alpha;
                const auto reference_to = [&](AVPixelFormat to) {
                    return reference(frame->data, frame->linesize, format, w, h, to);
                };
                if (has_alpha)
                    part(reference_to(AV_PIX_FMT_RGBA), 4, expected, expected_alpha);
                else
                    part(reference_to(AV_PIX_FMT_RGB24), 3, expected, expected_alpha);
                const size_t bytes = size_t(w) * size_t(h) * 3;

                // As the reader makes them.
                for (int time = 0; time < 2; ++time) {
                    Guarded rgb(bytes);
                    std::vector<uint8_t> alpha;
                    ASSERT_TRUE(frame_to_rgb(scaler, *frame, true, rgb.data(), alpha));
                    ASSERT_EQ(rgb.damage(), "");
                    ASSERT_EQ(rgb.contents(), expected);
                    ASSERT_EQ(alpha, expected_alpha);
                }

                // As a worker makes them from a slot, where the format travels as decoded.
                const size_t slot_bytes = frame_slot_bytes(size_t(w), size_t(h));
                DecodedPlanes planes;
                if (!lay_out_planes(*frame, planes, slot_bytes)) continue;
                ++laid_out;
                ASSERT_LE(planes.bytes, slot_bytes);
                for (int time = 0; time < 2; ++time) {
                    Guarded slot(slot_bytes);
                    copy_planes(*frame, planes, slot.data());
                    ASSERT_EQ(slot.damage(), "");
                    Guarded rows(bytes);
                    int next = 0;
                    ASSERT_TRUE(conversion.to_editor_rows(
                        planes, slot.data(), w, h, [&](const uint8_t *from, int first, int count) {
                            ASSERT_EQ(first, next);
                            std::memcpy(rows.data() + size_t(first) * size_t(w) * 3, from,
                                        size_t(count) * size_t(w) * 3);
                            next += count;
                        }));
                    ASSERT_EQ(next, h);
                    ASSERT_EQ(slot.damage(), "");
                    ASSERT_EQ(rows.contents(), expected);
                }
            }
    }
    EXPECT_GT(laid_out, 0); // the slots' path was taken
}

// The writer's conversions: from the editor's pixels, in the orders the writer hands over, into
// frames of FFmpeg's own for its encoders.
TEST(FfmpegConversion, EditorPixelsBecomeTheEncodersFormats) {
    av_log_set_level(AV_LOG_QUIET);
    std::mt19937 random(22);
    Scaler scaler;
    const AVPixelFormat from_formats[] = {AV_PIX_FMT_BGR24, AV_PIX_FMT_RGB24, AV_PIX_FMT_BGRA};
    const AVPixelFormat to_formats[] = {
        AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P,     AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_RGB24,
        AV_PIX_FMT_GBRP,    AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_RGBA,     AV_PIX_FMT_YUVA444P};
    for (const AVPixelFormat from : from_formats)
        for (const AVPixelFormat to : to_formats)
            for (const int w : widths())
                for (const int h : {2, 33}) {
                    SCOPED_TRACE(std::string(av_get_pix_fmt_name(from)) + " to " +
                                 av_get_pix_fmt_name(to) + " " + std::to_string(w) + "x" +
                                 std::to_string(h));
                    const FramePtr frame = noise_frame(from, w, h, random);
                    // The writer's source is exact rows of the editor's pixels.
                    const int row_bytes = av_image_get_linesize(from, w, 0);
                    Guarded source(size_t(row_bytes) * size_t(h));
                    av_image_copy_plane(source.data(), row_bytes, frame->data[0],
                                        frame->linesize[0], row_bytes, h);
                    const uint8_t *planes[4] = {source.data(), nullptr, nullptr, nullptr};
                    const int strides[4] = {row_bytes, 0, 0, 0};
                    const std::vector<uint8_t> expected =
                        reference(planes, strides, from, w, h, to);
                    for (int time = 0; time < 2; ++time) {
                        const FramePtr out = new_frame(to, w, h);
                        ASSERT_TRUE(scaler.scale(planes, strides, from, w, h, out->data,
                                                 out->linesize, to));
                        std::vector<uint8_t> bytes(expected.size());
                        uint8_t *exact[4] = {};
                        int exact_strides[4] = {};
                        av_image_fill_arrays(exact, exact_strides, bytes.data(), to, w, h, 1);
                        av_image_copy(exact, exact_strides, const_cast<const uint8_t **>(out->data),
                                      out->linesize, to, w, h);
                        ASSERT_EQ(bytes, expected);
                    }
                    ASSERT_EQ(source.damage(), "");
                }
}

} // namespace
