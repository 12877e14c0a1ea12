// The kernel-streaming proxy's interfaces: property sets on pins are in
// strmif.h.
#pragma once

#include <strmif.h>
