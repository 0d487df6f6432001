/*
 * Reads and writes video through the FFmpeg libraries. FfmpegReader demuxes a file or a numbered
 * image pattern, decodes its video to packed RGB, and notes each frame's time stamp and key frames
 * as it first decodes them, so that seek can later jump back. When asked, it also keeps the audio
 * packets it passes over. FfmpegVideoWriter encodes RGB frames into the temporary that OutputFiles
 * names, choosing the codec from the file's extension, and after each frame it copies the reader's
 * kept audio that falls inside the requested frames. Both need open() right after they are built,
 * and the factories at the end do this.
 */
#include "host/ffmpeg_media.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "host/host_error.h"
#include "host/output_files.h"

namespace {

std::string error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    // av_strerror fills the zeroed buffer, and the text is cut at the first zero byte.
    av_strerror(code, text, sizeof text);
    return text;
}

HostError damaged(const std::string &path, const std::string &detail) {
    return HostError("cannot read '" + path + "': the file is damaged or truncated (" + detail +
                     ")");
}

// Bit-exact conversions, so that two runs or two machines never differ; bilinear chroma keeps
// them on swscale's fast paths (full chroma interpolation and accurate rounding cost more than the
// keying itself).
constexpr int kScaleFlags = SWS_BILINEAR | SWS_BITEXACT;

class FfmpegReader : public FrameReader {
  public:
    explicit FfmpegReader(const std::string &path) : path_(path) {}

    // Apart from the constructor, so that the destructor frees a half-opened input.
    void open() {
        const std::string &path = path_;
        std::error_code exists_error;
        // A numbered pattern names many files rather than one, so it is not checked for existence.
        if (!is_numbered_pattern(path) && !std::filesystem::exists(path, exists_error))
            throw HostError("input '" + path + "' not found");
        av_log_set_level(AV_LOG_QUIET);
        int ret = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
        if (ret == AVERROR_INVALIDDATA)
            throw HostError("cannot read '" + path +
                            "': the file is damaged or of a format that cannot be read");
        if (ret < 0) throw HostError("cannot read '" + path + "': " + error_text(ret));
        // The probe decodes too: it gets the same bound on picture size as the decoder.
        std::vector<AVDictionary *> probe_options(format_->nb_streams, nullptr);
        for (AVDictionary *&options : probe_options)
            av_dict_set_int(&options, "max_pixels", kMaxFramePixels, 0);
        ret = avformat_find_stream_info(format_, probe_options.data());
        for (AVDictionary *&options : probe_options)
            av_dict_free(&options);
        if (ret < 0) throw HostError("cannot read '" + path + "': " + error_text(ret));
        video_index_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video_index_ < 0) throw HostError("cannot read '" + path + "': it has no video");
        AVStream *stream = format_->streams[video_index_];
        const AVCodecParameters *par = stream->codecpar;
        if (par->width <= 0 || par->height <= 0) throw damaged(path, "no picture could be decoded");
        if (!frame_size_acceptable(par->width, par->height))
            throw HostError("cannot read '" + path + "': its size " + std::to_string(par->width) +
                            "x" + std::to_string(par->height) + " is beyond what the host takes");
        const AVCodec *codec = avcodec_find_decoder(par->codec_id);
        if (!codec) throw HostError("cannot read '" + path + "': no decoder for its video");
        decoder_ = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder_, par);
        decoder_->max_pixels = kMaxFramePixels;
        // Damage is an error, not a picture with holes.
        decoder_->err_recognition |= AV_EF_EXPLODE | AV_EF_CRCCHECK;
        // Zero lets the library choose how many threads to decode with.
        decoder_->thread_count = 0;
        ret = avcodec_open2(decoder_, codec, nullptr);
        if (ret < 0) throw HostError("cannot read '" + path + "': " + error_text(ret));

        info_.w = par->width;
        info_.h = par->height;
        const AVRational rate = av_guess_frame_rate(format_, stream, nullptr);
        if (rate.num > 0 && rate.den > 0) info_.rate = {rate.num, rate.den};
        // For example, a stream without a frame count that lasts 10 s at 30000/1001 gives
        // llround(299.7) = 300. That estimate is not exact, and next_frame allows for that.
        if (stream->nb_frames > 0) {
            info_.frames = stream->nb_frames;
            info_.frames_exact = true;
        } else if (std::string(format_->iformat->name).find("image2") == 0 ||
                   std::string(format_->iformat->name).find("_pipe") != std::string::npos) {
            // Images: one a file, and a pattern's files are counted by the demuxer.
            info_.frames = is_numbered_pattern(path) ? stream->duration : 1;
            info_.frames_exact = info_.frames > 0;
            info_.one_size = info_.frames == 1;
        } else {
            const double seconds = video_seconds(stream);
            if (seconds > 0)
                info_.frames = int64_t(std::llround(seconds * info_.rate.num / info_.rate.den));
        }
        // The audio stream is picked with the video as its related stream, and it stays -1 when
        // there is none.
        audio_index_ =
            av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, video_index_, nullptr, 0);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }

    // This also runs when open() throws part way, because the factory already holds the reader in
    // a unique_ptr.
    ~FfmpegReader() override {
        for (AVPacket *packet : audio_)
            av_packet_free(&packet);
        sws_freeContext(scaler_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
        avformat_close_input(&format_);
    }

    const MediaInfo &info() const override {
        return info_;
    }

    // decoded_ counts the frames handed out, so it is always the number of the frame read next.
    bool read(RgbFrame &out) override {
        if (!next_frame()) return false;
        convert(out);
        av_frame_unref(frame_);
        ++decoded_;
        return true;
    }

    // This is the same as read but skips the RGB conversion, so it is cheaper when frames are
    // passed over.
    bool skip() override {
        if (!next_frame()) return false;
        av_frame_unref(frame_);
        ++decoded_;
        return true;
    }

    // To the last key frame at or before `number`, found when the frames were first decoded:
    // the demuxer seeks to its time stamp and decoding starts afresh there. Every frame from the
    // key frame on must come with the time stamp it had the first time, or this gives up; so does
    // a frame shown before the key frame, which marks an open group of pictures, whose frames
    // may need pictures from before the key frame, and seeking is not tried again. Where the key
    // frame is behind the frame read next, reading on is cheaper.
    bool seek(int64_t number) override {
        // Only frames already decoded once have a recorded stamp, so seek can go back but never
        // forward past the furthest frame read.
        if (!seekable_ || number < 0 || number >= int64_t(stamps_.size())) return false;
        const auto after = std::upper_bound(keyframes_.begin(), keyframes_.end(), number);
        if (after == keyframes_.begin()) return false;
        const int64_t key = *(after - 1);
        // For example, with key frames {0, 48, 96} and number 60, the key is 48. If decoded_ is
        // 50, ten skips are made. If decoded_ is 100, the demuxer seeks to frame 48's stamp and
        // frames 48 to 60 are decoded again.
        if (key <= decoded_ && number >= decoded_) {
            while (decoded_ < number)
                if (!skip()) return false;
            return true;
        }
        // next_frame throws on damage, and seek reports that as a failed seek.
        try {
            if (av_seek_frame(format_, video_index_, stamps_[size_t(key)], AVSEEK_FLAG_BACKWARD) <
                0)
                return false;
            avcodec_flush_buffers(decoder_);
            pending_ = false;
            decoded_ = key;
            for (;;) {
                if (!next_frame()) return false;
                const int64_t stamp = frame_->best_effort_timestamp;
                if (stamp != stamps_[size_t(decoded_)]) {
                    av_frame_unref(frame_);
                    // A first frame stamped before the key frame marks an open group of pictures,
                    // so seeking is turned off for good.
                    if (decoded_ == key && stamp < stamps_[size_t(key)]) seekable_ = false;
                    return false;
                }
                if (decoded_ == number) break;
                av_frame_unref(frame_);
                ++decoded_;
            }
        } catch (const HostError &) {
            return false;
        }
        pending_ = true; // frame_ holds frame `number`, for the next read()
        return true;
    }

    // The video's own length where the container gives one, else the whole file's.
    double video_seconds(const AVStream *stream) const {
        // A DURATION tag of the form hours:minutes:seconds, such as "00:01:30.5", gives 90.5 s.
        if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
            return double(stream->duration) * av_q2d(stream->time_base);
        int hours = 0, minutes = 0;
        double seconds = 0;
        const AVDictionaryEntry *tag = av_dict_get(stream->metadata, "DURATION", nullptr, 0);
        if (tag && std::sscanf(tag->value, "%d:%d:%lf", &hours, &minutes, &seconds) == 3)
            return hours * 3600.0 + minutes * 60.0 + seconds;
        return format_->duration > 0 ? double(format_->duration) / AV_TIME_BASE : 0.0;
    }

    AVStream *audio_stream() const {
        return audio_index_ >= 0 ? format_->streams[audio_index_] : nullptr;
    }
    int64_t start_time() const {
        // This is in AV_TIME_BASE units. The writer adds it when it places its audio window.
        return format_->start_time == AV_NOPTS_VALUE ? 0 : format_->start_time;
    }
    void keep_audio() {
        keep_audio_ = true;
    }
    // Audio packets read so far; the caller owns them.
    std::deque<AVPacket *> take_audio() {
        return std::exchange(audio_, {});
    }

  private:
    // Decodes the next frame into frame_; false at the end. Throws HostError for damage.
    bool next_frame() {
        if (pending_) {
            pending_ = false;
            return true;
        }
        // EAGAIN means the decoder wants more input, so a packet is read. At the end of the input
        // a null packet is sent to drain the frames still held.
        for (;;) {
            int ret = avcodec_receive_frame(decoder_, frame_);
            if (ret == 0) {
                note_frame();
                return true;
            }
            if (ret == AVERROR_EOF) {
                // A container that states its length, exactly or as a duration, and ends well
                // before it has lost its end or frames in between.
                if (decoded_ == 0) throw damaged(path_, "no picture could be decoded");
                // For example, an exact count of 100 with 98 decoded is damage. An estimate of 300
                // allows max(1, 3) = 3 lost frames, so 297 frames pass and 296 do not.
                const int64_t lost = info_.frames - decoded_;
                if (info_.frames > 0 &&
                    (info_.frames_exact ? lost > 0
                                        : lost > std::max<int64_t>(1, info_.frames / 100)))
                    throw damaged(path_, "it ends after " + std::to_string(decoded_) + " of " +
                                             std::to_string(info_.frames) + " frames");
                return false;
            }
            if (ret != AVERROR(EAGAIN)) throw damaged(path_, error_text(ret));
            ret = av_read_frame(format_, packet_);
            if (ret == AVERROR_EOF) {
                avcodec_send_packet(decoder_, nullptr);
                continue;
            }
            if (ret < 0) throw damaged(path_, error_text(ret));
            // A packet marked corrupt throws whichever stream it belongs to.
            if (packet_->flags & AV_PKT_FLAG_CORRUPT) throw damaged(path_, "corrupt packet");
            if (packet_->stream_index == video_index_) {
                ret = avcodec_send_packet(decoder_, packet_);
                av_packet_unref(packet_);
                if (ret < 0 && ret != AVERROR(EAGAIN)) throw damaged(path_, error_text(ret));
            } else if (packet_->stream_index == audio_index_ && keep_audio_) {
                AVPacket *copy = av_packet_alloc();
                av_packet_move_ref(copy, packet_);
                audio_.push_back(copy);
            } else {
                av_packet_unref(packet_);
            }
        }
    }

    // Keeps the time stamp of each frame decoded for the first time, and which are key frames,
    // for seek().
    void note_frame() {
        // After a seek, decoded_ is below stamps_.size(), so frames decoded again are not recorded
        // twice. Recording starts again once reading passes the furthest frame.
        if (decoded_ != int64_t(stamps_.size())) return;
        const int64_t stamp = frame_->best_effort_timestamp;
        // Seeking matches frames by time stamp, so a frame without one turns it off.
        if (stamp == AV_NOPTS_VALUE) seekable_ = false;
        stamps_.push_back(stamp);
#ifdef AV_FRAME_FLAG_KEY
        // Newer libraries mark key frames in flags, and older ones in the key_frame field.
        const bool key = frame_->flags & AV_FRAME_FLAG_KEY;
#else
        const bool key = frame_->key_frame;
#endif
        if (key) keyframes_.push_back(decoded_);
    }

    void convert(RgbFrame &out) {
        if (frame_->flags & AV_FRAME_FLAG_CORRUPT || frame_->decode_error_flags)
            throw damaged(path_, "frame " + std::to_string(decoded_) + " is corrupt");
        if (!frame_size_acceptable(frame_->width, frame_->height))
            throw damaged(path_, "frame " + std::to_string(decoded_) + " has the size " +
                                     std::to_string(frame_->width) + "x" +
                                     std::to_string(frame_->height));
        // The cached scaler is reused while size and format stay the same, and rebuilt when a
        // stream changes them between frames.
        scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height,
                                       AVPixelFormat(frame_->format), frame_->width, frame_->height,
                                       AV_PIX_FMT_RGB24, kScaleFlags, nullptr, nullptr, nullptr);
        if (!scaler_) throw HostError("cannot read '" + path_ + "': unsupported pixel format");
        out.w = frame_->width;
        out.h = frame_->height;
        // Rows are packed with no padding: the stride is w * 3 bytes.
        out.rgb.resize(size_t(out.w) * size_t(out.h) * 3);
        uint8_t *planes[4] = {out.rgb.data(), nullptr, nullptr, nullptr};
        int strides[4] = {out.w * 3, 0, 0, 0};
        sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
    }

    std::string path_;
    AVFormatContext *format_ = nullptr;
    AVCodecContext *decoder_ = nullptr;
    SwsContext *scaler_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr;
    int video_index_ = -1;
    int audio_index_ = -1;
    bool keep_audio_ = false;
    std::deque<AVPacket *> audio_;
    int64_t decoded_ = 0;
    std::vector<int64_t> stamps_;    // of every frame decoded so far, by number
    std::vector<int64_t> keyframes_; // their numbers
    bool seekable_ = true;
    bool pending_ = false; // frame_ holds the next frame, decoded by seek()
    MediaInfo info_;
};

// For example, "Clip.MKV" gives ".mkv".
std::string lower_extension(const std::string &path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char &c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Converts packed RGB into frames of one encoder's format.
class FrameConverter {
  public:
    // One frame buffer is reused for every conversion, and convert always returns that same frame.
    FrameConverter(int w, int h, AVPixelFormat format) {
        frame_ = av_frame_alloc();
        frame_->width = w;
        frame_->height = h;
        frame_->format = format;
        // The scaler is made only if the buffer was allocated, so either failure frees the frame
        // and throws.
        if (av_frame_get_buffer(frame_, 0) >= 0)
            scaler_ = sws_getContext(w, h, AV_PIX_FMT_RGB24, w, h, format, kScaleFlags, nullptr,
                                     nullptr, nullptr);
        if (!scaler_) {
            av_frame_free(&frame_);
            throw HostError("cannot convert frames to the output's pixel format");
        }
    }
    ~FrameConverter() {
        sws_freeContext(scaler_);
        av_frame_free(&frame_);
    }
    AVFrame *convert(const RgbFrame &in, int64_t pts) {
        // The buffer is copied if the encoder still holds a reference to it, so an earlier frame
        // is never overwritten.
        av_frame_make_writable(frame_);
        const uint8_t *planes[4] = {in.rgb.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {in.w * 3, 0, 0, 0};
        sws_scale(scaler_, planes, strides, 0, in.h, frame_->data, frame_->linesize);
        frame_->pts = pts;
        return frame_;
    }

  private:
    AVFrame *frame_ = nullptr;
    SwsContext *scaler_ = nullptr;
};

AVPixelFormat best_format(const AVCodec *codec, int w, int h) {
    // H.264 with even sides gets 4:2:0. Odd sides cannot be halved, so they fall through to the
    // format from the codec's list that loses least from RGB24.
    if (codec->id == AV_CODEC_ID_H264 && w % 2 == 0 && h % 2 == 0)
        return AV_PIX_FMT_YUV420P; // what every player takes
    if (!codec->pix_fmts) return AV_PIX_FMT_RGB24;
    return avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_RGB24, 0, nullptr);
}

HostError unwritable(const std::string &path, const std::string &why) {
    return HostError("cannot write '" + path + "': " + why);
}

class FfmpegVideoWriter : public FrameWriter {
  public:
    FfmpegVideoWriter(const std::string &path, const OutputRequest &request)
        : path_(path), rate_{request.input.rate.num, request.input.rate.den} {}

    // Apart from the constructor, so that the destructor frees a half-opened output.
    void open(const OutputRequest &request, FfmpegReader *reader, OutputFiles &files) {
        const std::string &path = path_;
        av_log_set_level(AV_LOG_QUIET);
        const AVOutputFormat *container = av_guess_format(nullptr, path.c_str(), nullptr);
        if (!container)
            throw usage_error("cannot write '" + path +
                              "': unknown output format (name it .mkv, .mp4, .png, .ppm, ...)");
        // Formats that open files of their own (playlists with segments, say) would write
        // beside the temporary, outside what a failed run removes.
        if (container->flags & AVFMT_NOFILE)
            throw usage_error("cannot write '" + path + "': the " + container->name +
                              " format writes files of its own beside it; name one file such as "
                              ".mkv or .mp4");
        const std::string ext = lower_extension(path);
        const AVCodec *codec = nullptr;
        // .mkv gets lossless FFV1. H.264 containers, .mp4 and .mov get libx264 where it is built
        // in. Otherwise the container's default codec is used. A container without a video codec
        // is refused even if an encoder was found.
        if (ext == ".mkv")
            codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
        else if (container->video_codec == AV_CODEC_ID_H264 || ext == ".mp4" || ext == ".mov")
            codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) codec = avcodec_find_encoder(container->video_codec);
        if (!codec || container->video_codec == AV_CODEC_ID_NONE)
            throw usage_error("cannot write '" + path + "': the format holds no video");

        // Everything is written to the temporary, and the path given is used only in messages.
        const std::string temporary = files.temporary_for(path);
        if (avformat_alloc_output_context2(&output_, container, nullptr, temporary.c_str()) < 0)
            throw unwritable(path, "cannot set up the container");
        // FLAC in MP4, for one, is still marked experimental here, though players take it.
        output_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
        AVStream *stream = avformat_new_stream(output_, nullptr);
        encoder_ = avcodec_alloc_context3(codec);
        encoder_->width = request.input.w;
        encoder_->height = request.input.h;
        encoder_->pix_fmt = best_format(codec, encoder_->width, encoder_->height);
        encoder_->framerate = rate_;
        encoder_->time_base = av_inv_q(rate_);
        encoder_->thread_count = 0;
        if (codec->id == AV_CODEC_ID_H264) av_opt_set(encoder_->priv_data, "crf", "18", 0);
        if (codec->id == AV_CODEC_ID_FFV1) {
            // Level 3 with slice checksums, so damage is found when the file is read back.
            av_opt_set_int(encoder_->priv_data, "slicecrc", 1, 0);
            encoder_->level = 3;
        }
        // Containers that keep codec headers globally need the encoder to put them in extradata.
        if (output_->oformat->flags & AVFMT_GLOBALHEADER)
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int ret = avcodec_open2(encoder_, codec, nullptr);
        if (ret < 0) throw unwritable(path, error_text(ret));
        avcodec_parameters_from_context(stream->codecpar, encoder_);
        stream->time_base = encoder_->time_base;
        stream->avg_frame_rate = rate_;
        video_stream_ = stream;

        AVStream *audio_in = reader ? reader->audio_stream() : nullptr;
        // Audio is copied without decoding, and only when the container accepts its codec at
        // normal compliance.
        if (audio_in && avformat_query_codec(container, audio_in->codecpar->codec_id,
                                             FF_COMPLIANCE_NORMAL) == 1) {
            audio_out_ = avformat_new_stream(output_, nullptr);
            avcodec_parameters_copy(audio_out_->codecpar, audio_in->codecpar);
            audio_out_->codecpar->codec_tag = 0;
            audio_out_->time_base = audio_in->time_base;
            audio_in_time_base_ = audio_in->time_base;
            // The audio of the frames taken, shifted to start with the first of them.
            const AVRational frame_time = av_inv_q(rate_);
            // For example, first_frame 50 at 25 frames per second is 2 s, which is 96000 in a
            // 1/48000 time base, plus the input's start time. A negative end_frame keeps the audio
            // to the end.
            audio_start_ = av_rescale_q(request.first_frame, frame_time, audio_in->time_base) +
                           av_rescale_q(reader->start_time(), AV_TIME_BASE_Q, audio_in->time_base);
            audio_end_ =
                request.end_frame < 0
                    ? INT64_MAX
                    : av_rescale_q(request.end_frame, frame_time, audio_in->time_base) +
                          av_rescale_q(reader->start_time(), AV_TIME_BASE_Q, audio_in->time_base);
            reader_ = reader;
            reader->keep_audio();
        }

        // The file is opened only after both streams are set up, because the header describes
        // them.
        ret = avio_open(&output_->pb, temporary.c_str(), AVIO_FLAG_WRITE);
        if (ret < 0) throw unwritable(path, error_text(ret));
        ret = avformat_write_header(output_, nullptr);
        if (ret < 0) throw unwritable(path, error_text(ret));
        converter_ =
            std::make_unique<FrameConverter>(encoder_->width, encoder_->height, encoder_->pix_fmt);
        packet_ = av_packet_alloc();
    }

    ~FfmpegVideoWriter() override {
        av_packet_free(&packet_);
        converter_.reset();
        avcodec_free_context(&encoder_);
        // finish() closes the file itself, so this closes it only after a failure.
        if (output_ && output_->pb) avio_closep(&output_->pb);
        avformat_free_context(output_);
    }

    void write(const RgbFrame &frame) override {
        if (frame.w != encoder_->width || frame.h != encoder_->height)
            throw unwritable(path_, "frame " + std::to_string(written_) + " is " +
                                        std::to_string(frame.w) + "x" + std::to_string(frame.h) +
                                        " but the video is " + std::to_string(encoder_->width) +
                                        "x" + std::to_string(encoder_->height) +
                                        " (write images instead)");
        // Each pts is the frame's number, and the encoder's time base is one frame.
        encode(converter_->convert(frame, written_++));
        // The reader gathers audio while it reads ahead for video, so copying after each frame
        // keeps the two interleaved.
        copy_audio();
    }

    void finish() override {
        encode(nullptr);
        copy_audio();
        const int ret = av_write_trailer(output_);
        if (ret < 0) throw unwritable(path_, error_text(ret));
        // Write errors can stay in the buffer until the flush, so the error is checked after it.
        if (output_->pb) {
            avio_flush(output_->pb);
            if (output_->pb->error < 0) throw unwritable(path_, error_text(output_->pb->error));
            avio_closep(&output_->pb);
        }
    }

  private:
    // A null frame flushes the encoder. Every packet it has ready is written, and EAGAIN or EOF
    // ends the loop normally.
    void encode(AVFrame *frame) {
        int ret = avcodec_send_frame(encoder_, frame);
        if (ret < 0) throw unwritable(path_, error_text(ret));
        while ((ret = avcodec_receive_packet(encoder_, packet_)) == 0) {
            // The muxer may change the stream's time base in write_header, so packets are rescaled
            // into it.
            av_packet_rescale_ts(packet_, encoder_->time_base, video_stream_->time_base);
            packet_->stream_index = video_stream_->index;
            ret = av_interleaved_write_frame(output_, packet_);
            if (ret < 0) throw unwritable(path_, error_text(ret));
        }
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) throw unwritable(path_, error_text(ret));
    }

    void copy_audio() {
        if (!reader_) return;
        for (AVPacket *packet : reader_->take_audio()) {
            // A packet is placed by its pts, or by its dts when it has no pts. Packets with
            // neither, or outside the window, are dropped, and kept packets are shifted so that
            // the window starts at zero.
            const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            int ret = 0;
            if (at != AV_NOPTS_VALUE && at >= audio_start_ && at < audio_end_) {
                if (packet->pts != AV_NOPTS_VALUE) packet->pts -= audio_start_;
                if (packet->dts != AV_NOPTS_VALUE) packet->dts -= audio_start_;
                av_packet_rescale_ts(packet, audio_in_time_base_, audio_out_->time_base);
                packet->stream_index = audio_out_->index;
                // A byte position in the input means nothing in the output.
                packet->pos = -1;
                ret = av_interleaved_write_frame(output_, packet);
            }
            // Each packet belongs to this loop once taken, so it is freed whether or not it was
            // written.
            av_packet_free(&packet);
            if (ret < 0) throw unwritable(path_, error_text(ret));
        }
    }

    std::string path_;
    AVRational rate_;
    AVFormatContext *output_ = nullptr;
    AVCodecContext *encoder_ = nullptr;
    AVStream *video_stream_ = nullptr;
    AVStream *audio_out_ = nullptr;
    AVRational audio_in_time_base_{1, 1};
    int64_t audio_start_ = 0;
    int64_t audio_end_ = INT64_MAX;
    FfmpegReader *reader_ = nullptr;
    std::unique_ptr<FrameConverter> converter_;
    AVPacket *packet_ = nullptr;
    int64_t written_ = 0;
};

} // namespace

std::unique_ptr<FrameReader> open_ffmpeg_reader(const std::string &path) {
    auto reader = std::make_unique<FfmpegReader>(path);
    reader->open();
    return reader;
}

bool is_ffmpeg_image_name(const std::string &path) {
    const AVOutputFormat *format = av_guess_format(nullptr, path.c_str(), nullptr);
    return format && std::string(format->name) == "image2";
}

// The encoder and the format are guessed from target, which also names the image in messages. The
// bytes are written to file.
void encode_ffmpeg_image(const std::string &target, const std::string &file,
                         const RgbFrame &frame) {
    const AVOutputFormat *format = av_guess_format("image2", target.c_str(), nullptr);
    const AVCodecID id =
        format ? av_guess_codec(format, nullptr, target.c_str(), nullptr, AVMEDIA_TYPE_VIDEO)
               : AV_CODEC_ID_NONE;
    const AVCodec *codec = id != AV_CODEC_ID_NONE ? avcodec_find_encoder(id) : nullptr;
    if (!codec) throw usage_error("cannot write '" + target + "': no encoder for this image type");
    AVCodecContext *encoder = avcodec_alloc_context3(codec);
    AVPacket *packet = av_packet_alloc();
    auto release = [&] {
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
    };
    encoder->width = frame.w;
    encoder->height = frame.h;
    encoder->pix_fmt = best_format(codec, frame.w, frame.h);
    // Encoders need a time base even for a single picture.
    encoder->time_base = AVRational{1, 25};
    encoder->color_range = AVCOL_RANGE_JPEG;
    // This lets MJPEG take the full colour range set just above.
    if (codec->id == AV_CODEC_ID_MJPEG) encoder->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    int ret = avcodec_open2(encoder, codec, nullptr);
    std::string bytes;
    try {
        // The frame is sent and then a null frame, so that every packet comes out. EOF ends the
        // collection normally.
        if (ret >= 0) {
            FrameConverter converter(frame.w, frame.h, encoder->pix_fmt);
            ret = avcodec_send_frame(encoder, converter.convert(frame, 0));
            if (ret >= 0) ret = avcodec_send_frame(encoder, nullptr);
            while (ret >= 0 && (ret = avcodec_receive_packet(encoder, packet)) == 0) {
                bytes.append(reinterpret_cast<const char *>(packet->data), size_t(packet->size));
                av_packet_unref(packet);
            }
            if (ret == AVERROR_EOF) ret = 0;
        }
    } catch (...) {
        release();
        throw;
    }
    release();
    if (ret < 0) throw unwritable(target, error_text(ret));
    // The file is created only once encoding has succeeded, so a failed encode leaves no file
    // behind.
    std::FILE *out = std::fopen(file.c_str(), "wb");
    if (!out) throw unwritable(target, "cannot create the file");
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) throw unwritable(target, "disk full or not writable");
}

std::unique_ptr<FrameWriter> open_ffmpeg_video_writer(const std::string &path,
                                                      const OutputRequest &request,
                                                      FrameReader &reader, OutputFiles &files) {
    auto writer = std::make_unique<FfmpegVideoWriter>(path, request);
    // When the reader is not an FfmpegReader, the cast gives null and the output has no audio.
    writer->open(request, dynamic_cast<FfmpegReader *>(&reader), files);
    return writer;
}
