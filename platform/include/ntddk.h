// Kernel-mode API of the hosted platform (see wdm.h).
#pragma once
#include "wdm.h"
