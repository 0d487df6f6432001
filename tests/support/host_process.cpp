/*
 * Starts child processes with fork and exec and collects what they leave in a HostRun. A child's
 * standard output and error go to files named after its working folder but placed beside it, which
 * are read back and removed once the child has been awaited with wait4, which also gives its peak
 * memory. Variants drive the running child by timed signals, by a caller's callback, by watching
 * its standard error through a pipe for a line, or by putting it on a pseudo-terminal and
 * answering a prompt. Other helpers manage scratch folders, scan /proc for processes by command
 * line, poll for a condition, and turn PPM files and ffmpeg's raw RGB output into pixels.
 */
#include "tests/support/host_process.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "ormelt-host-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so it is given a writable copy of the
    // pattern.
    path_ = mkdtemp(&pattern[0]);
}

// The error code keeps the destructor from throwing; the folder is removed with everything in it.
ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// directory_iterator lists every entry except . and .., hidden names included; sorting makes the
// order independent of the file system.
std::vector<std::string> ScratchFolder::files() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

namespace {

// In the child: standard input empty, standard output into `out_path`, standard error onto
// `err_fd`; then `setup`, and `program` in `folder`. Does not return.
[[noreturn]] void exec_child(const std::string &program, const std::vector<std::string> &args,
                             const std::string &folder, const ChildSetup &setup,
                             const std::string &out_path, int err_fd) {
    const int null_in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null_in, 0);
    dup2(out, 1);
    dup2(err_fd, 2);
    // Only descriptors above 2 are closed, since one numbered 0 to 2 is now itself the installed
    // standard descriptor.
    for (const int descriptor : {null_in, out, err_fd})
        if (descriptor > 2) close(descriptor);
    // Closed after the dup2 calls, so the child starts without those standard descriptors.
    for (const int descriptor : setup.closed)
        close(descriptor);
    // putenv keeps the pointer, not a copy; the strings in `setup` stay valid in the child until
    // execvp copies the environment.
    for (const std::string &variable : setup.env)
        putenv(const_cast<char *>(variable.c_str()));
    const rlimit no_core{0, 0}; // a crash the test provokes leaves no core file behind
    setrlimit(RLIMIT_CORE, &no_core);
    // With -1 the child keeps the file size limit it inherited.
    if (setup.file_size_limit >= 0) {
        const rlimit limit{rlim_t(setup.file_size_limit), rlim_t(setup.file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // 127 is also the status when exec fails, as a shell reports a command it could not run.
    if (chdir(folder.c_str()) != 0) _exit(127);
    // Runs after the limits and chdir, so it acts in `folder` with them in force.
    if (setup.in_child) setup.in_child(getpid());
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    // execvp searches PATH, so `program` may be a bare name such as ffmpeg.
    execvp(program.c_str(), argv.data());
    _exit(127);
}

// Standard output goes to a file beside the folder, so that it never shows among its files.
std::string out_path_for(const std::string &folder) {
    // For /tmp/ormelt-host-test-ab12cd this gives
    // /tmp/ormelt-host-test-ab12cd/../ormelt-host-test-ab12cd.out, a file next to the folder.
    return folder + "/../" + fs::path(folder).filename().string() + ".out";
}

// Blocks until the child ends; a child ended by a signal gets exit_code -1, and ru_maxrss is in
// kilobytes on Linux. The output file is removed once read.
void finish_run(pid_t child, const std::string &out_path, HostRun *run) {
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    run->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run->peak_memory_kb = usage.ru_maxrss;
    run->out = read_file(out_path);
    std::remove(out_path.c_str());
}

} // namespace

namespace {

// Runs `program` in `folder` and collects what it left; `drive` is called with the child's pid
// while it runs.
HostRun run_child(const std::string &program, const std::vector<std::string> &args,
                  const std::string &folder, const ChildSetup &setup,
                  const std::function<void(pid_t child)> &drive) {
    const std::string out_path = out_path_for(folder);
    const std::string err_path = folder + "/../" + fs::path(folder).filename().string() + ".err";
    HostRun run;
    const pid_t child = fork();
    if (child == 0) {
        // Opened in the child after fork and handed to exec_child as its standard error.
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        exec_child(program, args, folder, setup, out_path, err);
    }
    // drive runs on this thread before the wait, so the child is reaped only after drive returns.
    drive(child);
    finish_run(child, out_path, &run);
    // Read only after finish_run has awaited the child, so standard error is complete.
    run.err = read_file(err_path);
    std::remove(err_path.c_str());
    return run;
}

} // namespace

HostRun run_program(const std::string &program, const std::vector<std::string> &args,
                    const std::string &folder, const ChildSetup &setup) {
    // Signals go in listed order, each about its time after the fork: the loop sleeps only the
    // difference from what it has already slept, so {(100, SIGINT), (300, SIGTERM)} sleeps 100 ms,
    // sends SIGINT, sleeps 200 ms, then sends SIGTERM, and an entry with an earlier time than the
    // one before is sent at once.
    return run_child(program, args, folder, setup, [&setup](pid_t child) {
        int slept_ms = 0;
        for (const auto &[at_ms, signal] : setup.signals) {
            if (at_ms > slept_ms) usleep(useconds_t(at_ms - slept_ms) * 1000);
            slept_ms = std::max(slept_ms, at_ms);
            kill(child, signal);
        }
    });
}

// Judges by extension, case-blind: a name with no dot, or whose only dot comes first, is passed
// over, so "-o" and "out.PPM" pass while "clip.mp4" fails.
bool names_only_pnm_images(const std::vector<std::string> &args) {
    for (const std::string &arg : args) {
        const std::string name = fs::path(arg).filename().string();
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) continue; // no file name, or a hidden one
        std::string extension = name.substr(dot + 1);
        for (char &c : extension)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (extension != "ppm" && extension != "pam" && extension != "auf") return false;
    }
    return true;
}

HostRun run_host(const std::vector<std::string> &args, const std::string &folder,
                 const ChildSetup &setup) {
    return run_program(ORMELT_HOST_PATH, args, folder, setup);
}

HostRun run_host_driven(const std::vector<std::string> &args, const std::string &folder,
                        const ChildSetup &setup, const std::function<void(pid_t host)> &drive) {
    return run_child(ORMELT_HOST_PATH, args, folder, setup, drive);
}

HostRun run_host_signalled_after_line(const std::vector<std::string> &args,
                                      const std::string &folder, const std::string &line,
                                      int signal, const ChildSetup &setup) {
    const std::string out_path = out_path_for(folder);
    HostRun run;
    int err_pipe[2];
    // When no pipe can be made, nothing runs and exit_code stays -1.
    if (pipe(err_pipe) != 0) return run;
    const pid_t child = fork();
    if (child == 0) {
        close(err_pipe[0]);
        exec_child(ORMELT_HOST_PATH, args, folder, setup, out_path, err_pipe[1]);
    }
    // The parent must close its write end, or that end would keep the pipe open and the loop below
    // would never see end of file.
    close(err_pipe[1]);
    bool signalled = false;
    char buffer[4096];
    ssize_t n;
    // Reading ends once the host has closed its standard error, that is, when it has ended.
    while ((n = read(err_pipe[0], buffer, sizeof buffer)) > 0) {
        run.err.append(buffer, size_t(n));
        // The whole text gathered so far is searched, so a line split across two reads is still
        // found.
        if (!signalled && run.err.find(line) != std::string::npos) {
            kill(child, signal);
            signalled = true;
        }
    }
    close(err_pipe[0]);
    // Awaits the host and reads its standard output file; standard error was already gathered from
    // the pipe.
    finish_run(child, out_path, &run);
    return run;
}

HostRun run_host_on_terminal(const std::vector<std::string> &args, const std::string &folder,
                             bool stdout_too, const std::string &answer) {
    HostRun run;
    int terminal = -1, child_side = -1;
    // `terminal` is the side this process reads and writes; `child_side` becomes the host's
    // descriptors.
    if (openpty(&terminal, &child_side, nullptr, nullptr, nullptr) != 0) return run;
    const pid_t child = fork();
    if (child == 0) {
        close(terminal);
        const int null_io = open("/dev/null", O_RDWR);
        // Standard input is the terminal only when there is an answer to type; otherwise it is
        // /dev/null and reads get end of file at once.
        dup2(answer.empty() ? null_io : child_side, 0);
        dup2(stdout_too ? child_side : null_io, 1);
        dup2(child_side, 2);
        if (chdir(folder.c_str()) != 0) _exit(127);
        std::vector<char *> argv{const_cast<char *>(ORMELT_HOST_PATH)};
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        // execv takes ORMELT_HOST_PATH as the path itself, with no PATH search.
        execv(ORMELT_HOST_PATH, argv.data());
        _exit(127);
    }
    close(child_side);
    char buffer[4096];
    ssize_t n;
    // Reading ends with an error once the child has closed its side.
    bool answered = answer.empty();
    while ((n = read(terminal, buffer, sizeof buffer)) > 0) {
        run.err.append(buffer, size_t(n));
        // The answer is typed at most once; a short write leaves `answered` false, and since the
        // prompt stays in the gathered text, the next read tries again.
        if (!answered && run.err.find("[y/N] ") != std::string::npos) {
            const std::string typed = answer + "\n";
            answered = write(terminal, typed.data(), typed.size()) == ssize_t(typed.size());
        }
    }
    close(terminal);
    int status = 0;
    // Awaited with waitpid, so peak memory is not taken and `out` stays empty, standard output
    // having gone to the terminal or /dev/null.
    waitpid(child, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The same path run_child writes to, so a test can read the output while the host runs.
std::string host_output_path(const std::string &folder) {
    return out_path_for(folder);
}

// Entries of /proc named wholly by digits are processes; an error while iterating ends the scan
// with what was found so far.
std::vector<pid_t> processes_naming(const std::string &text) {
    std::vector<pid_t> found;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string command = read_file(it->path().string() + "/cmdline");
        // cmdline separates arguments with NUL bytes; turned into spaces, `text` can span
        // arguments.
        std::replace(command.begin(), command.end(), '\0', ' ');
        if (command.find(text) != std::string::npos) found.push_back(pid_t(std::stol(name)));
    }
    return found;
}

void kill_processes_naming(const std::string &text) {
    for (const pid_t pid : processes_naming(text))
        kill(pid, SIGKILL);
}

// `done` is asked before the deadline is checked, so it is asked at least once even with 0
// seconds, and once more after the deadline has passed.
bool within(double seconds, const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool has_ended(pid_t pid) {
    siginfo_t info{};
    // WNOHANG returns at once and WNOWAIT leaves the child to be reaped; when no child has ended,
    // si_pid stays 0, which is why it is compared with `pid`.
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

std::string run_tool(const std::string &program, const std::vector<std::string> &args,
                     const std::string &folder) {
    // Every run gets -v error; ffmpeg also gets -nostdin and -y, so it neither reads input nor
    // stops to ask before overwriting.
    std::vector<std::string> all{"-v", "error"};
    if (program == "ffmpeg") all.insert(all.end(), {"-nostdin", "-y"});
    all.insert(all.end(), args.begin(), args.end());
    const HostRun run = run_program(program, all, folder);
    // A failure is recorded with EXPECT, so the test goes on and the output is still returned.
    EXPECT_EQ(run.exit_code, 0) << program << " failed: " << run.err;
    return run.out;
}

void write_ppm(const std::string &path, int w, int h, const std::vector<PIXEL> &pixels) {
    // A binary P6 header with maxval 255, then three bytes per pixel in order.
    std::string bytes = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (const PIXEL &p : pixels)
        bytes += {char(p.r), char(p.g), char(p.b)};
    write_file(path, bytes);
}

std::vector<PIXEL> read_ppm(const std::string &path, int &w, int &h) {
    const std::string bytes = read_file(path);
    int maxval = 0, consumed = 0;
    w = h = 0;
    // Spaces in the format match any whitespace, and %n gives the offset just after maxval; the
    // one whitespace byte after it is skipped below. If the header does not parse, w and h stay 0
    // and no pixels are read.
    std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &consumed);
    std::vector<PIXEL> pixels;
    // At most w * h pixels are taken; a truncated file gives fewer.
    for (size_t i = size_t(consumed) + 1; i + 2 < bytes.size() + 0 && pixels.size() < size_t(w * h);
         i += 3)
        pixels.push_back(rgb(uint8_t(bytes[i]), uint8_t(bytes[i + 1]), uint8_t(bytes[i + 2])));
    return pixels;
}

Clip decode_with_ffmpeg(const std::string &path, int w, int h, const std::string &folder) {
    run_tool("ffmpeg", {"-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "decoded.rgb"}, folder);
    const std::string bytes = read_file(folder + "/decoded.rgb");
    std::remove((folder + "/decoded.rgb").c_str());
    Clip clip;
    clip.w = w;
    clip.h = h;
    const size_t frame_bytes = size_t(w) * size_t(h) * 3;
    // Frames are cut every w * h * 3 bytes and a trailing partial frame is dropped: at 4 x 2, 24
    // bytes a frame, 50 bytes give two frames. ffmpeg is not told the size, so w and h must match
    // the stream's.
    for (size_t at = 0; at + frame_bytes <= bytes.size(); at += frame_bytes) {
        std::vector<PIXEL> frame;
        for (size_t i = at; i < at + frame_bytes; i += 3)
            frame.push_back(rgb(uint8_t(bytes[i]), uint8_t(bytes[i + 1]), uint8_t(bytes[i + 2])));
        clip.frames.push_back(frame);
    }
    return clip;
}
