// Runs the built ormelt-host as a user would and collects what it left: exit status, standard
// output and error, peak memory, and the files in its working folder.
#ifndef ORMELT_TESTS_HOST_PROCESS_H
#define ORMELT_TESTS_HOST_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/pixel_frames.h"

struct HostRun {
    int exit_code = -1; // -1 when killed by a signal
    std::string out;    // standard output
    std::string err;    // standard error
    long peak_memory_kb = 0;
};

// A fresh folder that is removed with the object.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    std::string path(const std::string &name) const {
        return path_ + "/" + name;
    }
    const std::string &path() const {
        return path_;
    }
    // Names of the files in the folder, hidden ones included, sorted.
    std::vector<std::string> files() const;

  private:
    std::string path_;
};

// Bad luck that a run can meet, arranged for one child process.
struct ChildSetup {
    std::vector<std::string> env;              // NAME=value, added to the child's environment
    std::vector<int> closed;                   // standard descriptors (0-2) it starts without
    long file_size_limit = -1;                 // bytes any file it writes may hold, -1: none
    std::vector<std::pair<int, int>> signals;  // milliseconds after its start, signal sent
    std::function<void(pid_t child)> in_child; // runs in the child, in `folder`, before exec
};

// Whether this build's host reads and writes media through FFmpeg's libraries. Without them (as in
// the 32-bit build) it takes PPM and PAM images only, and tests of other formats are skipped.
constexpr bool kHostHasFfmpeg =
#ifdef ORMELT_HOST_HAS_FFMPEG
    true;
#else
    false;
#endif
#define SKIP_UNLESS_HOST_HAS_FFMPEG()                                                              \
    if (!kHostHasFfmpeg) GTEST_SKIP() << "this host reads and writes PPM and PAM images only"

// Whether the programs of this build run under a user-mode emulator (qemu-i386 for the 32-bit
// build where the kernel cannot start them). qemu-i386 7.2 loses track of which thread is which
// once a thread has run a signal handler: pthread_join then fails with EDEADLK, and the host, whose
// reading and writing threads are joined when a signal stops it, aborts. Tests that stop the host
// with a signal and check how it ended are skipped there; they run wherever the kernel runs it.
constexpr bool kUnderEmulator =
#ifdef ORMELT_TESTS_UNDER_EMULATOR
    true;
#else
    false;
#endif
#define SKIP_UNDER_EMULATOR_WHEN_SIGNALLED()                                                       \
    if (kUnderEmulator)                                                                            \
    GTEST_SKIP() << "under qemu-i386 a thread that has handled a signal cannot join another"

// Whether every file a host command line names is a PPM or PAM image or a module, which every
// build of the host takes.
bool names_only_pnm_images(const std::vector<std::string> &args);

// Runs `program` with `args` in `folder`. Standard input is empty.
HostRun run_program(const std::string &program, const std::vector<std::string> &args,
                    const std::string &folder, const ChildSetup &setup = {});
HostRun run_host(const std::vector<std::string> &args, const std::string &folder,
                 const ChildSetup &setup = {});
// As run_host, reading standard error as it comes: once it holds `line`, `signal` is sent to the
// host, at most once. A signal at a fixed time could come before the host has got to its work, or
// after it, on a slow or emulated machine; a line it wrote cannot.
HostRun run_host_signalled_after_line(const std::vector<std::string> &args,
                                      const std::string &folder, const std::string &line,
                                      int signal, const ChildSetup &setup = {});
// As run_host, with `drive` called on this thread once the host has started, with its process id;
// the host is then awaited. `drive` must see that the host ends (a waitid with WNOWAIT leaves it
// to be awaited here).
HostRun run_host_driven(const std::vector<std::string> &args, const std::string &folder,
                        const ChildSetup &setup, const std::function<void(pid_t host)> &drive);
// As run_host, with standard error a terminal; `err` is what the terminal received. With
// `stdout_too`, standard output is the same terminal. With an `answer`, so is standard input, and
// the answer is typed, with Enter, once the terminal shows "[y/N] ".
HostRun run_host_on_terminal(const std::vector<std::string> &args, const std::string &folder,
                             bool stdout_too = false, const std::string &answer = "");

// The file a host's standard output goes to, beside its folder, while it runs.
std::string host_output_path(const std::string &folder);
// The processes whose command line holds `text`; those ended but not yet reaped are left out.
std::vector<pid_t> processes_naming(const std::string &text);
// Ends every process whose command line holds `text`, by its id: what a failed test left running.
void kill_processes_naming(const std::string &text);
// Whether `done` became true within `seconds`, asked every 20 ms.
bool within(double seconds, const std::function<bool()> &done);
// Whether the child `pid` has ended, leaving it to be reaped.
bool has_ended(pid_t pid);

// Runs ffmpeg or ffprobe quietly; fails the test when it fails.
std::string run_tool(const std::string &program, const std::vector<std::string> &args,
                     const std::string &folder);

struct Clip {
    int w = 0, h = 0;
    std::vector<std::vector<PIXEL>> frames;
};

void write_ppm(const std::string &path, int w, int h, const std::vector<PIXEL> &pixels);
std::vector<PIXEL> read_ppm(const std::string &path, int &w, int &h);
// Every frame of a video or image file, decoded by the ffmpeg program to RGB.
Clip decode_with_ffmpeg(const std::string &path, int w, int h, const std::string &folder);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);

#endif
