/*
 * Reads and writes 8-bit RGB images as binary PPM (P6) or PAM (P7). HeaderReader pulls
 * whitespace-separated tokens from an open file. read_pnm uses it for the magic and the header
 * fields, filling a Header whose defaults give the depth and tuple type that P6 leaves unstated,
 * then checks the header and reads the pixels that follow. write_pnm writes a matching header and
 * the pixel rows, reordering each row when the frame is stored as BGR.
 */
#include "host/media/pnm_image.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "host/base/host_error.h"
#include "host/media/extension.h"

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

// Header tokens: whitespace separated, '#' starts a comment to the end of the line.
class HeaderReader {
  public:
    explicit HeaderReader(std::FILE *file) : file_(file) {}

    // A '#' is a comment only where a token may start; inside a token it is kept. At end of file
    // the token comes back empty, which no caller accepts as a key or number.
    std::string token() {
        int c = std::fgetc(file_);
        while (c != EOF && (std::isspace(c) || c == '#')) {
            if (c == '#')
                while (c != EOF && c != '\n')
                    c = std::fgetc(file_);
            c = std::fgetc(file_);
        }
        std::string word;
        // A word stops at 32 characters, bounding a header line that never ends.
        while (c != EOF && !std::isspace(c) && word.size() < 32) {
            word += char(c);
            c = std::fgetc(file_);
        }
        return word; // the one whitespace after the token is consumed, as the format requires
    }

    // A non-negative decimal number; -1 when the token is not one.
    long long number() {
        const std::string word = token();
        // Twelve digits at most keep value below 10^12, so it cannot overflow.
        if (word.empty() || word.size() > 12) return -1;
        long long value = 0;
        for (char c : word) {
            if (c < '0' || c > '9') return -1;
            value = value * 10 + (c - '0');
        }
        return value;
    }

  private:
    std::FILE *file_;
};

struct Header {
    long long w = -1, h = -1, depth = 3, maxval = -1;
    std::string tupltype = "RGB";
};

Header read_pam_header(HeaderReader &reader, const std::string &path) {
    Header header;
    // PAM must state DEPTH and TUPLTYPE itself: with both cleared here, a missing one fails the
    // format check in read_pnm.
    header.depth = -1;
    header.tupltype.clear();
    // Sixty-four keys bound a header without ENDHDR; any other key, including an empty token at
    // end of file, throws.
    for (int lines = 0; lines < 64; ++lines) {
        const std::string key = reader.token();
        if (key == "ENDHDR") return header;
        if (key == "WIDTH")
            header.w = reader.number();
        else if (key == "HEIGHT")
            header.h = reader.number();
        else if (key == "DEPTH")
            header.depth = reader.number();
        else if (key == "MAXVAL")
            header.maxval = reader.number();
        else if (key == "TUPLTYPE")
            header.tupltype = reader.token();
        else
            throw HostError("cannot read '" + path + "': damaged PAM header");
    }
    throw HostError("cannot read '" + path + "': damaged PAM header");
}

} // namespace

bool is_pnm_name(const std::string &path) {
    const std::string ext = lower_extension(path);
    return ext == ".ppm" || ext == ".pam";
}

bool is_pam_name(const std::string &path) {
    return lower_extension(path) == ".pam";
}

RgbFrame read_pnm(const std::string &path) {
    File file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) throw HostError("cannot open '" + path + "'");
    HeaderReader reader(file.get());
    const std::string magic = reader.token();
    Header header;
    if (magic == "P6") {
        header.w = reader.number();
        header.h = reader.number();
        header.maxval = reader.number();
    } else if (magic == "P7") {
        header = read_pam_header(reader, path);
    } else {
        throw HostError("cannot read '" + path + "': not a binary PPM (P6) or PAM (P7) image");
    }
    // A -1 from number() marks a field that is missing or not a number.
    if (header.w < 0 || header.h < 0 || header.maxval < 0)
        throw HostError("cannot read '" + path + "': damaged image header");
    if (header.w == 0 || header.h == 0)
        throw HostError("cannot read '" + path + "': the image has no pixels (" +
                        std::to_string(header.w) + "x" + std::to_string(header.h) + ")");
    // frame_size_acceptable is consulted before any size is multiplied out below.
    if (!frame_size_acceptable(header.w, header.h))
        throw HostError("cannot read '" + path + "': its size " + std::to_string(header.w) + "x" +
                        std::to_string(header.h) + " is beyond what the host takes");
    if (header.maxval != 255 || header.depth != 3 || header.tupltype != "RGB")
        throw HostError("cannot read '" + path +
                        "': only 8-bit RGB images are supported (MAXVAL 255, DEPTH 3)");

    // 640x480 gives 921600 bytes. The token after MAXVAL consumed its single whitespace, so ftell
    // is where the pixels start, and the file size must reach offset plus bytes before any memory
    // is taken.
    const size_t bytes = size_t(header.w) * size_t(header.h) * 3;
    const long offset = std::ftell(file.get());
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || offset < 0 || size < uintmax_t(offset) + bytes)
        throw HostError("cannot read '" + path + "': the file is truncated");

    RgbFrame frame;
    frame.w = int(header.w);
    frame.h = int(header.h);
    frame.rgb.resize(bytes);
    // fread is still checked, because the size check does not guarantee the read.
    if (std::fread(frame.rgb.data(), 1, bytes, file.get()) != bytes)
        throw HostError("cannot read '" + path + "': the file is truncated");
    return frame;
}

void write_pnm(const std::string &target, const std::string &path, const RgbFrame &frame,
               bool as_pam) {
    File file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) throw HostError("cannot write '" + target + "': cannot create the file");
    const std::string header =
        as_pam ? "P7\nWIDTH " + std::to_string(frame.w) + "\nHEIGHT " + std::to_string(frame.h) +
                     "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n"
               : "P6\n" + std::to_string(frame.w) + " " + std::to_string(frame.h) + "\n255\n";
    bool written = std::fwrite(header.data(), 1, header.size(), file.get()) == header.size();
    if (!frame.bgr) {
        written = written && std::fwrite(frame.rgb.data(), 1, frame.rgb.size(), file.get()) ==
                                 frame.rgb.size();
    } else {
        // BGR frames are swapped to RGB one row at a time through this buffer, and the loop stops
        // at the first failed write.
        std::vector<uint8_t> row(size_t(frame.w) * 3);
        for (size_t y = 0; written && y < size_t(frame.h); ++y) {
            const uint8_t *in = &frame.rgb[y * row.size()];
            for (size_t i = 0; i < row.size(); i += 3) {
                row[i] = in[i + 2];
                row[i + 1] = in[i + 1];
                row[i + 2] = in[i];
            }
            written = std::fwrite(row.data(), 1, row.size(), file.get()) == row.size();
        }
    }
    // release hands the file to fclose so that its result, which reports buffered data that could
    // not be flushed, is checked, and the deleter does not close the file again.
    if (!written || std::fclose(file.release()) != 0)
        throw HostError("cannot write '" + target + "': disk full or not writable");
}
