// The capture path end to end on the virtual clock, as `marlinctl demo` runs
// it: four ports producing blocks on their timers, the interrupt, the block
// routine, the ring, the frames, the application writing every frame to a
// file. Against it, in the same run, its floor: the same bytes produced,
// copied into a ring and from there into frames through buffers larger than
// the caches, and written to a file in frames. Also counted: how often each
// thread of the machine was woken per block. And the same as a user sees it:
// the whole process of `marlinctl --clock virtual demo`, against the floor
// of the bytes it captured.
#include "capture_support.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

using benchsupport::check;

constexpr int kChannels = 4;
constexpr size_t kBlock = 0xBC00;
constexpr size_t kFrame = 2 * kBlock;

// Appends whole frames to a file, checking every write.
class FrameFile {
public:
    explicit FrameFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
    {
        if (fd_ < 0) throw std::runtime_error("cannot write " + path.string());
    }
    ~FrameFile() { ::close(fd_); }
    void write(const void* data, size_t n)
    {
        const char* p = static_cast<const char*>(data);
        while (n) {
            ssize_t w = ::write(fd_, p, n);
            if (w <= 0) throw std::runtime_error("write failed");
            p += w;
            n -= size_t(w);
        }
    }

private:
    int fd_;
};

struct PathFigures {
    uint64_t bytes = 0;
    uint64_t blocks = 0;
    double cpu = 0;
    double wall = 0;
    platform::WakeCounts wakes;
    uint64_t switches = 0;
};

// Captures every channel's test feed (each at its own bitrate, as different
// multiplexes would come) for `seconds` of machine time into files.
PathFigures capturePath(double seconds, const std::filesystem::path& dir)
{
    host::MachineDescription d = benchsupport::cardsAt(1, 20000, dir);
    const std::array<uint32_t, kChannels> kbps{30000, 19900, 12000, 14700};
    for (int c = 0; c < kChannels; ++c) d.cards[0].channels[size_t(c)].ts.bitrateKbps = kbps[size_t(c)];
    host::Machine m(d, platform::ClockMode::Virtual);
    m.kernel().setDebugSink(nullptr);
    check(m.bringUp(), "bring-up");
    std::array<benchsupport::CapturePin, kChannels> pins;
    std::vector<std::unique_ptr<FrameFile>> files;
    for (int c = 0; c < kChannels; ++c) {
        m.setTestFeed(0, c, true);
        pins[size_t(c)].open(m, 0, c);
        files.push_back(std::make_unique<FrameFile>(dir / ("capture-" + std::to_string(c) + ".ts")));
    }
    for (auto& p : pins) p.run();

    platform::Kernel& k = m.kernel();
    PathFigures r;
    uint64_t blocks0 = 0;
    for (int c = 0; c < kChannels; ++c) blocks0 += m.tsPort(0, c).blocksWritten();
    const platform::WakeCounts w0 = k.wakeCounts();
    const uint64_t sw0 = benchsupport::voluntarySwitches();
    const double cpu0 = benchsupport::cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const uint64_t end = k.nowNs() + uint64_t(seconds * 1e9);
    while (k.nowNs() < end) {
        for (int c = 0; c < kChannels; ++c) {
            platform::ksuser::Frame f;
            auto& pin = pins[size_t(c)].pin;
            if (pin.take(&f, 10000000) != STATUS_SUCCESS) continue;
            if (f.status == STATUS_SUCCESS) {
                files[size_t(c)]->write(f.data, f.dataUsed);
                r.bytes += f.dataUsed;
            }
            pin.submit(f.data, f.size);
        }
    }
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    r.cpu = benchsupport::cpuSeconds() - cpu0;
    r.switches = benchsupport::voluntarySwitches() - sw0;
    const platform::WakeCounts w1 = k.wakeCounts();
    r.wakes = {w1.interrupt - w0.interrupt, w1.dpc - w0.dpc, w1.waiter - w0.waiter};
    for (int c = 0; c < kChannels; ++c) r.blocks += m.tsPort(0, c).blocksWritten();
    r.blocks -= blocks0;
    for (auto& p : pins) p.pin.setState(KSSTATE_STOP);
    return r;
}

// The floor: produce each block, copy it into a ring, copy the ring into
// frames, write the frames to a file; each stage walks a buffer larger than
// the caches. Returns the CPU seconds.
double copyFloor(uint64_t bytes, const std::filesystem::path& dir)
{
    // 64 MiB a stage: more than the last-level cache a core of these
    // machines reaches, not so much that the page cache of the file has to
    // give way to it.
    const size_t region = (size_t(64) << 20) / kFrame * kFrame;
    std::vector<uint8_t> pattern(kBlock);
    for (size_t i = 0; i < kBlock; ++i) pattern[i] = uint8_t(i * 7);
    // Touched once before the clock runs, as the machine's buffers are.
    std::vector<uint8_t> area(region, 1), ring(region, 2), frames(region, 3);
    FrameFile out(dir / "floor.ts");
    const double cpu0 = benchsupport::cpuSeconds();
    size_t at = 0;
    for (uint64_t done = 0; done < bytes; done += kFrame) {
        for (size_t b = 0; b < 2; ++b) {
            std::memcpy(&area[at + b * kBlock], pattern.data(), kBlock);
            std::memcpy(&ring[at + b * kBlock], &area[at + b * kBlock], kBlock);
        }
        std::memcpy(&frames[at], &ring[at], kFrame);
        out.write(&frames[at], kFrame);
        at = (at + kFrame) % region;
    }
    benchmark::DoNotOptimize(frames.data());
    return benchsupport::cpuSeconds() - cpu0;
}

void CapturePath(benchmark::State& state)
{
    const double seconds = double(state.range(0));
    benchsupport::ScratchDir dir;
    PathFigures p;
    double floor = 0;
    for (auto _ : state) {
        p = capturePath(seconds, dir.path());
        floor = copyFloor(p.bytes, dir.path());
    }
    const double bytes = double(std::max<uint64_t>(1, p.bytes));
    const double blocks = double(std::max<uint64_t>(1, p.blocks));
    state.counters["MB"] = bytes / 1e6;
    state.counters["wall_s"] = p.wall;
    state.counters["cpu_ns_per_byte"] = p.cpu * 1e9 / bytes;
    state.counters["floor_ns_per_byte"] = floor * 1e9 / bytes;
    state.counters["over_floor"] = p.cpu / std::max(floor, 1e-9);
    state.counters["isr_wakes_per_block"] = double(p.wakes.interrupt) / blocks;
    state.counters["dpc_wakes_per_block"] = double(p.wakes.dpc) / blocks;
    state.counters["app_wakes_per_block"] = double(p.wakes.waiter) / blocks;
    state.counters["sleeps_per_block"] = double(p.switches) / blocks;
}
// Argument: seconds of machine time; one capture per run.
BENCHMARK(CapturePath)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU seconds of the children this process has waited for, every thread.
double childCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// `marlinctl --clock virtual demo` for `seconds` of machine time, in the
// folder (its state and its four files there): the bytes it captured and
// the CPU seconds of the whole process, start-up and tuning included.
std::pair<uint64_t, double> demoCommand(double seconds, const std::filesystem::path& dir)
{
    const std::string command = "cd '" + dir.string() + "' && XDG_STATE_HOME='" + dir.string() +
                                "' '" MARLINCTL "' --clock virtual --json demo --seconds " + std::to_string(seconds) +
                                " 2>&1";
    const double cpu0 = childCpuSeconds();
    FILE* p = popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run marlinctl");
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (pclose(p) != 0) throw std::runtime_error("marlinctl demo failed: " + out);
    const double cpu = childCpuSeconds() - cpu0;
    uint64_t bytes = 0;
    for (const auto& row : nlohmann::json::parse(out)) bytes += row.at("bytes").get<uint64_t>();
    return {bytes, cpu};
}

void DemoCommand(benchmark::State& state)
{
    benchsupport::ScratchDir dir;
    std::pair<uint64_t, double> demo;
    double floor = 0;
    for (auto _ : state) {
        demo = demoCommand(double(state.range(0)), dir.path());
        floor = copyFloor(demo.first, dir.path());
    }
    const double bytes = double(std::max<uint64_t>(1, demo.first));
    state.counters["MB"] = bytes / 1e6;
    state.counters["cpu_ns_per_byte"] = demo.second * 1e9 / bytes;
    state.counters["floor_ns_per_byte"] = floor * 1e9 / bytes;
    state.counters["demo_over_floor"] = demo.second / std::max(floor, 1e-9);
}
// Argument: seconds of machine time, as `demo --seconds`.
BENCHMARK(DemoCommand)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
