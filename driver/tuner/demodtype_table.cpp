// What sets the seven demodulator types apart, in one table, and the type
// each DemodMode gets.
#include "demodtypes.h"

namespace {

// Columns: class name, DemodMode, link mode, top of the bandwidth range
// converted to Hz (MHz; 0: bandwidth only traced), stored bandwidth traced,
// channel named in the init trace, commit style, quality from SNR, pauses
// around the reset pulses, destructor trace.
// clang-format off
const DemodTypeTraits kDvbt  = {"CDVBTDemod",  1, LinkModeDvbT2, 10, true,  true,  CommitStyle::DvbtFallback,          false, ResetPauses::Between,         "~CDVBTDemod   finished  \n"};
const DemodTypeTraits kDvbc  = {"CDVBCDemod",  4, LinkModeDvbC,  0,  false, false, CommitStyle::SymbolRate,            false, ResetPauses::BetweenAndAfter, "~CDVBCDemod   finished\n"};
const DemodTypeTraits kDvbc2 = {"CDVBC2Demod", 7, LinkModeDvbC2, 8,  true,  false, CommitStyle::Bandwidth,             false, ResetPauses::BetweenAndAfter, "~CDVBC2Demod   finished  \n"};
const DemodTypeTraits kIsdbt = {"ISDBTDemod",  5, LinkModeIsdbT, 8,  false, false, CommitStyle::BandwidthAndFrequency, true,  ResetPauses::None,            "~ISDBTDemod   finished  \n"};
const DemodTypeTraits kMcns  = {"CMCNSDemod",  6, LinkModeJ83b,  0,  false, false, CommitStyle::SymbolRate,            true,  ResetPauses::BetweenAndAfter, "~CMCNSDemod   finished\n"};
const DemodTypeTraits kIsdbc = {"ISDBCDemod",  8, LinkModeIsdbC, 0,  false, false, CommitStyle::SymbolRate,            true,  ResetPauses::None,            "~ISDBCDemod   finished\n"};
const DemodTypeTraits kAtsc  = {"ATSCDemod",   3, LinkModeAtsc,  10, true,  false, CommitStyle::Bandwidth,             true,  ResetPauses::BetweenAndAfter, "~ATSCDemod   finished  \n"};
// clang-format on

}  // namespace

CDVBTDemod::CDVBTDemod(ULONG channel) : CPlpDemod(channel, kDvbt), currentSystem(0) {}
CDVBCDemod::CDVBCDemod(ULONG channel) : CStandardDemod(channel, kDvbc) {}
CDVBC2Demod::CDVBC2Demod(ULONG channel) : CPlpDemod(channel, kDvbc2) {}
ISDBTDemod::ISDBTDemod(ULONG channel) : CStandardDemod(channel, kIsdbt) {}
CMCNSDemod::CMCNSDemod(ULONG channel) : CStandardDemod(channel, kMcns) {}
ISDBCDemod::ISDBCDemod(ULONG channel) : CStandardDemod(channel, kIsdbc), tsId(0) {}
ATSCDemod::ATSCDemod(ULONG channel) : CPlpDemod(channel, kAtsc) {}

CTunerDemodType* createDemodType(ULONG demodMode, ULONG channel)
{
    switch (demodMode) {
        case 1:
            return new (NonPagedPoolNx, kTagDriver) CDVBTDemod(channel);
        case 3:
            return new (NonPagedPoolNx, kTagDriver) ATSCDemod(channel);
        case 4:
            return new (NonPagedPoolNx, kTagDriver) CDVBCDemod(channel);
        case 5:
            return new (NonPagedPoolNx, kTagDriver) ISDBTDemod(channel);
        case 6:
            return new (NonPagedPoolNx, kTagDriver) CMCNSDemod(channel);
        case 7:
            return new (NonPagedPoolNx, kTagDriver) CDVBC2Demod(channel);
        case 8:
            return new (NonPagedPoolNx, kTagDriver) ISDBCDemod(channel);
        default:
            return NULL;
    }
}
