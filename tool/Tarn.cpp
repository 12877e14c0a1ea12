#include "Tarn.h"

#include "TarnDlg.h"
#include "TarnGraph.h"

BEGIN_MESSAGE_MAP(CTarnApp, CWinApp)
END_MESSAGE_MAP()

CTarnApp::CTarnApp() {}

CTarnApp theApp;

BOOL CTarnApp::InitInstance()
{
    INITCOMMONCONTROLSEX InitCtrls;
    InitCtrls.dwSize = sizeof(InitCtrls);
    InitCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&InitCtrls);

    CWinApp::InitInstance();
    AfxEnableControlContainer();
    SetRegistryKey(_T("Local AppWizard-Generated Applications"));

    CoInitializeEx(NULL, COINIT_SPEED_OVER_MEMORY);
    // Give a card that is still coming up time to register its filters.
    Sleep(1000);

    IBaseFilter* tunerDevice = FindFilter(L"Velto Marlin Tuner 0", KSCATEGORY_BDA_NETWORK_TUNER);
    if (!tunerDevice) {
        AfxMessageBox(_T("No Velto DVBS device!"));
        return FALSE;
    }

    CTarnDlg dlg(tunerDevice);
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = NULL;
    // The dialog has closed: end the program rather than start its message pump.
    return FALSE;
}
