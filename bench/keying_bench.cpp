// Times the engine against OpenCV doing the same job and against the memory floor, and prints the
// ratios of medians with their targets. Frames are keyed through the module's own filter table,
// loaded from the build's ormelt.auf as the editor loads it. Standard output, where the trace
// lines go, is sent to /dev/null while measuring; the report goes to the original standard output.
//
// Usage: ormelt_bench [--module=PATH] [Google Benchmark flags]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <emmintrin.h>
#include <opencv2/core.hpp>

#include "bench/bench_frames.h"
#include "bench/opencv_keying.h"
#include "host/editor/yc_convert.h"
#include "tests/support/fake_editor.h"

namespace {

const FILTER_DLL *table = nullptr;

// Pass-through conversions: the PIXEL bytes ride in the YC values in memory order, so that only
// the filter's own work is timed.
BOOL carried_yc2rgb(PIXEL *out, const PIXEL_YC *in, int count) {
    unsigned char *bytes = reinterpret_cast<unsigned char *>(out);
    const short *values = reinterpret_cast<const short *>(in);
    const int n = 3 * count;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + i), _mm_packus_epi16(low, high));
    }
    for (; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(values[i]);
    return TRUE;
}

BOOL carried_rgb2yc(PIXEL_YC *out, const PIXEL *in, int count) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(in);
    short *values = reinterpret_cast<short *>(out);
    const int n = 3 * count;
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(values + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(values + i + 8), _mm_unpackhi_epi8(v, zero));
    }
    for (; i < n; ++i)
        values[i] = bytes[i];
    return TRUE;
}

struct Size {
    const char *name;
    int w, h;
};
const Size kSizes[] = {{"720p", 1280, 720}, {"1080p", 1920, 1080}, {"4K", 3840, 2160}};

// One frame's images, made once per kind and size.
struct Frame {
    int w, h;
    std::vector<PIXEL> rgb;
    std::vector<PIXEL_YC> carried, converted, temp;
    std::vector<PIXEL> scratch;
    cv::Mat mat;
    OpenCvKeying opencv;    // kept, so that OpenCV reuses its buffers as the engine does
    OpenCvKeying labelling; // its mask made once, before timing
};

Frame &frame_for(FrameKind kind, const Size &size) {
    static std::map<std::pair<int, int>, std::unique_ptr<Frame>> frames;
    auto &slot = frames[{int(kind), size.w}];
    if (slot) return *slot;
    slot = std::make_unique<Frame>();
    Frame &f = *slot;
    f.w = size.w;
    f.h = size.h;
    f.rgb = make_frame(kind, f.w, f.h);
    const size_t n = f.rgb.size();
    f.carried.resize(n);
    f.converted.resize(n);
    f.temp.resize(n);
    f.scratch.resize(n);
    carried_rgb2yc(f.carried.data(), f.rgb.data(), int(n));
    rgb2yc(f.converted.data(), f.rgb.data(), int(n));
    f.mat = cv::Mat(f.h, f.w, CV_8UC3, f.rgb.data());
    return f;
}

// The number of region lines that one call of func_proc writes for f: each holds the only '>' of
// its line, and the lines below the threshold hold none.
long engine_region_lines(Frame &f) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    long count = 0;
    std::thread reader([&] {
        char buffer[1 << 16];
        ssize_t got;
        while ((got = read(ends[0], buffer, sizeof buffer)) > 0)
            count += std::count(buffer, buffer + got, '>');
    });
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    FakeEditor editor(*table);
    editor.services.yc2rgb = carried_yc2rgb;
    editor.services.rgb2yc = carried_rgb2yc;
    FILTER_PROC_INFO fpip = frame_info(f.carried.data(), f.temp.data(), {f.w, f.h, f.w, f.h});
    const BOOL done = table->func_proc(&editor.fp, &fpip);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO); // closes the pipe's last writing end
    close(saved);
    reader.join();
    close(ends[0]);
    return done ? count : -1;
}

// Frames from memory. The figures above key, and copy, one frame over and over, so on a processor
// whose last-level cache holds the frame and every buffer they measure the cache, not memory. An
// editor hands the filter a new frame each time; here every call takes the next of enough copies
// of the frame, in their own buffers, to fill twice the last-level cache, so that each call reads
// its frame from memory and writes its result there, for func_proc and for the floor alike.
struct ColdFrames {
    std::vector<std::vector<PIXEL_YC>> inputs, outputs;
    size_t next = 0;
};

size_t last_level_cache_bytes() {
    const long reported = sysconf(_SC_LEVEL3_CACHE_SIZE);
    return reported > 0 ? size_t(reported) : size_t(64) << 20;
}

ColdFrames &cold_frames_for(FrameKind kind, const Size &size) {
    static std::map<std::pair<int, int>, std::unique_ptr<ColdFrames>> pools;
    auto &slot = pools[{int(kind), size.w}];
    if (slot) return *slot;
    slot = std::make_unique<ColdFrames>();
    const Frame &f = frame_for(kind, size);
    const size_t pair_bytes = 2 * f.converted.size() * sizeof(PIXEL_YC);
    const size_t wanted = std::min(2 * last_level_cache_bytes(), size_t(3) << 30);
    const size_t pairs = std::max<size_t>(4, wanted / pair_bytes + 1);
    for (size_t i = 0; i < pairs; ++i) {
        slot->inputs.push_back(f.converted);
        slot->outputs.emplace_back(f.converted.size(), PIXEL_YC{});
    }
    return *slot;
}

// Keys f over and over, or with `cold` the next of its copies at each call.
void run_func_proc(benchmark::State &state, Frame &f, bool host_conversions,
                   ColdFrames *cold = nullptr) {
    FakeEditor editor(*table);
    editor.services.yc2rgb = host_conversions ? yc2rgb : carried_yc2rgb;
    editor.services.rgb2yc = host_conversions ? rgb2yc : carried_rgb2yc;
    PIXEL_YC *input = host_conversions ? f.converted.data() : f.carried.data();
    auto key = [&] {
        FILTER_PROC_INFO fpip = frame_info(input, f.temp.data(), {f.w, f.h, f.w, f.h});
        if (cold != nullptr) {
            const size_t i = cold->next++ % cold->inputs.size();
            fpip.ycp_edit = cold->inputs[i].data();
            fpip.ycp_temp = cold->outputs[i].data();
        }
        const BOOL done = table->func_proc(&editor.fp, &fpip);
        std::fflush(stdout);
        benchmark::DoNotOptimize(fpip.ycp_edit);
        benchmark::ClobberMemory();
        return done;
    };
    if (!key()) state.SkipWithError("func_proc declined the frame"); // and takes its storage
    for (auto _ : state)
        key();
}

void engine(benchmark::State &state, FrameKind kind, Size size) {
    run_func_proc(state, frame_for(kind, size), false);
}

void whole(benchmark::State &state, FrameKind kind, Size size) {
    run_func_proc(state, frame_for(kind, size), true);
}

void conversions(benchmark::State &state, FrameKind kind, Size size) {
    Frame &f = frame_for(kind, size);
    for (auto _ : state) {
        for (int y = 0; y < f.h; ++y)
            yc2rgb(f.scratch.data() + size_t(y) * f.w, f.converted.data() + size_t(y) * f.w, f.w);
        for (int y = 0; y < f.h; ++y)
            rgb2yc(f.temp.data() + size_t(y) * f.w, f.scratch.data() + size_t(y) * f.w, f.w);
        benchmark::ClobberMemory();
    }
}

// The pass-through conversions alone, row by row as the engine calls them: the part of the
// engine figure that is the editor's and not the filter's.
void carried_conversions(benchmark::State &state, FrameKind kind, Size size) {
    Frame &f = frame_for(kind, size);
    for (auto _ : state) {
        for (int y = 0; y < f.h; ++y)
            carried_yc2rgb(f.scratch.data() + size_t(y) * f.w, f.carried.data() + size_t(y) * f.w,
                           f.w);
        for (int y = 0; y < f.h; ++y)
            carried_rgb2yc(f.temp.data() + size_t(y) * f.w, f.scratch.data() + size_t(y) * f.w,
                           f.w);
        benchmark::ClobberMemory();
    }
}

void opencv(benchmark::State &state, FrameKind kind, Size size) {
    Frame &f = frame_for(kind, size);
    auto key = [&] {
        opencv_keying(f.mat, f.opencv, kind == FrameKind::Checker);
        std::fflush(stdout);
        benchmark::ClobberMemory();
    };
    key(); // takes its buffers
    for (auto _ : state)
        key();
}

// OpenCV's labelling alone on the key mask, made before timing. Its number of regions must be the
// engine's, or the figure is not the same job.
void opencv_labels(benchmark::State &state, FrameKind kind, Size size) {
    Frame &f = frame_for(kind, size);
    opencv_key_mask(f.mat, f.labelling);
    const long regions = opencv_labelling(f.labelling) - 1;
    const long engine_regions = engine_region_lines(f);
    if (regions != engine_regions) {
        const std::string message = "OpenCV labels " + std::to_string(regions) +
                                    " regions, the engine " + std::to_string(engine_regions);
        state.SkipWithError(message.c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(opencv_labelling(f.labelling));
        benchmark::ClobberMemory();
    }
}

// One read of the YC frame and one write of a YC frame of the same size.
void memory_floor(benchmark::State &state, FrameKind kind, Size size) {
    Frame &f = frame_for(kind, size);
    for (auto _ : state) {
        std::memcpy(f.temp.data(), f.converted.data(), f.temp.size() * sizeof(PIXEL_YC));
        benchmark::ClobberMemory();
    }
}

void whole_from_memory(benchmark::State &state, FrameKind kind, Size size) {
    run_func_proc(state, frame_for(kind, size), true, &cold_frames_for(kind, size));
}

void floor_from_memory(benchmark::State &state, FrameKind kind, Size size) {
    ColdFrames &cold = cold_frames_for(kind, size);
    for (auto _ : state) {
        const size_t i = cold.next++ % cold.inputs.size();
        std::memcpy(cold.outputs[i].data(), cold.inputs[i].data(),
                    cold.inputs[i].size() * sizeof(PIXEL_YC));
        benchmark::ClobberMemory();
    }
}

std::string figure_name(const char *what, FrameKind kind, const Size &size) {
    return std::string(what) + "/" + frame_kind_name(kind) + "/" + size.name;
}

// Collects the median of every figure while the console reporter prints as usual.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> medians; // seconds per iteration

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] =
                    run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
};

enum class Measure { engine_vs_opencv, engine_vs_labelling, whole_vs_floor };

struct Target {
    Measure measure;
    FrameKind kind;
    int size;
    double bound;
};

int report(const MedianReporter &reporter, std::ostream &out) {
    auto median = [&](const std::string &name) {
        auto it = reporter.medians.find(name);
        return it == reporter.medians.end() ? 0.0 : it->second;
    };
    auto ratio = [&](const char *a, const char *b, FrameKind kind, const Size &size) {
        const double denominator = median(figure_name(b, kind, size));
        return denominator > 0 ? median(figure_name(a, kind, size)) / denominator : 0.0;
    };
    char line[256];
    out << "\nRatios of medians (higher is better for the OpenCV columns; lower for the others)\n";
    out << "kind      size    OpenCV/engine  OpenCV labels/engine  whole/floor  conversions/floor"
           "  engine/floor\n";
    for (FrameKind kind : all_frame_kinds())
        for (const Size &size : kSizes) {
            std::snprintf(
                line, sizeof line, "%-9s %-7s %13.2f %21.2f %12.2f %18.2f %13.2f\n",
                frame_kind_name(kind).c_str(), size.name, ratio("opencv", "engine", kind, size),
                ratio("opencv_labels", "engine", kind, size), ratio("whole", "floor", kind, size),
                ratio("conversions", "floor", kind, size), ratio("engine", "floor", kind, size));
            out << line;
        }

    // The engine figure includes the editor's conversions, which func_proc must call on every row;
    // even pass-through ones bound how far the engine can get ahead of OpenCV's labelling alone.
    out << "\nThe filter's own part: engine minus the pass-through conversions it calls\n";
    out << "kind      size    conversions/engine  OpenCV labels/(engine - conversions)\n";
    for (FrameKind kind : all_frame_kinds())
        for (const Size &size : kSizes) {
            const double engine = median(figure_name("engine", kind, size));
            const double carried = median(figure_name("carried_conversions", kind, size));
            const double labels = median(figure_name("opencv_labels", kind, size));
            const double own = engine - carried;
            std::snprintf(line, sizeof line, "%-9s %-7s %18.2f %37.2f\n",
                          frame_kind_name(kind).c_str(), size.name,
                          engine > 0 ? carried / engine : 0.0, own > 0 ? labels / own : 0.0);
            out << line;
        }

    out << "\nFrames from memory (a new frame each call), studio\n";
    out << "size    whole/floor  whole/floor with the frame in the cache\n";
    for (const Size &size : kSizes) {
        std::snprintf(line, sizeof line, "%-7s %11.2f %12.2f\n", size.name,
                      ratio("whole_from_memory", "floor_from_memory", FrameKind::Studio, size),
                      ratio("whole", "floor", FrameKind::Studio, size));
        out << line;
    }

    std::vector<Target> targets;
    for (FrameKind kind : all_frame_kinds())
        for (int s = 0; s < 3; ++s)
            targets.push_back({Measure::engine_vs_opencv, kind, s,
                               s == 0                       ? 1.0
                               : kind == FrameKind::Checker ? 3.0
                                                            : 5.0});
    targets.push_back({Measure::whole_vs_floor, FrameKind::Studio, 1, 4.0});
    targets.push_back({Measure::engine_vs_labelling, FrameKind::Noise, 1, 3.0});
    int failed = 0;
    out << "\nTargets\n";
    for (const Target &t : targets) {
        const Size &size = kSizes[t.size];
        const char *what = "whole func_proc/memory floor, frames from memory";
        double value = 0;
        bool at_least = true;
        switch (t.measure) {
        case Measure::engine_vs_opencv:
            what = "OpenCV/engine";
            value = ratio("opencv", "engine", t.kind, size);
            break;
        case Measure::engine_vs_labelling:
            what = "OpenCV labelling alone/engine";
            value = ratio("opencv_labels", "engine", t.kind, size);
            break;
        case Measure::whole_vs_floor:
            value = ratio("whole_from_memory", "floor_from_memory", t.kind, size);
            at_least = false;
            break;
        }
        const bool pass = at_least ? value >= t.bound : value > 0 && value <= t.bound;
        failed += !pass;
        std::snprintf(line, sizeof line, "%-4s %-9s %-6s %s %.2f (target %s %.0f)\n",
                      pass ? "pass" : "FAIL", frame_kind_name(t.kind).c_str(), size.name, what,
                      value, at_least ? ">=" : "<=", t.bound);
        out << line;
    }
    out << (failed ? "Some targets missed.\n" : "All targets met.\n");
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
    std::string module_path = ORMELT_MODULE_PATH;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--module=", 9) == 0)
            module_path = argv[i] + 9;
        else
            args.push_back(argv[i]);
    }
    int arg_count = int(args.size());
    benchmark::Initialize(&arg_count, args.data());

    void *module = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto get_table =
        module ? reinterpret_cast<GET_FILTER_TABLE_FUNC>(dlsym(module, FILTER_TABLE_EXPORT_NAME))
               : nullptr;
    table = get_table ? get_table() : nullptr;
    if (table == nullptr || table->func_proc == nullptr) {
        std::fprintf(stderr, "ormelt_bench: cannot use the module %s: %s\n", module_path.c_str(),
                     module ? "no filter table" : dlerror());
        return 2;
    }
    cv::setNumThreads(0); // OpenCV sequential, like the filter

    using Figure = void (*)(benchmark::State &, FrameKind, Size);
    const std::pair<const char *, Figure> figures[] = {
        {"engine", engine},           {"whole", whole},
        {"conversions", conversions}, {"carried_conversions", carried_conversions},
        {"opencv", opencv},           {"opencv_labels", opencv_labels},
        {"floor", memory_floor}};
    auto add = [](const char *name, Figure figure, FrameKind kind, const Size &size) {
        benchmark::RegisterBenchmark(figure_name(name, kind, size).c_str(), figure, kind, size)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(7)
            ->ReportAggregatesOnly(true)
            ->MinTime(0.2)
            ->UseRealTime();
    };
    for (FrameKind kind : all_frame_kinds())
        for (const Size &size : kSizes)
            for (const auto &figure : figures)
                add(figure.first, figure.second, kind, size);
    for (const Size &size : kSizes) {
        add("whole_from_memory", whole_from_memory, FrameKind::Studio, size);
        add("floor_from_memory", floor_from_memory, FrameKind::Studio, size);
    }

    // The trace goes to /dev/null; the report to where standard output pointed.
    std::fflush(stdout);
    const int report_fd = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
    std::ofstream out("/proc/self/fd/" + std::to_string(report_fd));
    MedianReporter reporter;
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&out);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const int status = report(reporter, out);
    out.flush();
    benchmark::Shutdown();
    return status;
}
