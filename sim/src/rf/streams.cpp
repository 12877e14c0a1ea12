/*
 * Maps a stream key, a multiplex index plus a stream number, to its transport-stream settings. It
 * then builds the source that plays the stream: a file when one is named, otherwise a generator
 * configured from the key and the service list.
 */
#include <sim/rf/streams.h>

#include <algorithm>

namespace sim::rf {

const TsSettings* streamSettings(const Environment& air, const StreamKey& key)
{
    if (key.mux >= air.muxes.size()) return nullptr;
    const Mux& m = air.muxes[key.mux];
    if (m.system == System::DvbT2) {
        const Plp* p = m.plp(key.stream);
        return p ? &p->ts : nullptr;
    }
    // Streams 0 and 1 of DVB-T both take the multiplex's single stream settings.
    if (m.system == System::DvbT) return key.stream == 0 || key.stream == 1 ? &m.ts : nullptr;
    // ISDB-C accepts one stream per listed TS id, and stream 0 even when the list is empty; all of
    // them share m.ts.
    if (m.system == System::IsdbC)
        return key.stream >= 0 && size_t(key.stream) < std::max<size_t>(m.isdbc.tsIds.size(), 1) ? &m.ts : nullptr;
    if (m.system == System::DvbC2) {
        const C2Plp* p = m.c2Plp(key.stream);
        return p ? &p->ts : nullptr;
    }
    return key.stream == 0 ? &m.ts : nullptr;
}

ts::GeneratorConfig streamConfig(const StreamKey& key, uint32_t bitrateKbps)
{
    ts::GeneratorConfig g;
    // Multiplex indices cycle through 'a' to 'z': index 27 gives 'b'.
    g.channel = char('a' + key.mux % 26);
    g.bitrateKbps = bitrateKbps;
    g.programNumber = uint16_t(key.stream + 1);
    g.pmtPid = uint16_t(0x1000 + key.stream);
    g.esPid = uint16_t(0x0100 + key.stream);
    return g;
}

ts::GeneratorConfig streamConfig(const StreamKey& key, const TsSettings& settings)
{
    ts::GeneratorConfig g = streamConfig(key, settings.bitrateKbps);
    if (settings.transportStreamId) g.transportStreamId = *settings.transportStreamId;
    uint16_t own = uint16_t(key.stream & 0x0F);
    for (size_t i = 0; i < settings.services.size() && i < kMaxServices; ++i) {
        const Service& s = settings.services[i];
        // The service index fills the upper bits and the stream's low nibble the lower ones:
        // stream 2's second service gets slot 12h, hence PIDs 1012h, 0112h and 0212h.
        uint16_t slot = uint16_t(i << 4) + own;
        g.services.push_back({s.id, s.name, s.provider, s.radio, uint16_t(0x1000 + slot), uint16_t(0x0100 + slot),
                              uint16_t(0x0200 + slot)});
    }
    return g;
}

std::unique_ptr<ts::Source> makeStream(const Environment& air, const StreamKey& key)
{
    const TsSettings* settings = streamSettings(air, key);
    // Any key that streamSettings rejects yields no source.
    if (!settings) return nullptr;
    if (!settings->file.empty()) return std::make_unique<ts::FileSource>(settings->file, settings->bitrateKbps);
    return std::make_unique<ts::GeneratedSource>(streamConfig(key, *settings));
}

}  // namespace sim::rf
