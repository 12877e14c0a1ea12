/*
 * A port's stream source chooses, under one mutex, between the channel's test feed and the stream
 * the demodulator reports as live. live() samples the demodulator and records its stream key.
 * fill() and bitrateKbps() then serve the stream for that recorded key, so the gate must be asked
 * before data is drawn.
 */
#include "channel_stream.h"

#include <sim/rf/streams.h>

#include <cstring>

namespace host {

namespace {
std::unique_ptr<sim::ts::Source> makeTestFeed(char channel, const TsDescription& ts)
{
    if (!ts.file.empty()) return std::make_unique<sim::ts::FileSource>(ts.file, ts.bitrateKbps);
    sim::ts::GeneratorConfig g;
    g.channel = channel;
    g.bitrateKbps = ts.bitrateKbps;
    return std::make_unique<sim::ts::GeneratedSource>(g);
}
}  // namespace

ChannelStream::ChannelStream(char channel, const TsDescription& testFeed, std::shared_ptr<const sim::DemodModel> demod,
                             std::shared_ptr<const sim::rf::Antenna> antenna)
    : testFeed_(makeTestFeed(channel, testFeed)), demod_(std::move(demod)), antenna_(std::move(antenna))
{
}

bool ChannelStream::live()
{
    std::lock_guard<std::mutex> g(mutex_);
    if (testFeedOn_) return true;
    live_ = demod_->liveStream();
    return live_.has_value();
}

// Called only from fill, with mutex_ already held.
sim::ts::Source* ChannelStream::current()
{
    if (testFeedOn_) return testFeed_.get();
    if (!live_) return nullptr;
    std::shared_ptr<const sim::rf::Environment> air = antenna_->environment();
    // Environments are compared by pointer. A new environment object drops every cached stream, so
    // each starts afresh.
    if (air != air_) {
        streams_.clear();
        air_ = air;
    }
    // There is one source per multiplex and stream, so going back to a stream resumes where it
    // stopped.
    auto& source = streams_[{live_->mux, live_->stream}];
    if (!source) {
        try {
            source = sim::rf::makeStream(*air_, *live_);
        } catch (const std::exception&) {
            return nullptr;  // the file went away since the machine was built
        }
    }
    return source.get();
}

void ChannelStream::fill(uint8_t* out, size_t length)
{
    std::lock_guard<std::mutex> g(mutex_);
    if (sim::ts::Source* s = current())
        s->fill(out, length);
    else
        std::memset(out, 0xFF, length);  // only when asked without the gate's yes
}

uint32_t ChannelStream::bitrateKbps() const
{
    std::lock_guard<std::mutex> g(mutex_);
    if (!testFeedOn_ && live_)
        if (const TsDescription* settings = sim::rf::streamSettings(*antenna_->environment(), *live_)) return settings->bitrateKbps;
    // The test feed's rate also applies when the environment has no settings for the live stream.
    return testFeed_->bitrateKbps();
}

void ChannelStream::setTestFeed(bool on)
{
    std::lock_guard<std::mutex> g(mutex_);
    testFeedOn_ = on;
}

}  // namespace host
