#include "host/media/ffmpeg_media.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "host/base/host_error.h"
#include "host/base/padded_layout.h"
#include "host/base/usable_cores.h"
#include "host/media/extension.h"
#include "host/media/ffmpeg_common.h"
#include "host/media/ffmpeg_reader.h"
#include "host/media/ffmpeg_scaler.h"
#include "host/media/frame_converter.h"
#include "host/media/gop_encoders.h"
#include "host/media/output_files.h"

namespace {

bool has_alpha(AVPixelFormat format) {
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    return desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// The encoder's format closest to packed RGB, with alpha when `alpha`.
AVPixelFormat best_format(const AVCodec *codec, const char *container, int w, int h, bool alpha) {
    if (codec->id == AV_CODEC_ID_WRAPPED_AVFRAME && container &&
        std::string(container) == "yuv4mpegpipe")
        return AV_PIX_FMT_YUV444P; // the stream holds YUV only
    if (codec->id == AV_CODEC_ID_H264 && w % 2 == 0 && h % 2 == 0)
        return AV_PIX_FMT_YUV420P; // what every player takes
    if (!codec->pix_fmts) return alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    if (alpha) {
        const AVPixelFormat with =
            avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_RGBA, 1, nullptr);
        if (with != AV_PIX_FMT_NONE && has_alpha(with)) return with;
    }
    return avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_RGB24, 0, nullptr);
}

// The encoder for the video of `path` in `container`: see open_ffmpeg_video_writer(). Null where
// the container holds no video.
const AVCodec *video_encoder_for(const std::string &path, const AVOutputFormat &container,
                                 bool transparent) {
    if (container.video_codec == AV_CODEC_ID_NONE) return nullptr;
    const std::string ext = lower_extension(path);
    const AVCodec *codec = nullptr;
    if (ext == ".mkv")
        codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    else if (transparent && ext == ".mov")
        codec = avcodec_find_encoder_by_name("prores_ks");
    else if (transparent && ext == ".webm")
        codec = avcodec_find_encoder_by_name("libvpx-vp9");
    else if (container.video_codec == AV_CODEC_ID_H264 || ext == ".mp4" || ext == ".mov")
        codec = avcodec_find_encoder_by_name("libx264");
    return codec ? codec : avcodec_find_encoder(container.video_codec);
}

// The encoder the writer would open for `path`, with its container; null where it would refuse
// the name.
const AVCodec *encoder_named_by(const std::string &path, bool transparent,
                                const AVOutputFormat **container) {
    *container = av_guess_format(nullptr, path.c_str(), nullptr);
    if (!*container || ((*container)->flags & AVFMT_NOFILE)) return nullptr;
    return video_encoder_for(path, **container, transparent);
}

// Frames the writer will be given: those asked for, else the input's from the first taken;
// -1 where neither is known.
int64_t frames_to_write(const OutputRequest &request) {
    if (request.end_frame >= 0) return request.end_frame - request.first_frame;
    if (request.input.frames >= 0) return request.input.frames - request.first_frame;
    return -1;
}

HostError unwritable(const std::string &path, const std::string &why) {
    return HostError("cannot write '" + path + "': " + why);
}

class FfmpegVideoWriter : public FrameWriter {
  public:
    int contexts() const {
        return groups_ ? int(more_encoders_.size()) + 1 : 1;
    }
    FfmpegVideoWriter(const std::string &path, const OutputRequest &request)
        : path_(path), rate_{request.input.rate.num, request.input.rate.den},
          first_frame_(request.first_frame), to_the_end_(request.end_frame < 0) {}

    // Throws HostError, with usage errors for outputs that cannot be written.
    void open(const OutputRequest &request, AudioSource *audio, OutputFiles &files) {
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
        const AVCodec *codec = video_encoder_for(path, *container, request.transparent);
        if (!codec) throw usage_error("cannot write '" + path + "': the format holds no video");

        const std::string temporary = files.temporary_for(path);
        AVFormatContext *output = nullptr;
        if (avformat_alloc_output_context2(&output, container, nullptr,
                                           file_url(temporary).c_str()) < 0)
            throw unwritable(path, "cannot set up the container");
        output_.reset(output);
        // FLAC in MP4, for one, is still marked experimental here, though players take it.
        output_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
        // The same frames make the same file: no random identifiers, no library versions.
        output_->flags |= AVFMT_FLAG_BITEXACT;
        AVStream *stream = avformat_new_stream(output_.get(), nullptr);
        if (!stream) throw unwritable(path, "out of memory");
        video_stream_ = stream;
        transparent_ = request.transparent;
        open_encoder(codec, request.input, container);
        if (request.transparent && !has_alpha(encoder_->pix_fmt))
            throw usage_error("cannot write '" + path + "' with transparency: " + codec->name +
                              " in " + container->name + " has no alpha; " + kTransparentOutputs);
        avcodec_parameters_from_context(stream->codecpar, encoder_.get());
        stream->time_base = encoder_->time_base;
        stream->avg_frame_rate = rate_;
        stream->sample_aspect_ratio = encoder_->sample_aspect_ratio;
        if (request.input.alpha && !has_alpha(encoder_->pix_fmt))
            std::cerr << "ormelt-host: the input's transparency is not kept: " << path
                      << " cannot hold it (name .mkv, .webm or .png to keep it)\n";

        const AVStream *audio_in = audio ? audio->audio_stream() : nullptr;
        if (audio_in && avformat_query_codec(container, audio_in->codecpar->codec_id,
                                             FF_COMPLIANCE_NORMAL) == 1) {
            audio_out_ = avformat_new_stream(output_.get(), nullptr);
            if (!audio_out_ ||
                avcodec_parameters_copy(audio_out_->codecpar, audio_in->codecpar) < 0)
                throw unwritable(path, "out of memory");
            audio_out_->codecpar->codec_tag = 0;
            audio_out_->time_base = audio_in->time_base;
            audio_in_time_base_ = audio_in->time_base;
            audio_ = audio;
            audio->keep_audio();
        } else if (audio_in) {
            std::cerr << "ormelt-host: the audio ("
                      << avcodec_get_name(audio_in->codecpar->codec_id)
                      << ") is left out: " << container->name
                      << " cannot hold it (name .mkv to keep it)\n";
        }

        int ret = avio_open(&output_->pb, file_url(temporary).c_str(), AVIO_FLAG_WRITE);
        if (ret < 0) throw unwritable(path, error_text(ret));
        ret = avformat_write_header(output_.get(), nullptr);
        if (ret < 0) throw unwritable(path, error_text(ret));
        converter_ =
            std::make_unique<FrameConverter>(encoder_->width, encoder_->height, encoder_->pix_fmt);
        packet_.reset(av_packet_alloc());
        if (!packet_) throw unwritable(path, "out of memory");
        if (codec->id == AV_CODEC_ID_FFV1) encode_groups_side_by_side(codec, request, container);
    }

    void write(const RgbFrame &frame) override {
        if (frame.w != encoder_->width || frame.h != encoder_->height)
            throw unwritable(path_, "frame " + std::to_string(written_) + " is " +
                                        std::to_string(frame.w) + "x" + std::to_string(frame.h) +
                                        " but the video is " + std::to_string(encoder_->width) +
                                        "x" + std::to_string(encoder_->height) +
                                        " (write images instead)");
        if (written_ == 0) start_time(frame);
        if (groups_) {
            const int64_t pts = output_pts(frame);
            ++written_;
            taken_end_ = frame.pts + frame_step();
            while (groups_->full())
                write_next_packets(true);
            groups_->send(frame, pts);
            frame_ends_.push_back(taken_end_);
            while (write_next_packets(false)) {
            }
            return;
        }
        encode(converter_->convert(frame, output_pts(frame)));
        ++written_;
        taken_end_ = frame.pts + frame_step();
        copy_audio(taken_end_);
    }

    void finish() override {
        if (groups_) {
            groups_->close();
            while (write_next_packets(true)) {
            }
        } else {
            encode(nullptr);
        }
        copy_audio(to_the_end_ ? INT64_MAX : taken_end_);
        const int ret = av_write_trailer(output_.get());
        if (ret < 0) throw unwritable(path_, error_text(ret));
        if (output_->pb) {
            avio_flush(output_->pb);
            if (output_->pb->error < 0) throw unwritable(path_, error_text(output_->pb->error));
            avio_closep(&output_->pb);
        }
    }

  private:
    // Frames keep their own times, in the input's time base where the encoder takes it, so that
    // a clip of varying frame rate keeps its timing. Some encoders allow only time bases of their
    // own: there the times are rounded to the nominal rate.
    void open_encoder(const AVCodec *codec, const MediaInfo &input,
                      const AVOutputFormat *container) {
        const AVRational input_base{input.time_base.num, input.time_base.den};
        input_time_base_ = input_base;
        const AVRational first_choice = input.constant_rate ? av_inv_q(rate_) : input_base;
        for (const AVRational base : {first_choice, av_inv_q(rate_)}) {
            int ret = 0;
            encoder_ = configured_encoder(codec, input, container, base, ret);
            if (ret >= 0) return;
            if (base.num == rate_.den && base.den == rate_.num)
                throw unwritable(path_, error_text(ret));
        }
    }

    // An encoder for `codec` with this writer's settings, opened with the time base `base`; `ret`
    // says whether it opened.
    CodecOwner configured_encoder(const AVCodec *codec, const MediaInfo &input,
                                  const AVOutputFormat *container, AVRational base, int &ret) {
        // FFV1's level 3 (FFmpeg 5.1) finds no count of slices for frames one pixel wide, and
        // frames one or two pixels wide or high that it does take decode as black: those are
        // written at level 1, in one slice without checksums, which takes every size.
        const bool thin = input.w < 3 || input.h < 3;
        CodecOwner encoder = configured_encoder(codec, input, container, base, thin, ret);
        if (codec->id == AV_CODEC_ID_FFV1 && !thin && ret == AVERROR(ENOSYS))
            encoder = configured_encoder(codec, input, container, base, true, ret);
        return encoder;
    }

    CodecOwner configured_encoder(const AVCodec *codec, const MediaInfo &input,
                                  const AVOutputFormat *container, AVRational base, bool level_one,
                                  int &ret) {
        CodecOwner encoder(avcodec_alloc_context3(codec));
        if (!encoder) throw unwritable(path_, "out of memory");
        encoder->width = input.w;
        encoder->height = input.h;
        const bool alpha = input.alpha || transparent_;
        encoder->pix_fmt = best_format(codec, container->name, input.w, input.h, alpha);
        if (codec->id == AV_CODEC_ID_PRORES && alpha) {
            // 4444 is ProRes's profile with alpha; its alpha is coded without loss.
            encoder->pix_fmt = AV_PIX_FMT_YUVA444P10LE;
            av_opt_set(encoder->priv_data, "profile", "4444", 0);
        }
        encoder->framerate = rate_;
        encoder->time_base = base;
        encoder->sample_aspect_ratio = AVRational{input.pixel_aspect.num, input.pixel_aspect.den};
        encoder->thread_count = 0;
        if (codec->id == AV_CODEC_ID_H264) av_opt_set(encoder->priv_data, "crf", "18", 0);
        if (codec->id == AV_CODEC_ID_FFV1) {
            // Level 3 with slice checksums, so damage is found when the file is read back;
            // slices enough for every core to encode one.
            av_opt_set_int(encoder->priv_data, "slicecrc", level_one ? 0 : 1, 0);
            encoder->level = level_one ? 1 : 3;
            if (!level_one && input.w >= 256 && input.h >= 256)
                av_opt_set_int(encoder->priv_data, "slices", 16, 0);
        }
        if (container->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        encoder->flags |= AV_CODEC_FLAG_BITEXACT;
        ret = avcodec_open2(encoder.get(), codec, nullptr);
        return encoder;
    }

    // Groups of pictures encoded side by side on contexts of their own, where the memory the run
    // leaves allows more than one and every context makes the same stream: the first context's
    // header (its extradata) is the stream's, so the others must make the same.
    void encode_groups_side_by_side(const AVCodec *codec, const OutputRequest &request,
                                    const AVOutputFormat *container) {
        const int64_t frames = frames_to_write(request);
        const int gop = std::max(1, encoder_->gop_size);
        const int contexts =
            request.encoder_contexts > 0
                ? int(frames > 0
                          ? std::min<int64_t>(request.encoder_contexts, (frames + gop - 1) / gop)
                          : request.encoder_contexts)
                : gop_contexts_for(encoder_->width, encoder_->height, has_alpha(encoder_->pix_fmt),
                                   frames, gop, request.spare_memory, usable_cores());
        if (contexts < 2) return;
        std::vector<AVCodecContext *> all{encoder_.get()};
        for (int i = 1; i < contexts; ++i) {
            int ret = 0;
            CodecOwner more =
                configured_encoder(codec, request.input, container, encoder_->time_base, ret);
            if (ret < 0 || more->extradata_size != encoder_->extradata_size ||
                (more->extradata_size > 0 &&
                 !std::equal(more->extradata, more->extradata + more->extradata_size,
                             encoder_->extradata)) ||
                more->gop_size != encoder_->gop_size || more->pix_fmt != encoder_->pix_fmt) {
                more_encoders_.clear();
                return; // one stream, as always
            }
            all.push_back(more.get());
            more_encoders_.push_back(std::move(more));
        }
        groups_ = std::make_unique<GopEncoders>(all, encoder_->gop_size, encoder_->width,
                                                encoder_->height, encoder_->pix_fmt,
                                                "cannot write '" + path_ + "': ");
    }

    // The packets of the next frame encoded side by side, written, and the audio up to its end
    // after them as after a frame encoded here; false when none is ready (or, with `wait`, left).
    bool write_next_packets(bool wait) {
        std::vector<PacketOwner> packets;
        if (!groups_->take(packets, wait)) return false;
        for (PacketOwner &packet : packets)
            write_video(packet.get());
        copy_audio(frame_ends_.front());
        frame_ends_.pop_front();
        return true;
    }

    void write_video(AVPacket *packet) {
        av_packet_rescale_ts(packet, encoder_->time_base, video_stream_->time_base);
        packet->stream_index = video_stream_->index;
        const int ret = av_interleaved_write_frame(output_.get(), packet);
        if (ret < 0) throw unwritable(path_, error_text(ret));
    }

    // Where the output's time starts: the input's own origin for a whole input, so that audio
    // stays where it was against the frames; the first frame taken for a part of it.
    void start_time(const RgbFrame &first) {
        origin_ = first_frame_ == 0 && audio_
                      ? av_rescale_q(audio_->time_origin(), AV_TIME_BASE_Q, input_time_base_)
                  : first_frame_ == 0 ? 0
                                      : first.pts;
        if (!audio_) return;
        audio_start_ = av_rescale_q(origin_, input_time_base_, audio_in_time_base_);
        // From the start, audio before the first frame stays: an encoder's priming.
        keep_early_audio_ = first_frame_ == 0;
    }

    int64_t output_pts(const RgbFrame &frame) {
        int64_t pts = av_rescale_q_rnd(frame.pts - origin_, input_time_base_, encoder_->time_base,
                                       AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        if (written_ > 0 && pts <= last_pts_) pts = last_pts_ + 1;
        last_pts_ = pts;
        return pts;
    }

    void encode(AVFrame *frame) {
        int ret = avcodec_send_frame(encoder_.get(), frame);
        if (ret < 0) throw unwritable(path_, error_text(ret));
        while ((ret = avcodec_receive_packet(encoder_.get(), packet_.get())) == 0)
            write_video(packet_.get());
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) throw unwritable(path_, error_text(ret));
    }

    // The audio of the frames taken, up to `end` in the input's time base: from the output's
    // start to the end of the last frame taken (to the end of the input for a run to its end).
    // Packets read ahead of the frames wait for them.
    void copy_audio(int64_t end) {
        if (!audio_) return;
        for (PacketOwner &packet : audio_->take_audio())
            waiting_audio_.push_back(std::move(packet));
        const int64_t end_in_audio =
            end == INT64_MAX ? INT64_MAX : av_rescale_q(end, input_time_base_, audio_in_time_base_);
        while (!waiting_audio_.empty()) {
            AVPacket *packet = waiting_audio_.front().get();
            const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (at != AV_NOPTS_VALUE && at >= end_in_audio) break;
            PacketOwner owner = std::move(waiting_audio_.front());
            waiting_audio_.pop_front();
            if (at == AV_NOPTS_VALUE || (at < audio_start_ && !keep_early_audio_)) continue;
            if (packet->pts != AV_NOPTS_VALUE) packet->pts -= audio_start_;
            if (packet->dts != AV_NOPTS_VALUE) packet->dts -= audio_start_;
            av_packet_rescale_ts(packet, audio_in_time_base_, audio_out_->time_base);
            packet->stream_index = audio_out_->index;
            packet->pos = -1;
            const int ret = av_interleaved_write_frame(output_.get(), packet);
            if (ret < 0) throw unwritable(path_, error_text(ret));
        }
    }

    // One frame's time at the nominal rate, in the input's time base.
    int64_t frame_step() const {
        return std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate_), input_time_base_));
    }

  private:
    std::string path_;
    AVRational rate_;
    int64_t first_frame_;
    bool to_the_end_;
    int64_t taken_end_ = 0;
    std::deque<PacketOwner> waiting_audio_;
    OutputOwner output_;
    CodecOwner encoder_;
    // Side by side: the other contexts, and the end of each frame in flight (for its audio).
    // Declared after the contexts, so that its threads end before the contexts are freed.
    std::vector<CodecOwner> more_encoders_;
    std::unique_ptr<GopEncoders> groups_;
    std::deque<int64_t> frame_ends_;
    AVStream *video_stream_ = nullptr;
    AVStream *audio_out_ = nullptr;
    AVRational input_time_base_{1, 25};
    AVRational audio_in_time_base_{1, 1};
    int64_t origin_ = 0;
    int64_t last_pts_ = 0;
    int64_t audio_start_ = 0;
    bool keep_early_audio_ = false;
    bool transparent_ = false;
    AudioSource *audio_ = nullptr; // the reader's, which outlives the writer
    std::unique_ptr<FrameConverter> converter_;
    PacketOwner packet_;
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

bool ffmpeg_image_holds_alpha(const std::string &path) {
    const AVOutputFormat *format = av_guess_format("image2", path.c_str(), nullptr);
    const AVCodecID id =
        format ? av_guess_codec(format, nullptr, path.c_str(), nullptr, AVMEDIA_TYPE_VIDEO)
               : AV_CODEC_ID_NONE;
    const AVCodec *codec = id != AV_CODEC_ID_NONE ? avcodec_find_encoder(id) : nullptr;
    return codec && has_alpha(best_format(codec, nullptr, 2, 2, true));
}

std::string encode_ffmpeg_image_bytes(const std::string &target, const RgbFrame &frame) {
    const AVOutputFormat *format = av_guess_format("image2", target.c_str(), nullptr);
    const AVCodecID id =
        format ? av_guess_codec(format, nullptr, target.c_str(), nullptr, AVMEDIA_TYPE_VIDEO)
               : AV_CODEC_ID_NONE;
    const AVCodec *codec = id != AV_CODEC_ID_NONE ? avcodec_find_encoder(id) : nullptr;
    if (!codec) throw usage_error("cannot write '" + target + "': no encoder for this image type");
    const CodecOwner encoder(avcodec_alloc_context3(codec));
    const PacketOwner packet(av_packet_alloc());
    if (!encoder || !packet) throw unwritable(target, "out of memory");
    encoder->width = frame.w;
    encoder->height = frame.h;
    encoder->pix_fmt = best_format(codec, nullptr, frame.w, frame.h, !frame.alpha.empty());
    encoder->time_base = AVRational{1, 25};
    encoder->color_range = AVCOL_RANGE_JPEG;
    if (codec->id == AV_CODEC_ID_MJPEG) encoder->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    int ret = avcodec_open2(encoder.get(), codec, nullptr);
    std::string bytes;
    if (ret >= 0) {
        FrameConverter converter(frame.w, frame.h, encoder->pix_fmt);
        ret = avcodec_send_frame(encoder.get(), converter.convert(frame, 0));
        if (ret >= 0) ret = avcodec_send_frame(encoder.get(), nullptr);
        while (ret >= 0 && (ret = avcodec_receive_packet(encoder.get(), packet.get())) == 0) {
            bytes.append(reinterpret_cast<const char *>(packet->data), size_t(packet->size));
            av_packet_unref(packet.get());
        }
        if (ret == AVERROR_EOF) ret = 0;
    }
    if (ret < 0) throw unwritable(target, error_text(ret));
    return bytes;
}

void encode_ffmpeg_image(const std::string &target, const std::string &file,
                         const RgbFrame &frame) {
    const std::string bytes = encode_ffmpeg_image_bytes(target, frame);
    std::FILE *out = std::fopen(file.c_str(), "wb");
    if (!out) throw unwritable(target, "cannot create the file");
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) throw unwritable(target, "disk full or not writable");
}

std::unique_ptr<FrameWriter> open_ffmpeg_video_writer(const std::string &path,
                                                      const OutputRequest &request,
                                                      FrameReader &reader, OutputFiles &files) {
    auto writer = std::make_unique<FfmpegVideoWriter>(path, request);
    writer->open(request, reader.audio(), files);
    return writer;
}

int encoding_contexts(const FrameWriter &writer) {
    const auto *video = dynamic_cast<const FfmpegVideoWriter *>(&writer);
    return video ? video->contexts() : 1;
}

double ffmpeg_encoding_cores(const std::string &path, const OutputRequest &request, int cores) {
    const AVOutputFormat *container = nullptr;
    const AVCodec *codec = encoder_named_by(path, request.transparent, &container);
    if (!codec) return 0;
    // x264 encodes several frames at once, on half as many threads again as there are cores,
    // and keeps some five cores of eight busy (1080p and 4K, FFmpeg's colorkey into it).
    if (std::string(codec->name) == "libx264") return cores * 5.0 / 8.0;
    if (codec->id != AV_CODEC_ID_FFV1) return 0;
    // FFV1 keeps some two and a half cores busy a context, on as many contexts as the writer
    // will take.
    const CodecOwner defaults(avcodec_alloc_context3(codec));
    if (!defaults) return 0;
    const bool alpha = request.input.alpha || request.transparent;
    const int contexts = gop_contexts_for(
        request.input.w, request.input.h,
        has_alpha(best_format(codec, container->name, request.input.w, request.input.h, alpha)),
        frames_to_write(request), std::max(1, defaults->gop_size), request.spare_memory, cores);
    return std::min(double(cores), 2.5 * contexts);
}

double ffmpeg_writer_memory(const std::string &path, const OutputRequest &request, int cores) {
    const AVOutputFormat *container = nullptr;
    const AVCodec *codec = encoder_named_by(path, request.transparent, &container);
    if (!codec) return 0;
    const double pixels = double(request.input.w) * double(request.input.h);
    // Measured of FFmpeg's own x264 at 3840x2160, CRF 18, beyond its decoder: some 208 bytes a
    // pixel on 4 threads, 289 on 12; the lookahead's frames, and more for each frame thread.
    if (std::string(codec->name) == "libx264")
        return pixels * (168 + 10 * 1.5 * std::max(1, cores));
    if (codec->id == AV_CODEC_ID_FFV1) return ffv1_context_memory(request.input.w, request.input.h);
    return 0;
}

bool ffmpeg_writes_lossless_video(const std::string &path) {
    const AVOutputFormat *container = nullptr;
    const AVCodec *codec = encoder_named_by(path, false, &container);
    return codec && codec->id == AV_CODEC_ID_FFV1;
}
