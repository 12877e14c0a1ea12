#include "demod_standards.h"

#include "ofdm_receiver.h"

namespace sim::chips {

namespace {
uint32_t word24(const RegisterReader& reg, uint8_t bank, uint8_t sub)
{
    return uint32_t(reg(DemodSlave::T, bank, sub)) << 16 | uint32_t(reg(DemodSlave::T, bank, sub + 1)) << 8 |
           reg(DemodSlave::T, bank, sub + 2);
}

// DVB-T and DVB-T2: bank 10h, D7h the bandwidth code, B6h..B8h the IF.
void ofdmBand(const RegisterReader& reg, DemodSetup& s)
{
    switch (reg(DemodSlave::T, 0x10, 0xD7)) {
        case 0x00:
            s.bandwidthKHz = 8000;
            break;
        case 0x02:
            s.bandwidthKHz = 7000;
            break;
        case 0x04:
            s.bandwidthKHz = 6000;
            break;
        case 0x06:
            s.bandwidthKHz = 5000;
            break;
        case 0x03:
            s.bandwidthKHz = 1700;
            break;
        default:
            s.bandwidthKHz = 0;
            break;
    }
    s.ifWord = word24(reg, 0x10, 0xB6);
}

// DVB-T and DVB-T2 also say which stream and PLP they want and, for
// DVB-T2, which profiles they accept.
void dvbtBand(const RegisterReader& reg, DemodSetup& s)
{
    ofdmBand(reg, s);
    s.lowPriority = reg(DemodSlave::T, 0x10, 0x67) & 0x01;
}

void t2Band(const RegisterReader& reg, DemodSetup& s)
{
    ofdmBand(reg, s);
    if (reg(DemodSlave::T, 0x23, 0xAD) == 0x01) s.plpId = reg(DemodSlave::T, 0x23, 0xAF);
    switch (reg(DemodSlave::T, 0x2E, 0x10)) {
        case 0x01:
            s.t2Profile = DemodSetup::T2Profile::Base;
            break;
        case 0x05:
            s.t2Profile = DemodSetup::T2Profile::Lite;
            break;
        default:
            s.t2Profile = DemodSetup::T2Profile::Any;
            break;
    }
}

// DVB-C: bank 40h 26h..29h carry the bandwidth, bank 10h B6h..B8h the IF.
void dvbcBand(const RegisterReader& reg, DemodSetup& s)
{
    switch (reg(DemodSlave::T, 0x40, 0x26)) {
        case 0x09:
            s.bandwidthKHz = 8000;
            break;
        case 0x08:
            s.bandwidthKHz = 7000;
            break;
        case 0x07:
            s.bandwidthKHz = 6000;
            break;
        default:
            s.bandwidthKHz = 0;
            break;
    }
    s.ifWord = word24(reg, 0x10, 0xB6);
}

// J.83B and ISDB-C: one 6 MHz channel, the IF in bank 10h B6h..B8h.
void qamBand(const RegisterReader& reg, DemodSetup& s)
{
    s.bandwidthKHz = 6000;
    s.ifWord = word24(reg, 0x10, 0xB6);
}

// ISDB-C also says which stream of a TSMF multiplex it wants (bank 49h).
void isdbcBand(const RegisterReader& reg, DemodSetup& s)
{
    qamBand(reg, s);
    uint8_t select = reg(DemodSlave::T, 0x49, 0x37);
    s.tsmfRelative = select & 0x10;
    s.tsmfRelativeNumber = select & 0x0F;
    s.tsmfTsId = uint16_t(reg(DemodSlave::T, 0x49, 0x32) << 8 | reg(DemodSlave::T, 0x49, 0x33));
    s.tsmfNetworkId = uint16_t(reg(DemodSlave::T, 0x49, 0x34) << 8 | reg(DemodSlave::T, 0x49, 0x35));
}

// ATSC: the core's registers, written by command. 6 MHz once the core is
// in 8-VSB mode (bank 06h 71h bits 2-0 = 5) and enabled (bank A3h A0h bit
// 4); the IF word in bank A3h A1h..A4h, least significant byte first.
void atscBand(const RegisterReader& reg, DemodSetup& s)
{
    auto core = [&reg](uint8_t bank, uint8_t sub) { return reg(DemodSlave::AtscCore, bank, sub); };
    bool vsb = (core(0x06, 0x71) & 0x07) == 0x05 && (core(0xA3, 0xA0) & 0x10);
    s.bandwidthKHz = vsb ? 6000 : 0;
    s.ifWord = uint32_t(core(0xA3, 0xA4)) << 24 | uint32_t(core(0xA3, 0xA3)) << 16 | uint32_t(core(0xA3, 0xA2)) << 8 |
               core(0xA3, 0xA1);
}

// DVB-C2: the OFDM band registers and the data slice and PLP selection.
void c2Band(const RegisterReader& reg, DemodSetup& s)
{
    ofdmBand(reg, s);
    if (reg(DemodSlave::T, 0x50, 0x87) != 0x01 || reg(DemodSlave::T, 0x50, 0x7D) != 0x02) return;
    s.c2CarrierPosition = word24(reg, 0x50, 0x7A);
    s.c2DataSlice = reg(DemodSlave::T, 0x50, 0x7E);
    s.plpId = reg(DemodSlave::T, 0x50, 0x7F);
}

const StandardDecoder kStandards[] = {
    {0x01, 1, dvbtBand},   // DVB-T
    {0x02, 2, t2Band},     // DVB-T2
    {0x04, 3, dvbcBand},   // DVB-C
    {0x05, 4, c2Band},     // DVB-C2
    {0x0F, 5, atscBand},   // ATSC
    {0x06, 7, ofdmBand},   // ISDB-T
    {0x09, 8, isdbcBand},  // ISDB-C
    {0x08, 9, qamBand},    // J.83B
};
}  // namespace

const StandardDecoder* standardForCode(uint8_t code)
{
    for (const StandardDecoder& d : kStandards)
        if (d.code == code) return &d;
    return nullptr;
}

const ReceiverBehaviour* receiverFor(int system)
{
    switch (system) {
        case 1:
            return &kDvbtReceiver;
        case 2:
            return &kDvbt2Receiver;
        case 3:
            return &kDvbcReceiver;
        case 4:
            return &kDvbc2Receiver;
        case 7:
            return &kIsdbtReceiver;
        case 5:
            return &kAtscReceiver;
        case 8:
            return &kIsdbcReceiver;
        case 9:
            return &kJ83bReceiver;
        default:
            return nullptr;
    }
}

}  // namespace sim::chips
