/*
 * Describes the radio scene the receivers see. Each multiplex has a frequency, system, level, SNR
 * and per-system parameters, and carries transport-stream settings directly, per PLP, or per data
 * slice and PLP. builtIn assembles a fixed scene. acquirable and strongestAt decide which
 * multiplex a tuned frequency hits, and the level, detector and SNR helpers turn it into what a
 * receiver measures. Antenna holds the scene as an immutable shared snapshot that set replaces
 * whole.
 */
#include <sim/rf/environment.h>

#include <cmath>

namespace sim::rf {

namespace {
constexpr double kThermalDbmPerHz = -174.0;
constexpr double kNoiseFigureDb = 5.0;
constexpr double kOccupiedShare = 0.95;      // of the channel bandwidth
constexpr uint32_t kCarrierRangeShare = 40;  // carrier recovery: +-bandwidth/40
constexpr double kOfdmDetectorDb = 4.0;
constexpr double kIsdbtDetectorDb = 4.5;
constexpr double kQamDetectorDb = 1.5;
constexpr double kVsbDetectorDb = 5.0;
constexpr int32_t kNothingCentiDbm = -10000;

Mux dvbt(uint32_t f, double level, double snr, uint8_t constellation, uint8_t rate, uint8_t guard, uint32_t kbps)
{
    Mux m;
    m.frequencyKHz = f;
    m.system = System::DvbT;
    m.levelDbm = level;
    m.snrDb = snr;
    m.dvbt.constellation = constellation;
    // Both hierarchy priorities get the same code rate.
    m.dvbt.rateHp = m.dvbt.rateLp = rate;
    m.dvbt.guard = guard;
    // The cell ID is the frequency in MHz, truncated: 490000 kHz gives 490.
    m.dvbt.cellId = uint16_t(f / 1000);
    m.ts.bitrateKbps = kbps;
    return m;
}

Mux dvbt2(uint32_t f, uint32_t bandwidthKHz, double level, double snr, std::vector<Plp> plps)
{
    Mux m;
    m.frequencyKHz = f;
    m.system = System::DvbT2;
    m.bandwidthKHz = bandwidthKHz;
    m.levelDbm = level;
    m.snrDb = snr;
    m.plps = std::move(plps);
    return m;
}

Mux dvbc(uint32_t f, double level, double snr, uint8_t constellation, uint32_t ksps, uint32_t kbps)
{
    Mux m;
    m.frequencyKHz = f;
    m.system = System::DvbC;
    m.levelDbm = level;
    m.snrDb = snr;
    m.dvbc.constellation = constellation;
    m.dvbc.symbolRateKsps = ksps;
    m.ts.bitrateKbps = kbps;
    return m;
}

Mux sixMHz(System system, uint32_t f, double level, double snr, uint32_t kbps)
{
    Mux m;
    m.frequencyKHz = f;
    m.system = system;
    m.bandwidthKHz = 6000;
    m.levelDbm = level;
    m.snrDb = snr;
    m.ts.bitrateKbps = kbps;
    return m;
}

// 6 MHz, mode 3, guard 1/8: one-seg QPSK 2/3 in layer A, 64-QAM 3/4 in B.
Mux isdbt(uint32_t f, double level, double snr, uint32_t kbps)
{
    return sixMHz(System::IsdbT, f, level, snr, kbps);
}

// One data slice with one PLP on long FEC frames.
Mux dvbc2(uint32_t f, double level, double snr, uint8_t constellation, uint8_t codeRate, uint32_t kbps)
{
    Mux m;
    m.frequencyKHz = f;
    m.system = System::DvbC2;
    m.levelDbm = level;
    m.snrDb = snr;
    C2Plp p;
    p.constellation = constellation;
    p.codeRate = codeRate;
    p.ts.bitrateKbps = kbps;
    // The data slice has id 0 and holds just this one PLP.
    m.dataSlices.push_back({0, {p}});
    return m;
}

// The stream's services: ids from 1, each name prefixed "radio:" is audio only.
std::vector<Service> services(const std::string& provider, std::vector<std::string> names)
{
    std::vector<Service> out;
    for (size_t i = 0; i < names.size(); ++i) {
        Service s;
        s.id = uint16_t(i + 1);
        s.provider = provider;
        // rfind at position 0 tests for the prefix; its six characters are then cut from the
        // stored name.
        s.radio = names[i].rfind("radio:", 0) == 0;
        s.name = s.radio ? names[i].substr(6) : names[i];
        out.push_back(s);
    }
    return out;
}

Plp plp(uint8_t id, uint8_t modulation, uint8_t codeRate, uint32_t kbps)
{
    Plp p;
    p.id = id;
    p.modulation = modulation;
    p.codeRate = codeRate;
    p.ts.bitrateKbps = kbps;
    return p;
}
}  // namespace

const Plp* Mux::plp(int id) const
{
    // The first PLP with the id wins; nullptr when none matches.
    for (const Plp& p : plps)
        if (p.id == id) return &p;
    return nullptr;
}

int Mux::c2Stream(int dataSliceId, int plpId) const
{
    // Streams are numbered across all data slices in order; with a one-PLP first slice, the first
    // PLP of the second slice is stream 1. c2Plp maps such an index back, and -1 or nullptr means
    // no match.
    int n = 0;
    for (const DataSlice& d : dataSlices)
        for (const C2Plp& p : d.plps) {
            if (d.id == dataSliceId && p.id == plpId) return n;
            ++n;
        }
    return -1;
}

const C2Plp* Mux::c2Plp(int stream) const
{
    int n = 0;
    for (const DataSlice& d : dataSlices)
        for (const C2Plp& p : d.plps)
            if (n++ == stream) return &p;
    return nullptr;
}

Environment Environment::builtIn()
{
    Environment e;
    // The services lines below address multiplexes by their position in this list, so inserting or
    // reordering entries here means shifting those indices too.
    e.muxes.push_back(dvbt2(474000, 8000, -45.0, 22.5, {plp(0, 3, 2, 30000)}));
    e.muxes.push_back(dvbt(490000, -55.0, 20.5, 2, 1, 3, 19900));
    e.muxes.push_back(dvbt2(506000, 8000, -62.0, 21.0, {plp(0, 2, 3, 12000), plp(1, 1, 2, 6000), plp(2, 3, 1, 14000)}));
    e.muxes.push_back(dvbt(538000, -74.0, 15.0, 1, 1, 2, 14700));
    e.muxes.push_back(dvbt2(226500, 7000, -68.0, 17.5, {plp(0, 2, 2, 18000)}));
    e.muxes.push_back(dvbc(346000, -52.0, 36.0, 2, 6900, 27000));
    e.muxes.push_back(dvbc(362000, -58.0, 38.0, 4, 6900, 36000));
    e.muxes.push_back(isdbt(593143, -60.0, 26.0, 16800));
    // North American: J.83B on cable channel 80 (256-QAM, 5361 kS/s) and
    // ATSC on UHF channel 30.
    e.muxes.push_back(sixMHz(System::J83b, 561000, -51.0, 34.0, 38800));
    e.muxes.push_back(sixMHz(System::Atsc, 569000, -57.0, 24.0, 19390));
    e.muxes.push_back(dvbc2(666000, -49.0, 28.5, 4, 2, 32000));  // 1024-QAM 3/4
    // Japanese cable: ISDB-C, 64-QAM at 5274 kS/s, one transport stream.
    e.muxes.push_back(sixMHz(System::IsdbC, 111000, -53.0, 33.0, 29100));
    // What each stream carries, in the order above.
    e.muxes[0].plps[0].ts.services = services("Marlin Broadcasting", {"Marlin One HD", "Marlin Two HD"});
    e.muxes[1].ts.services = services("Velto Media", {"Velto News", "Velto Sport", "radio:Radio Velto"});
    e.muxes[2].plps[0].ts.services = services("Harbour", {"Harbour TV"});
    e.muxes[2].plps[1].ts.services = services("Harbour", {"radio:Harbour Radio"});
    e.muxes[2].plps[2].ts.services = services("Harbour", {"Harbour Cinema", "Harbour Kids"});
    e.muxes[3].ts.services = services("Lakeside", {"Lakeside Local"});
    e.muxes[4].plps[0].ts.services = services("Band Three", {"Band Three One", "radio:Band Three Radio"});
    e.muxes[5].ts.services = services("Cablenet", {"Cable One", "Cable Two"});
    e.muxes[6].ts.services = services("Cablenet", {"Cable Movies", "Cable Music", "radio:Cable Jazz"});
    e.muxes[7].ts.services = services("Nippon Velto", {"Velto Sogo"});
    e.muxes[8].ts.services = services("US Cable", {"Cable Eighty"});
    e.muxes[9].ts.services = services("KVMR", {"KVMR-DT"});
    e.muxes[10].dataSlices[0].plps[0].ts.services = services("Cablenet", {"C2 Showcase"});
    e.muxes[11].ts.services = services("Velto Cable Japan", {"Velto Cable One", "radio:Velto Cable Radio"});
    return e;
}

std::optional<size_t> Environment::acquirable(uint32_t tunedKHz) const
{
    for (size_t i = 0; i < muxes.size(); ++i) {
        const Mux& m = muxes[i];
        // The first multiplex in list order inside bandwidth/40 is taken, not the nearest one;
        // 8000 kHz gives a window of ±200 kHz, and integer division makes 6000 kHz ±150.
        uint32_t offset = tunedKHz > m.frequencyKHz ? tunedKHz - m.frequencyKHz : m.frequencyKHz - tunedKHz;
        if (offset <= m.bandwidthKHz / kCarrierRangeShare) return i;
    }
    return std::nullopt;
}

// The strongest multiplex whose channel contains the frequency.
static const Mux* strongestAt(const std::vector<Mux>& muxes, uint32_t frequencyKHz)
{
    const Mux* best = nullptr;
    for (const Mux& m : muxes) {
        uint32_t offset = frequencyKHz > m.frequencyKHz ? frequencyKHz - m.frequencyKHz : m.frequencyKHz - frequencyKHz;
        // The comparisons are strict: a frequency exactly half a bandwidth off is outside, and on
        // equal levels the earlier multiplex stays.
        if (offset < m.bandwidthKHz / 2 && (!best || m.levelDbm > best->levelDbm)) best = &m;
    }
    return best;
}

std::optional<double> Environment::levelDbm(uint32_t frequencyKHz) const
{
    const Mux* m = strongestAt(muxes, frequencyKHz);
    return m ? std::optional<double>(m->levelDbm) : std::nullopt;
}

int32_t Environment::detectorCentiDbm(uint32_t frequencyKHz) const
{
    const Mux* m = strongestAt(muxes, frequencyKHz);
    // The detector reads above the channel level by a per-system offset; the J.83B multiplex at
    // -51.0 dBm gives -49.5 dBm, returned as -4950.
    return m ? int32_t(std::lround((m->levelDbm + detectorOffsetDb(m->system)) * 100)) : kNothingCentiDbm;
}

double detectorOffsetDb(System system)
{
    switch (system) {
        case System::DvbC:
        case System::J83b:
        case System::IsdbC:
            return kQamDetectorDb;
        case System::Atsc:
            return kVsbDetectorDb;
        case System::IsdbT:
            return kIsdbtDetectorDb;
        default:
            return kOfdmDetectorDb;
    }
}

double noiseFloorDbm(uint32_t bandwidthKHz)
{
    // Thermal noise over 95% of the channel plus the noise figure: 6000 kHz gives about -174 +
    // 67.6 + 5 = -101.4 dBm.
    return kThermalDbmPerHz + 10.0 * std::log10(bandwidthKHz * 1000.0 * kOccupiedShare) + kNoiseFigureDb;
}

double effectiveSnrDb(const Mux& m)
{
    // The multiplex's own SNR and its level above the receiver noise floor add as noise powers.
    // The J.83B multiplex, 34 dB own and about 50.4 dB above the floor, comes out near 33.9 dB.
    double own = std::pow(10.0, -m.snrDb / 10.0);
    double receiver = std::pow(10.0, -(m.levelDbm - noiseFloorDbm(m.bandwidthKHz)) / 10.0);
    return -10.0 * std::log10(own + receiver);
}

Antenna::Antenna(Environment environment) : environment_(std::make_shared<const Environment>(std::move(environment))) {}

std::shared_ptr<const Environment> Antenna::environment() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return environment_;
}

void Antenna::set(Environment environment)
{
    // The new snapshot is built before the lock is taken, and readers holding the previous one
    // keep it alive until they release it.
    auto next = std::make_shared<const Environment>(std::move(environment));
    std::lock_guard<std::mutex> g(mutex_);
    environment_ = std::move(next);
}

}  // namespace sim::rf
