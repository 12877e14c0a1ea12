// Kernel-streaming media categories.
#pragma once

#include <ks.h>
