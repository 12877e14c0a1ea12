// Part of the dialog framework; everything the tool uses is in afxwin.h.
#pragma once

#include <afxwin.h>
