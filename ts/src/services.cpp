/*
 * Gives each whole packet with a good sync byte to a libdvbpsi decoder chosen by its PID. The PAT
 * has its own decoder, the SDT, NIT and PSIP PIDs go through demultiplexers, and each PMT PID gets
 * one handle per program it carries. The callbacks fill a MultiplexInfo and a name map keyed by
 * service id, and each table is taken only from its first complete copy. The SDT and VCT share one
 * flag, so whichever completes first supplies the names, and result() joins the names onto the
 * services.
 */
#include <marlin/ts/services.h>

#include "dvbpsi.h"

#include <algorithm>
#include <cstring>

namespace marlin::ts {

namespace {

constexpr uint8_t kNitActual = 0x40;
constexpr uint8_t kSdtActual = 0x42;
constexpr uint8_t kTerrestrialVct = 0xC8;
constexpr uint8_t kCableVct = 0xC9;
constexpr uint8_t kNetworkNameTag = 0x40;
constexpr uint8_t kServiceTag = 0x48;
constexpr uint8_t kAtscAudioService = 0x03;
// Descriptors that mark a private PES stream as audio: AC-3, enhanced AC-3, AAC.
constexpr uint8_t kAudioDescriptorTags[] = {0x6A, 0x7A, 0x7C};

// Kept apart from the services because the SDT or VCT may complete before the PAT has listed them.
struct Names {
    std::string name;
    std::string provider;
    uint8_t type = 0;
};

// Seven UTF-16 (big-endian) characters of an ATSC short name, padded with zeros.
std::string shortName(const uint8_t* utf16, size_t chars)
{
    std::string out;
    for (size_t i = 0; i < chars; ++i) {
        // Each big-endian code unit becomes one, two or three UTF-8 bytes; for example, 0x00E9
        // gives 0xC3 0xA9. A zero ends the name early.
        uint16_t c = uint16_t((utf16[2 * i] << 8) | utf16[2 * i + 1]);
        if (c == 0) break;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Whether the demultiplexer of the handle already decodes the sub-table
// (the C decoder struct begins with the common decoder fields).
bool decoding(dvbpsi_t* h, uint8_t tableId, uint16_t extension)
{
    return dvbpsi_demuxGetSubDec(reinterpret_cast<dvbpsi_demux_t*>(h->p_decoder), tableId, extension) != nullptr;
}

}  // namespace

bool isVideo(uint8_t streamType)
{
    static const uint8_t kVideo[] = {0x01, 0x02, 0x10, 0x1B, 0x24, 0x42, 0xD1, 0xEA};
    // A plain lookup in a fixed list of stream types; descriptors play no part for video.
    return std::find(std::begin(kVideo), std::end(kVideo), streamType) != std::end(kVideo);
}

bool isAudio(uint8_t streamType, const std::vector<uint8_t>& descriptorTags)
{
    static const uint8_t kAudio[] = {0x03, 0x04, 0x0F, 0x11, 0x81, 0x87};
    if (std::find(std::begin(kAudio), std::end(kAudio), streamType) != std::end(kAudio)) return true;
    // Only a private PES stream is judged by its descriptors: it is audio when any of its tags is
    // in kAudioDescriptorTags, and otherwise it is neither audio nor video.
    if (streamType != kStreamPrivatePes) return false;
    for (uint8_t tag : descriptorTags)
        if (std::find(std::begin(kAudioDescriptorTags), std::end(kAudioDescriptorTags), tag) !=
            std::end(kAudioDescriptorTags))
            return true;
    return false;
}

// The decoders: one libdvbpsi handle per table PID (and per program for the
// PMTs), and what they found.
struct ServiceReader::Tables {
    Handle pat = newHandle();
    // Several programs may share one PMT PID, so each PID keeps one handle per program, each
    // attached to its own program number, and every packet on that PID goes to all of them.
    std::map<uint16_t, std::vector<Handle>> pmts;  // by PID, one handle per program
    Handle sdt = newHandle();
    Handle nit = newHandle();
    Handle vct = newHandle();
    MultiplexInfo info;
    std::map<uint16_t, Names> names;  // by service id, from the SDT or VCT
    // Marks the first complete PAT; later PATs neither add nor remove services.
    bool patDone = false;
    bool namesSeen = false;

    Tables()
    {
        if (!dvbpsi_pat_attach(pat.get(), &Tables::onPat, this) ||
            !dvbpsi_AttachDemux(sdt.get(), &Tables::onTable, this) ||
            !dvbpsi_AttachDemux(nit.get(), &Tables::onTable, this) ||
            !dvbpsi_AttachDemux(vct.get(), &Tables::onTable, this)) {
            // detach() checks each handle, so it undoes only the attaches that succeeded before
            // the failure.
            detach();
            throw std::bad_alloc();
        }
    }
    ~Tables() { detach(); }

    // A handle is freed only without its decoder.
    void detach()
    {
        if (dvbpsi_decoder_present(pat.get())) dvbpsi_pat_detach(pat.get());
        for (auto& [pid, handles] : pmts)
            for (Handle& h : handles)
                if (dvbpsi_decoder_present(h.get())) dvbpsi_pmt_detach(h.get());
        for (Handle* h : {&sdt, &nit, &vct})
            if (dvbpsi_decoder_present(h->get())) dvbpsi_DetachDemux(h->get());
    }

    ServiceInfo* service(uint16_t id)
    {
        for (ServiceInfo& s : info.services)
            if (s.id == id) return &s;
        return nullptr;
    }

    static void onPat(void* self, dvbpsi_pat_t* pat)
    {
        auto* t = static_cast<Tables*>(self);
        if (!t->patDone) {
            t->patDone = true;
            t->info.transportStreamId = pat->i_ts_id;
            for (dvbpsi_pat_program_t* p = pat->p_first_program; p; p = p->p_next) {
                // A program listed twice keeps its first PMT PID.
                if (p->i_number == 0 || t->service(p->i_number)) continue;  // program 0: the network PID
                ServiceInfo s;
                s.id = p->i_number;
                s.pmtPid = p->i_pid;
                // The service is listed even when its handle cannot be made, and its pmtSeen then
                // stays false.
                t->info.services.push_back(s);
                // Nothing may throw through libdvbpsi: a handle that cannot
                // be made leaves the service without its PMT.
                Handle h(dvbpsi_new(nullptr, DVBPSI_MSG_NONE));
                if (h && dvbpsi_pmt_attach(h.get(), p->i_number, &Tables::onPmt, self))
                    t->pmts[p->i_pid].push_back(std::move(h));
            }
        }
        dvbpsi_pat_delete(pat);
    }

    static void onPmt(void* self, dvbpsi_pmt_t* pmt)
    {
        auto* t = static_cast<Tables*>(self);
        ServiceInfo* s = t->service(pmt->i_program_number);
        // A PMT for a program the PAT did not list, or a repeat of one already read, is only
        // freed.
        if (s && !s->pmtSeen) {
            s->pmtSeen = true;
            s->pcrPid = pmt->i_pcr_pid;
            for (dvbpsi_pmt_es_t* es = pmt->p_first_es; es; es = es->p_next) {
                std::vector<uint8_t> tags;
                // The tags are gathered for each stream because isAudio needs them for private PES
                // streams; a stream can end up in components but in neither PID list.
                for (dvbpsi_descriptor_t* d = es->p_first_descriptor; d; d = d->p_next) tags.push_back(d->i_tag);
                s->components.push_back({es->i_pid, es->i_type});
                if (isVideo(es->i_type)) s->videoPids.push_back(es->i_pid);
                if (isAudio(es->i_type, tags)) s->audioPids.push_back(es->i_pid);
            }
        }
        dvbpsi_pmt_delete(pmt);
    }

    // A new sub-table on the SDT, NIT or PSIP PID: the ones read here get
    // their decoder.
    static void onTable(dvbpsi_t* h, uint8_t tableId, uint16_t extension, void* self)
    {
        // A sub-table that already has its decoder is left alone, so no second decoder is attached
        // to it.
        if (decoding(h, tableId, extension)) return;
        // Only the actual SDT, the actual NIT and a terrestrial or cable VCT get decoders; other
        // sub-tables on these PIDs are never decoded.
        if (tableId == kSdtActual) dvbpsi_sdt_attach(h, tableId, extension, &Tables::onSdt, self);
        if (tableId == kNitActual) dvbpsi_nit_attach(h, tableId, extension, &Tables::onNit, self);
        if (tableId == kTerrestrialVct || tableId == kCableVct)
            dvbpsi_atsc_AttachVCT(h, tableId, extension, &Tables::onVct, self);
    }

    static void onSdt(void* self, dvbpsi_sdt_t* sdt)
    {
        auto* t = static_cast<Tables*>(self);
        if (!t->namesSeen) {
            t->namesSeen = true;
            t->info.originalNetworkId = sdt->i_network_id;
            for (dvbpsi_sdt_service_t* s = sdt->p_first_service; s; s = s->p_next) {
                // Each listed service gets an entry even without a service descriptor, which
                // leaves empty names and type 0; when there are several descriptors, the last one
                // wins.
                Names& n = t->names[s->i_service_id];
                for (dvbpsi_descriptor_t* d = s->p_first_descriptor; d; d = d->p_next) {
                    if (d->i_tag != kServiceTag) continue;
                    dvbpsi_service_dr_t* dr = dvbpsi_DecodeServiceDr(d);
                    if (!dr) continue;
                    n.type = dr->i_service_type;
                    n.name = fromDvbText(dr->i_service_name, dr->i_service_name_length);
                    n.provider = fromDvbText(dr->i_service_provider_name, dr->i_service_provider_name_length);
                }
            }
        }
        dvbpsi_sdt_delete(sdt);
    }

    static void onNit(void* self, dvbpsi_nit_t* nit)
    {
        auto* t = static_cast<Tables*>(self);
        // networkId also serves as the first-NIT flag, so once it is set, later NITs are only
        // freed. When there are several network name descriptors, the last one wins.
        if (!t->info.networkId) {
            t->info.networkId = nit->i_network_id;
            for (dvbpsi_descriptor_t* d = nit->p_first_descriptor; d; d = d->p_next) {
                if (d->i_tag != kNetworkNameTag) continue;
                if (dvbpsi_network_name_dr_t* dr = dvbpsi_DecodeNetworkNameDr(d))
                    t->info.networkName = fromDvbText(dr->i_name_byte, dr->i_name_length);
            }
        }
        dvbpsi_nit_delete(nit);
    }

    static void onVct(void* self, dvbpsi_atsc_vct_t* vct)
    {
        auto* t = static_cast<Tables*>(self);
        if (!t->namesSeen) {
            t->namesSeen = true;
            for (dvbpsi_atsc_vct_channel_t* c = vct->p_first_channel; c; c = c->p_next) {
                Names& n = t->names[c->i_program_number];
                // The VCT carries no provider, so that stays empty; an ATSC audio service maps to
                // Radio and every other type maps to Tv.
                n.name = shortName(c->i_short_name, sizeof c->i_short_name / 2);
                n.type = uint8_t(c->i_service_type == kAtscAudioService ? ServiceType::Radio : ServiceType::Tv);
            }
        }
        dvbpsi_atsc_DeleteVCT(vct);
    }
};

ServiceReader::ServiceReader() : tables_(std::make_unique<Tables>()) {}
ServiceReader::~ServiceReader() = default;

void ServiceReader::feed(const uint8_t* data, size_t length)
{
    splitter_.feed(data, length, [this](const uint8_t* p) { packet(p); });
}

void ServiceReader::packet(const uint8_t* p)
{
    if (p[0] != kSyncByte) return;
    // libdvbpsi takes a non-const packet but does not change it.
    uint8_t copy[kPacketSize];
    std::memcpy(copy, p, kPacketSize);
    uint16_t pid = pidOf(p);
    Tables& t = *tables_;
    if (pid == kPatPid) {
        dvbpsi_packet_push(t.pat.get(), copy);
        // Updated only on PAT packets, from the decoder's flag, so it turns true on the packet
        // that completes the first PAT.
        patSeen_ = t.patDone;
    } else if (pid == kSdtPid) {
        dvbpsi_packet_push(t.sdt.get(), copy);
    } else if (pid == kNitPid) {
        dvbpsi_packet_push(t.nit.get(), copy);
    } else if (pid == kAtscBasePid) {
        dvbpsi_packet_push(t.vct.get(), copy);
    } else {
        // Any other PID reaches a decoder only when the PAT named it as a PMT PID; all other
        // packets are ignored.
        auto it = t.pmts.find(pid);
        if (it != t.pmts.end())
            for (Handle& h : it->second) dvbpsi_packet_push(h.get(), copy);
    }
}

bool ServiceReader::complete() const
{
    const Tables& t = *tables_;
    // Needs the first PAT, the names from the SDT or VCT, and the PMT of every listed service; the
    // NIT is not waited for. A PAT that lists no programs is complete as soon as the names are in.
    if (!t.patDone || !t.namesSeen) return false;
    return std::all_of(t.info.services.begin(), t.info.services.end(), [](const ServiceInfo& s) { return s.pmtSeen; });
}

MultiplexInfo ServiceReader::result() const
{
    // A copy, so result() can be called again as more tables arrive. Services without a names
    // entry keep empty names and type 0, and names for ids the PAT did not list are left out.
    MultiplexInfo info = tables_->info;
    for (ServiceInfo& s : info.services) {
        auto it = tables_->names.find(s.id);
        if (it == tables_->names.end()) continue;
        s.name = it->second.name;
        s.provider = it->second.provider;
        s.type = it->second.type;
    }
    return info;
}

}  // namespace marlin::ts
