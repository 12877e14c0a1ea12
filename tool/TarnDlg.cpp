/*
 * Runs the mode dialog. On opening it builds a DirectShow BDA graph for DVB-S, then DVB-T, then
 * DVB-C, stopping once the tuner's antenna pin offers the demod-mode property, and then reads the
 * mode. Read fetches two bytes from that property, one per tuner, and shows their texts. Write
 * sends the combo's choice as the first byte, refusing an unset, ATSC or DVB-S choice, and then
 * closes the dialog. The graph's interfaces live in members that ReleaseGraph takes down in order,
 * and the tuner filter's reference survives rebuilds until the dialog is destroyed.
 */
#include "TarnDlg.h"

#include <string>
#include <vector>

#include "Tarn.h"
#include "bdactrl.h"

namespace {

// The mode values of the property and their texts; the list's index plus
// one is the value.
const char* const kModeTexts[] = {"DVB-T/T2", "DVB-S/S2", "ATSC", "DVB-C", "ISDB-T", "MCNS/QAMB", "DVBC2"};
// These are the mode values Write refuses. By the list's rule, 2 is the second text (DVB-S/S2) and
// 3 the third (ATSC).
const UINT kModeDvbs = 2;
const UINT kModeAtsc = 3;

// Maps a mode byte to its text by the index-plus-one rule, e.g. 4 gives kModeTexts[3], DVB-C. A 0,
// meaning nothing stored, or a value above 7 gives the caller's unset text.
LPCTSTR ModeText(BYTE mode, LPCTSTR unset)
{
    return mode >= 1 && mode <= 7 ? kModeTexts[mode - 1] : unset;
}

// The first pin of the filter that is not connected and has the direction.
IPin* FindFreePin(IBaseFilter* pFilter, PIN_DIRECTION wanted)
{
    IEnumPins* pins = NULL;
    if (FAILED(pFilter->EnumPins(&pins)) || !pins) return NULL;
    IPin* pin = NULL;
    // The loop breaks holding the matching pin's reference. Every other pin is released, which
    // also sets pin back to NULL, so the function returns NULL when the enumeration ends with no
    // match.
    while (pins->Next(1, &pin, NULL) == S_OK) {
        IPin* peer = NULL;
        PIN_DIRECTION dir;
        if (SUCCEEDED(pin->ConnectedTo(&peer))) {
            // ConnectedTo adds a reference to the peer, so it is released at once.
            SafeRelease(peer);
        } else if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == wanted) {
            break;
        }
        SafeRelease(pin);
    }
    SafeRelease(pins);
    return pin;
}

// The tuner filter's antenna pin: its name, in the ANSI code page, contains
// "Input0".
IPin* FindAntennaPin(IBaseFilter* pTuner)
{
    IEnumPins* pins = NULL;
    if (FAILED(pTuner->EnumPins(&pins)) || !pins) return NULL;
    IPin* pin = NULL;
    while (pins->Next(1, &pin, NULL) == S_OK) {
        PIN_INFO info;
        BOOL match = FALSE;
        if (SUCCEEDED(pin->QueryPinInfo(&info))) {
            // Sized for the whole name, however long.
            int size = WideCharToMultiByte(CP_ACP, 0, info.achName, -1, NULL, 0, NULL, NULL);
            if (size > 0) {
                std::vector<char> name(size_t(size), '\0');
                WideCharToMultiByte(CP_ACP, 0, info.achName, -1, &name[0], size, NULL, NULL);
                match = strstr(&name[0], "Input0") != NULL;
            }
            // QueryPinInfo hands back the owning filter with a reference, so it is released
            // whether or not the name matches.
            SafeRelease(info.pFilter);
        }
        if (match) break;
        SafeRelease(pin);
    }
    SafeRelease(pins);
    return pin;
}

// Formats one number into a line for the debugger's output.
void Trace(LPCTSTR format, UINT value)
{
    CString line;
    line.Format(format, value);
    OutputDebugString(line);
}

}  // namespace

// The graph members start NULL so ReleaseGraph can run before any graph exists; m_pTunerDevice
// keeps the reference passed in.
CTarnDlg::CTarnDlg(IBaseFilter* pTunerDevice, CWnd* pParent)
    : CDialogEx(IDD_TARN_DIALOG, pParent),
      selectedMode(0),
      secondTunerMode(0),
      m_pGraph(NULL),
      m_pMediaControl(NULL),
      m_pNetworkProvider(NULL),
      m_pTunerDevice(pTunerDevice),
      m_pCaptureDevice(NULL),
      m_pDemux(NULL),
      m_pTee(NULL),
      m_pTransportInfo(NULL),
      m_pAntennaPin(NULL),
      m_pKsPropertySet(NULL)
{
    m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

CTarnDlg::~CTarnDlg()
{
    // A dialog that never opened still holds the tuner filter.
    ReleaseGraph(TRUE);
    SafeRelease(m_pTunerDevice);
}

void CTarnDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialogEx::DoDataExchange(pDX);
    // Binds the combo members to their controls; OnModeSelChange reads m_ModeList through this
    // binding.
    DDX_Control(pDX, IDC_COMBO_MODE, m_ModeList);
    DDX_Control(pDX, IDC_COMBO_SECOND_MODE, m_SecondModeList);
}

BEGIN_MESSAGE_MAP(CTarnDlg, CDialogEx)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_BUTTON_READ, &CTarnDlg::OnReadClicked)
ON_BN_CLICKED(IDC_BUTTON_WRITE, &CTarnDlg::OnWriteClicked)
ON_CBN_SELCHANGE(IDC_COMBO_MODE, &CTarnDlg::OnModeSelChange)
ON_CBN_SELCHANGE(IDC_COMBO_SECOND_MODE, &CTarnDlg::OnSecondModeSelChange)
ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

BOOL CTarnDlg::OnInitDialog()
{
    CDialogEx::OnInitDialog();
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    // Nothing from an earlier run is kept but the tuner filter.
    ReleaseGraph(FALSE);
    // Only the property-set interface decides whether the next network is
    // tried, not the build's result.
    BuildGraph(TARN_DVBS);
    // A network whose build leaves no usable property set is dropped for the next one. If DVB-C
    // fails too, the read below shows the error box.
    if (!PropertyUsable()) {
        BuildGraph(TARN_DVBT);
        if (!PropertyUsable()) BuildGraph(TARN_DVBC);
    }
    // Fills the mode boxes from the card as soon as the dialog opens.
    OnReadClicked();
    return TRUE;
}

BOOL CTarnDlg::PropertyUsable()
{
    DWORD support = 0;
    // Usable means a property set was taken from the antenna pin and it answers QuerySupported for
    // the demod-mode property; the returned support flags are not inspected.
    return m_pKsPropertySet &&
           SUCCEEDED(m_pKsPropertySet->QuerySupported(KSPROPSETID_BdaCtrl, KSPROPERTY_BDA_CTRL_DemodMode, &support));
}

void CTarnDlg::ReleaseGraph(BOOL releaseTuner)
{
    // The graph is stopped first, so no filter is running while it is taken out.
    if (m_pMediaControl) m_pMediaControl->Stop();
    SafeRelease(m_pKsPropertySet);
    SafeRelease(m_pAntennaPin);
    if (m_pGraph) {
        if (m_pCaptureDevice) m_pGraph->RemoveFilter(m_pCaptureDevice);
        if (m_pNetworkProvider) m_pGraph->RemoveFilter(m_pNetworkProvider);
    }
    SafeRelease(m_pMediaControl);
    SafeRelease(m_pCaptureDevice);
    SafeRelease(m_pDemux);
    SafeRelease(m_pTee);
    SafeRelease(m_pTransportInfo);
    SafeRelease(m_pNetworkProvider);
    // The tuner leaves the graph, but unless releaseTuner is TRUE its reference stays in
    // m_pTunerDevice for the next BuildGraph.
    if (m_pGraph && m_pTunerDevice) m_pGraph->RemoveFilter(m_pTunerDevice);
    if (releaseTuner) SafeRelease(m_pTunerDevice);
    // The graph's last reference takes the filters still in it along.
    SafeRelease(m_pGraph);
}

BOOL CTarnDlg::BuildGraph(TarnNetwork network)
{
    // n supplies the provider's graph name and its failure text for the chosen network.
    const TarnNetworkInfo& n = NetworkInfo(network);
    // Each attempt starts without what an earlier one left.
    ReleaseGraph(FALSE);

    if (FAILED(CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&m_pGraph))))
        return FALSE;
    // The result is not checked; ReleaseGraph stops the graph through m_pMediaControl only when it
    // was set.
    m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pMediaControl));

    m_pNetworkProvider = CreateNetworkProvider(network);
    if (!m_pNetworkProvider) {
        ErrorBox(n.providerFailed);
        return FALSE;
    }
    m_pGraph->AddFilter(m_pNetworkProvider, n.providerName);

    // The filter kept from start-up or an earlier build is reused. Only when it is gone is it
    // looked up again, and once more after a 3-second wait for a card still coming up.
    if (!m_pTunerDevice) {
        m_pTunerDevice = FindFilter(L"Velto Marlin Tuner 0", KSCATEGORY_BDA_NETWORK_TUNER);
        if (!m_pTunerDevice) {
            Sleep(3000);
            m_pTunerDevice = FindFilter(L"Velto Marlin Tuner 0", KSCATEGORY_BDA_NETWORK_TUNER);
        }
    }
    if (!m_pTunerDevice) {
        ErrorBox(_T("CreateTunerDevice Failed"));
        return FALSE;
    }
    m_pGraph->AddFilter(m_pTunerDevice, L"Velto Marlin Tuner 0");

    // The capture filter gets the same single retry after 3000 ms; if both fail, the build ends
    // with no message.
    m_pCaptureDevice = FindFilter(L"Velto Marlin Capture 0", KSCATEGORY_BDA_RECEIVER_COMPONENT);
    if (!m_pCaptureDevice) {
        Sleep(3000);
        m_pCaptureDevice = FindFilter(L"Velto Marlin Capture 0", KSCATEGORY_BDA_RECEIVER_COMPONENT);
    }
    if (!m_pCaptureDevice) return FALSE;
    m_pGraph->AddFilter(m_pCaptureDevice, L"Velto Marlin Capture 0");

    if (FAILED(CoCreateInstance(CLSID_MPEG2Demultiplexer, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&m_pDemux)))) {
        // A failed creation may leave the out pointer unusable, so it is reset before ReleaseGraph
        // sees it.
        m_pDemux = NULL;
        ErrorBox(_T("CreateMPEG2Demultiplexer Failed"));
        return FALSE;
    }
    m_pGraph->AddFilter(m_pDemux, L"MPEG2 Demultiplexer");

    if (FAILED(CoCreateInstance(CLSID_InfTee, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&m_pTee)))) {
        m_pTee = NULL;
        ErrorBox(_T("CreateInfinitePinTee Failed"));
        return FALSE;
    }
    m_pGraph->AddFilter(m_pTee, L"Infinite pin tee splitter");

    // Takes the first filter in the transport-information category that binds, whatever its name.
    m_pTransportInfo = FindFilter(NULL, KSCATEGORY_BDA_TRANSPORT_INFORMATION);
    if (!m_pTransportInfo) {
        ErrorBox(_T("Createtransport Failed"));
        return FALSE;
    }
    m_pGraph->AddFilter(m_pTransportInfo, L"transport information filter");

    // Connects the chain provider, tuner, capture, tee, demux, transport information. Each link
    // joins the first free output to the first free input, a failed link is not reported, and the
    // build goes on.
    ConnectPins(m_pGraph, m_pNetworkProvider, m_pTunerDevice);
    ConnectPins(m_pGraph, m_pTunerDevice, m_pCaptureDevice);
    ConnectPins(m_pGraph, m_pCaptureDevice, m_pTee);
    ConnectPins(m_pGraph, m_pTee, m_pDemux);
    ConnectPins(m_pGraph, m_pDemux, m_pTransportInfo);

    SafeRelease(m_pKsPropertySet);
    SafeRelease(m_pAntennaPin);
    // The property set comes from the antenna pin, not from the filter. A missing pin still
    // returns TRUE with no property set, which PropertyUsable then reports as unusable.
    m_pAntennaPin = FindAntennaPin(m_pTunerDevice);
    if (m_pAntennaPin &&
        FAILED(m_pAntennaPin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&m_pKsPropertySet)))) {
        m_pKsPropertySet = NULL;
        ErrorBox(_T("m_pTunerDevice QueryInterface Failed"));
        return FALSE;
    }
    return TRUE;
}

void CTarnDlg::ConnectPins(IGraphBuilder* pBuilder, IBaseFilter* pFrom, IBaseFilter* pTo)
{
    // Each null argument gets its own message box, and no connection is tried.
    if (!pBuilder) {
        ErrorBox(_T("ConnectPins builder == NULL"));
        return;
    }
    if (!pFrom) {
        ErrorBox(_T("ConnectPins out_from == NULL"));
        return;
    }
    if (!pTo) {
        ErrorBox(_T("ConnectPins in_to == NULL"));
        return;
    }
    IPin* out = FindFreePin(pFrom, PINDIR_OUTPUT);
    if (!out) return;
    IPin* in = FindFreePin(pTo, PINDIR_INPUT);
    if (in) pBuilder->Connect(out, in);  // intelligent connect; its result is not needed
    SafeRelease(in);
    SafeRelease(out);
}

void CTarnDlg::OnReadClicked()
{
    // The same check guards Write, so neither handler uses a missing property set.
    if (!PropertyUsable()) {
        AfxMessageBox(_T("QuerySupported KSPROPERTY_BDA_CTRL_DemodMode error"));
        return;
    }
    // Byte 0 is the first tuner's mode and byte 1 the second's. The buffer starts zeroed, so if
    // Get writes nothing both show their unset texts.
    BYTE buffer[2] = {0, 0};
    DWORD returned = 0;
    m_pKsPropertySet->Get(KSPROPSETID_BdaCtrl, KSPROPERTY_BDA_CTRL_DemodMode, buffer, sizeof buffer, buffer,
                          sizeof buffer, &returned);
    Trace(_T("TunerA =%d"), buffer[0]);
    SetDlgItemText(IDC_EDIT_MODE, ModeText(buffer[0], _T("NO Set")));
    Trace(_T("TunerB =%d"), buffer[1]);
    SetDlgItemText(IDC_EDIT_SECOND_MODE, ModeText(buffer[1], _T("NO Set,Marlin Just have a tuner")));
}

void CTarnDlg::OnModeSelChange()
{
    int index = m_ModeList.GetCurSel();
    // The combo index plus one is the mode value: index 1 (DVB-S/S2) gives 2. No selection
    // (CB_ERR) gives 0, which Write refuses.
    selectedMode = index == CB_ERR ? 0 : UINT(index + 1);
    Trace(_T("TunerAMode =%d"), selectedMode);
}

void CTarnDlg::OnSecondModeSelChange()
{
    secondTunerMode = 3;
    Trace(_T("TunerBMode =%d"), secondTunerMode);
}

void CTarnDlg::OnWriteClicked()
{
    if (!PropertyUsable()) {
        AfxMessageBox(_T("QuerySupported KSPROPERTY_BDA_CTRL_DemodMode error"));
        return;
    }
    // Whatever the second combo chose, byte 1 is written as 1.
    secondTunerMode = 1;
    LPCTSTR refusal = NULL;
    // These checks stop the write before any property is set, so ATSC (3) and DVB-S/S2 (2) from
    // the list are never sent.
    if (selectedMode == 0)
        refusal = _T("Sorry,Please Set all Tuner mode. ");
    else if (selectedMode == kModeAtsc)
        refusal = _T("Sorry,This card can not support ATSC. ");
    else if (selectedMode == kModeDvbs)
        refusal = _T("Sorry,This card can not support DVBS/S2. ");
    if (refusal) {
        MessageBox(refusal, _T("Velto Changed Mode Tool"), MB_OK);
        return;
    }

    // selectedMode is at most 7 here, since the list has seven entries, so the mask keeps it
    // whole.
    BYTE buffer[2] = {BYTE(selectedMode & 0xFF), BYTE(secondTunerMode)};
    // A failed Set is reported, but the wait and the closing message still follow.
    if (FAILED(m_pKsPropertySet->Set(KSPROPSETID_BdaCtrl, KSPROPERTY_BDA_CTRL_DemodMode, buffer, sizeof buffer, buffer,
                                     sizeof buffer)))
        ErrorBox(_T("Set DemodMode error! "));
    // The driver has rebuilt its channels; the card itself needs a while longer.
    Sleep(1000);
    MessageBox(
        _T("Set finished,Please wait a mement(about 50 second), let device finish changed mode,and Please ")
        _T("change appropriate signal cable  .Thank you "),
        _T("Velto Changed Mode Tool"), MB_OK);
    // Closing the dialog ends the program, because InitInstance returns FALSE after DoModal.
    EndDialog(IDCANCEL);
}

void CTarnDlg::OnLButtonDown(UINT nFlags, CPoint point)
{
    // A press anywhere in the client area drags the window as its caption does.
    PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
    CDialogEx::OnLButtonDown(nFlags, point);
}

void CTarnDlg::OnPaint()
{
    // When minimized, the icon is drawn centred in the client rectangle, e.g. a width of 36 and an
    // icon of 32 give x = (36 − 32 + 1) / 2 = 2.
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        int cxIcon = GetSystemMetrics(SM_CXICON);
        int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        int x = (rect.Width() - cxIcon + 1) / 2;
        int y = (rect.Height() - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialogEx::OnPaint();
    }
}

HCURSOR CTarnDlg::OnQueryDragIcon()
{
    // The same icon is shown while the minimized window is dragged.
    return static_cast<HCURSOR>(m_hIcon);
}

BOOL CTarnDlg::DestroyWindow()
{
    // The graph and the tuner reference are released before CoUninitialize, so no COM interface
    // outlives the initialisation made in InitInstance.
    ReleaseGraph(TRUE);
    CoUninitialize();
    return CDialogEx::DestroyWindow();
}
