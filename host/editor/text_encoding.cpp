/*
 * Converts code page 932 bytes to UTF-8 and collects the command line as UTF-8: through the
 * wide-character API on Windows, and through iconv elsewhere.
 */
#include "host/editor/text_encoding.h"

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

} // namespace

#ifdef _WIN32

std::string shift_jis_to_utf8(const std::string &text) {
    if (text.empty()) return text;
    // The first call, given no buffer, only measures the length. If it fails, the whole text
    // becomes a single U+FFFD.
    const int wide_n = MultiByteToWideChar(932, 0, text.data(), int(text.size()), nullptr, 0);
    if (wide_n <= 0) return kReplacement;
    std::wstring wide(size_t(wide_n), L'\0');
    MultiByteToWideChar(932, 0, text.data(), int(text.size()), &wide[0], wide_n);
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_n, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_n, &out[0], n, nullptr, nullptr);
    return out;
}

std::vector<std::string> utf8_arguments(int, char **) {
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    // Index 0 is the program's name, so arguments start at 1; when CommandLineToArgvW fails, wide
    // is null and the list is empty.
    for (int i = 1; wide && i < count; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(size_t(n > 0 ? n : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &arg[0], n, nullptr, nullptr);
        // Given -1 as the length, the conversion includes the terminating null, which is dropped
        // here.
        arg.resize(arg.size() - 1);
        args.push_back(arg);
    }
    LocalFree(wide);
    return args;
}

#else

std::string shift_jis_to_utf8(const std::string &text) {
    iconv_t converter = iconv_open("UTF-8", "CP932");
    // Where iconv offers no CP932 converter, the bytes come back unchanged.
    if (converter == iconv_t(-1)) return text;
    std::string out;
    char *in = const_cast<char *>(text.data());
    size_t in_left = text.size();
    char buffer[256];
    while (in_left > 0) {
        char *cursor = buffer;
        size_t out_left = sizeof buffer;
        // Each pass fills the 256-byte buffer at most; E2BIG only means it is full, so the loop
        // appends and resumes where iconv stopped.
        const size_t done = iconv(converter, &in, &in_left, &cursor, &out_left);
        // errno is saved at once, because the append below may change it.
        const int reason = errno;
        out.append(buffer, size_t(cursor - buffer));
        if (done == size_t(-1) && reason != E2BIG) {
            // An invalid or cut-off sequence: replace one byte and go on.
            out += kReplacement;
            ++in;
            --in_left;
        }
    }
    iconv_close(converter);
    return out;
}

std::vector<std::string> utf8_arguments(int argc, char **argv) {
    // Skips argv[0] when there is one; with argc 0 the list is empty.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

#endif
