// What the capture benchmarks share: a channel's capture pin opened as an
// application opens it, its frames supplied, the process's CPU time, and a
// folder of the run's own for state and output files.
#pragma once

#include <host/machine.h>
#include <platform/ksuser.h>

#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace benchsupport {

inline void check(NTSTATUS st, const char* what)
{
    if (!NT_SUCCESS(st)) throw std::runtime_error(what);
}

// A channel's capture filter and its running transport-stream pin with every
// frame it takes supplied.
struct CapturePin {
    platform::ksuser::Filter filter;
    platform::ksuser::Pin pin;
    std::vector<std::vector<uint8_t>> frames;

    void open(host::Machine& m, size_t card, int channel)
    {
        std::string name = "Velto Marlin Capture " + std::to_string(channel);
        platform::ksuser::FilterInterface fi;
        if (!platform::ksuser::findFilter(KSCATEGORY_BDA_RECEIVER_COMPONENT, name, &fi, m.pdo(card)))
            throw std::runtime_error("no capture filter " + name);
        check(filter.open(fi), "open");
        KSDATARANGE want{
            sizeof(KSDATARANGE),        0, 0, 0, KSDATAFORMAT_TYPE_STREAM, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT,
            KSDATAFORMAT_SPECIFIER_NONE};
        std::vector<uint8_t> format;
        check(filter.intersect(1, {&want}, &format), "intersect");
        check(pin.create(filter, 1, format), "pin");
    }
    // Runs the pin and supplies as many frames as its framing asks for.
    void run()
    {
        KSALLOCATOR_FRAMING_EX framing{};
        check(pin.framing(&framing), "framing");
        const KS_FRAMING_ITEM& item = framing.FramingItem[0];
        frames.assign(item.Frames, std::vector<uint8_t>(item.FramingRange.Range.MaxFrameSize));
        check(pin.setState(KSSTATE_RUN), "run");
        for (auto& f : frames) check(pin.submit(f.data(), ULONG(f.size())), "frame");
    }
};

// CPU time of the whole process (every thread), user and system.
inline double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Times a thread of the process gave up its processor to wait (a wake-up
// counted by the kernel, mutex contention included; preemption by other
// programs is not).
inline uint64_t voluntarySwitches()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return uint64_t(u.ru_nvcsw);
}

// A folder of the run's own, gone with the object.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "marlin-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder");
        path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A machine of `cards` cards in their default mode, each with its state file
// in `dir` and every channel's test feed generated at `kbps`.
inline host::MachineDescription cardsAt(size_t cards, uint32_t kbps, const std::filesystem::path& dir)
{
    host::MachineDescription d = host::MachineDescription::defaults();
    host::CardDescription first = d.cards.at(0);
    d.cards.clear();
    for (size_t i = 0; i < cards; ++i) {
        host::CardDescription c = first;
        c.bus = uint32_t(2 + i / 32);
        c.device = uint32_t(i % 32);
        c.stateFile = (dir / ("card" + std::to_string(i) + ".state")).string();
        for (auto& ch : c.channels) ch.ts.bitrateKbps = kbps;
        d.cards.push_back(c);
    }
    return d;
}

}  // namespace benchsupport
