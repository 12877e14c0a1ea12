/*
 * Provides the helpers the capture tests share. They open a channel's capture filter on a card,
 * intersect the output pin's range with an MPEG-2 transport request, create and run the pin, then
 * hand it buffers and take back completed frames. A Capture's deque of buffers is the memory the
 * pin writes into, so supply must come before collect, and collect retires one buffer for each
 * frame. The ports can be switched to untimed, and push then waits for the kernel to go idle, so a
 * test decides exactly how many blocks arrive.
 */
#include "capture_fixture.h"

namespace capturetest {

KSDATARANGE transportRequest()
{
    // The fields are in KSDATARANGE order: FormatSize, Flags, SampleSize, Reserved, MajorFormat,
    // SubFormat, Specifier. Flags, sample size and reserved are all zero.
    return KSDATARANGE{
        sizeof(KSDATARANGE),        0, 0, 0, KSDATAFORMAT_TYPE_STREAM, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT,
        KSDATAFORMAT_SPECIFIER_NONE};
}

void Capture::supply(unsigned n, ULONG size)
{
    for (unsigned i = 0; i < n; ++i) {
        // A deque keeps the addresses of earlier buffers valid when it grows at the back, which
        // matters while the pin still holds them.
        buffers.emplace_back(size, 0xEE);
        // A failed ASSERT here returns only from supply, so the caller's test goes on unless it
        // checks for fatal failures.
        ASSERT_EQ(pin.submit(buffers.back().data(), size), STATUS_SUCCESS);
    }
}

void Capture::collect()
{
    platform::ksuser::Frame f;
    // With a zero timeout, the loop takes only frames that have already completed and stops at the
    // first call that does not succeed.
    while (pin.take(&f, 0) == STATUS_SUCCESS) {
        // Frames must come back in submission order, so each one must point at the oldest
        // outstanding buffer.
        ASSERT_EQ(f.data, buffers.front().data()) << "frames come back in the order supplied";
        // A frame that completed with an error adds nothing to received or frames, but it still
        // retires its buffer.
        if (f.status == STATUS_SUCCESS) {
            ++frames;
            auto* p = static_cast<uint8_t*>(f.data);
            // Only dataUsed bytes are appended, so a partly filled frame adds just what was
            // written.
            received.insert(received.end(), p, p + f.dataUsed);
        }
        buffers.pop_front();
    }
}

void CaptureTest::built()
{
    // Every card has four ports, and each is given its test feed, so channels 0 to 3 carry data
    // without any tuning.
    for (size_t card = 0; card < m->cardCount(); ++card)
        for (int port = 0; port < 4; ++port) m->setTestFeed(card, port, true);
}

void CaptureTest::open(Capture& c, int channel, size_t card)
{
    platform::ksuser::FilterInterface fi{};
    bool found = false;
    for (auto& f : platform::ksuser::enumerateFilters(KSCATEGORY_BDA_RECEIVER_COMPONENT))
        if (f.pdo == m->pdo(card) && IsEqualGUID(f.referenceGuid, *kCaptureChannels[channel].referenceGuid)) {
            fi = f;
            found = true;
        }
    ASSERT_TRUE(found) << "no capture filter for channel " << channel;
    ASSERT_EQ(c.filter.open(fi), STATUS_SUCCESS);
}

void CaptureTest::openPin(Capture& c, int channel, size_t card)
{
    open(c, channel, card);
    KSDATARANGE want = transportRequest();
    std::vector<uint8_t> format;
    // The format bytes returned by intersecting with the single transport request are passed
    // unchanged to pin creation.
    ASSERT_EQ(c.filter.intersect(kOutputPin, {&want}, &format), STATUS_SUCCESS);
    ASSERT_EQ(c.pin.create(c.filter, kOutputPin, format), STATUS_SUCCESS);
}

void CaptureTest::openRunning(Capture& c, int channel, unsigned frames, size_t card)
{
    openPin(c, channel, card);
    ASSERT_EQ(c.pin.setState(KSSTATE_RUN), STATUS_SUCCESS);
    c.supply(frames);
}

sim::ts::DmaPort& CaptureTest::manualPort(int channel, size_t card)
{
    sim::ts::DmaPort& p = m->tsPort(card, channel);
    // Once untimed, the port makes blocks only when pushBlocks is called.
    p.setTimed(false);
    return p;
}

void CaptureTest::push(int channel, unsigned n, size_t card)
{
    manualPort(channel, card).pushBlocks(n);
    // Waiting for idle lets the interrupt and block routines finish, so a collect right after sees
    // the resulting frames.
    kernel().waitIdle();
}

std::vector<uint8_t> CaptureTest::reference(int channel, size_t bytes, uint32_t bitrateKbps)
{
    sim::ts::GeneratorConfig g;
    // Channel 0 maps to 'A' and channel 3 to 'D'.
    g.channel = char('A' + channel);
    g.bitrateKbps = bitrateKbps;
    sim::ts::GeneratedSource s(g);
    std::vector<uint8_t> v(bytes);
    s.fill(v.data(), v.size());
    return v;
}

void CaptureTest::openLateFilter(const KSFILTER_DESCRIPTOR& descriptor, const GUID& category,
                                 platform::ksuser::Filter& filter)
{
    PKSFILTERFACTORY factory = nullptr;
    KsAcquireDevice(m->ksDevice(0));
    ASSERT_EQ(KsCreateFilterFactory(m->ksDevice(0)->FunctionalDeviceObject, &descriptor, NULL, NULL,
                                    KSCREATE_ITEM_FREEONSTOP, NULL, NULL, &factory),
              STATUS_SUCCESS);
    KsReleaseDevice(m->ksDevice(0));
    ASSERT_EQ(KsFilterFactorySetDeviceClassesState(factory, TRUE), STATUS_SUCCESS);
    auto found = platform::ksuser::enumerateFilters(category);
    // Exactly one filter of the category must be registered, and it is the one opened.
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(filter.open(found[0]), STATUS_SUCCESS);
}

}  // namespace capturetest
