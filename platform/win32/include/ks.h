// Kernel streaming as an application sees it.
#pragma once

#include <windows.h>

#define KSPROPERTY_SUPPORT_GET 1
#define KSPROPERTY_SUPPORT_SET 2
