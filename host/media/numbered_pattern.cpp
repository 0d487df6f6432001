/*
 * Reads, fills in and finds the names of an image sequence whose single numbering field is %d or
 * %0Nd. find_number locates the field and expand_pattern writes a number into it. number_in_name
 * inverts expand_pattern: it takes the digits where the field stands and keeps them only when
 * expanding them gives the same name back. image_number and find_numbered_files build on that
 * inversion to match one file or to scan a folder, and both give up on matching names when the
 * folder part itself holds a field.
 */
#include "host/media/numbered_pattern.h"

#include <filesystem>
#include <utility>

#include "host/base/host_error.h"

namespace fs = std::filesystem;

namespace {

// Position and length of the %d or %0Nd in a name, or npos.
std::pair<size_t, size_t> find_number(const std::string &path) {
    // At most three characters follow a '%' before the 'd', and any digits must begin with 0: in
    // frame_%04d.png the field is at 6 with length 4, while %4d is not taken as a field.
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        if (path[i] != '%') continue;
        size_t j = i + 1;
        while (j < path.size() && j - i <= 3 && path[j] >= '0' && path[j] <= '9')
            ++j;
        if (j < path.size() && path[j] == 'd' && (j == i + 1 || path[i + 1] == '0'))
            return {i, j + 1 - i};
    }
    return {std::string::npos, 0};
}

// The number that `candidate` holds where `name`, a pattern without folder, has its field; -1
// when it is not one of the pattern's names. A name counts when it expands back to itself.
int64_t number_in_name(const std::string &name, const std::string &candidate) {
    const auto [at, length] = find_number(name);
    if (at == std::string::npos) return -1;
    const std::string prefix = name.substr(0, at), suffix = name.substr(at + length);
    if (candidate.size() <= prefix.size() + suffix.size() ||
        candidate.compare(0, prefix.size(), prefix) != 0 ||
        candidate.compare(candidate.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string digits =
        candidate.substr(prefix.size(), candidate.size() - prefix.size() - suffix.size());
    // Eighteen digits keep stoll within int64_t; the characters are checked first because stoll
    // would accept signs and spaces.
    if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int64_t number = std::stoll(digits);
    // The round trip rejects other paddings: with frame_%04d.png, frame_0012.png gives 12 while
    // frame_12.png and frame_00012.png give -1.
    return expand_pattern(name, number) == candidate ? number : -1;
}

bool exists_here(const std::string &path) {
    std::error_code error;
    // symlink_status makes a dangling link count as present; an error leaves a not-found status
    // and gives false.
    return fs::exists(fs::symlink_status(path, error));
}

} // namespace

bool is_numbered_pattern(const std::string &path) {
    return find_number(path).first != std::string::npos;
}

std::string expand_pattern(const std::string &pattern, int64_t number) {
    const auto [at, length] = find_number(pattern);
    if (at == std::string::npos) return pattern;
    // The width is the digits between '%' and 'd': %04d has length 4, so "04" gives 4 and 7
    // becomes 0007, while a longer number keeps all its digits.
    const size_t width = length > 2 ? size_t(std::stoi(pattern.substr(at + 1, length - 2))) : 0;
    std::string digits = std::to_string(number);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return pattern.substr(0, at) + digits + pattern.substr(at + length);
}

void check_one_numbering_field(const std::string &path) {
    int fields = 0;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        if (path[i] != '%') continue;
        size_t j = i + 1;
        while (j < path.size() && path[j] >= '0' && path[j] <= '9')
            ++j;
        if (j < path.size() && path[j] == 'd') ++fields;
        // A %% steps past both signs so the next character is not read as a field; otherwise
        // scanning resumes at j, so a_%d_%%d_%03d counts two fields.
        i = path[i + 1] == '%' ? i + 1 : j - 1;
    }
    if (fields > 1)
        throw usage_error("'" + path + "' holds " + std::to_string(fields) +
                          " numbering fields: a numbered pattern holds one, such as %04d");
}

int64_t image_number(const std::string &pattern, const std::string &path) {
    const fs::path p(pattern), q(path);
    if (is_numbered_pattern(p.parent_path().string())) return -1;
    const int64_t number = number_in_name(p.filename().string(), q.filename().string());
    if (number < 0) return -1;
    const fs::path a = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    const fs::path b = q.parent_path().empty() ? fs::path(".") : q.parent_path();
    std::error_code error;
    const fs::path real_a = fs::weakly_canonical(a, error);
    if (error) return -1;
    const fs::path real_b = fs::weakly_canonical(b, error);
    if (error) return -1;
    return real_a == real_b ? number : -1;
}

NumberedFiles find_numbered_files(const std::string &pattern) {
    NumberedFiles files;
    int64_t n = 0;
    // Only 0 to 4 are tried as a start: files 1, 2, 3 and 7 give first 1, end 4 and, from the
    // folder scan below, later 7.
    while (n < 5 && !exists_here(expand_pattern(pattern, n)))
        ++n;
    if (n == 5) return files;
    files.first = n;
    while (exists_here(expand_pattern(pattern, n)))
        ++n;
    files.end = n;

    // Numbers beyond the end, among the names of the pattern's folder (one without a number in
    // it); a name counts when it expands back to itself.
    const fs::path path(pattern);
    const std::string folder = path.parent_path().string();
    if (is_numbered_pattern(folder)) return files;
    const std::string name = path.filename().string();
    std::error_code error;
    for (fs::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end;
         it.increment(error)) {
        const int64_t number = number_in_name(name, it->path().filename().string());
        if (number > files.end && (files.later < 0 || number < files.later)) files.later = number;
    }
    return files;
}
