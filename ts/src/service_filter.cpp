/*
 * Splits the fed stream into packets and decides for each one what to pass on, while libdvbpsi
 * decoders read the PAT and then the service's PMT. The first PAT fixes the PMT PID and the
 * transport stream id, and the first PMT fixes the set of PIDs to keep. Until then only the PMT's
 * own packets pass. Each PAT start is answered with a packetised PAT that names the service alone.
 */
#include <marlin/ts/service_filter.h>

#include <marlin/ts/tables.h>

#include "dvbpsi.h"

#include <algorithm>
#include <cstring>

namespace marlin::ts {

struct ServiceFilter::Decoders {
    Handle pat = newHandle();
    Handle pmt;
    uint16_t serviceId;
    bool patRead = false;
    bool pmtRead = false;
    uint16_t transportStreamId = 0;
    // Stays kNullPid until the first PAT names the service, so it means both not yet known and
    // absent.
    uint16_t pmtPid = kNullPid;
    std::set<uint16_t> keep;      // the service's PIDs but the PAT's
    std::vector<uint8_t> ownPat;  // the PAT of the one service, as packets
    uint8_t patCc = 0;

    explicit Decoders(uint16_t id) : serviceId(id)
    {
        if (!dvbpsi_pat_attach(pat.get(), &Decoders::onPat, this)) throw std::bad_alloc();
    }
    ~Decoders()
    {
        if (dvbpsi_decoder_present(pat.get())) dvbpsi_pat_detach(pat.get());
        if (pmt && dvbpsi_decoder_present(pmt.get())) dvbpsi_pmt_detach(pmt.get());
    }

    static void onPat(void* self, dvbpsi_pat_t* pat)
    {
        auto* d = static_cast<Decoders*>(self);
        // Later PATs are only freed, so the PMT PID and stream id stay as first read.
        if (!d->patRead) {
            d->patRead = true;
            d->transportStreamId = pat->i_ts_id;
            for (dvbpsi_pat_program_t* p = pat->p_first_program; p; p = p->p_next)
                if (p->i_number == d->serviceId) d->pmtPid = p->i_pid;
            if (d->pmtPid != kNullPid) {
                d->keep.insert(d->pmtPid);
                // Nothing may throw through libdvbpsi.
                d->pmt.reset(dvbpsi_new(nullptr, DVBPSI_MSG_NONE));
                if (d->pmt && !dvbpsi_pmt_attach(d->pmt.get(), d->serviceId, &Decoders::onPmt, self)) d->pmt.reset();
            }
        }
        dvbpsi_pat_delete(pat);
    }

    static void onPmt(void* self, dvbpsi_pmt_t* pmt)
    {
        auto* d = static_cast<Decoders*>(self);
        // Later PMTs are freed without touching keep, so streams they add are not passed on.
        if (!d->pmtRead) {
            d->pmtRead = true;
            d->keep.insert(pmt->i_pcr_pid);
            for (dvbpsi_pmt_es_t* es = pmt->p_first_es; es; es = es->p_next) d->keep.insert(es->i_pid);
            d->keep.erase(kNullPid);  // a PMT without PCR names the null PID
        }
        dvbpsi_pmt_delete(pmt);
    }
};

ServiceFilter::ServiceFilter(uint16_t serviceId, bool allPids)
    : serviceId_(serviceId), allPids_(allPids), decoders_(std::make_unique<Decoders>(serviceId))
{
}

ServiceFilter::~ServiceFilter() = default;

void ServiceFilter::feed(const uint8_t* data, size_t length, std::vector<uint8_t>& out)
{
    splitter_.feed(data, length, [this, &out](const uint8_t* p) { packet(p, out); });
}

void ServiceFilter::packet(const uint8_t* p, std::vector<uint8_t>& out)
{
    // With allPids every packet, even one with a bad sync byte, is copied before any check.
    if (allPids_) out.insert(out.end(), p, p + kPacketSize);
    if (p[0] != kSyncByte) return;
    Decoders& d = *decoders_;
    uint16_t pid = pidOf(p);
    uint8_t copy[kPacketSize];
    std::memcpy(copy, p, kPacketSize);
    if (allPids_) {
        // The tables are still read: found and missing tell also then.
        if (pid == kPatPid) dvbpsi_packet_push(d.pat.get(), copy);
        if (pid == d.pmtPid && d.pmt) dvbpsi_packet_push(d.pmt.get(), copy);
        return;
    }
    if (pid == kPatPid) {
        // Pushed before the test below, so a PAT that this packet completes has already set pmtPid
        // and is replaced at once.
        dvbpsi_packet_push(d.pat.get(), copy);
        // Each PAT the multiplex sends becomes one of the service alone.
        if (unitStart(p) && d.pmtPid != kNullPid) {
            if (d.ownPat.empty()) {
                Program one;
                one.number = serviceId_;
                one.pmtPid = d.pmtPid;
                // Built once, with version 0, from the first PAT's stream id; patCc carries on
                // from PAT to PAT so its counters stay continuous.
                d.ownPat = patSections(d.transportStreamId, {one}).front();
            }
            std::vector<uint8_t> packets = packetise(d.ownPat, kPatPid, d.patCc);
            out.insert(out.end(), packets.begin(), packets.end());
        }
        return;
    }
    if (pid == d.pmtPid && d.pmt) dvbpsi_packet_push(d.pmt.get(), copy);
    // Before the PMT is read, keep holds only the PMT PID, so elementary-stream packets are
    // dropped; incoming PAT packets never reach this point.
    if (d.keep.count(pid)) out.insert(out.end(), p, p + kPacketSize);
}

bool ServiceFilter::found() const
{
    return decoders_->pmtRead;
}

bool ServiceFilter::missing() const
{
    return decoders_->patRead && decoders_->pmtPid == kNullPid;
}

std::set<uint16_t> ServiceFilter::pids() const
{
    std::set<uint16_t> all = decoders_->keep;
    // The PAT PID counts as kept only once the PAT has named the service, since replacement PATs
    // are sent only from then on.
    if (decoders_->pmtPid != kNullPid) all.insert(kPatPid);
    return all;
}

}  // namespace marlin::ts
