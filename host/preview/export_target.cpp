#include "host/preview/export_target.h"

#include <algorithm>
#include <filesystem>

#include "host/base/host_error.h"
#include "host/media/media.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kLongestFileName = 255; // bytes, as Linux's file systems take

// `rest` taken step by step from `base`, a real folder, each symbolic link replaced by where it
// leads, as far as the steps exist; what does not exist yet stays as written.
fs::path followed(fs::path base, const fs::path &rest, int &links_left) {
    for (const fs::path &step : rest) {
        if (step.empty() || step == ".") continue;
        if (step == "..") {
            base = base.parent_path();
            continue;
        }
        const fs::path next = base / step;
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(next, error))) {
            base = next;
            continue;
        }
        const fs::path link = fs::read_symlink(next, error);
        if (error)
            throw HostError("cannot read the link '" + next.string() + "': " + error.message());
        if (--links_left < 0)
            throw usage_error("'" + next.string() + "' leads through too many links");
        base = followed(link.is_absolute() ? link.root_path() : base, link.relative_path(),
                        links_left);
    }
    return base;
}

// True when `path` lies below `folder`: both real, absolute and without "." or ".." steps.
bool below(const fs::path &folder, const fs::path &path) {
    const auto [in_folder, in_path] =
        std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return in_folder == folder.end() && in_path != path.end();
}

} // namespace

ExportTarget export_target(const std::string &folder, const std::string &name, int64_t frames) {
    if (name.empty()) throw usage_error("name the output file");
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw usage_error("the output name holds a control character");
    const fs::path path(name);
    if (path.is_absolute() || path.has_root_name() || path.has_root_directory())
        throw usage_error("the output name '" + name + "' must be relative to " + folder);
    for (const fs::path &step : path) {
        if (step == "..")
            throw usage_error("the output name '" + name + "' may not hold '" + step.string() +
                              "' steps");
        // Numbered images are longer than their pattern by their numbers at most; they are
        // checked one by one below.
        if (step.string().size() > kLongestFileName)
            throw usage_error("the output name '" + name + "' is too long: a file name holds " +
                              std::to_string(kLongestFileName) + " bytes at most");
    }
    if (!path.has_filename() || path.filename() == ".")
        throw usage_error("the output name '" + name + "' names a folder");
    // As the run command checks it: the FFmpeg and melt lines shown beside it would fail.
    check_one_numbering_field(name);

    std::error_code error;
    const fs::path real_folder = fs::canonical(folder, error);
    if (error) throw HostError("cannot find the folder " + folder + ": " + error.message());
    const auto real_of = [&](const fs::path &relative) {
        int links_left = 40;
        return followed(real_folder, relative, links_left);
    };
    const auto lead = [&](const fs::path &relative) {
        const fs::path real = real_of(relative);
        if (!below(real_folder, real))
            throw usage_error("the output name '" + name + "' leads outside " + folder +
                              " through a symbolic link");
        return real;
    };

    ExportTarget target;
    target.path = (fs::path(folder) / path).string();
    target.real = lead(path).string();
    const bool numbered = is_numbered_pattern(name);
    const int64_t files = numbered ? std::max<int64_t>(frames, 1) : 1;
    for (int64_t number = 1; number <= files; ++number) {
        const fs::path file = numbered ? fs::path(expand_pattern(name, number)) : path;
        lead(file);
        // The entry itself, a last link not followed: a dangling link is there too.
        const fs::path entry = real_of(file.parent_path()) / file.filename();
        if (!target.existing.empty()) continue;
        const fs::file_type type = fs::symlink_status(entry, error).type();
        if (error == std::errc::filename_too_long)
            throw usage_error("the output name '" + name + "' is too long: " + error.message());
        if (type == fs::file_type::none)
            throw HostError("cannot look at '" + entry.string() + "': " + error.message());
        if (type != fs::file_type::not_found) target.existing = (fs::path(folder) / file).string();
    }
    return target;
}

std::string shown_path(const std::string &path) {
    std::error_code error;
    const fs::path relative = fs::relative(path, fs::current_path(), error);
    if (error || relative.empty() || *relative.begin() == "..") return path;
    return relative.string();
}

std::string shell_word(const std::string &text) {
    bool plain = !text.empty();
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool safe = u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') ||
                          std::string("_-./=,:@%+").find(c) != std::string::npos;
        plain = plain && safe;
    }
    if (plain) return text;
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
