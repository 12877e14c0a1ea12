// The Windows program's entry: the framework's application, with its windows
// over the system's dialog manager.
#include <afxwin.h>

#include <platform/ui_win32.h>

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow)
{
    auto backend = platform::ui::makeWin32Backend(hInstance);
    platform::ui::setBackend(backend.get());
    int rc = AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
    platform::ui::setBackend(nullptr);
    return rc;
}
