// The window backend of the Windows build: the program's dialog resources
// over the system's dialog manager, run modally as the framework wants it
// (created hidden, initialised by the framework, then shown), and the
// system's message boxes.
#include <windows.h>
#include <windowsx.h>

#include <cstring>
#include <string>
#include <vector>

#include <platform/ui_win32.h>

namespace platform::ui {

namespace {

// Module that dialog, list and icon resources are looked up in. It is set by makeWin32Backend, and
// while it is null, module() falls back to the program's own executable.
HINSTANCE resourceModule = nullptr;

HINSTANCE module()
{
    return resourceModule ? resourceModule : GetModuleHandleA(nullptr);
}

// A dialog's initial list entries (DLGINIT, as the resource compiler writes
// it): control id and message (two bytes each), length (four), that many
// bytes; control id 0 ends the list. The message is the 16-bit number of
// "add string".
const WORD kDlgInitType = 240;
const WORD kDlgInitAddString = 0x0403;

std::string windowText(HWND w)
{
    if (!w) return "";
    // The buffer holds the length plus one for the terminating zero. The result is then cut to the
    // count actually copied, so a failed or empty read gives "".
    int n = GetWindowTextLengthA(w);
    std::string s(size_t(n) + 1, '\0');
    n = GetWindowTextA(w, &s[0], n + 1);
    s.resize(size_t(n > 0 ? n : 0));
    return s;
}

class Win32Dialog : public DialogWindow {
public:
    Win32Dialog(int id, WindowEvents& events) : id_(id), events_(events) {}
    // Assumes the window was made by create(), whose proc reads the object back from DWLP_USER.
    ~Win32Dialog() override
    {
        if (!hwnd_) return;
        // Clearing the pointer first makes proc return FALSE for the messages DestroyWindow sends,
        // instead of reaching an object that is being destroyed.
        SetWindowLongPtrA(hwnd_, DWLP_USER, 0);
        ::DestroyWindow(hwnd_);
    }

    // Creates the dialog from its resource, without WS_VISIBLE: it shows
    // when the framework runs it.
    bool create()
    {
        HRSRC res = FindResourceA(module(), MAKEINTRESOURCEA(id_), RT_DIALOG);
        HGLOBAL data = res ? LoadResource(module(), res) : nullptr;
        const void* bytes = data ? LockResource(data) : nullptr;
        DWORD size = res ? SizeofResource(module(), res) : 0;
        // Sixteen bytes are the least that can hold copy[3], the style of an extended template.
        if (!bytes || size < 16) return false;
        // The copy is writable, unlike the locked resource, and rounded up to whole DWORDs (37
        // bytes give 10), so it is DWORD-aligned.
        std::vector<DWORD> copy((size + 3) / 4);
        std::memcpy(copy.data(), bytes, size);
        // An extended template has version 1 and signature 0xFFFF first, its
        // style after the help id and extended style.
        WORD head[2];
        std::memcpy(head, bytes, sizeof head);
        // The reference points into the copy, so clearing the bit changes the template that is
        // created. Reading the first two WORDs tells the two layouts apart: a classic template
        // starts with its style, in copy[0].
        DWORD& style = head[0] == 1 && head[1] == 0xFFFF ? copy[3] : copy[0];
        style &= ~DWORD(WS_VISIBLE);
        // WM_INITDIALOG arrives inside this call, so proc has already stored this object, set
        // hwnd_ and filled the lists before it returns.
        hwnd_ = CreateDialogIndirectParamA(module(), reinterpret_cast<LPCDLGTEMPLATEA>(copy.data()), nullptr, proc,
                                           reinterpret_cast<LPARAM>(this));
        return hwnd_ != nullptr;
    }

    HWND hwnd() const { return hwnd_; }

    std::string text(int id) const override { return windowText(id == 0 ? hwnd_ : GetDlgItem(hwnd_, id)); }
    void setText(int id, const std::string& text) override
    {
        if (id == 0)
            SetWindowTextA(hwnd_, text.c_str());
        else
            SetDlgItemTextA(hwnd_, id, text.c_str());
    }
    // Gives CB_ERR when nothing is selected.
    int comboSelection(int id) const override { return int(SendDlgItemMessageA(hwnd_, id, CB_GETCURSEL, 0, 0)); }
    void setComboSelection(int id, int index) override
    {
        SendDlgItemMessageA(hwnd_, id, CB_SETCURSEL, WPARAM(index), 0);
    }
    int comboCount(int id) const override
    {
        LRESULT n = SendDlgItemMessageA(hwnd_, id, CB_GETCOUNT, 0, 0);
        // A missing combo box counts as empty.
        return n == CB_ERR ? 0 : int(n);
    }
    std::string comboItem(int id, int index) const override
    {
        LRESULT n = SendDlgItemMessageA(hwnd_, id, CB_GETLBTEXTLEN, WPARAM(index), 0);
        if (n == CB_ERR) return "";
        std::string s(size_t(n) + 1, '\0');
        n = SendDlgItemMessageA(hwnd_, id, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(&s[0]));
        s.resize(n == CB_ERR ? 0 : size_t(n));
        return s;
    }
    int comboAdd(int id, const std::string& item) override
    {
        // The index the box returns, or its error code, passes through unchanged.
        return int(SendDlgItemMessageA(hwnd_, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str())));
    }
    bool visible(int id) const override
    {
        HWND w = id == 0 ? hwnd_ : GetDlgItem(hwnd_, id);
        // Only the window's own style bit is checked; a visible control on a hidden dialog still
        // counts.
        return w && (GetWindowLongA(w, GWL_STYLE) & WS_VISIBLE) != 0;
    }
    void show(int id, bool visible) override
    {
        HWND w = id == 0 ? hwnd_ : GetDlgItem(hwnd_, id);
        if (w) ShowWindow(w, visible ? SW_SHOW : SW_HIDE);
    }
    bool iconic() const override { return IsIconic(hwnd_) != FALSE; }
    void clientSize(int& cx, int& cy) const override
    {
        RECT r = {0, 0, 0, 0};
        GetClientRect(hwnd_, &r);
        cx = r.right - r.left;
        cy = r.bottom - r.top;
    }
    void setIcon(bool big, void* icon) override
    {
        SendMessageA(hwnd_, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    // The system's move loop runs while the button stays down.
    void dragByCaption(int x, int y) override
    {
        POINT p = {x, y};
        ClientToScreen(hwnd_, &p);
        // Capture must be released so the move loop started by the caption click can take the
        // mouse. The click point is converted to screen coordinates, which WM_NCLBUTTONDOWN
        // expects.
        ReleaseCapture();
        SendMessageA(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
    }
    int runModal() override
    {
        // If endModal ran first, for example while the framework was initialising the dialog, the
        // window never shows and result_ is returned at once. ended_ is never cleared, so later
        // calls return the same result.
        if (!ended_) ShowWindow(hwnd_, SW_SHOW);
        MSG msg;
        while (!ended_) {
            BOOL got = GetMessageA(&msg, nullptr, 0, 0);
            // A return of -1 is an error: the loop ends with IDCANCEL and posts nothing.
            if (got <= 0) {
                // WM_QUIT belongs to the program's own loop: pass it on.
                if (got == 0) PostQuitMessage(int(msg.wParam));
                result_ = IDCANCEL;
                break;
            }
            // The dialog manager handles Tab, Enter and Escape here.
            if (!IsDialogMessageA(hwnd_, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        // The window is only hidden; the destructor destroys it.
        ShowWindow(hwnd_, SW_HIDE);
        return result_;
    }
    void endModal(int result) override
    {
        ended_ = true;
        result_ = result;
        // The loop tests ended_ only after a message arrives, so a blocked GetMessageA needs this
        // message to return.
        PostMessageA(hwnd_, WM_NULL, 0, 0);  // wakes the loop
    }

private:
    static INT_PTR CALLBACK proc(HWND h, UINT message, WPARAM w, LPARAM l)
    {
        // Returning TRUE lets the system give focus to the first control.
        if (message == WM_INITDIALOG) {
            SetWindowLongPtrA(h, DWLP_USER, l);
            auto* self = reinterpret_cast<Win32Dialog*>(l);
            self->hwnd_ = h;
            self->fillLists();
            return TRUE;
        }
        auto* self = reinterpret_cast<Win32Dialog*>(GetWindowLongPtrA(h, DWLP_USER));
        // Messages before WM_INITDIALOG, or after the destructor cleared the pointer, get default
        // handling.
        if (!self) return FALSE;
        switch (message) {
            case WM_COMMAND:
                // The control or menu id is in the low word and the notification code in the high
                // word.
                self->events_.command(LOWORD(w), HIWORD(w));
                return TRUE;
            case WM_LBUTTONDOWN:
                self->events_.leftButtonDown(unsigned(w), GET_X_LPARAM(l), GET_Y_LPARAM(l));
                return TRUE;
            case WM_CLOSE:
                self->events_.close();
                return TRUE;
            case WM_PAINT:
                self->events_.paint();
                return FALSE;  // the dialog manager paints the window as ever
            default:
                return FALSE;
        }
    }

    void fillLists()
    {
        // The list data is a separate resource with the same id as the dialog.
        HRSRC res = FindResourceA(module(), MAKEINTRESOURCEA(id_), MAKEINTRESOURCEA(kDlgInitType));
        HGLOBAL data = res ? LoadResource(module(), res) : nullptr;
        const BYTE* p = data ? static_cast<const BYTE*>(LockResource(data)) : nullptr;
        size_t size = res ? SizeofResource(module(), res) : 0;
        if (!p) return;
        size_t at = 0;
        // Each record has an eight-byte header; fewer remaining bytes end the list.
        while (at + 8 <= size) {
            WORD control, message;
            DWORD length;
            std::memcpy(&control, p + at, 2);
            if (control == 0) break;
            std::memcpy(&message, p + at + 2, 2);
            std::memcpy(&length, p + at + 4, 4);
            at += 8;
            // This is written as size - at so that a huge length cannot overflow the sum. For
            // example, with size 20, a record at 0 may carry at most 12 bytes.
            if (length > size - at) break;
            if (message == kDlgInitAddString) {
                // CB_ADDSTRING reads up to the first zero byte, so a zero stored at the end of the
                // data does not appear in the item.
                std::string item(reinterpret_cast<const char*>(p + at), length);
                SendDlgItemMessageA(hwnd_, int(control), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
            }
            at += length;
        }
    }

    int id_;
    // The events object must outlive the dialog, since proc forwards to it until the destructor
    // runs.
    WindowEvents& events_;
    HWND hwnd_ = nullptr;
    bool ended_ = false;
    // Stays IDCANCEL unless endModal sets another value.
    int result_ = IDCANCEL;
};

class Win32Backend : public Backend {
public:
    std::unique_ptr<DialogWindow> createDialog(const DialogTemplate& t, WindowEvents& events) override
    {
        auto d = std::make_unique<Win32Dialog>(t.id, events);
        // On failure the dialog object is destroyed; its hwnd_ is null, so the destructor does
        // nothing.
        if (!d->create()) return nullptr;
        return d;
    }
    int messageBox(DialogWindow* owner, const std::string& text, const std::string& caption, unsigned type) override
    {
        // The owner must have been made by this backend.
        HWND o = owner ? static_cast<Win32Dialog*>(owner)->hwnd() : nullptr;
        return MessageBoxA(o, text.c_str(), caption.c_str(), type);
    }
    // Returns the icon handle, or null if none is found; it is suitable for setIcon.
    void* loadIcon(unsigned id) override { return LoadIconA(module(), MAKEINTRESOURCEA(id)); }
};

}  // namespace

std::unique_ptr<Backend> makeWin32Backend(void* instance)
{
    // This sets the module for all later lookups, including those of loadDialogTemplate.
    resourceModule = static_cast<HINSTANCE>(instance);
    return std::make_unique<Win32Backend>();
}

bool loadDialogTemplate(int id, DialogTemplate& t)
{
    // Only the resource's existence is checked. The template keeps just the id, and create() loads
    // the resource again.
    if (!FindResourceA(module(), MAKEINTRESOURCEA(id), RT_DIALOG)) return false;
    t = DialogTemplate();
    t.id = id;
    return true;
}

}  // namespace platform::ui
