#include "host/media/numbered_pattern.h"

#include <filesystem>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Position and length of the %d or %0Nd in a name, or npos.
std::pair<size_t, size_t> find_number(const std::string &path) {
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

bool exists_here(const std::string &path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

} // namespace

bool is_numbered_pattern(const std::string &path) {
    return find_number(path).first != std::string::npos;
}

std::string expand_pattern(const std::string &pattern, int64_t number) {
    const auto [at, length] = find_number(pattern);
    if (at == std::string::npos) return pattern;
    const size_t width = length > 2 ? size_t(std::stoi(pattern.substr(at + 1, length - 2))) : 0;
    std::string digits = std::to_string(number);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return pattern.substr(0, at) + digits + pattern.substr(at + length);
}

NumberedFiles find_numbered_files(const std::string &pattern) {
    NumberedFiles files;
    int64_t n = 0;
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
    const auto [at, length] = find_number(name);
    if (at == std::string::npos) return files;
    const std::string prefix = name.substr(0, at), suffix = name.substr(at + length);
    std::error_code error;
    for (fs::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string candidate = it->path().filename().string();
        if (candidate.size() <= prefix.size() + suffix.size() ||
            candidate.compare(0, prefix.size(), prefix) != 0 ||
            candidate.compare(candidate.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string digits =
            candidate.substr(prefix.size(), candidate.size() - prefix.size() - suffix.size());
        if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int64_t number = std::stoll(digits);
        if (number > files.end && expand_pattern(name, number) == candidate &&
            (files.later < 0 || number < files.later))
            files.later = number;
    }
    return files;
}
