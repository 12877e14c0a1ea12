// Tarn: reads and changes the card's demodulator mode.
#pragma once

#include "stdafx.h"

class CTarnApp : public CWinApp {
public:
    CTarnApp();
    virtual BOOL InitInstance();

    DECLARE_MESSAGE_MAP()
};

extern CTarnApp theApp;
