// capture: a channel's transport stream from its capture filter to a file,
// as an application receives it, with what the stream holds.
#include "context.h"
#include "interrupt.h"

#include <platform/ksuser.h>
#include <marlin/ts/analyzer.h>

#include <ksmedia.h>
#include <bdatypes.h>
#include <bdamedia.h>
#include <fmt/format.h>

#include <deque>

namespace marlinctl {

namespace {

using platform::ksuser::Filter;
using platform::ksuser::Frame;
using platform::ksuser::Pin;

// takeFrames waits at most a second per take, so a stall is noticed within about a second after
// this limit passes.
constexpr uint64_t kStallNs = 5 * kSecondNs;  // no frame for this long: the channel delivers nothing

struct Result {
    uint64_t frames = 0;
    marlin::ts::StreamCounts counts;
};

}  // namespace

// Opens the channel's capture filter by the friendly name it is installed
// under and creates its output pin with the format it proposes.
void openOutput(host::Machine& m, const CaptureOptions& o, Filter& filter, Pin& pin)
{
    requireCard(m, o.card);
    // The channel letter becomes a number in the name. For example, channel "C" looks for the
    // filter whose name ends in "Capture 2".
    std::string name = fmt::format("Velto Marlin Capture {}", o.channel[0] - 'A');
    platform::ksuser::FilterInterface fi;
    if (!platform::ksuser::findFilter(KSCATEGORY_BDA_RECEIVER_COMPONENT, name, &fi, m.pdo(o.card)))
        throw std::runtime_error("no capture filter named \"" + name + "\"");
    check(filter.open(fi), "opening " + name);
    ULONG pins = 0;
    check(filter.pinCount(&pins), "asking the pin count");
    // Asks only for an MPEG-2 transport stream. The first pin whose intersection succeeds is
    // created with the format the filter returns, and the loop stops as soon as a pin is open.
    KSDATARANGE want{
        sizeof(KSDATARANGE),        0, 0, 0, KSDATAFORMAT_TYPE_STREAM, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT,
        KSDATAFORMAT_SPECIFIER_NONE};
    for (ULONG id = 0; id < pins && !pin.isOpen(); ++id) {
        std::vector<uint8_t> format;
        if (filter.intersect(id, {&want}, &format) == STATUS_SUCCESS)
            check(pin.create(filter, id, format), "creating the output pin");
    }
    if (!pin.isOpen()) throw std::runtime_error(name + " has no pin for an MPEG-2 transport stream");
}

FrameBuffers runOutput(Pin& pin)
{
    // The number and size of the buffers come from the pin's first framing item. The buffers are
    // returned because the pin writes into them, so they must outlive the run.
    KSALLOCATOR_FRAMING_EX framing{};
    check(pin.framing(&framing), "asking the pin's framing");
    const KS_FRAMING_ITEM& item = framing.FramingItem[0];
    FrameBuffers buffers(item.Frames, std::vector<uint8_t>(item.FramingRange.Range.MaxFrameSize));
    // The pin is set to run first, and then every buffer is handed to it.
    check(pin.setState(KSSTATE_RUN), "running the pin");
    for (auto& b : buffers) check(pin.submit(b.data(), ULONG(b.size())), "supplying a frame");
    return buffers;
}

void takeFrames(host::Machine& m, Pin& pin, uint64_t endNs, const std::function<bool(const Frame&)>& consume)
{
    platform::Kernel& k = m.kernel();
    uint64_t lastFrame = k.nowNs();
    bool more = true;
    while (more && k.nowNs() < endNs && !interrupted()) {
        Frame f;
        // Each wait lasts at most a second, or less near the end, so the loop checks the deadline,
        // the interrupt flag and the stall time about once a second.
        if (pin.take(&f, std::min<uint64_t>(endNs - k.nowNs(), kSecondNs)) != STATUS_SUCCESS) {
            if (k.nowNs() - lastFrame >= kStallNs) throw std::runtime_error("the channel delivers no stream");
            continue;
        }
        lastFrame = k.nowNs();
        if (f.status != STATUS_SUCCESS) throw std::runtime_error("a frame came back with " + statusText(f.status));
        more = consume(f);
        // The frame's buffer goes back to the pin after it is consumed, so the pin always has
        // buffers to fill. It is resubmitted even when consume has just asked to stop.
        check(pin.submit(f.data, f.size), "supplying a frame");
    }
}

namespace {

Result run(host::Machine& m, const CaptureOptions& o, Pin& pin, OutputFile& out)
{
    FrameBuffers buffers = runOutput(pin);

    platform::Kernel& k = m.kernel();
    // With neither seconds nor packets given, the run lasts one second. With only packets given,
    // seconds is 0, so there is no deadline and the packet count ends the run. For example, 1000
    // packets stop the run at 1000 times kPacketSize bytes.
    double seconds = o.seconds > 0 || o.packets ? o.seconds : 1.0;
    uint64_t end = seconds > 0 ? k.nowNs() + uint64_t(seconds * kSecondNs) : UINT64_MAX;
    uint64_t wanted = o.packets ? o.packets * sim::ts::kPacketSize : UINT64_MAX;
    marlin::ts::Analyzer analyzer;
    Result r;
    takeFrames(m, pin, end, [&](const Frame& f) {
        ++r.frames;
        // The last frame is cut short so that the file and the counts hold exactly the wanted
        // bytes. With no packet limit, wanted minus bytes is very large, and whole frames go
        // through.
        uint64_t n = std::min<uint64_t>(f.dataUsed, wanted - analyzer.counts().bytes);
        out.write(f.data, n);
        analyzer.feed(static_cast<const uint8_t*>(f.data), n);
        return analyzer.counts().bytes < wanted;
    });
    // The pin is stopped before the counts are read, so no frame arrives after them.
    check(pin.setState(KSSTATE_STOP), "stopping the pin");
    r.counts = analyzer.counts();
    return r;
}

}  // namespace

int cmdCapture(Context& ctx, const CaptureOptions& o)
{
    host::Machine& m = ctx.machine();
    // bringUp has to succeed before any filter of the card can be found.
    NTSTATUS st = m.bringUp();
    if (!NT_SUCCESS(st)) {
        ctx.emit({{"start", statusText(st)}}, "starting the cards failed: " + statusText(st) + "\n");
        return 1;
    }
    Result r;
    TunedChannel* tuned = nullptr;
    {
        Filter filter;
        Pin pin;
        openOutput(m, o, filter, pin);
        if (o.tune) {
            // Tuned as an application tunes it: the port carries the
            // demodulator's stream.
            TunedChannel& t = ctx.tuned(o.channel, o.card);
            t.open(m, *o.tune);
            check(t.tune(m), "tuning channel " + o.channel);
            tuned = &t;
            if (!t.stats.locked) {
                // Nothing to capture: the run ends as tune ends, and an
                // existing file stays as it was.
                ctx.emit({{"channel", o.channel}, {"file", nullptr}, {"tuning", t.json(m)}},
                         t.text() + fmt::format("channel {}: not locked, nothing captured\n", o.channel));
                return kExitNotLocked;
            }
        } else {
            // Nothing tunes the channel: the capture records its test feed.
            m.setTestFeed(o.card, o.channel[0] - 'A', true);
        }
        // Created once the inputs are good and the card is there.
        std::unique_ptr<OutputFile> out = ctx.createOutput(o.output);
        // The file is committed only when run returns without throwing. The filter and pin go out
        // of scope at the end of this block.
        r = run(m, o, pin, *out);
        out->commit();
    }
    const marlin::ts::StreamCounts& c = r.counts;
    nlohmann::json doc = {{"channel", o.channel},
                          {"file", o.output},
                          {"bytes", c.bytes},
                          {"frames", r.frames},
                          {"packets", c.packets},
                          {"sync_errors", c.syncErrors},
                          {"continuity_errors", c.continuityErrors}};
    std::string text = fmt::format(
        "channel {}: {} bytes in {} frames to {}\n"
        "  packets: {}, sync errors: {}, continuity errors: {}\n",
        o.channel, c.bytes, r.frames, o.output, c.packets, c.syncErrors, c.continuityErrors);
    if (tuned) {
        // The statistics are read again after the capture, so the reported figures cover the run.
        check(tuned->refresh(), "reading the statistics of channel " + o.channel);
        doc["tuning"] = tuned->json(m);
        text = tuned->text() + text;
    }
    // An interruption takes precedence over stream errors as the exit code. What was written is
    // already committed.
    if (interrupted()) {
        doc["interrupted"] = true;
        text += "  interrupted: what was recorded so far is kept\n";
        ctx.emit(doc, text);
        return kExitInterrupted;
    }
    ctx.emit(doc, text);
    // Any sync or continuity error gives kExitStream, even when the file is complete.
    return c.syncErrors || c.continuityErrors ? kExitStream : 0;
}

}  // namespace marlinctl
