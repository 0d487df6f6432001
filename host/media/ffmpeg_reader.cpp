#include "host/media/ffmpeg_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "host/base/host_error.h"
#include "host/media/decoder_threads.h"
#include "host/media/ffmpeg_frame_conversion.h"

namespace {

HostError damaged(const std::string &path, const std::string &detail) {
    return HostError("cannot read '" + path + "': the file is damaged or truncated (" + detail +
                     ")");
}

bool is_image_demuxer(const AVFormatContext *format) {
    const std::string name = format->iformat->name;
    return name.find("image2") == 0 || name.find("_pipe") != std::string::npos;
}

// Codecs that may put two frames in one packet or one frame in two (packed B-frames, fields):
// their packets do not count frames exactly.
bool packets_are_frames(AVCodecID codec) {
    switch (codec) {
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_MSMPEG4V1:
    case AV_CODEC_ID_MSMPEG4V2:
    case AV_CODEC_ID_MSMPEG4V3:
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
        return false;
    default:
        return true;
    }
}

// Turns a w x h image of `bytes` bytes a pixel by `degrees` clockwise.
void turn(const uint8_t *from, int w, int h, int bytes, int degrees, uint8_t *to) {
    const size_t row = size_t(w) * size_t(bytes);
    for (int y = 0; y < h; ++y) {
        const uint8_t *in = from + size_t(y) * row;
        for (int x = 0; x < w; ++x, in += bytes) {
            size_t at;
            if (degrees == 90) // the input's left column becomes the top row
                at = size_t(x) * size_t(h) + size_t(h - 1 - y);
            else if (degrees == 180)
                at = size_t(h - 1 - y) * size_t(w) + size_t(w - 1 - x);
            else // 270
                at = size_t(w - 1 - x) * size_t(h) + size_t(y);
            std::copy_n(in, bytes, to + at * size_t(bytes));
        }
    }
}

} // namespace

void FfmpegReader::open() {
    const std::string &path = path_;
    std::error_code exists_error;
    if (!is_numbered_pattern(path) && !std::filesystem::exists(path, exists_error))
        throw HostError("input '" + path + "' not found");
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext *opened = nullptr; // freed by avformat_open_input when it fails
    AVDictionary *options = nullptr;
    int ret = allow_files_only(&options);
    if (ret >= 0) ret = avformat_open_input(&opened, file_url(path).c_str(), nullptr, &options);
    av_dict_free(&options);
    format_.reset(opened);
    if (ret == AVERROR_INVALIDDATA)
        throw HostError("cannot read '" + path +
                        "': the file is damaged or of a format that cannot be read");
    if (ret < 0) throw HostError("cannot read '" + path + "': " + error_text(ret));
    // The probe decodes too: it gets the same bound on picture size as the decoder.
    std::vector<AVDictionary *> probe_options(format_->nb_streams, nullptr);
    ret = 0;
    for (AVDictionary *&options : probe_options)
        if (ret >= 0) ret = av_dict_set_int(&options, "max_pixels", kMaxFramePixels, 0);
    if (ret >= 0) ret = avformat_find_stream_info(format_.get(), probe_options.data());
    for (AVDictionary *&options : probe_options)
        av_dict_free(&options);
    if (ret < 0) throw HostError("cannot read '" + path + "': " + error_text(ret));
    video_index_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video_index_ < 0) throw HostError("cannot read '" + path + "': it has no video");
    AVStream *stream = format_->streams[video_index_];
    const AVCodecParameters *par = stream->codecpar;
    if (par->width <= 0 || par->height <= 0) throw damaged(path, "no picture could be decoded");
    if (!frame_size_acceptable(par->width, par->height))
        throw HostError("cannot read '" + path + "': its size " + std::to_string(par->width) + "x" +
                        std::to_string(par->height) + " is beyond what the host takes");
    open_decoder(stream);
    read_orientation(stream);

    const bool turned = info_.rotation == 90 || info_.rotation == 270;
    info_.w = turned ? par->height : par->width;
    info_.h = turned ? par->width : par->height;
    const AVRational rate = av_guess_frame_rate(format_.get(), stream, nullptr);
    if (rate.num > 0 && rate.den > 0) info_.rate = {rate.num, rate.den};
    info_.time_base = {stream->time_base.num, stream->time_base.den};
    info_.start_pts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const AVRational aspect = av_guess_sample_aspect_ratio(format_.get(), stream, nullptr);
    if (aspect.num > 0 && aspect.den > 0)
        info_.pixel_aspect =
            turned ? Rational{aspect.den, aspect.num} : Rational{aspect.num, aspect.den};
    info_.codec = avcodec_get_name(par->codec_id);
    count_frames(stream);

    audio_index_ =
        av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, video_index_, nullptr, 0);
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet_ || !frame_) throw HostError("cannot read '" + path + "': out of memory");
}

void FfmpegReader::open_decoder(const AVStream *stream) {
    const AVCodecParameters *par = stream->codecpar;
    const AVCodec *codec = nullptr;
    // FFmpeg's own VP9 decoder leaves out the alpha that WebM keeps beside the picture.
    const AVDictionaryEntry *alpha_mode = av_dict_get(stream->metadata, "alpha_mode", nullptr, 0);
    if (par->codec_id == AV_CODEC_ID_VP9 && alpha_mode && std::string(alpha_mode->value) == "1")
        codec = avcodec_find_decoder_by_name("libvpx-vp9");
    if (!codec) codec = avcodec_find_decoder(par->codec_id);
    if (!codec) throw HostError("cannot read '" + path_ + "': no decoder for its video");
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), par) < 0)
        throw HostError("cannot read '" + path_ + "': out of memory");
    decoder_->max_pixels = kMaxFramePixels;
    // Damage is an error, not a picture with holes.
    decoder_->err_recognition |= AV_EF_EXPLODE | AV_EF_CRCCHECK;
    // How densely the video is coded: its own bit rate, else the file's, over its pixels a second.
    const int64_t bit_rate = par->bit_rate > 0 ? par->bit_rate : format_->bit_rate;
    const AVRational rate =
        av_guess_frame_rate(format_.get(), format_->streams[stream->index], nullptr);
    const double pixels_a_second =
        rate.num > 0 && rate.den > 0 ? double(par->width) * par->height * av_q2d(rate) : 0;
    const double bits_per_pixel = pixels_a_second > 0 ? double(bit_rate) / pixels_a_second : 0;
    decoder_->thread_count = decoder_threads_for(par->width, par->height, bits_per_pixel);
    info_.decoder_threads = decoder_->thread_count;
    const int ret = avcodec_open2(decoder_.get(), codec, nullptr);
    if (ret < 0) throw HostError("cannot read '" + path_ + "': " + error_text(ret));
    const AVPixFmtDescriptor *format = av_pix_fmt_desc_get(AVPixelFormat(par->format));
    info_.alpha = (format && (format->flags & AV_PIX_FMT_FLAG_ALPHA)) ||
                  codec == avcodec_find_decoder_by_name("libvpx-vp9");
}

void FfmpegReader::read_orientation(const AVStream *stream) {
    const auto *matrix = reinterpret_cast<const int32_t *>(
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return;
    // The matrix turns counter-clockwise; players turn the picture back, in steps of 90 degrees.
    const double degrees = -av_display_rotation_get(matrix);
    if (std::isnan(degrees)) return;
    const long quarters = std::lround(degrees / 90.0);
    // FFmpeg's own tools take a degree either side as a quarter turn; beyond, they turn the
    // picture inside its frame, which would put pixels into the key that the clip does not have.
    if (std::fabs(degrees - double(quarters) * 90.0) > 1.0) {
        char shown[32];
        std::snprintf(shown, sizeof shown, "%.0f", std::fmod(degrees + 360.0, 360.0));
        throw HostError("cannot read '" + path_ + "': it is to be shown turned by " + shown +
                        " degrees, and the host turns pictures by quarter turns only");
    }
    int turn = int(quarters % 4) * 90;
    if (turn < 0) turn += 360;
    info_.rotation = turn;
}

int64_t FfmpegReader::time_origin() const {
    return format_->start_time != AV_NOPTS_VALUE && format_->start_time > 0 ? format_->start_time
                                                                            : 0;
}

void FfmpegReader::count_frames(const AVStream *stream) {
    if (is_image_demuxer(format_.get())) {
        // Images: one a file, and a pattern's files are counted by the demuxer.
        info_.frames = is_numbered_pattern(path_) ? stream->duration : 1;
        info_.frames_exact = info_.frames > 0;
        info_.one_size = info_.frames == 1;
        return;
    }
    if (stream->nb_frames > 0) {
        info_.frames = stream->nb_frames;
        info_.frames_exact = true;
        return;
    }
    // Counted from the packets, read without decoding. A file cut short holds fewer packets, so
    // the count is checked against the length the container states for the video.
    if (!build_index()) return;
    info_.frames = int64_t(index_pts_.size());
    info_.frames_exact = packets_are_frames(stream->codecpar->codec_id);
    double stated = 0;
    if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE) {
        stated = double(stream->duration) * av_q2d(stream->time_base);
    } else if (const AVDictionaryEntry *tag =
                   av_dict_get(stream->metadata, "DURATION", nullptr, 0)) {
        int hours = 0, minutes = 0;
        double seconds = 0;
        if (std::sscanf(tag->value, "%d:%d:%lf", &hours, &minutes, &seconds) == 3)
            stated = hours * 3600.0 + minutes * 60.0 + seconds;
    }
    const double frame_time = double(info_.rate.den) / info_.rate.num;
    const double span = double(index_span_) * av_q2d(stream->time_base) + frame_time;
    if (stated > 0 && span < stated - std::max(2 * frame_time, stated / 100)) {
        char times[64];
        std::snprintf(times, sizeof times, "%.2f s of %.2f s", span, stated);
        throw damaged(path_, "it ends after " + std::to_string(info_.frames) + " frames, " + times);
    }
}

bool FfmpegReader::build_index() {
    if (index_tried_) return !index_pts_.empty();
    index_tried_ = true;
    AVFormatContext *opened = nullptr;
    AVDictionary *options = nullptr;
    const int ret = allow_files_only(&options) < 0
                        ? -1
                        : avformat_open_input(&opened, file_url(path_).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (ret < 0) return false;
    InputOwner input(opened);
    const AVStream *stream = format_->streams[video_index_];
    if (int(input->nb_streams) <= video_index_ ||
        input->streams[video_index_]->codecpar->codec_id != stream->codecpar->codec_id)
        return false;
    PacketOwner packet(av_packet_alloc());
    if (!packet) return false;
    std::vector<int64_t> pts;
    std::vector<int64_t> key_pts;
    bool timed = true;
    int64_t stored_before = AV_NOPTS_VALUE;
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == video_index_) {
            const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            timed = timed && at != AV_NOPTS_VALUE;
            pts.push_back(at);
            if (packet->flags & AV_PKT_FLAG_KEY) key_pts.push_back(at);
            // Decoding times follow the stored order; presentation times jump about with
            // B-frames.
            const int64_t stored = packet->dts != AV_NOPTS_VALUE ? packet->dts : at;
            if (stored != AV_NOPTS_VALUE && stored_before != AV_NOPTS_VALUE &&
                stored > stored_before)
                index_span_ += stored - stored_before;
            if (stored != AV_NOPTS_VALUE) stored_before = stored;
        }
        av_packet_unref(packet.get());
    }
    if (pts.empty()) return false;
    std::sort(pts.begin(), pts.end());
    // Frames are found again by their time: without distinct times there is no seeking, only
    // the count.
    if (!timed || std::adjacent_find(pts.begin(), pts.end()) != pts.end()) {
        index_pts_.assign(pts.size(), AV_NOPTS_VALUE);
        return true;
    }
    index_pts_ = std::move(pts);
    // Times on the grid of the nominal rate, rounded to the container's time base, are a
    // constant rate that a finer time base can hold exactly.
    const double step = av_q2d(av_inv_q(stream->time_base)) * info_.rate.den / info_.rate.num;
    info_.constant_rate = true;
    for (size_t i = 0; i < index_pts_.size() && info_.constant_rate; ++i)
        info_.constant_rate =
            std::fabs(double(index_pts_[i] - index_pts_.front()) - double(i) * step) <= 1.0;
    for (const int64_t at : key_pts)
        key_frames_.push_back(std::lower_bound(index_pts_.begin(), index_pts_.end(), at) -
                              index_pts_.begin());
    std::sort(key_frames_.begin(), key_frames_.end());
    return true;
}

bool FfmpegReader::read(RgbFrame &out) {
    if (!next_frame()) return false;
    convert(out);
    av_frame_unref(frame_.get());
    ++decoded_;
    return true;
}

bool FfmpegReader::read_into(RgbFrame &out, uint8_t *pixels, size_t capacity) {
    if (!next_frame()) return false;
    const size_t bytes = size_t(frame_->width) * size_t(frame_->height) * 3;
    if (bytes > capacity) throw kept_for_later();
    convert(out, pixels);
    av_frame_unref(frame_.get());
    ++decoded_;
    return true;
}

bool FfmpegReader::read_decoded_into(RgbFrame &out, DecodedPlanes &planes, uint8_t *memory,
                                     size_t capacity) {
    if (!next_frame()) return false;
    check_frame();
    // Whoever keys it puts the editor's pixels in the same memory.
    if (size_t(frame_->width) * size_t(frame_->height) * 3 > capacity) throw kept_for_later();
    // Frames to be turned are made into the editor's pixels here.
    if (info_.rotation != 0 || !lay_out_planes(*frame_, planes, capacity)) {
        planes = DecodedPlanes{};
        convert(out, memory);
    } else {
        copy_planes(*frame_, planes, memory);
        out.w = frame_->width;
        out.h = frame_->height;
        out.bgr = editor_order_;
        out.rgb.clear();
        out.alpha.clear();
        out.pts = frame_pts();
    }
    av_frame_unref(frame_.get());
    ++decoded_;
    return true;
}

bool FfmpegReader::skip() {
    if (!next_frame()) return false;
    frame_pts();
    av_frame_unref(frame_.get());
    ++decoded_;
    return true;
}

// From the last key frame at or before `number`: the demuxer goes back to its time and decoding
// starts afresh there; the frames are told apart by their times. Where the key frame is behind
// the frame read next, reading on is cheaper. Frames that need pictures from before the key frame
// (an open group of pictures) come before it in time and are passed over.
bool FfmpegReader::seek(int64_t number) {
    if (number < 0) return false;
    if (is_image_demuxer(format_.get()) || !build_index() || number >= int64_t(index_pts_.size()) ||
        index_pts_.front() == AV_NOPTS_VALUE) {
        // No way but reading: on, where that leads there.
        if (number < decoded_ || pending_) return false;
        while (decoded_ < number)
            if (!skip()) return false;
        return true;
    }
    const auto after = std::upper_bound(key_frames_.begin(), key_frames_.end(), number);
    if (after == key_frames_.begin()) return false;
    const int64_t key = *(after - 1);
    if (key <= decoded_ && number >= decoded_) {
        while (decoded_ < number)
            if (!skip()) return false;
        return true;
    }
    try {
        if (av_seek_frame(format_.get(), video_index_, index_pts_[size_t(key)],
                          AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        avcodec_flush_buffers(decoder_.get());
        pending_ = false;
        last_pts_ = AV_NOPTS_VALUE;
        for (;;) {
            decoded_ = key; // not final: only the damage check at the end reads it meanwhile
            if (!next_frame()) return false;
            const int64_t stamp = frame_->best_effort_timestamp;
            const auto found = std::lower_bound(index_pts_.begin(), index_pts_.end(), stamp);
            const int64_t at = found - index_pts_.begin();
            if (found == index_pts_.end() || *found != stamp || at > number) {
                av_frame_unref(frame_.get());
                return false;
            }
            if (at == number) break;
            av_frame_unref(frame_.get());
        }
    } catch (const HostError &) {
        return false;
    }
    decoded_ = number;
    pending_ = true; // frame_ holds frame `number`, for the next read()
    return true;
}

bool FfmpegReader::next_frame() {
    if (pending_) {
        pending_ = false;
        return true;
    }
    for (;;) {
        int ret = avcodec_receive_frame(decoder_.get(), frame_.get());
        if (ret == 0) return true;
        if (ret == AVERROR_EOF) {
            // A container that states its length, exactly or as a duration, and ends well
            // before it has lost its end or frames in between.
            if (decoded_ == 0) throw damaged(path_, "no picture could be decoded");
            const int64_t lost = info_.frames - decoded_;
            if (info_.frames > 0 &&
                (info_.frames_exact ? lost > 0 : lost > std::max<int64_t>(1, info_.frames / 100)))
                throw damaged(path_, "it ends after " + std::to_string(decoded_) + " of " +
                                         std::to_string(info_.frames) + " frames");
            return false;
        }
        if (ret != AVERROR(EAGAIN)) throw damaged(path_, error_text(ret));
        ret = av_read_frame(format_.get(), packet_.get());
        if (ret == AVERROR_EOF) {
            avcodec_send_packet(decoder_.get(), nullptr);
            continue;
        }
        if (ret < 0) throw damaged(path_, error_text(ret));
        // A packet the demuxer flags as corrupt goes to the decoder all the same, as FFmpeg's
        // own tools do: MPEG-TS flags the last packet before a join of two files, whole as it
        // is. Real damage is the decoder's to find, which refuses it (AV_EF_EXPLODE) or marks
        // the frame (check_frame).
        if (packet_->stream_index == video_index_) {
            ret = avcodec_send_packet(decoder_.get(), packet_.get());
            av_packet_unref(packet_.get());
            if (ret < 0 && ret != AVERROR(EAGAIN)) throw damaged(path_, error_text(ret));
        } else if (packet_->stream_index == audio_index_ && keep_audio_) {
            PacketOwner copy(av_packet_alloc());
            if (!copy) throw HostError("cannot read '" + path_ + "': out of memory");
            av_packet_move_ref(copy.get(), packet_.get());
            std::lock_guard<std::mutex> lock(audio_mutex_);
            audio_.push_back(std::move(copy));
        } else {
            av_packet_unref(packet_.get());
        }
    }
}

// The frame's own time; one frame on from the last where it has none, or none that moves on.
int64_t FfmpegReader::frame_pts() {
    int64_t pts = frame_->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE || (last_pts_ != AV_NOPTS_VALUE && pts <= last_pts_)) {
        const AVRational tb = format_->streams[video_index_]->time_base;
        const int64_t step =
            std::max<int64_t>(1, av_rescale_q(1, AVRational{info_.rate.den, info_.rate.num}, tb));
        pts = last_pts_ == AV_NOPTS_VALUE ? info_.start_pts : last_pts_ + step;
    }
    last_pts_ = pts;
    return pts;
}

LargerFrameKept FfmpegReader::kept_for_later() {
    pending_ = true;
    return LargerFrameKept(larger_than(frame_->width, frame_->height).what());
}

void FfmpegReader::check_frame() const {
    if (frame_->flags & AV_FRAME_FLAG_CORRUPT || frame_->decode_error_flags)
        throw damaged(path_, "frame " + std::to_string(decoded_) + " is corrupt");
    if (!frame_size_acceptable(frame_->width, frame_->height))
        throw damaged(path_, "frame " + std::to_string(decoded_) + " has the size " +
                                 std::to_string(frame_->width) + "x" +
                                 std::to_string(frame_->height));
}

// Into `out.rgb`, or straight into `pixels` where the frame needs no turning.
void FfmpegReader::convert(RgbFrame &out, uint8_t *pixels) {
    check_frame();
    const int w = frame_->width, h = frame_->height;
    const bool turned = info_.rotation != 0;
    std::vector<uint8_t> &rgb = turned ? unturned_ : out.rgb;
    const bool straight = pixels && !turned;
    if (!straight) rgb.resize(size_t(w) * size_t(h) * 3);
    if (!frame_to_rgb(scaler_, *frame_, editor_order_, straight ? pixels : rgb.data(), out.alpha))
        throw HostError("cannot read '" + path_ + "': unsupported pixel format");
    out.w = w;
    out.h = h;
    out.bgr = editor_order_;
    if (turned) rotate(out);
    if (pixels && !straight) std::copy(out.rgb.begin(), out.rgb.end(), pixels);
    out.pts = frame_pts();
}

void FfmpegReader::rotate(RgbFrame &out) {
    const int w = out.w, h = out.h;
    out.rgb.resize(unturned_.size());
    turn(unturned_.data(), w, h, 3, info_.rotation, out.rgb.data());
    if (!out.alpha.empty()) {
        std::vector<uint8_t> alpha(out.alpha.size());
        turn(out.alpha.data(), w, h, 1, info_.rotation, alpha.data());
        out.alpha.swap(alpha);
    }
    if (info_.rotation != 180) std::swap(out.w, out.h);
}
