// Tune to lock through the application side (change set, commit, lock
// wait) for a DVB-T2 signal and a DVB-T signal found after the DVB-T2
// attempt, on the virtual and on the real clock. On the virtual clock the
// machine time a tune takes is its floor: the waits the chip drivers make
// plus the bus time of every I2C piece the card's masters carry (both are
// timers there). On the real clock the wall time over that floor is what our
// own path adds (overhead_pct).
//
// The tune path is one chain of hand-offs (driver thread, device timer,
// interrupt, DPC, driver thread again) and never needs two processors at
// once, so overhead_pct is measured with the machine on one processor: there
// each hand-off is a switch on that processor. Spread over both, each hand-off
// to a thread whose processor sleeps costs what the host takes to wake that
// processor (about 30 us on a virtual machine, some 800 times a tune), which
// is the host's share, not our path's; overhead_pct_all_cpus shows it.
#include <host/machine.h>
#include <platform/bdauser.h>
#include <platform/ksuser.h>

#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>
#include <benchmark/benchmark.h>

#include <sched.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

namespace bdauser = platform::bdauser;

void check(NTSTATUS st, const char* what)
{
    if (!NT_SUCCESS(st)) throw std::runtime_error(what);
}

// Channel A of the default card, its graph running.
class TunedCard {
public:
    explicit TunedCard(platform::ClockMode clock) : machine_(host::MachineDescription::defaults(), clock)
    {
        machine_.kernel().setDebugSink(nullptr);
        check(machine_.bringUp(), "bring-up");
        platform::ksuser::FilterInterface tuner;
        if (!platform::ksuser::findFilter(KSCATEGORY_BDA_NETWORK_TUNER, "Velto Marlin Tuner 0", &tuner))
            throw std::runtime_error("no tuner filter");
        check(graph_.build(tuner), "graph");
        check(graph_.run(), "run");
        provider_ = std::make_unique<bdauser::NetworkProvider>(graph_);
    }
    ~TunedCard()
    {
        provider_.reset();
        graph_.close();
        machine_.tearDown();
    }

    // One tune to lock; returns the machine time it took.
    uint64_t tune(ULONG frequency)
    {
        bdauser::TuneRequest r;
        r.frequency = frequency;
        r.bandwidth = 8;
        uint64_t start = machine_.kernel().nowNs();
        check(provider_->tune(r), "tune");
        bdauser::SignalStatistics s;
        check(provider_->waitForLock(5000000000ull, 10000000ull, &s), "lock");
        if (!s.locked) throw std::runtime_error("not locked");
        return machine_.kernel().nowNs() - start;
    }

private:
    host::Machine machine_;
    bdauser::Graph graph_;
    std::unique_ptr<bdauser::NetworkProvider> provider_;
};

// Keeps the calling thread, and every thread it starts meanwhile, on the
// first processor it may use; puts the old set back at the end.
class OneProcessor {
public:
    OneProcessor()
    {
        if (sched_getaffinity(0, sizeof old_, &old_) != 0) throw std::runtime_error("sched_getaffinity");
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &old_)) {
                CPU_SET(cpu, &one);
                break;
            }
        if (sched_setaffinity(0, sizeof one, &one) != 0) throw std::runtime_error("sched_setaffinity");
    }
    ~OneProcessor() { (void)sched_setaffinity(0, sizeof old_, &old_); }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    cpu_set_t old_;
};

// The waits of one tune, as the virtual clock counts them.
uint64_t waitsOf(ULONG frequency)
{
    static std::map<ULONG, uint64_t> cache;
    auto it = cache.find(frequency);
    if (it != cache.end()) return it->second;
    TunedCard card(platform::ClockMode::Virtual);
    return cache[frequency] = card.tune(frequency);
}

void TuneToLock(benchmark::State& state)
{
    const bool real = state.range(0) != 0;
    const ULONG frequency = ULONG(state.range(1));
    const bool oneProcessor = state.range(2) != 0;
    const uint64_t waits = waitsOf(frequency);
    std::optional<OneProcessor> pinned;
    if (oneProcessor) pinned.emplace();
    TunedCard card(real ? platform::ClockMode::Real : platform::ClockMode::Virtual);
    uint64_t wallNs = 0;
    bool failed = false;
    for (auto _ : state) {
        if (failed) continue;
        auto t0 = std::chrono::steady_clock::now();
        try {
            card.tune(frequency);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            failed = true;
            continue;
        }
        wallNs += uint64_t(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    }
    if (failed) return;
    state.counters["chip_waits_ms"] = double(waits) / 1e6;
    state.counters["wall_ms_per_tune"] = double(wallNs) / 1e6 / double(state.iterations());
    if (real) {
        double ratio = double(wallNs) / double(state.iterations()) / double(waits);
        state.counters["wall_over_waits"] = ratio;
        state.counters[oneProcessor ? "overhead_pct" : "overhead_pct_all_cpus"] = (ratio - 1) * 100;
    }
}

// Arguments: real clock (0 or 1), frequency in kHz (474000 DVB-T2, 490000
// DVB-T), one processor (1) or all (0).
BENCHMARK(TuneToLock)->Args({0, 474000, 0})->Args({0, 490000, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(TuneToLock)
    ->Args({1, 474000, 1})
    ->Args({1, 490000, 1})
    ->Args({1, 474000, 0})
    ->Args({1, 490000, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
