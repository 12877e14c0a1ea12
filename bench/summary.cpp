// bench_summary RESULT.json...: one table of every figure the benchmark runs
// reported (Google Benchmark's JSON output), with the target of each figure
// that has one and whether this run met it.
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// One figure with a target: the counter name it matches, the text shown in the target column, and
// the test its value must pass; the lambdas in kTargets capture nothing, so they convert to this
// plain function pointer.
struct Target {
    const char* counter;
    const char* text;
    bool (*met)(double);
};

// Figures with a target; the rest are shown as measured.
const Target kTargets[] = {
    {"over_floor", "<= 3", [](double v) { return v <= 3; }},
    {"demo_over_floor", "<= 2", [](double v) { return v <= 2; }},
    {"isr_wakes_per_block", "<= 1", [](double v) { return v <= 1; }},
    {"dpc_wakes_per_block", "<= 1", [](double v) { return v <= 1; }},
    {"app_wakes_per_block", "<= 1", [](double v) { return v <= 1; }},
    {"wall_s", "< 1 (idle machine)", [](double v) { return v < 1; }},
    {"dropped_blocks", "0", [](double v) { return v == 0; }},
    {"holds", "1", [](double v) { return v == 1; }},
    {"overhead_pct", "<= 2", [](double v) { return v <= 2; }},
    {"speedup_4_tuners", ">= 3.5", [](double v) { return v >= 3.5; }},
    // "Guidelines for Writing DPC Routines": no longer than 100 us each.
    {"longest_dpc_us", "<= 100 (per DPC)", [](double v) { return v <= 100; }},
};

// Searches kTargets linearly by exact name, and the first match wins. A null result means the
// counter is shown with empty target and verdict columns.
const Target* targetOf(const std::string& counter)
{
    for (const Target& t : kTargets)
        if (counter == t.counter) return &t;
    return nullptr;
}

// Fields of a benchmark's entry that are not counters.
bool isCounter(const std::string& key, const nlohmann::json& value)
{
    // Google Benchmark writes these keys into every entry. Any other key with a numeric value is a
    // figure: "overhead_pct": 1.7 is one, "iterations": 3 is not.
    static const char* const kFixed[] = {"name",
                                         "family_index",
                                         "per_family_instance_index",
                                         "run_name",
                                         "run_type",
                                         "repetitions",
                                         "repetition_index",
                                         "threads",
                                         "iterations",
                                         "real_time",
                                         "cpu_time",
                                         "time_unit",
                                         "aggregate_name",
                                         "aggregate_unit",
                                         "label",
                                         "error_occurred",
                                         "error_message"};
    for (const char* f : kFixed)
        if (key == f) return false;
    // String or boolean extras are not figures, which also keeps the get<double> in main from
    // meeting a non-number.
    return value.is_number();
}

}  // namespace

int main(int argc, char** argv)
{
    // Rows are buffered so that the header line, printed after every file is read, still comes
    // first.
    std::string rows;
    // Counts files that do not parse, errored benchmarks and figures that fail their target. It
    // only feeds the last line, since main returns 0 regardless.
    int missed = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i]);
        nlohmann::json doc;
        try {
            in >> doc;
        } catch (const std::exception&) {
            std::fprintf(stderr, "bench_summary: %s holds no results\n", argv[i]);
            ++missed;
            continue;
        }
        // A document without a "benchmarks" array adds no rows and no misses.
        for (const auto& b : doc.value("benchmarks", nlohmann::json::array())) {
            std::string name = b.value("name", "?");
            // An errored entry gets one row with its message and counts once; its counters are not
            // shown.
            if (b.value("error_occurred", false)) {
                rows += fmt::format("{:<44} {:<24} {:>14} {:<20} {}\n", name, "error", "-", "-",
                                    b.value("error_message", ""));
                ++missed;
                continue;
            }
            // Each entry leads with its real_time, labelled with its unit (time_ms, for example),
            // and is never checked against a target.
            rows += fmt::format("{:<44} {:<24} {:>14.4g} {:<20}\n", name,
                                std::string("time_") + b.value("time_unit", ""), b.value("real_time", 0.0), "");
            // items() walks the object's keys in sorted order, so figures appear alphabetically
            // within an entry.
            for (const auto& [key, value] : b.items()) {
                if (!isCounter(key, value)) continue;
                double v = value.get<double>();
                const Target* t = targetOf(key);
                std::string met = t ? (t->met(v) ? "met" : "MISSED") : "";
                if (t && !t->met(v)) ++missed;
                // Example: overhead_pct 2.5 shows "<= 2" and MISSED and adds one miss, while a
                // counter absent from kTargets leaves both columns empty.
                rows += fmt::format("{:<44} {:<24} {:>14.4g} {:<20} {}\n", name, key, v, t ? t->text : "", met);
            }
        }
    }
    fmt::print("{:<44} {:<24} {:>14} {:<20} {}\n", "benchmark", "figure", "value", "target", "");
    fmt::print("{}", rows);
    fmt::print("{} figure(s) off target or missing\n", missed);
    return 0;
}
