// Many cards capturing at once on the real clock: every channel of every
// card at the highest bitrate a multiplex of the card's standard carries in
// the built-in air, each channel's frames taken and given back by a thread
// of the application as they complete. A card count holds in real time when
// no block was dropped and the ports kept their pace.
#include "capture_support.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using benchsupport::check;

constexpr size_t kBlock = 0xBC00;
// Blocks a port's ring holds at most (1 MiB).
constexpr unsigned kRingBlocks = 0x100000 / kBlock + 1;

// The fastest stream a DVB-T or DVB-T2 multiplex of the built-in air
// carries (the default card's mode receives both).
uint32_t highestTerrestrialKbps()
{
    uint32_t best = 0;
    for (const auto& mux : sim::rf::Environment::builtIn().muxes) {
        if (mux.system == sim::rf::System::DvbT) best = std::max(best, mux.ts.bitrateKbps);
        if (mux.system == sim::rf::System::DvbT2)
            for (const auto& plp : mux.plps) best = std::max(best, plp.ts.bitrateKbps);
    }
    return best;
}

struct ScaleFigures {
    size_t channels = 0;
    double wall = 0;
    double cpu = 0;
    uint64_t blocks = 0;    // written by the ports
    uint64_t expected = 0;  // that the bitrate asks for in the time
    uint64_t dropped = 0;
    uint64_t longestDpcUs = 0;  // one DPC's run, processor time
    bool holds() const { return dropped == 0 && blocks * 100 >= expected * 98; }
};

// One application thread per channel: takes each completed frame, counts its
// bytes, gives it back.
class ChannelReader {
public:
    explicit ChannelReader(benchsupport::CapturePin& pin) : pin_(pin), thread_([this] { loop(); }) {}
    ~ChannelReader() { finish(); }
    // Once the ports are stopped: takes what is left and ends.
    void finish()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint64_t bytes() const { return bytes_; }

private:
    void loop()
    {
        // As a capture application asks for its reading threads (on the real
        // platform through the multimedia scheduler): before ordinary threads.
        (void)setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), -20);
        for (;;) {
            platform::ksuser::Frame f;
            NTSTATUS st = pin_.pin.take(&f, 50000000);
            if (st == STATUS_TIMEOUT && stop_) return;
            if (st != STATUS_SUCCESS) continue;
            if (f.status == STATUS_SUCCESS) bytes_ += f.dataUsed;
            pin_.pin.submit(f.data, f.size);
        }
    }
    benchsupport::CapturePin& pin_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> bytes_{0};
    std::thread thread_;
};

ScaleFigures captureCards(size_t cards, double seconds, uint32_t kbps)
{
    benchsupport::ScratchDir dir;
    host::Machine m(benchsupport::cardsAt(cards, kbps, dir.path()), platform::ClockMode::Real);
    m.kernel().setDebugSink(nullptr);
    check(m.loadDriver(), "driver");
    for (size_t c = 0; c < cards; ++c) check(m.add(c), "add");
    // The cards start side by side: each start mostly waits on its chips.
    {
        std::vector<NTSTATUS> started(cards, STATUS_UNSUCCESSFUL);
        std::vector<std::thread> starters;
        for (size_t c = 0; c < cards; ++c) starters.emplace_back([&, c] { started[c] = m.start(c); });
        for (auto& t : starters) t.join();
        for (NTSTATUS st : started) check(st, "start");
    }
    std::vector<std::unique_ptr<benchsupport::CapturePin>> pins;
    for (size_t c = 0; c < cards; ++c)
        for (int p = 0; p < 4; ++p) {
            m.setTestFeed(c, p, true);
            pins.push_back(std::make_unique<benchsupport::CapturePin>());
            pins.back()->open(m, c, p);
        }
    std::vector<std::unique_ptr<ChannelReader>> readers;
    for (auto& p : pins) {
        p->run();
        readers.push_back(std::make_unique<ChannelReader>(*p));
    }
    ScaleFigures r;
    r.channels = pins.size();
    uint64_t blocks0 = 0;
    for (size_t c = 0; c < cards; ++c)
        for (int p = 0; p < 4; ++p) blocks0 += m.tsPort(c, p).blocksWritten();
    const double cpu0 = benchsupport::cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    r.cpu = benchsupport::cpuSeconds() - cpu0;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    // The ports stop. A ring may still hold blocks that waited for frames:
    // one block more on every port at a time, each handled before the next,
    // delivers a frame each until no more than two blocks are left.
    for (size_t c = 0; c < cards; ++c)
        for (int p = 0; p < 4; ++p) {
            m.tsPort(c, p).setTimed(false);
            r.blocks += m.tsPort(c, p).blocksWritten();
        }
    r.blocks -= blocks0;
    m.kernel().waitIdle();
    for (unsigned i = 0; i < kRingBlocks; ++i) {
        for (size_t c = 0; c < cards; ++c)
            for (int p = 0; p < 4; ++p) m.tsPort(c, p).pushBlocks(1);
        m.kernel().waitIdle();
        // The frames the readers gave back are queued again before the next.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (auto& rd : readers) rd->finish();
    for (size_t c = 0; c < cards; ++c)
        for (int p = 0; p < 4; ++p) {
            uint64_t written = m.tsPort(c, p).blocksWritten();
            uint64_t delivered = readers[c * 4 + size_t(p)]->bytes() / kBlock;
            // Frames take two blocks, and the ring keeps a block's last byte:
            // up to two blocks wait in it without anything lost.
            if (written > delivered + 2) r.dropped += written - delivered - 2;
        }
    r.expected = uint64_t(r.wall * kbps * 1000 / 8 / kBlock) * r.channels;
    r.longestDpcUs = m.kernel().routineTimes().longestDpcUs;
    readers.clear();
    for (auto& p : pins) p->pin.setState(KSSTATE_STOP);
    pins.clear();
    m.tearDown();
    return r;
}

void report(benchmark::State& state, size_t cards, const ScaleFigures& f, uint32_t kbps)
{
    state.counters["cards"] = double(cards);
    if (!f.channels) return;
    state.counters["channels"] = double(f.channels);
    state.counters["channel_mbps"] = kbps / 1000.0;
    state.counters["cpu_pct_per_channel"] = f.cpu / f.wall / double(f.channels) * 100;
    state.counters["dropped_blocks"] = double(f.dropped);
    state.counters["blocks_on_time_pct"] = double(f.blocks) * 100 / double(std::max<uint64_t>(1, f.expected));
    state.counters["holds"] = f.holds() ? 1 : 0;
    // Against the published guideline of 100 microseconds per DPC; the
    // watchdog itself allows far more.
    state.counters["longest_dpc_us"] = double(f.longestDpcUs);
}

// Arguments: cards, seconds of capture.
void RealTimeCards(benchmark::State& state)
{
    const size_t cards = size_t(state.range(0));
    const uint32_t kbps = highestTerrestrialKbps();
    ScaleFigures f;
    for (auto _ : state) f = captureCards(cards, double(state.range(1)), kbps);
    report(state, cards, f, kbps);
}
BENCHMARK(RealTimeCards)->Args({8, 60})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Doubles the card count from one up to the machine's limit while it holds;
// reports the largest that held (argument: seconds of capture at each
// count).
void RealTimeCardLimit(benchmark::State& state)
{
    const uint32_t kbps = highestTerrestrialKbps();
    size_t largest = 0, failed = 0;
    ScaleFigures last, failure;
    for (auto _ : state) {
        for (size_t cards = 1; cards <= host::kMaxCards; cards *= 2) {
            ScaleFigures f = captureCards(cards, double(state.range(0)), kbps);
            if (!f.holds()) {
                failed = cards;
                failure = f;
                break;
            }
            largest = cards;
            last = f;
        }
    }
    report(state, largest, last, kbps);
    state.counters["largest_real_time_cards"] = double(largest);
    // What the first count that did not hold lost.
    if (failed) {
        state.counters["failed_at_cards"] = double(failed);
        state.counters["failed_dropped_blocks"] = double(failure.dropped);
        state.counters["failed_on_time_pct"] =
            double(failure.blocks) * 100 / double(std::max<uint64_t>(1, failure.expected));
    }
}
BENCHMARK(RealTimeCardLimit)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
