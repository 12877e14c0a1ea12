// The capture delivery path, from a block the simulated port writes into the
// common buffer to the application's frame (interrupt, block routine, ring,
// frame, completion), for one and for four ports at once, next to a plain
// memcpy of the same number of bytes.
#include <host/machine.h>
#include <platform/ksuser.h>

#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlock = 48128;
constexpr ULONG kFrame = 96256;

struct Channel {
    std::deque<std::vector<uint8_t>> frames;
    platform::ksuser::Filter filter;
    platform::ksuser::Pin pin;
};

void check(NTSTATUS st, const char* what)
{
    if (!NT_SUCCESS(st)) throw std::runtime_error(what);
}

class Capture {
public:
    explicit Capture(int ports) : machine_(host::MachineDescription::defaults())
    {
        machine_.kernel().setDebugSink(nullptr);
        check(machine_.bringUp(), "bring-up");
        auto filters = platform::ksuser::enumerateFilters(KSCATEGORY_BDA_RECEIVER_COMPONENT);
        KSDATARANGE want{
            sizeof(KSDATARANGE),        0, 0, 0, KSDATAFORMAT_TYPE_STREAM, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT,
            KSDATAFORMAT_SPECIFIER_NONE};
        for (int p = 0; p < ports; ++p) {
            machine_.tsPort(0, p).setTimed(false);
            machine_.setTestFeed(0, p, true);  // the delivery path only: nothing is tuned
            auto c = std::make_unique<Channel>();
            check(c->filter.open(filters.at(size_t(p))), "open");
            std::vector<uint8_t> format;
            check(c->filter.intersect(1, {&want}, &format), "intersect");
            check(c->pin.create(c->filter, 1, format), "pin");
            check(c->pin.setState(KSSTATE_RUN), "run");
            for (int f = 0; f < 64; ++f) {
                c->frames.emplace_back(kFrame);
                check(c->pin.submit(c->frames.back().data(), kFrame), "frame");
            }
            channels_.push_back(std::move(c));
        }
    }
    ~Capture()
    {
        channels_.clear();
        machine_.tearDown();
    }
    // One block on every port, through to the frames; full frames go back.
    void blockEach()
    {
        for (size_t p = 0; p < channels_.size(); ++p) machine_.tsPort(0, int(p)).pushBlocks(1);
        machine_.kernel().waitIdle();
        platform::ksuser::Frame f;
        for (auto& c : channels_)
            while (c->pin.take(&f, 0) == STATUS_SUCCESS) {
                benchmark::DoNotOptimize(static_cast<uint8_t*>(f.data)[kFrame - 1]);
                c->pin.submit(f.data, f.size);
            }
    }

private:
    host::Machine machine_;
    std::vector<std::unique_ptr<Channel>> channels_;
};

void BM_BlockToFrame(benchmark::State& state)
{
    int ports = int(state.range(0));
    Capture capture(ports);
    for (auto _ : state) capture.blockEach();
    state.SetBytesProcessed(int64_t(state.iterations()) * ports * int64_t(kBlock));
}
BENCHMARK(BM_BlockToFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Memcpy(benchmark::State& state)
{
    size_t bytes = size_t(state.range(0)) * kBlock;
    std::vector<uint8_t> from(bytes, 0x47), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_Memcpy)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
