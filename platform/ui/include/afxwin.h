// The dialog framework under the names of the MFC classes the tool uses:
// application object, modal dialog from a dialog resource, message map,
// control binding, message boxes. Windows come from the platform's window
// backend (the real dialog manager, a desktop window, or headless in tests),
// dialog layouts from the program's resource script.
#pragma once

#include <string>

#include <windows.h>
#include <tchar.h>
#include <commctrl.h>

#define afx_msg
#define AFXAPI
// Matches the id -1 that a ControlTemplate uses for a static without an id.
#define IDC_STATIC (-1)

// ---------------------------------------------------------------- small types
class CString {
public:
    CString() = default;
    // A null pointer is stored as an empty string, so no CString ever holds a null.
    CString(LPCTSTR s) : s_(s ? s : "") {}
    // The pointer comes from the held std::string and is valid only until the next change to this
    // CString.
    operator LPCTSTR() const { return s_.c_str(); }
    int GetLength() const { return int(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    void Format(LPCTSTR format, ...);
    CString& operator=(LPCTSTR s)
    {
        s_ = s ? s : "";
        return *this;
    }
    CString& operator+=(LPCTSTR s)
    {
        s_ += s ? s : "";
        return *this;
    }
    // Null compares as the empty string, so CString() == nullptr is true.
    bool operator==(LPCTSTR s) const { return s_ == (s ? s : ""); }

private:
    std::string s_;
};

class CPoint : public tagPOINT {
public:
    CPoint() : tagPOINT{0, 0} {}
    CPoint(int x_, int y_) : tagPOINT{x_, y_} {}
    // Unpacks a mouse message's lParam: x is the low word and y the high word, each sign-extended
    // through SHORT so that positions left of or above the client area come out negative. For
    // example, 0xFFFF0005 gives x 5 and y -1.
    explicit CPoint(LPARAM l) : tagPOINT{SHORT(LOWORD(l)), SHORT(HIWORD(l))} {}
};

class CRect : public tagRECT {
public:
    CRect() : tagRECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : tagRECT{l, t, r, b} {}
    // Right minus left and bottom minus top: CRect(10, 20, 110, 70) is 100 wide and 50 high.
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    // Lets a CRect be passed straight to calls that take an LPRECT, such as GetClientRect.
    operator LPRECT() { return this; }
};

// ---------------------------------------------------------------- message maps
class CCmdTarget;
// Each map entry calls its handler through a lambda without captures that casts the target back to
// the class that declared the map.
typedef LRESULT (*AFX_THUNK)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);
// AfxSig_end is 0 and tags the entry that ends a map; the other values record the shape of the
// handler an entry calls.
enum AfxSig { AfxSig_end = 0, AfxSigCmd_v, AfxSig_vwp, AfxSig_vv, AfxSig_hv };

// nCode is the notification code of a WM_COMMAND entry. nID through nLastID is the range of
// control ids the entry answers. The entry macros here set both ends of that range to the same id.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;
    UINT nID;
    UINT nLastID;
    UINT_PTR nSig;
    AFX_THUNK pfn;
};

// pfnGetBaseMap chains each map to its base class's map, so a search can go on into the bases.
struct AFX_MSGMAP {
    const AFX_MSGMAP*(PASCAL* pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// The macro ends in a protected section, so members declared after it are protected unless the
// class restates its access.
#define DECLARE_MESSAGE_MAP()                            \
protected:                                               \
    static const AFX_MSGMAP* PASCAL GetThisMessageMap(); \
    virtual const AFX_MSGMAP* GetMessageMap() const;

// Defines both map functions and opens the entry array. ThisClass is the alias the entry macros
// cast to, and TheBaseClass is the alias END_MESSAGE_MAP links to. The entries must therefore sit
// between this macro and END_MESSAGE_MAP. The array and map are function-local statics, built on
// the first call.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)             \
    const AFX_MSGMAP* theClass::GetMessageMap() const      \
    {                                                      \
        return GetThisMessageMap();                        \
    }                                                      \
    const AFX_MSGMAP* PASCAL theClass::GetThisMessageMap() \
    {                                                      \
        using ThisClass [[maybe_unused]] = theClass;       \
        using TheBaseClass = baseClass;                    \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {
// Appends the terminating entry (AfxSig_end, null handler), closes the array and the function, and
// links the map to the base class's GetThisMessageMap.
#define END_MESSAGE_MAP()                                                                         \
    {                                                                                             \
        0, 0, 0, 0, AfxSig_end, nullptr                                                           \
    }                                                                                             \
    }                                                                                             \
    ;                                                                                             \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
    return &messageMap;                                                                           \
    }

// memberFxn must be a pointer to a member of ThisClass that takes no arguments. For example,
// ON_BN_CLICKED(5, &CMyDlg::OnGo) becomes {WM_COMMAND, BN_CLICKED, 5, 5, AfxSigCmd_v, thunk}, and
// the thunk calls OnGo on the target.
#define VM_AFX_COMMAND(code, id, memberFxn)                                                                        \
    {WM_COMMAND, (UINT)(code), (UINT)(id), (UINT)(id), AfxSigCmd_v, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         (static_cast<ThisClass*>(t)->*(memberFxn))();                                                             \
         return 0;                                                                                                 \
     }},
#define ON_BN_CLICKED(id, memberFxn) VM_AFX_COMMAND(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) VM_AFX_COMMAND(CBN_SELCHANGE, id, memberFxn)
// Message-only entry with code and id 0. wParam is passed as the key flags and lParam as the
// client position, unpacked by CPoint(LPARAM).
#define ON_WM_LBUTTONDOWN()                                                                  \
    {WM_LBUTTONDOWN, 0, 0, 0, AfxSig_vwp, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
         static_cast<ThisClass*>(t)->OnLButtonDown(UINT(w), CPoint(l));                      \
         return 0;                                                                           \
     }},
#define ON_WM_PAINT()                                                             \
    {WM_PAINT, 0, 0, 0, AfxSig_vv, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         static_cast<ThisClass*>(t)->OnPaint();                                   \
         return 0;                                                                \
     }},
// The handler's icon handle is returned to the caller as the message result.
#define ON_WM_QUERYDRAGICON()                                                             \
    {WM_QUERYDRAGICON, 0, 0, 0, AfxSig_hv, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         return LRESULT(static_cast<ThisClass*>(t)->OnQueryDragIcon());                   \
     }},

// ---------------------------------------------------------------- classes
class CObject {
public:
    virtual ~CObject() = default;
};

class CCmdTarget : public CObject {
public:
    // The root of every map chain declared with these macros.
    static const AFX_MSGMAP* PASCAL GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
    // The handler of the map (or a base's) for the message; null when none.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message, WPARAM wParam) const;
};

class CDataExchange;
class CWnd;
struct AfxWindowState;

// Copying is deleted, so an object bound to a window or control cannot be duplicated.
class CWnd : public CCmdTarget {
public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd;
    HWND GetSafeHwnd() const { return m_hWnd; }

    void SetWindowText(LPCTSTR lpszString);
    void GetWindowText(CString& rString) const;
    int GetWindowTextLength() const;
    BOOL ShowWindow(int nCmdShow);
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    void GetClientRect(LPRECT lpRect) const;
    CWnd* GetDlgItem(int nID) const;
    void SetDlgItemText(int nID, LPCTSTR lpszString);
    int GetDlgItemText(int nID, CString& rString) const;
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    int MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption = nullptr, UINT nType = MB_OK);
    virtual BOOL DestroyWindow();
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    // Message handling: the map first, then the defaults.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Nonzero when the message was handled; the handler's result is written through pResult.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    LRESULT Default();

    afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
    afx_msg void OnPaint();

    // Framework internals: the window and control the object stands for.
    AfxWindowState* m_pState;
    int m_nControlID;  // 0: the window itself

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

    friend struct AfxWindowState;
};

class CComboBox : public CWnd {
public:
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int nSelect);
    int AddString(LPCTSTR lpszString);
    void GetLBText(int nIndex, CString& rString) const;
};

class CButton : public CWnd {};
class CEdit : public CWnd {};

// Carries the direction of an exchange and the dialog whose controls are exchanged.
class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};
// Binds the dialog's control nIDC to the object rControl.
void AFXAPI DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

class CDC {
public:
    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON hIcon);
    // CPaintDC's constructor leaves this null, so GetSafeHdc on a CPaintDC returns null.
    HDC m_hDC = nullptr;
};

class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd) : m_pWnd(pWnd) {}

private:
    [[maybe_unused]] CWnd* m_pWnd;  // the window painted, as the real class keeps it
};

// nIDTemplate names the dialog resource the modal dialog is laid out from.
class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    // Runs the dialog until EndDialog and returns the value passed to it.
    virtual INT_PTR DoModal();
    void EndDialog(int nResult);
    virtual BOOL OnInitDialog();
    // Overridden so a dialog can handle messages before the plain window handling runs.
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

protected:
    virtual void OnOK();
    virtual void OnCancel();
    UINT m_nIDHelp;
    CWnd* m_pParentWnd;
    DECLARE_MESSAGE_MAP()
};

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCTSTR lpszAppName = nullptr);
    virtual ~CWinApp();
    virtual BOOL InitApplication();
    virtual BOOL InitInstance();
    virtual int ExitInstance();
    virtual int Run();
    void SetRegistryKey(LPCTSTR lpszRegistryKey);
    // Returns an icon for the program's resource id nIDResource.
    HICON LoadIcon(UINT nIDResource) const;

    CWnd* m_pMainWnd;
    LPCTSTR m_pszAppName;
    LPCTSTR m_pszRegistryKey;

protected:
    DECLARE_MESSAGE_MAP()

private:
    std::string registryKey_;
};

CWinApp* AFXAPI AfxGetApp();
CWnd* AFXAPI AfxGetMainWnd();
// With the defaults, shows an OK box with no help id.
int AFXAPI AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
BOOL AFXAPI AfxEnableControlContainer();
int AFXAPI AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPTSTR lpCmdLine, int nCmdShow);
