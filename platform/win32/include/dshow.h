// DirectShow.
#pragma once

#include <windows.h>
#include <control.h>
#include <strmif.h>
#include <uuids.h>
