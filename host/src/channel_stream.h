// What a channel's TS port carries: the stream the demodulator puts out
// while it is locked with its output on, else nothing; or, wired as a test
// feed, the channel's own stream whatever the demodulator does.
#pragma once

#include <host/description.h>
#include <sim/chips/demod_model.h>
#include <sim/ts/source.h>

#include <map>
#include <memory>
#include <mutex>

namespace host {

class ChannelStream final : public sim::ts::Source {
public:
    ChannelStream(char channel, const TsDescription& testFeed, std::shared_ptr<const sim::DemodModel> demod,
                  std::shared_ptr<const sim::rf::Antenna> antenna);

    // The port's gate: whether a stream is on the output now (and which).
    bool live();
    void fill(uint8_t* out, size_t length) override;
    uint32_t bitrateKbps() const override;
    void setTestFeed(bool on);

private:
    sim::ts::Source* current();

    mutable std::mutex mutex_;
    std::unique_ptr<sim::ts::Source> testFeed_;
    bool testFeedOn_ = false;
    std::shared_ptr<const sim::DemodModel> demod_;
    std::shared_ptr<const sim::rf::Antenna> antenna_;
    // The streams of the air the demodulator has put out, each going on
    // where it stopped; dropped when what is on air changes.
    std::shared_ptr<const sim::rf::Environment> air_;
    std::map<std::pair<size_t, int>, std::unique_ptr<sim::ts::Source>> streams_;
    std::optional<sim::rf::StreamKey> live_;
};

}  // namespace host
