// The window system behind the dialog framework, in plain types: a dialog
// laid out from its resource, message boxes, and the events a window
// reports. Backends: the real dialog manager (the Windows build), a desktop
// window (FLTK) and a headless one for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

enum class ControlKind { GroupBox, Static, Edit, Button, DefaultButton, ComboBox };

struct ControlTemplate {
    ControlKind kind;
    int id;  // -1: a static without an id
    std::string text;
    int x, y, cx, cy;  // dialog units
    bool visible = true;
    bool readOnly = false;
    std::vector<std::string> items;  // a combo box's initial list
};

struct DialogTemplate {
    int id = 0;
    std::string caption;
    std::string fontName;
    int fontPoints = 8;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    std::vector<ControlTemplate> controls;
};

// What a window tells the framework; codes as the window messages carry them.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    virtual void command(int id, int code) = 0;                     // WM_COMMAND
    virtual void leftButtonDown(unsigned flags, int x, int y) = 0;  // WM_LBUTTONDOWN, client pixels
    virtual void close() = 0;                                       // WM_CLOSE
    virtual void paint() = 0;                                       // WM_PAINT
};

class DialogWindow {
public:
    virtual ~DialogWindow() = default;
    virtual std::string text(int id) const = 0;  // id 0: the caption
    virtual void setText(int id, const std::string& text) = 0;
    virtual int comboSelection(int id) const = 0;  // -1: none
    virtual void setComboSelection(int id, int index) = 0;
    virtual int comboCount(int id) const = 0;
    virtual std::string comboItem(int id, int index) const = 0;
    virtual int comboAdd(int id, const std::string& item) = 0;
    virtual bool visible(int id) const = 0;
    virtual void show(int id, bool visible) = 0;
    virtual bool iconic() const = 0;
    // The client area in pixels.
    virtual void clientSize(int& cx, int& cy) const = 0;
    // The window's large or small icon; windows that show none ignore it.
    virtual void setIcon(bool big, void* icon)
    {
        (void)big;
        (void)icon;
    }
    // Moves the window with the pointer while the button that went down at
    // the client position stays down (a press on the caption).
    virtual void dragByCaption(int x, int y) = 0;
    // Shows the window and runs until endModal; its result.
    virtual int runModal() = 0;
    virtual void endModal(int result) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::unique_ptr<DialogWindow> createDialog(const DialogTemplate& t, WindowEvents& events) = 0;
    // owner null: the application's box.
    virtual int messageBox(DialogWindow* owner, const std::string& text, const std::string& caption, unsigned type) = 0;
    // The program's icon resource; a backend without icons hands out a token.
    virtual void* loadIcon(unsigned id) { return reinterpret_cast<void*>(uintptr_t(id)); }
};

// The program's dialog resource: false when it has none of that id. The
// Windows build asks the real resources (only the id is filled: the dialog
// manager lays the dialog out itself); the hosted one its compiled resource
// scripts.
bool loadDialogTemplate(int id, DialogTemplate& t);

// The backend the framework uses (not owned); none set: a headless one that
// answers every message box with OK and cancels every dialog.
void setBackend(Backend* backend);
Backend& backend();

// Dialog units to pixels with a font's base units, as the window system
// converts them.
struct BaseUnits {
    int x, y;
};
inline int dluToPixelsX(int dlu, BaseUnits b)
{
    return (dlu * b.x) / 4;
}
inline int dluToPixelsY(int dlu, BaseUnits b)
{
    return (dlu * b.y) / 8;
}

}  // namespace platform::ui
