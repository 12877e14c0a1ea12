/*
 * Builds PSI/SI sections by filling libdvbpsi's table structs and letting it generate them; take()
 * copies the sections out as plain bytes and frees the list. Names pass through dvbText on the way
 * in, and fromDvbText turns DVB text back into UTF-8. The SDT is the one table split by hand:
 * services are grouped so each group fits a section, each group is generated alone, and then its
 * section numbers and CRC are patched.
 */
#include <marlin/ts/tables.h>

#include <marlin/ts/packet.h>

#include "dvbpsi.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace marlin::ts {

namespace {

constexpr uint8_t kSdtActual = 0x42;
constexpr uint8_t kNitActual = 0x40;
constexpr uint8_t kUtf8Table = 0x15;
constexpr uint8_t kRunning = 4;
constexpr size_t kServiceListMax = 84;         // what one service list descriptor holds
constexpr size_t kNameMax = 120;               // name and provider share one descriptor of 255 bytes
// 1024 - 8 - 3 - 4 = 1009 bytes: what is left after the 8-byte section header, the original
// network id and reserved byte, and the CRC.
constexpr size_t kSdtRoom = 1024 - 8 - 3 - 4;  // a section's body: 1024 bytes less header, ids and CRC
constexpr size_t kSectionNumber = 6;
constexpr size_t kLastSectionNumber = 7;
constexpr size_t kMaxSections = 256;

// The generated list as plain sections; the list is freed.
std::vector<Section> take(dvbpsi_psi_section_t* list)
{
    std::vector<Section> out;
    // Each section's size is its 3 bytes of table id and length field plus i_length.
    for (dvbpsi_psi_section_t* s = list; s; s = s->p_next) out.emplace_back(s->p_data, s->p_data + 3 + s->i_length);
    dvbpsi_DeletePSISections(list);
    // An empty list is treated as a failed allocation.
    if (out.empty()) throw std::bad_alloc();
    return out;
}

// Adds a generated descriptor through add(tag, length, data) and frees it.
template <typename Add>
void addDescriptor(dvbpsi_descriptor_t* d, Add add)
{
    if (!d) throw std::bad_alloc();
    add(d->i_tag, d->i_length, d->p_data);
    // The generated descriptor is freed as soon as add returns, so add must not hold on to data.
    dvbpsi_DeleteDescriptors(d);
}

}  // namespace

std::vector<uint8_t> dvbText(const std::string& text, size_t max)
{
    // Empty text counts as ASCII and yields no bytes. Any byte outside 0x20 to 0x7F, control codes
    // included, gives the text the UTF-8 marker, which counts against max.
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) >= 0x20 && uint8_t(c) < 0x80; });
    size_t prefix = (!ascii && max > 0) ? 1 : 0;
    size_t n = std::min(text.size(), max - prefix);
    // Never cut a UTF-8 character in two.
    while (n < text.size() && n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
    // Sized once: GCC's overflow check misreads a push_back followed by an insert.
    std::vector<uint8_t> out(prefix + n);
    if (prefix) out[0] = kUtf8Table;
    std::copy(text.begin(), text.begin() + long(n), out.begin() + long(prefix));
    return out;
}

std::string fromDvbText(const uint8_t* data, size_t length)
{
    if (length == 0) return {};
    bool utf8 = false;
    size_t at = 0;
    if (data[0] < 0x20) {
        utf8 = data[0] == kUtf8Table;
        // A first byte below 0x20 selects a character table and is skipped together with its extra
        // bytes; only 0x15 means UTF-8.
        at = data[0] == 0x10 ? 3 : data[0] == 0x1F ? 2 : 1;  // 0x10 and 0x1F carry more bytes
    }
    std::string out;
    for (; at < length; ++at) {
        uint8_t c = data[at];
        // Control codes are dropped in every table, while bytes 0x80 to 0x9F are dropped only
        // outside UTF-8; for example, Latin-1 0xE9 becomes 0xC3 0xA9.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0 && !utf8)) continue;
        if (utf8 || c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::vector<Section> patSections(uint16_t transportStreamId, const std::vector<Program>& programs, uint16_t networkPid,
                                 uint8_t version)
{
    Handle h = newHandle();
    dvbpsi_pat_t pat;
    dvbpsi_pat_init(&pat, transportStreamId, version, true);
    // The network PID goes in as program 0, ahead of the programs, which keep their given order.
    if (networkPid) dvbpsi_pat_program_add(&pat, 0, networkPid);
    for (const Program& p : programs) dvbpsi_pat_program_add(&pat, p.number, p.pmtPid);
    std::vector<Section> out = take(dvbpsi_pat_sections_generate(h.get(), &pat, 253));
    dvbpsi_pat_empty(&pat);
    return out;
}

std::vector<Section> pmtSections(const Program& program, uint8_t version)
{
    Handle h = newHandle();
    dvbpsi_pmt_t pmt;
    dvbpsi_pmt_init(&pmt, program.number, version, true, program.pcrPid);
    for (const Component& c : program.components) dvbpsi_pmt_es_add(&pmt, c.streamType, c.pid);
    std::vector<Section> out = take(dvbpsi_pmt_sections_generate(h.get(), &pmt));
    dvbpsi_pmt_empty(&pmt);
    return out;
}

namespace {

// One SDT section of the services, built by libdvbpsi.
Section sdtSection(uint16_t transportStreamId, uint16_t originalNetworkId,
                   const std::vector<ServiceDescription>& services, uint8_t version)
{
    Handle h = newHandle();
    dvbpsi_sdt_t sdt;
    dvbpsi_sdt_init(&sdt, kSdtActual, transportStreamId, version, true, originalNetworkId);
    for (const ServiceDescription& s : services) {
        dvbpsi_sdt_service_t* service = dvbpsi_sdt_service_add(&sdt, s.id, false, false, kRunning, false);
        if (!service) throw std::bad_alloc();
        dvbpsi_service_dr_t dr{};
        dr.i_service_type = uint8_t(s.type);
        // Each text is cut to 120 bytes, so both texts together with the type and two length bytes
        // fit a 255-byte descriptor.
        std::vector<uint8_t> provider = dvbText(s.provider, kNameMax), name = dvbText(s.name, kNameMax);
        dr.i_service_provider_name_length = uint8_t(provider.size());
        std::copy(provider.begin(), provider.end(), dr.i_service_provider_name);
        dr.i_service_name_length = uint8_t(name.size());
        std::copy(name.begin(), name.end(), dr.i_service_name);
        addDescriptor(dvbpsi_GenServiceDr(&dr, false), [&](uint8_t tag, uint8_t length, uint8_t* data) {
            dvbpsi_sdt_service_descriptor_add(service, tag, length, data);
        });
    }
    std::vector<Section> out = take(dvbpsi_sdt_sections_generate(h.get(), &sdt));
    dvbpsi_sdt_empty(&sdt);
    // Only the first section is returned; sdtSections sizes each group so that its services fit in
    // one section.
    return out.front();
}

// The bytes a service takes in an SDT section: its loop entry and the
// service descriptor.
size_t sdtEntrySize(const ServiceDescription& s)
{
    // 5 bytes of loop entry and 2 of descriptor header, then the type and two length bytes, plus
    // both texts as dvbText makes them.
    return 5 + 2 + 3 + dvbText(s.provider, kNameMax).size() + dvbText(s.name, kNameMax).size();
}

}  // namespace

// libdvbpsi writes one section and leaves out the services that do not fit
// it, so the services are shared out over sections here, each built by
// libdvbpsi and then numbered.
std::vector<Section> sdtSections(uint16_t transportStreamId, uint16_t originalNetworkId,
                                 const std::vector<ServiceDescription>& services, uint8_t version)
{
    // With no services there is still one empty group, so the SDT gets one section without
    // services.
    std::vector<std::vector<ServiceDescription>> groups(1);
    size_t used = 0;
    for (const ServiceDescription& s : services) {
        size_t n = sdtEntrySize(s);
        // Greedy packing: a service that would overflow the room starts a new section unless the
        // current one is empty. Example: entries of 100 bytes put 10 in a section, since 1000 fits
        // in 1009, and the 11th starts the next section.
        if (used + n > kSdtRoom && !groups.back().empty()) {
            groups.emplace_back();
            used = 0;
        }
        groups.back().push_back(s);
        used += n;
    }
    // Section numbers are one byte, so no more than 256 sections are possible.
    if (groups.size() > kMaxSections) throw std::length_error("too many services for one SDT");
    std::vector<Section> out;
    for (size_t i = 0; i < groups.size(); ++i) {
        Section s = sdtSection(transportStreamId, originalNetworkId, groups[i], version);
        s[kSectionNumber] = uint8_t(i);
        s[kLastSectionNumber] = uint8_t(groups.size() - 1);
        // Renumbering changed the bytes, so the CRC over everything but the last four bytes is
        // recomputed and stored big-endian.
        uint32_t crc = crc32Mpeg(s.data(), s.size() - 4);
        for (size_t b = 0; b < 4; ++b) s[s.size() - 4 + b] = uint8_t(crc >> (24 - 8 * b));
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<Section> nitSections(uint16_t networkId, const std::string& networkName, uint16_t transportStreamId,
                                 const std::vector<ServiceDescription>& services, uint8_t version)
{
    Handle h = newHandle();
    dvbpsi_nit_t nit;
    dvbpsi_nit_init(&nit, kNitActual, networkId, networkId, version, true);
    dvbpsi_network_name_dr_t name{};
    // The name is cut to what the descriptor's byte array holds.
    std::vector<uint8_t> text = dvbText(networkName, sizeof name.i_name_byte);
    name.i_name_length = uint8_t(text.size());
    std::copy(text.begin(), text.end(), name.i_name_byte);
    addDescriptor(dvbpsi_GenNetworkNameDr(&name, false), [&](uint8_t tag, uint8_t length, uint8_t* data) {
        dvbpsi_nit_descriptor_add(&nit, tag, length, data);
    });
    // The single multiplex listed uses the network id as its original network id as well.
    dvbpsi_nit_ts_t* ts = dvbpsi_nit_ts_add(&nit, transportStreamId, networkId);
    if (!ts) throw std::bad_alloc();
    if (!services.empty()) {
        dvbpsi_service_list_dr_t list{};
        // Only the first 84 services are listed, at 3 bytes each, so the list fits a 255-byte
        // descriptor; with no services no list descriptor is added.
        list.i_service_count = uint8_t(std::min(services.size(), kServiceListMax));
        for (size_t i = 0; i < list.i_service_count; ++i) {
            list.i_service[i].i_service_id = services[i].id;
            list.i_service[i].i_service_type = uint8_t(services[i].type);
        }
        addDescriptor(dvbpsi_GenServiceListDr(&list, false), [&](uint8_t tag, uint8_t length, uint8_t* data) {
            dvbpsi_nit_ts_descriptor_add(ts, tag, length, data);
        });
    }
    std::vector<Section> out = take(dvbpsi_nit_sections_generate(h.get(), &nit, kNitActual));
    dvbpsi_nit_empty(&nit);
    return out;
}

}  // namespace marlin::ts
