// Tarn's common includes: the dialog framework, COM, DirectShow and BDA.
#pragma once

#include <afxwin.h>  // framework core
#include <afxext.h>
#include <afxdisp.h>  // control container
#include <afxcmn.h>   // common controls
#include <afxdialogex.h>

#include <dshow.h>
#include <tuner.h>
#include <ks.h>
#include <ksmedia.h>
#include <bdamedia.h>
#include <ksproxy.h>

#include <string.h>
#include <wchar.h>
