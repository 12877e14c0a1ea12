// The dialog framework over the window backend.
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include <afxdialogex.h>
#include <platform/ui_backend.h>

// What a created window holds: the backend's window, the objects standing
// for its controls, and the messages posted to it.
struct AfxWindowState : platform::ui::WindowEvents {
    // The owner receives every event through its WindowProc; the state does not delete it, since
    // the owner's destructor deletes the state.
    explicit AfxWindowState(CWnd* owner) : owner(owner) {}

    // The command id goes in the low word of wParam and the notification code in the high word,
    // which is how FindMessageEntry and CDialog::OnWndMsg split them again.
    void command(int id, int code) override { deliver(WM_COMMAND, MAKEWPARAM(id, code), 0); }
    // The client coordinates are packed into lParam, x in the low word and y in the high word.
    void leftButtonDown(unsigned flags, int x, int y) override { deliver(WM_LBUTTONDOWN, flags, MAKELPARAM(x, y)); }
    void close() override { deliver(WM_CLOSE, 0, 0); }
    void paint() override { deliver(WM_PAINT, 0, 0); }

    // A message, then whatever its handler posted.
    void deliver(UINT message, WPARAM w, LPARAM l)
    {
        // The message is handled first, then the queue is drained in order, including anything
        // posted by handlers of posted messages.
        owner->WindowProc(message, w, l);
        // The loop stops once the window is gone. DestroyWindow clears the queue and resets
        // window, so a handler that ends the dialog also drops later posts.
        while (!posted.empty() && window) {
            auto m = posted.front();
            posted.pop_front();
            owner->WindowProc(m.message, m.w, m.l);
        }
    }

    struct Posted {
        UINT message;
        WPARAM w;
        LPARAM l;
    };
    CWnd* owner;
    std::unique_ptr<platform::ui::DialogWindow> window;
    // Entries are created on first use and destroyed by DestroyWindow, so pointers from GetDlgItem
    // may be used only until then.
    std::map<int, std::unique_ptr<CWnd>> items;  // GetDlgItem's objects
    std::deque<Posted> posted;
    // DestroyWindow detaches these, so the same member controls can be bound again by a later
    // DoModal.
    std::vector<CWnd*> bound;  // controls bound by DDX_Control
    // Index 0 holds the small icon and index 1 the big one, as SetIcon selects them.
    HICON icons[2] = {nullptr, nullptr};
};

namespace {

// Each CWinApp constructor overwrites this slot. The destructor clears it only while it still
// points at that object.
CWinApp*& currentApp()
{
    static CWinApp* app = nullptr;
    return app;
}

platform::ui::DialogWindow* windowOf(const CWnd* w)
{
    // The result is null when the object has no state or its window was destroyed, so every
    // wrapper below then does nothing or returns an error value.
    return w && w->m_pState && w->m_pState->window ? w->m_pState->window.get() : nullptr;
}

}  // namespace

void CString::Format(LPCTSTR format, ...)
{
    va_list args, copy;
    va_start(args, format);
    va_copy(copy, args);
    // The first pass uses a null buffer and only measures. The copy is needed because a va_list
    // consumed by one vsnprintf call cannot be reused. A negative result leaves the string empty.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    // The size passed is n + 1 so the terminating NUL fits in std::string's terminator slot. For
    // example, "%d" with 42 measures 2 and writes 3 bytes.
    if (n > 0) std::vsnprintf(&out[0], size_t(n) + 1, format, args);
    va_end(args);
    s_ = out;
}

// ---------------------------------------------------------------- message maps
const AFX_MSGMAP* PASCAL CCmdTarget::GetThisMessageMap()
{
    // The root map holds only the terminator and has no base map, which ends the walk in
    // FindMessageEntry.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const
{
    return GetThisMessageMap();
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message, WPARAM wParam) const
{
    // The walk starts at the most derived map and follows pfnGetBaseMap, so a derived class's
    // entry wins over a base class's entry for the same message. Within one map, the first match
    // wins.
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig_end; ++e) {
            if (e->nMessage != message) continue;
            // Messages other than WM_COMMAND match on the message alone.
            if (message != WM_COMMAND) return e;
            UINT id = LOWORD(wParam), code = HIWORD(wParam);
            // Commands match on the notification code and an inclusive id range. For example, an
            // entry with nID 1000, nLastID 1005 and BN_CLICKED takes MAKEWPARAM(1003, BN_CLICKED).
            if (e->nCode == code && id >= e->nID && id <= e->nLastID) return e;
        }
    }
    return nullptr;
}

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CDialog, CWnd)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CDialogEx, CDialog)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

// ---------------------------------------------------------------- windows
CWnd::CWnd() : m_hWnd(nullptr), m_pState(nullptr), m_nControlID(0) {}

CWnd::~CWnd()
{
    // Id 0 marks the window that owns the state. Objects with a control id share the dialog's
    // state and leave it alone.
    if (m_nControlID == 0) delete m_pState;
}

void CWnd::SetWindowText(LPCTSTR lpszString)
{
    // Control id 0 addresses the window itself, so the same call sets a dialog's caption or a
    // control's text.
    if (auto* w = windowOf(this)) w->setText(m_nControlID, lpszString ? lpszString : "");
}

void CWnd::GetWindowText(CString& rString) const
{
    auto* w = windowOf(this);
    rString = w ? w->text(m_nControlID).c_str() : "";
}

int CWnd::GetWindowTextLength() const
{
    auto* w = windowOf(this);
    return w ? int(w->text(m_nControlID).size()) : 0;
}

BOOL CWnd::ShowWindow(int nCmdShow)
{
    auto* w = windowOf(this);
    if (!w) return FALSE;
    // The previous visibility is returned. Any command other than SW_HIDE shows the window.
    BOOL was = w->visible(m_nControlID);
    w->show(m_nControlID, nCmdShow != SW_HIDE);
    return was;
}

BOOL CWnd::IsWindowVisible() const
{
    auto* w = windowOf(this);
    return w && w->visible(m_nControlID);
}

BOOL CWnd::IsIconic() const
{
    auto* w = windowOf(this);
    // Only a top-level window can be iconic.
    return w && m_nControlID == 0 && w->iconic();
}

void CWnd::GetClientRect(LPRECT lpRect) const
{
    *lpRect = RECT{0, 0, 0, 0};
    auto* w = windowOf(this);
    // Controls, and windows without a backend window, keep the empty rectangle. A client rectangle
    // always starts at 0,0.
    if (!w || m_nControlID != 0) return;
    int cx = 0, cy = 0;
    w->clientSize(cx, cy);
    *lpRect = RECT{0, 0, cx, cy};
}

CWnd* CWnd::GetDlgItem(int nID) const
{
    if (!m_pState || !m_pState->window) return nullptr;
    // operator[] inserts an empty slot on first use, and the next lines fill it. Later calls
    // return the same object.
    auto& slot = m_pState->items[nID];
    if (!slot) {
        slot = std::make_unique<CWnd>();
        slot->m_pState = m_pState;
        slot->m_nControlID = nID;
        // The handle is the object's own address and serves only as a non-null marker. Backend
        // calls go through m_nControlID.
        slot->m_hWnd = reinterpret_cast<HWND>(slot.get());
    }
    return slot.get();
}

void CWnd::SetDlgItemText(int nID, LPCTSTR lpszString)
{
    if (CWnd* w = GetDlgItem(nID)) w->SetWindowText(lpszString);
}

int CWnd::GetDlgItemText(int nID, CString& rString) const
{
    CWnd* w = GetDlgItem(nID);
    if (!w) {
        rString.Empty();
        return 0;
    }
    w->GetWindowText(rString);
    // Returns the text length, or 0 when there is no window.
    return rString.GetLength();
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon)
{
    if (!m_pState) return nullptr;
    // The icon is stored even without a window. The backend sees it only when a window is live.
    HICON old = m_pState->icons[bBigIcon ? 1 : 0];
    m_pState->icons[bBigIcon ? 1 : 0] = hIcon;
    if (auto* w = windowOf(this)) w->setIcon(bBigIcon != FALSE, hIcon);
    return old;
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_pState || !m_pState->window) return FALSE;
    // Posted messages wait until the handler that deliver is currently running returns. They are
    // dispatched only inside deliver.
    m_pState->posted.push_back({message, wParam, lParam});
    return TRUE;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The handler runs synchronously and its result is returned.
    return WindowProc(message, wParam, lParam);
}

int CWnd::MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption, UINT nType)
{
    // windowOf gives null when this object has no live window. The caption falls back to "Error".
    return platform::ui::backend().messageBox(windowOf(this), lpszText ? lpszText : "",
                                              lpszCaption ? lpszCaption : "Error", nType);
}

BOOL CWnd::DestroyWindow()
{
    if (!m_pState || !m_pState->window) return FALSE;
    // Clearing items destroys every GetDlgItem object, so pointers handed out earlier must not be
    // used after this.
    m_pState->items.clear();
    m_pState->posted.clear();
    for (CWnd* c : m_pState->bound) {
        c->m_hWnd = nullptr;
        c->m_pState = nullptr;
        c->m_nControlID = 0;
    }
    m_pState->bound.clear();
    // Resetting window makes windowOf return null and stops deliver's queue loop.
    m_pState->window.reset();
    m_hWnd = nullptr;
    return TRUE;
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate);
    // TRUE reads the controls into members and FALSE writes members to the controls. The result is
    // always TRUE because no validation failure is reported.
    DoDataExchange(&dx);
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // Messages that no map entry handles fall to DefWindowProc. Its outcome is not returned, so
    // the result stays 0.
    if (!OnWndMsg(message, wParam, lParam, &result)) DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    const AFX_MSGMAP_ENTRY* e = FindMessageEntry(message, wParam);
    if (!e) return FALSE;
    *pResult = e->pfn(this, wParam, lParam);
    return TRUE;
}

void CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A press on the caption moves the window.
    if (message == WM_NCLBUTTONDOWN && wParam == HTCAPTION)
        if (auto* w = windowOf(this)) w->dragByCaption(SHORT(LOWORD(lParam)), SHORT(HIWORD(lParam)));
}

LRESULT CWnd::Default()
{
    return 0;
}

void CWnd::OnLButtonDown(UINT, CPoint)
{
    Default();
}

void CWnd::OnPaint()
{
    Default();
}

// ---------------------------------------------------------------- controls
int CComboBox::GetCount() const
{
    auto* w = windowOf(this);
    // Returns CB_ERR without a window.
    return w ? w->comboCount(m_nControlID) : CB_ERR;
}

int CComboBox::GetCurSel() const
{
    auto* w = windowOf(this);
    return w ? w->comboSelection(m_nControlID) : CB_ERR;
}

int CComboBox::SetCurSel(int nSelect)
{
    auto* w = windowOf(this);
    // An index past the end fails and leaves the selection as it was. A negative index clears the
    // selection and also returns CB_ERR.
    if (!w || nSelect >= w->comboCount(m_nControlID)) return CB_ERR;
    w->setComboSelection(m_nControlID, nSelect < 0 ? -1 : nSelect);
    return nSelect < 0 ? CB_ERR : nSelect;
}

int CComboBox::AddString(LPCTSTR lpszString)
{
    auto* w = windowOf(this);
    return w ? w->comboAdd(m_nControlID, lpszString ? lpszString : "") : CB_ERR;
}

void CComboBox::GetLBText(int nIndex, CString& rString) const
{
    auto* w = windowOf(this);
    // A missing window or an out-of-range index yields an empty string.
    rString =
        w && nIndex >= 0 && nIndex < w->comboCount(m_nControlID) ? w->comboItem(m_nControlID, nIndex).c_str() : "";
}

void AFXAPI DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl)
{
    // A control binds only once. One that already has a handle, or a dialog without state, is
    // skipped, so repeated UpdateData calls don't rebind.
    if (rControl.m_hWnd || !pDX->m_pDlgWnd->m_pState) return;
    rControl.m_pState = pDX->m_pDlgWnd->m_pState;
    rControl.m_nControlID = nIDC;
    rControl.m_hWnd = reinterpret_cast<HWND>(&rControl);
    // The control is recorded so DestroyWindow can detach it.
    pDX->m_pDlgWnd->m_pState->bound.push_back(&rControl);
}

BOOL CDC::DrawIcon(int, int, HICON)
{
    return TRUE;
}

// ---------------------------------------------------------------- dialogs
CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {}

INT_PTR CDialog::DoModal()
{
    platform::ui::DialogTemplate t;
    // m_nIDHelp holds the template id given to the constructor.
    if (!platform::ui::loadDialogTemplate(int(m_nIDHelp), t)) return -1;
    // State left from an earlier run is replaced, so the same dialog object can be run again.
    delete m_pState;
    m_pState = new AfxWindowState(this);
    m_pState->window = platform::ui::backend().createDialog(t, *m_pState);
    if (!m_pState->window) return -1;
    m_hWnd = reinterpret_cast<HWND>(this);
    // WM_INITDIALOG goes through deliver before the modal loop, so messages its handler posts run
    // first. If the handler destroyed the window, the result is IDCANCEL.
    m_pState->deliver(WM_INITDIALOG, 0, 0);
    int result = m_pState->window ? m_pState->window->runModal() : IDCANCEL;
    // The window is torn down before returning, whatever ended the loop.
    DestroyWindow();
    return result;
}

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    if (message == WM_INITDIALOG) {
        *pResult = OnInitDialog();
        return TRUE;
    }
    // Map entries are tried before the built-in OK and Cancel handling, so a mapped BN_CLICKED
    // entry for IDOK replaces OnOK.
    if (CWnd::OnWndMsg(message, wParam, lParam, pResult)) return TRUE;
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDOK) {
        OnOK();
        return TRUE;
    }
    // WM_CLOSE is treated the same as the Cancel button.
    if ((message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDCANCEL) || message == WM_CLOSE) {
        OnCancel();
        return TRUE;
    }
    return FALSE;
}

BOOL CDialog::OnInitDialog()
{
    // Member values are pushed into the controls before the window shows.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::EndDialog(int nResult)
{
    if (auto* w = windowOf(this)) w->endModal(nResult);
}

void CDialog::OnOK()
{
    // Control values are read into members before the dialog ends with IDOK.
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

// ---------------------------------------------------------------- the application
CWinApp::CWinApp(LPCTSTR lpszAppName)
    : m_pMainWnd(nullptr), m_pszAppName(lpszAppName ? lpszAppName : "Tarn"), m_pszRegistryKey(nullptr)
{
    // Constructing a CWinApp registers it as the current application; the last one constructed
    // wins.
    currentApp() = this;
}

CWinApp::~CWinApp()
{
    if (currentApp() == this) currentApp() = nullptr;
}

BOOL CWinApp::InitApplication()
{
    return TRUE;
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

int CWinApp::ExitInstance()
{
    return 0;
}

int CWinApp::Run()
{
    return ExitInstance();
}

void CWinApp::SetRegistryKey(LPCTSTR lpszRegistryKey)
{
    registryKey_ = lpszRegistryKey ? lpszRegistryKey : "";
    // The pointer aims into registryKey_ and stays valid until the next call or destruction.
    m_pszRegistryKey = registryKey_.c_str();
}

HICON CWinApp::LoadIcon(UINT nIDResource) const
{
    return static_cast<HICON>(platform::ui::backend().loadIcon(nIDResource));
}

CWinApp* AFXAPI AfxGetApp()
{
    return currentApp();
}

CWnd* AFXAPI AfxGetMainWnd()
{
    return currentApp() ? currentApp()->m_pMainWnd : nullptr;
}

int AFXAPI AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT)
{
    CWinApp* app = AfxGetApp();
    // The box has no owner and uses the application name as its caption, or an empty caption when
    // no application exists.
    return platform::ui::backend().messageBox(nullptr, lpszText ? lpszText : "", app ? app->m_pszAppName : "", nType);
}

// The control container hosts ActiveX controls; the tool has none.
BOOL AFXAPI AfxEnableControlContainer()
{
    return TRUE;
}

int AFXAPI AfxWinMain(HINSTANCE, HINSTANCE, LPTSTR, int)
{
    CWinApp* app = AfxGetApp();
    // With no application, or when InitApplication fails, the result is -1 and ExitInstance is not
    // called.
    if (!app || !app->InitApplication()) return -1;
    // A failed InitInstance still runs ExitInstance and returns its code, and Run is skipped.
    if (!app->InitInstance()) {
        int code = app->ExitInstance();
        app->m_pMainWnd = nullptr;
        return code;
    }
    int code = app->Run();
    // Both paths clear m_pMainWnd, so AfxGetMainWnd returns null after the run.
    app->m_pMainWnd = nullptr;
    return code;
}
