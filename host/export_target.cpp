/*
 * Turns names and paths from the preview page into text the host can use. export_target joins a
 * requested file name onto the chosen folder only after refusing any name that could reach outside
 * it. shown_path prints a path relative to the working folder when it lies below it. shell_word
 * quotes text so that a POSIX shell reads it as one word.
 */
#include "host/export_target.h"

#include <filesystem>

#include "host/host_error.h"

namespace fs = std::filesystem;

std::string export_target(const std::string &folder, const std::string &name) {
    if (name.empty()) throw usage_error("name the output file");
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw usage_error("the output name holds a control character");
    const fs::path path(name);
    if (path.is_absolute() || path.has_root_name() || path.has_root_directory())
        throw usage_error("the output name '" + name + "' must be relative to " + folder);
    // Each step is checked on its own, so "a/../../b" is refused even though it starts by going
    // down.
    for (const fs::path &step : path)
        if (step == "..")
            throw usage_error("the output name '" + name + "' may not hold '" + step.string() +
                              "' steps");
    if (!path.has_filename()) throw usage_error("the output name '" + name + "' names a folder");
    return (fs::path(folder) / path).string();
}

std::string shown_path(const std::string &path) {
    std::error_code error;
    const fs::path relative = fs::relative(path, fs::current_path(), error);
    // A path outside the working folder comes back as "../..." (for example "/tmp/x" seen from
    // "/home/u" gives "../../tmp/x"), so the path as given is shown instead.
    if (error || relative.empty() || *relative.begin() == "..") return path;
    return relative.string();
}

std::string shell_word(const std::string &text) {
    // Empty text is never plain, so it comes back as '' and the shell still sees one word.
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
    // Each quote closes the quoting, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
