#include "host/cli/terminal_question.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iostream>

#include "host/cli/interrupt.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <poll.h>
#include <unistd.h>
#endif

bool someone_can_answer() {
    return isatty(0) != 0 && isatty(2) != 0;
}

bool answer_is_yes(const std::string &question) {
    std::fflush(stdout);
    std::cerr << question << std::flush;
    std::string line;
#ifdef _WIN32
    if (!std::getline(std::cin, line)) line.clear();
#else
    // Read a byte at a time, so nothing past the answer is taken from standard input; the
    // terminal hands the line over whole, after Enter.
    for (;;) {
        if (interrupted()) {
            std::cerr << "\n";
            return false;
        }
        pollfd input{0, POLLIN, 0};
        const int ready = poll(&input, 1, 200);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char c = 0;
        const ssize_t n = read(0, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0 || c == '\n') break;
        if (line.size() < 64) line += c;
    }
#endif
    std::string answer;
    for (char c : line)
        if (!std::isspace(static_cast<unsigned char>(c)))
            answer += char(std::tolower(static_cast<unsigned char>(c)));
    return answer == "y" || answer == "yes";
}
