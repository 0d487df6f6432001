#include "host/preview/frei0r_commands.h"

#include <algorithm>
#include <filesystem>

#include "host/media/extension.h"
#include "host/preview/export_target.h"

namespace {

// FFmpeg 5.1 hands frei0r rows padded to 64 bytes: only widths of whole 16 pixels come through.
constexpr int kFfmpegFrei0rWidthStep = 16;

std::string joined(const std::vector<std::string> &words) {
    std::string line;
    for (const std::string &word : words)
        line += (line.empty() ? "" : " ") + shell_word(word);
    return line;
}

// A file name FFmpeg reads as a file: one that starts with '-' could be an option, and one with
// a ':' a protocol ("pipe:", "http:").
std::string ffmpeg_file(const std::string &path) {
    if (path.empty() || path[0] == '-' || path.find(':') != std::string::npos)
        return "file:" + path;
    return path;
}

// Where FFmpeg's filter graph would read a value's characters as its own.
bool plain_in_filter_graph(const std::string &text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        return std::string("\\'[],;:=| \t").find(c) != std::string::npos;
    });
}

// The encoder options the host uses for `output`.
std::vector<std::string> ffmpeg_codec(const std::string &output, bool alpha) {
    const std::string ext = lower_extension(output);
    if (ext == ".mkv")
        return alpha ? std::vector<std::string>{"-c:v", "ffv1", "-pix_fmt", "bgra"}
                     : std::vector<std::string>{"-c:v", "ffv1", "-pix_fmt", "bgr0"};
    if (ext == ".mov" && alpha)
        return {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"};
    if (ext == ".webm" && alpha) return {"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p"};
    if (ext == ".mp4" || ext == ".mov")
        return {"-c:v", "libx264", "-crf", "18", "-pix_fmt", "yuv420p"};
    if (ext == ".png") return {"-pix_fmt", alpha ? "rgba" : "rgb24"};
    return {};
}

std::vector<std::string> melt_codec(const std::string &output, bool alpha) {
    const std::string ext = lower_extension(output);
    std::vector<std::string> options;
    if (ext == ".mkv")
        options = {"vcodec=ffv1", alpha ? "pix_fmt=bgra" : "pix_fmt=bgr0"};
    else if (ext == ".mov" && alpha)
        options = {"vcodec=prores_ks", "pix_fmt=yuva444p10le"};
    else if (ext == ".webm" && alpha)
        options = {"vcodec=libvpx-vp9", "pix_fmt=yuva420p"};
    else if (ext == ".mp4" || ext == ".mov")
        options = {"vcodec=libx264", "crf=18", "pix_fmt=yuv420p"};
    else if (ext == ".png")
        options = {"vcodec=png", alpha ? "pix_fmt=rgba" : "pix_fmt=rgb24"};
    // Frames stay RGBA through MLT: without it they pass through YUV, and alpha is lost.
    options.push_back("mlt_image_format=rgba");
    return options;
}

// The value as MLT's frei0r wrapper reads it: switches as 1 and 0, colours as #rrggbb only.
bool melt_value(const Frei0rParameter &parameter, const std::string &value, std::string &text) {
    switch (parameter.type) {
    case Frei0rType::boolean:
        text = value == "y" ? "1" : "0";
        return true;
    case Frei0rType::colour:
        text = value;
        return value.size() == 7 && value[0] == '#';
    case Frei0rType::number:
        text = value;
        return true;
    case Frei0rType::text:
        text = value;
        return value.find_first_of(" \t=") == std::string::npos;
    case Frei0rType::position:
        return false;
    }
    return false;
}

} // namespace

Frei0rCommandLines frei0r_command_lines(const Frei0rFilter &filter,
                                        const Frei0rCommandRequest &request) {
    Frei0rCommandLines lines;
    const Frei0rPlugin &plugin = filter.plugin();
    const std::filesystem::path plugin_file(plugin.path());
    const std::string name = plugin_file.stem().string();
    // Both programs find the plug-in by its name in the folders of FREI0R_PATH.
    const std::string folder =
        std::filesystem::absolute(plugin_file).parent_path().lexically_normal().string();
    const std::string environment = "FREI0R_PATH=" + shell_word(folder);
    if (folder.find(':') != std::string::npos) {
        lines.notes.push_back("no FFmpeg or melt line: the plug-in's folder has a ':', which "
                              "FREI0R_PATH reads as a separator; copy the plug-in elsewhere");
        return lines;
    }
    const std::vector<Frei0rParameter> &parameters = plugin.parameters();
    const std::vector<std::string> &values = filter.values();

    // FFmpeg: every value up to the last that differs from its default, in order.
    int last_changed = -1;
    for (size_t i = 0; i < values.size(); ++i)
        if (filter.changed(int(i))) last_changed = int(i);
    std::string filter_text = "frei0r=" + name;
    bool ffmpeg_possible = plain_in_filter_graph(name);
    for (int i = 0; i <= last_changed; ++i) {
        filter_text += (i == 0 ? ":" : "|") + values[size_t(i)];
        if (!plain_in_filter_graph(values[size_t(i)])) ffmpeg_possible = false;
    }
    if (!ffmpeg_possible) {
        lines.notes.push_back("no FFmpeg line: the plug-in's file name or a value holds "
                              "characters that FFmpeg's filter graph reads as its own");
    } else {
        if (request.width % kFfmpegFrei0rWidthStep != 0) {
            // The padding must join no key-coloured region: black, or white for a dark key.
            std::string pad = "black";
            if (!parameters.empty() && parameters[0].type == Frei0rType::colour &&
                values[0].size() == 7 && values[0][0] == '#') {
                const auto level = [&](int c) {
                    return std::stoi(values[0].substr(1 + 2 * size_t(c), 2), nullptr, 16);
                };
                if (std::max({level(0), level(1), level(2)}) < 128) pad = "white";
            }
            const int padded = (request.width + kFfmpegFrei0rWidthStep - 1) /
                               kFfmpegFrei0rWidthStep * kFfmpegFrei0rWidthStep;
            filter_text = "pad=" + std::to_string(padded) + ":ih:color=" + pad + "," + filter_text +
                          ",crop=" + std::to_string(request.width) + ":ih:0:0";
            lines.notes.push_back(
                "FFmpeg 5.1's frei0r filter keys frames " + std::to_string(request.width) +
                " wide wrongly (only widths of whole 16 pixels come through), so the FFmpeg line "
                "pads the frame to " +
                std::to_string(padded) + " with " + pad +
                " and crops it back: exact unless the padding lies within a key colour's "
                "tolerance, or minimum island, edge offset or feather reach the right edge; "
                "melt has no such limit");
        }
        std::vector<std::string> words{"ffmpeg", "-i", ffmpeg_file(request.input), "-vf",
                                       filter_text};
        const std::vector<std::string> codec = ffmpeg_codec(request.output, request.transparent);
        words.insert(words.end(), codec.begin(), codec.end());
        words.push_back(ffmpeg_file(request.output));
        lines.ffmpeg = environment + " " + joined(words);
    }

    // melt: the values that differ from their defaults, by index. The input is named with its
    // producer, so that no name is read as an option ("-x") or as another producer ("color:").
    if (name.find_first_of(" \t=") != std::string::npos) {
        lines.notes.push_back("no melt line: melt cannot name a plug-in whose file name has a "
                              "space or '='");
        return lines;
    }
    if (request.input.find('=') != std::string::npos ||
        request.output.find('=') != std::string::npos) {
        lines.notes.push_back("no melt line: melt reads a word with '=' as a property, and a "
                              "file name here has one");
        return lines;
    }
    std::vector<std::string> words{"melt", "avformat:" + ffmpeg_file(request.input), "-filter",
                                   "frei0r." + name};
    for (size_t i = 0; i < values.size(); ++i) {
        if (!filter.changed(int(i))) continue;
        std::string text;
        if (!melt_value(parameters[i], values[i], text)) {
            lines.notes.push_back("no melt line: MLT cannot be given " + parameters[i].name +
                                  " = " + values[i]);
            return lines;
        }
        words.push_back(std::to_string(i) + "=" + text);
    }
    // MLT hands both names to FFmpeg's libraries, which read a protocol into them as FFmpeg does.
    words.insert(words.end(), {"-consumer", "avformat:" + ffmpeg_file(request.output)});
    const std::vector<std::string> codec = melt_codec(request.output, request.transparent);
    words.insert(words.end(), codec.begin(), codec.end());
    lines.melt = environment + " " + joined(words);
    return lines;
}
