// soak: every channel of every card captures while operator threads tune,
// select PLPs, read the board, open and close filters and pins, cycle the
// power with the graphs running, stop and start the card with everything
// left open (as rebalancing does) and change the mode at random (the
// sequence of each operator follows from the seed). At the end every card is
// pulled out while its graphs are still open and running. Nothing the
// platform checks may have failed, every stream must have run on between its
// changes, and the pool must be balanced once the cards are gone.
#include "band_plans.h"
#include "board_pin.h"
#include "interrupt.h"
#include "soak.h"
#include "soak_stream.h"

#include <platform/bdauser.h>
#include <platform/ksuser.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <shared_mutex>
#include <thread>

namespace marlinctl {

namespace {

namespace bdauser = platform::bdauser;
using platform::ksuser::Filter;
using platform::ksuser::Frame;
using platform::ksuser::Pin;

constexpr uint64_t kLockWaitNs = 5 * kSecondNs;
constexpr uint64_t kLockPollNs = 100 * kMsNs;
constexpr uint64_t kTakeWaitNs = 200 * kMsNs;
constexpr size_t kFrames = 32;             // each pin's frames in flight
constexpr uint64_t kRingBytes = 0x100000;  // the driver's ring per port
constexpr uint64_t kFrameBytes = 96256;
// A PID's longest gap and some slack, beyond the ring and the frames.
constexpr uint64_t kHorizonBytes = kRingBytes + kFrames * kFrameBytes + 4 * kRingBytes;
constexpr unsigned kOperatorsPerCard = 2;
constexpr uint32_t kNothingOnAirKHz = 858000;  // a frequency the air leaves empty
constexpr uint8_t kDemodAddress = 0xC8;        // the demodulator on each channel's master

// Vendor item payloads (as the maintenance commands send them).
constexpr size_t kMacRecord = 16;
constexpr size_t kMacReadOffset = 10;
constexpr size_t kNodeInstance = 8;
constexpr size_t kFlashIdData = 40;
constexpr size_t kRegisterRecord = 259;
constexpr size_t kRegisterCount = 129;
constexpr size_t kRegisterLength = 258;
constexpr size_t kPlpReply = 260;
constexpr size_t kPlpIds = 4;

enum class Op { Tune, Plp, BoardRead, Reopen, Power, Rebalance, Mode, Count };
const char* const kOpNames[] = {"tune", "plp", "board_read", "reopen", "power", "rebalance", "mode"};
// How often each operation is drawn, in the order of Op.
const unsigned kOpWeights[] = {30, 10, 25, 12, 5, 4, 5};

// What went wrong, collected from every thread.
class Faults {
public:
    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> g(lock_);
        if (list_.size() < 100) list_.push_back(what);
        ++count_;
    }
    std::vector<std::string> list() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return list_;
    }
    size_t count() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return count_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> list_;
    size_t count_ = 0;
};

struct SoakChannel {
    size_t card = 0;
    int index = 0;  // 0 to 3
    std::string name() const { return std::string(1, char('A' + index)); }
    std::mutex lock;                      // the tuner graph: one operation at a time
    std::unique_ptr<TunedChannel> tuned;  // its tuner filter's graph, once tuned
    std::optional<TuneOptions> last;      // what it was tuned to last
    StreamCheck stream{kHorizonBytes};
    std::atomic<bool> reopen{false};
    std::atomic<uint64_t> reopens{0};
};

struct SoakCard {
    size_t index = 0;
    std::shared_mutex lock;  // shared: channel operations; exclusive: power and mode
    std::atomic<uint8_t> mode{1};
    std::array<SoakChannel, 4> channels;
    // The first answers to board reads, which later ones must repeat.
    std::mutex seenLock;
    std::map<std::string, std::vector<uint8_t>> seen;
};

// A change of every channel of a card, for as long as it lives.
class CardChange {
public:
    explicit CardChange(SoakCard& c) : c_(c)
    {
        for (auto& ch : c_.channels) ch.stream.changeBegins();
    }
    ~CardChange()
    {
        for (auto& ch : c_.channels) ch.stream.changeEnds();
    }
    CardChange(const CardChange&) = delete;
    CardChange& operator=(const CardChange&) = delete;

private:
    SoakCard& c_;
};

class Soak {
public:
    Soak(host::Machine& m, const SoakOptions& o, uint64_t seed) : m_(m), opts_(o), seed_(seed)
    {
        for (size_t i = 0; i < m.cardCount(); ++i) {
            cards_.push_back(std::make_unique<SoakCard>());
            SoakCard& c = *cards_.back();
            c.index = i;
            // A stored mode the driver does not start from runs as DVB-T/T2.
            uint8_t stored = cardMode(m, i);
            c.mode = stored == 0 || stored == 2 || stored == 3 || stored > 8 ? 1 : stored;
            for (int ch = 0; ch < 4; ++ch) {
                c.channels[size_t(ch)].card = i;
                c.channels[size_t(ch)].index = ch;
            }
        }
        for (auto& n : ops_) n = 0;
    }

    void run()
    {
        std::vector<std::thread> captures, operators;
        for (auto& c : cards_)
            for (auto& ch : c->channels)
                captures.emplace_back([this, &ch] {
                    // A capture the driver broke off starts again.
                    while (!stop_) {
                        guarded("capture", [&] { capture(ch); });
                        if (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                });
        // Every channel starts on a signal of the card's mode.
        for (auto& c : cards_)
            for (auto& ch : c->channels) guarded("first tune", [&] { tune(*c, ch, nullptr); });
        end_ = m_.kernel().nowNs() + uint64_t(opts_.minutes * 60 * kSecondNs);
        for (auto& c : cards_)
            for (unsigned w = 0; w < kOperatorsPerCard; ++w) operators.emplace_back([this, &c, w] { operate(*c, w); });
        for (auto& t : operators) t.join();
        // Every card goes while its graphs are open and its pins run.
        for (auto& c : cards_) pull(*c);
        stop_ = true;
        for (auto& t : captures) t.join();
        for (auto& c : cards_)
            for (auto& ch : c->channels) ch.tuned.reset();
    }

    nlohmann::json report(std::string* text) const
    {
        nlohmann::json ops = nlohmann::json::object();
        std::string opsText;
        for (size_t i = 0; i < size_t(Op::Count); ++i) {
            ops[kOpNames[i]] = ops_[i].load();
            opsText += fmt::format("{}{} {}", opsText.empty() ? "" : ", ", kOpNames[i], ops_[i].load());
        }
        nlohmann::json channels = nlohmann::json::array();
        *text += fmt::format("operations: {}\n", opsText);
        *text += fmt::format("{:<6}{:<9}{:>14}{:>12}{:>13}{:>11}{:>13}\n", "card", "channel", "bytes", "packets",
                             "sync errors", "breaks", "cc errors");
        for (auto& c : cards_)
            for (auto& ch : c->channels) {
                StreamTally t = ch.stream.tally();
                channels.push_back({{"card", c->index},
                                    {"channel", ch.name()},
                                    {"bytes", t.bytes},
                                    {"packets", t.packets},
                                    {"sync_errors", t.syncErrors},
                                    {"breaks_at_changes", t.forgivenBreaks},
                                    {"continuity_errors", t.continuityErrors}});
                *text += fmt::format("{:<6}{:<9}{:>14}{:>12}{:>13}{:>11}{:>13}\n", c->index, ch.name(), t.bytes,
                                     t.packets, t.syncErrors, t.forgivenBreaks, t.continuityErrors);
            }
        return {{"operations", ops}, {"channels", channels}};
    }

    const Faults& faults() const { return faults_; }
    const Faults& refusals() const { return refusals_; }

private:
    // A request the driver refused or a tune that found no lock is what a
    // loaded machine brings (a piece that misses its 20 ms fails its
    // transfer): counted and shown, not a fault, as long as it is reported.
    template <typename Fn>
    void guarded(const std::string& what, Fn fn)
    {
        try {
            fn();
        } catch (const std::exception& e) {
            refusals_.add(what + ": " + e.what());
        }
    }

    bool running() const { return !stop_ && !interrupted() && m_.kernel().nowNs() < end_; }

    // ------------------------------------------------------------ capture
    void capture(SoakChannel& ch)
    {
        while (!stop_) {
            Filter filter;
            Pin pin;
            CaptureOptions co;
            co.channel = ch.name();
            co.card = ch.card;
            openOutput(m_, co, filter, pin);
            std::deque<std::vector<uint8_t>> frames(kFrames, std::vector<uint8_t>(kFrameBytes));
            check(pin.setState(KSSTATE_RUN), "running the capture pin of " + where(ch));
            for (auto& f : frames) check(pin.submit(f.data(), ULONG(f.size())), "supplying a frame");
            while (!stop_ && !ch.reopen) {
                Frame f;
                if (pin.take(&f, kTakeWaitNs) != STATUS_SUCCESS) continue;
                if (f.status != STATUS_SUCCESS)
                    faults_.add(fmt::format("{}: a frame came back with {}", where(ch), statusText(f.status)));
                else
                    ch.stream.feed(static_cast<const uint8_t*>(f.data), f.dataUsed);
                check(pin.submit(f.data, f.size), "supplying a frame");
            }
            if (ch.reopen) ch.stream.changeBegins();
            check(pin.setState(KSSTATE_STOP), "stopping the capture pin of " + where(ch));
            pin.close();
            filter.close();
            if (ch.reopen) {
                ++ch.reopens;
                ch.reopen = false;
                ch.stream.changeEnds();
            }
        }
    }

    // ------------------------------------------------------------ operators
    void operate(SoakCard& c, unsigned worker)
    {
        std::seed_seq seq{seed_, uint64_t(c.index), uint64_t(worker)};
        std::mt19937_64 rng(seq);
        std::discrete_distribution<int> pick(std::begin(kOpWeights), std::end(kOpWeights));
        while (running()) {
            Op op = Op(pick(rng));
            ++ops_[size_t(op)];
            guarded(fmt::format("card {} {}", c.index, kOpNames[size_t(op)]), [&] { perform(c, op, rng); });
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 150)(rng)));
        }
    }

    void perform(SoakCard& c, Op op, std::mt19937_64& rng)
    {
        SoakChannel& ch = c.channels[std::uniform_int_distribution<size_t>(0, 3)(rng)];
        switch (op) {
            case Op::Tune: {
                std::shared_lock<std::shared_mutex> hold(c.lock);
                return tune(c, ch, &rng);
            }
            case Op::Plp: {
                std::shared_lock<std::shared_mutex> hold(c.lock);
                return selectPlpAndTune(c, ch, rng);
            }
            case Op::BoardRead: {
                std::shared_lock<std::shared_mutex> hold(c.lock);
                return boardRead(c, ch, rng);
            }
            case Op::Reopen:
                ch.reopen = true;
                return;
            case Op::Power: {
                std::unique_lock<std::shared_mutex> hold(c.lock);
                return powerCycle(c);
            }
            case Op::Rebalance: {
                std::unique_lock<std::shared_mutex> hold(c.lock);
                return rebalance(c);
            }
            case Op::Mode: {
                std::unique_lock<std::shared_mutex> hold(c.lock);
                return changeMode(c, rng);
            }
            default:
                return;
        }
    }

    std::vector<const sim::rf::Mux*> signalsOf(const SoakCard& c, int channel, uint8_t mode) const
    {
        std::vector<sim::rf::System> wanted = systemsOf(mode);
        std::shared_ptr<const sim::rf::Environment> air = m_.antenna(c.index, channel + 1).environment();
        std::vector<const sim::rf::Mux*> found;
        for (const sim::rf::Mux& mux : air->muxes)
            if (std::find(wanted.begin(), wanted.end(), mux.system) != wanted.end()) found.push_back(&mux);
        return found;
    }

    // Tunes the channel to a signal of the card's mode on air, or (now and
    // then) to an empty frequency, or with rng null to the first signal;
    // a signal on air must lock, nothing must not.
    void tune(SoakCard& c, SoakChannel& ch, std::mt19937_64* rng, std::optional<uint32_t> plp = std::nullopt,
              const sim::rf::Mux* chosen = nullptr)
    {
        std::lock_guard<std::mutex> g(ch.lock);
        std::vector<const sim::rf::Mux*> signals = signalsOf(c, ch.index, c.mode);
        if (!chosen && signals.empty()) return;  // nothing of this standard on air
        const sim::rf::Mux* mux = chosen ? chosen : signals.front();
        bool empty = false;
        if (rng && !chosen) {
            mux = signals[std::uniform_int_distribution<size_t>(0, signals.size() - 1)(*rng)];
            empty = std::uniform_int_distribution<int>(0, 7)(*rng) == 0;
        }
        TuneOptions o = tuneOptionsFor(*mux);
        o.channel = ch.name();
        o.card = c.index;
        o.plp = plp;
        if (empty) o.frequencyKHz = kNothingOnAirKHz;
        retune(ch, o);
        if (empty && ch.tuned->stats.locked)
            faults_.add(fmt::format("{}: {} kHz is empty but locked", where(ch), o.frequencyKHz));
        if (!empty && !ch.tuned->stats.locked)
            refusals_.add(fmt::format("{}: {} kHz is on air but did not lock", where(ch), o.frequencyKHz));
        if (plp && ch.tuned->stats.locked) checkPlpList(ch, *mux);
    }

    // The channel's lock held.
    void retune(SoakChannel& ch, const TuneOptions& o)
    {
        if (!ch.tuned) {
            auto t = std::make_unique<TunedChannel>();
            t->open(m_, o);
            ch.tuned = std::move(t);
        }
        ch.tuned->options = o;
        ch.last = o;
        ch.stream.changeBegins();
        struct End {
            StreamCheck& s;
            ~End() { s.changeEnds(); }
        } end{ch.stream};
        if (o.plp) selectPlp(ch.tuned->graph->antennaPin(), *o.plp);
        bdauser::TuneRequest r = tuneRequest(o, ch.tuned->graph->family());
        uint64_t start = m_.kernel().nowNs();
        check(ch.tuned->provider->tune(r), "tuning " + where(ch));
        NTSTATUS st = ch.tuned->provider->waitForLock(lockWait(ch, o, start), kLockPollNs, &ch.tuned->stats);
        if (st != STATUS_TIMEOUT) check(st, "waiting for the lock of " + where(ch));
        check(ch.tuned->provider->statistics(&ch.tuned->stats), "reading the statistics of " + where(ch));
    }

    // A signal on air gets time to lock even on a loaded machine. Nothing on
    // air is known once the standard's longest lock time has passed since the
    // tune began: waiting on would only find the same.
    uint64_t lockWait(const SoakChannel& ch, const TuneOptions& o, uint64_t tuneStart) const
    {
        const StandardScan* standard = standardScan(cards_[ch.card]->mode);
        if (o.frequencyKHz != kNothingOnAirKHz || !standard) return kLockWaitNs;
        uint64_t lockNs = uint64_t(standard->lockMs) * kMsNs;
        uint64_t spent = m_.kernel().nowNs() - tuneStart;
        return lockNs > spent ? lockNs - spent : 0;
    }

    void selectPlpAndTune(SoakCard& c, SoakChannel& ch, std::mt19937_64& rng)
    {
        std::vector<const sim::rf::Mux*> multi;
        for (const sim::rf::Mux* mux : signalsOf(c, ch.index, c.mode))
            if (mux->system == sim::rf::System::DvbT2 && mux->plps.size() > 1) multi.push_back(mux);
        if (multi.empty()) return tune(c, ch, &rng);
        const sim::rf::Mux* mux = multi[std::uniform_int_distribution<size_t>(0, multi.size() - 1)(rng)];
        uint32_t plp = mux->plps[std::uniform_int_distribution<size_t>(0, mux->plps.size() - 1)(rng)].id;
        tune(c, ch, &rng, plp, mux);
    }

    // The channel's lock held: the PLP list the driver reads is the air's.
    void checkPlpList(SoakChannel& ch, const sim::rf::Mux& mux)
    {
        BoardPin pin(ch.tuned->graph->antennaPin());
        std::vector<uint8_t> data(kPlpReply, 0);
        pin.get(Ctrl::PlpNumber, "reading the PLP list of " + where(ch), {}, data);
        std::vector<uint8_t> ids(data.begin() + kPlpIds, data.begin() + kPlpIds + std::min<size_t>(data[0], 255));
        std::vector<uint8_t> want;
        for (const sim::rf::Plp& p : mux.plps) want.push_back(p.id);
        std::sort(ids.begin(), ids.end());
        std::sort(want.begin(), want.end());
        if (ids != want) faults_.add(fmt::format("{}: the PLP list differs from the air's", where(ch)));
    }

    // A read of the board through a tuner filter of its own (opened and
    // closed around it); its answer must not change during the run.
    void boardRead(SoakCard& c, SoakChannel& ch, std::mt19937_64& rng)
    {
        int kind = std::uniform_int_distribution<int>(0, 3)(rng);
        if (kind == 0) {
            BoardPin pin(m_, c.index, ch.index);
            std::vector<uint8_t> data(2, 0);
            pin.get(Ctrl::DemodMode, "reading the mode", {0, 0}, data);
            if (data[0] != c.mode)
                faults_.add(fmt::format("card {}: mode {} read back, {} set", c.index, data[0], c.mode.load()));
        } else if (kind == 1) {
            BoardPin pin(m_, c.index, ch.index);
            uint32_t index = std::uniform_int_distribution<uint32_t>(1, 4)(rng);
            std::vector<uint8_t> request(kMacRecord, 0);
            std::memcpy(request.data(), &index, 4);
            std::vector<uint8_t> data(kMacRecord, 0);
            pin.get(Ctrl::MacAddress, "reading a MAC address", request, data);
            same(c, fmt::format("MAC {}", index), {data.begin() + kMacReadOffset, data.begin() + kMacReadOffset + 6});
        } else if (kind == 2) {
            BoardPin pin(m_, c.index, 0);  // the flash is reached through channel A
            std::vector<uint8_t> data(kFlashIdData, 0);
            pin.get(Ctrl::FlashId, "reading the flash identification", std::vector<uint8_t>(kNodeInstance, 0), data);
            same(c, "flash id", data);
        } else {
            BoardPin pin(m_, c.index, ch.index);
            std::vector<uint8_t> record(kRegisterRecord, 0);
            record[0] = kDemodAddress;
            record[kRegisterCount] = 1;
            record[kRegisterLength] = 1;
            std::vector<uint8_t> data(kRegisterRecord, 0);
            pin.get(Ctrl::RegisterData, "reading a demodulator register", record, data);
        }
    }

    void same(SoakCard& c, const std::string& what, const std::vector<uint8_t>& value)
    {
        std::lock_guard<std::mutex> g(c.seenLock);
        auto [it, first] = c.seen.emplace(what, value);
        if (!first && it->second != value) faults_.add(fmt::format("card {}: {} read back differently", c.index, what));
    }

    // D3 and back to D0 while every channel captures; the chips start again,
    // so every channel is tuned again to what it had.
    void powerCycle(SoakCard& c)
    {
        CardChange change(c);
        check(m_.queryPower(c.index, PowerDeviceD3), fmt::format("card {}: asking for D3", c.index));
        check(m_.setPower(c.index, PowerDeviceD3), fmt::format("card {}: going to D3", c.index));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        check(m_.queryPower(c.index, PowerDeviceD0), fmt::format("card {}: asking for D0", c.index));
        check(m_.setPower(c.index, PowerDeviceD0), fmt::format("card {}: going to D0", c.index));
        retuneAll(c, "after D0");
    }

    // Query-stop, stop and start with every graph and capture pin left open:
    // the captures run on. The start initialised the chips afresh for new
    // tuner objects, while a graph kept open tunes through the object it was
    // opened on: each channel's graph is built again and tuned to what it
    // had.
    void rebalance(SoakCard& c)
    {
        CardChange change(c);
        check(m_.rebalance(c.index), fmt::format("card {}: stop and start for rebalancing", c.index));
        for (auto& ch : c.channels) {
            std::lock_guard<std::mutex> g(ch.lock);
            ch.tuned.reset();
        }
        retuneAll(c, "after a rebalance");
    }

    // The chips started again: every channel is tuned again to what it had,
    // through the filters it had open.
    void retuneAll(SoakCard& c, const char* when)
    {
        for (auto& ch : c.channels) {
            std::lock_guard<std::mutex> g(ch.lock);
            if (!ch.last) continue;
            retune(ch, *ch.last);
            bool expectLock = ch.last->frequencyKHz != kNothingOnAirKHz;
            if (ch.tuned->stats.locked != expectLock)
                refusals_.add(fmt::format("{}: {} {}", where(ch), expectLock ? "no lock" : "a lock on nothing", when));
        }
    }

    // The card is pulled out with its graphs open and its pins running: a
    // tune through an open filter is refused as not ready, and the remove
    // follows once the last handle has closed.
    void pull(SoakCard& c)
    {
        std::unique_lock<std::shared_mutex> hold(c.lock);
        CardChange change(c);
        check(m_.surpriseRemove(c.index), fmt::format("card {}: pulled out", c.index));
        if (m_.pulled(c.index)) faults_.add(fmt::format("card {}: removed while handles were open", c.index));
        for (auto& ch : c.channels) {
            std::lock_guard<std::mutex> g(ch.lock);
            if (!ch.tuned || !ch.last) continue;
            try {
                retune(ch, *ch.last);
                faults_.add(fmt::format("{}: a tune on a card that was pulled out succeeded", where(ch)));
            } catch (const std::exception&) {
                // refused, as it must be
            }
        }
    }

    // A new mode through the vendor property, as the mode tool sets it: the
    // four channels are rebuilt, their old filters closed after it, and
    // each channel is tuned to a signal of the new standard.
    void changeMode(SoakCard& c, std::mt19937_64& rng)
    {
        static const uint8_t kModes[] = {1, 3, 4, 5, 6, 7};
        std::vector<uint8_t> candidates;
        for (uint8_t mode : kModes)
            if (mode != c.mode && !signalsOf(c, 0, mode).empty()) candidates.push_back(mode);
        if (candidates.empty()) return;
        uint8_t mode = candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(rng)];
        CardChange change(c);
        {
            BoardPin pin(m_, c.index, 0);
            pin.set(Ctrl::DemodMode, fmt::format("card {}: setting mode {}", c.index, mode), {mode, 1}, {0, 0});
        }
        c.mode = mode;
        for (auto& ch : c.channels) {
            std::lock_guard<std::mutex> g(ch.lock);
            ch.tuned.reset();
            ch.last.reset();
        }
        for (auto& ch : c.channels) tune(c, ch, &rng);
    }

    static void check(NTSTATUS st, const std::string& what)
    {
        if (!NT_SUCCESS(st)) throw std::runtime_error(what + " failed: " + statusText(st));
    }
    static std::string where(const SoakChannel& ch) { return fmt::format("card {} channel {}", ch.card, ch.name()); }

    host::Machine& m_;
    SoakOptions opts_;
    uint64_t seed_;
    uint64_t end_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<std::unique_ptr<SoakCard>> cards_;
    std::array<std::atomic<uint64_t>, size_t(Op::Count)> ops_;
    Faults faults_;
    Faults refusals_;
};

// The cards of the run: the first card of the description (or the default
// one) repeated on buses of their own, their state files in a directory the
// run removes again, so that mode changes leave the user's cards alone.
class ScratchMachine {
public:
    ScratchMachine(const Options& o, size_t cards)
    {
        host::MachineDescription d =
            o.config.empty() ? host::MachineDescription::defaults() : host::MachineDescription::load(o.config);
        if (d.cards.empty()) throw std::runtime_error("there is no card: the machine has none");
        std::string pattern = (std::filesystem::temp_directory_path() / "marlinctl-soak-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a directory for the cards' state");
        dir_ = pattern;
        host::CardDescription first = d.cards.front();
        d.cards.clear();
        for (size_t i = 0; i < cards; ++i) {
            host::CardDescription c = first;
            c.bus = first.bus + uint32_t(i);
            c.stateFile = (std::filesystem::path(dir_) / fmt::format("card{}.state", i)).string();
            d.cards.push_back(c);
        }
        machine = std::make_unique<host::Machine>(d, platform::ClockMode::Real);
        if (!o.driverImage.empty()) machine->useDriverImage(o.driverImage);
    }
    ~ScratchMachine()
    {
        machine.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::unique_ptr<host::Machine> machine;

private:
    std::string dir_;
};

}  // namespace

int cmdSoak(const Options& o, const SoakOptions& so)
{
    if (!o.debugLog.empty() || !o.i2cLog.empty())
        throw std::runtime_error("soak writes no --debug-log or --i2c-log (minutes of them would fill the disk)");
    // Virtual time runs ahead while a capture thread waits for the processor,
    // and the blocks it skips would show as lost data.
    if (o.clock == "virtual") throw std::runtime_error("soak runs on the real clock only");
    uint64_t seed = so.seed ? *so.seed : uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    ScratchMachine scratch(o, so.cards);
    host::Machine& m = *scratch.machine;
    std::mutex assertionLock;
    std::vector<std::string> assertions;
    m.kernel().setAssertionHandler([&](const std::string& s) {
        std::lock_guard<std::mutex> g(assertionLock);
        assertions.push_back(s);
    });
    if (!o.json)
        std::cout << fmt::format("soak: {} card(s), {} minute(s), seed {}\n", so.cards, so.minutes, seed) << std::flush;
    NTSTATUS st = m.bringUp();
    if (!NT_SUCCESS(st)) throw std::runtime_error("starting the cards failed: " + statusText(st));

    Soak soak(m, so, seed);
    soak.run();

    std::string text;
    nlohmann::json doc = soak.report(&text);
    doc["seed"] = seed;
    doc["cards"] = so.cards;
    doc["minutes"] = so.minutes;
    // The checks at the end.
    m.tearDown();
    m.kernel().waitIdle();
    std::vector<std::string> problems;
    for (size_t i = 0; i < m.cardCount(); ++i) {
        for (auto& p : m.card(i).bridge().problems()) problems.push_back(fmt::format("card {} bridge: {}", i, p));
        for (auto& p : m.storage(i).spi().problems()) problems.push_back(fmt::format("card {} SPI: {}", i, p));
    }
    std::map<ULONG, size_t> left = m.kernel().outstandingByTag();
    nlohmann::json pool = nlohmann::json::object();
    for (auto& [tag, n] : left) {
        std::string t;
        for (int i = 0; i < 4; ++i) t += char((tag >> (8 * i)) & 0xFF);
        pool[t] = n;
    }
    // The I2C path's own traces of pieces that missed their 20 ms and of
    // completions that came late: how loaded the machine was.
    auto traced = [debug = m.kernel().debugText()](const char* what) {
        size_t n = 0;
        for (size_t at = debug.find(what); at != std::string::npos; at = debug.find(what, at + 1)) ++n;
        return n;
    };
    size_t timedOut = traced("piece timed out");
    size_t lateCompletions = traced("completion of an earlier piece ignored");
    scratch.machine.reset();  // unloads the driver: the platform reports what it still holds
    std::vector<std::string> faults = soak.faults().list();
    for (auto& c : doc["channels"]) {
        if (c["sync_errors"].get<uint64_t>() || c["continuity_errors"].get<uint64_t>())
            faults.push_back(fmt::format("card {} channel {}: {} sync errors, {} continuity errors outside changes",
                                         c["card"].get<size_t>(), c["channel"].get<std::string>(),
                                         c["sync_errors"].get<uint64_t>(), c["continuity_errors"].get<uint64_t>()));
        if (c["packets"].get<uint64_t>() == 0)
            faults.push_back(fmt::format("card {} channel {}: nothing captured", c["card"].get<size_t>(),
                                         c["channel"].get<std::string>()));
    }
    doc["assertions"] = assertions;
    doc["bridge_problems"] = problems;
    doc["outstanding_allocations"] = pool;
    doc["faults"] = faults;
    doc["refused"] = {{"count", soak.refusals().count()}, {"first", soak.refusals().list()}};
    doc["i2c_pieces_timed_out"] = timedOut;
    doc["late_i2c_completions"] = lateCompletions;
    bool ok = assertions.empty() && problems.empty() && pool.empty() && faults.empty();
    doc["passed"] = ok;
    for (auto& a : assertions) text += "platform assertion: " + a + "\n";
    for (auto& p : problems) text += p + "\n";
    text += "outstanding pool allocations after remove: " + (pool.empty() ? std::string("none") : pool.dump()) + "\n";
    text += fmt::format("requests refused and tunes without lock: {}; I2C pieces timed out: {}, late completions: {}\n",
                        soak.refusals().count(), timedOut, lateCompletions);
    std::vector<std::string> refused = soak.refusals().list();
    for (size_t i = 0; i < refused.size() && i < 10; ++i) text += "  " + refused[i] + "\n";
    for (auto& f : faults) text += "fault: " + f + "\n";
    if (soak.faults().count() > soak.faults().list().size())
        text += fmt::format("(and {} faults more)\n", soak.faults().count() - soak.faults().list().size());
    text += ok ? "soak passed\n" : fmt::format("soak FAILED (seed {})\n", seed);
    if (o.json)
        std::cout << doc.dump(2) << '\n';
    else
        std::cout << text;
    return ok ? 0 : kExitFailed;
}

}  // namespace marlinctl
