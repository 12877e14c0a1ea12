// A channel scan as a user runs it (marlinctl scan on the default card and
// the built-in air), with one tuner and with four: the machine time of a
// whole uhf-eu scan on the virtual clock, and the wall time of a shorter
// scan on the real clock; each with the ratio of one tuner to four.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Run {
    double machineSeconds = 0;
    double wallSeconds = 0;
    size_t multiplexes = 0;
};

// One scan in a machine of its own, its card state in a folder of its own.
Run scan(const std::string& clock, unsigned tuners, const std::string& range)
{
    std::string dir = (fs::temp_directory_path() / "vm-scan-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) throw std::runtime_error("no temporary folder");
    std::string command = "XDG_STATE_HOME='" + dir + "' '" MARLINCTL "' --clock " + clock + " --json scan --tuners " +
                          std::to_string(tuners) + " " + range + " 2>/dev/null";
    auto t0 = std::chrono::steady_clock::now();
    FILE* p = popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run marlinctl");
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int status = pclose(p);
    Run r;
    r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    fs::remove_all(dir);
    if (status != 0) throw std::runtime_error("marlinctl scan failed: " + out);
    nlohmann::json j = nlohmann::json::parse(out);
    r.machineSeconds = j["machine_seconds"].get<double>();
    r.multiplexes = j["multiplexes"].size();
    return r;
}

void report(benchmark::State& state, const std::string& clock, const std::string& range)
{
    Run one, four;
    for (auto _ : state) {
        one = scan(clock, 1, range);
        four = scan(clock, 4, range);
    }
    // Both scans should find the same; on the real clock a loaded machine
    // may make one miss a lock, which these show.
    state.counters["multiplexes_1_tuner"] = double(one.multiplexes);
    state.counters["multiplexes_4_tuners"] = double(four.multiplexes);
    state.counters["machine_s_1_tuner"] = one.machineSeconds;
    state.counters["machine_s_4_tuners"] = four.machineSeconds;
    state.counters["machine_ratio"] = one.machineSeconds / four.machineSeconds;
    state.counters["wall_s_1_tuner"] = one.wallSeconds;
    state.counters["wall_s_4_tuners"] = four.wallSeconds;
    state.counters["wall_ratio"] = one.wallSeconds / four.wallSeconds;
    // The target: on the virtual clock, whose machine time does not depend
    // on the load, four tuners at least 3.5 times as fast as one.
    if (clock == "virtual") state.counters["speedup_4_tuners"] = one.machineSeconds / four.machineSeconds;
}

// The whole uhf-eu plan (49 channels) on the virtual clock.
void ScanUhfEuVirtualClock(benchmark::State& state)
{
    report(state, "virtual", "--plan uhf-eu");
}

// Channels 21 to 28 (8 frequencies, two per tuner with four) on the real clock.
void ScanUhfPartRealClock(benchmark::State& state)
{
    report(state, "real", "--from 474000 --to 530000 --step 8000");
}

BENCHMARK(ScanUhfEuVirtualClock)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(ScanUhfPartRealClock)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
