// libdvbpsi's headers in the order they need each other.
#pragma once

#include <cstdbool>
#include <cstdint>
#include <cstdlib>
#include <sys/types.h>

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/sdt.h>
#include <dvbpsi/nit.h>
#include <dvbpsi/atsc_vct.h>
#include <dvbpsi/dr_40.h>
#include <dvbpsi/dr_41.h>
#include <dvbpsi/dr_48.h>

#include <memory>

namespace marlin::ts {

// A libdvbpsi handle that says nothing.
struct HandleDeleter {
    void operator()(dvbpsi_t* h) const { dvbpsi_delete(h); }
};
using Handle = std::unique_ptr<dvbpsi_t, HandleDeleter>;
inline Handle newHandle()
{
    Handle h(dvbpsi_new(nullptr, DVBPSI_MSG_NONE));
    if (!h) throw std::bad_alloc();
    return h;
}

}  // namespace marlin::ts
