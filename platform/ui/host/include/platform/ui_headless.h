// The headless backend: dialogs as objects a test clicks, selects and reads;
// message boxes recorded.
#pragma once

#include <platform/ui_backend.h>

#include <functional>
#include <map>

namespace platform::ui {

struct MessageRecord {
    bool ownedByDialog;
    std::string text;
    std::string caption;
};

class HeadlessDialog;

class HeadlessBackend : public Backend {
public:
    std::unique_ptr<DialogWindow> createDialog(const DialogTemplate& t, WindowEvents& events) override;
    int messageBox(DialogWindow* owner, const std::string& text, const std::string& caption, unsigned type) override;

    // The user: runs once a modal dialog is up; a dialog still open when it
    // returns is cancelled (Escape).
    std::function<void(HeadlessDialog&)> user;
    std::vector<MessageRecord> messages;
    std::vector<std::string> dialogsShown;  // their captions
};

class HeadlessDialog : public DialogWindow {
public:
    HeadlessDialog(const DialogTemplate& t, WindowEvents& events) : t_(t), events_(events) { init(); }

    // The user's actions. A hidden or unknown control cannot be used.
    bool click(int id);
    bool select(int id, int index);  // also fires the selection change
    void pressEnter() { events_.command(1, 0); }
    void pressEscape() { events_.command(2, 0); }
    void mouseDown(int x, int y) { events_.leftButtonDown(1, x, y); }
    bool ended() const { return ended_; }
    int result() const { return result_; }
    const DialogTemplate& dialogTemplate() const { return t_; }
    // Client positions of drags started by a press on the caption.
    const std::vector<std::pair<int, int>>& drags() const { return drags_; }

    std::string text(int id) const override;
    void setText(int id, const std::string& text) override;
    int comboSelection(int id) const override;
    void setComboSelection(int id, int index) override;
    int comboCount(int id) const override;
    std::string comboItem(int id, int index) const override;
    int comboAdd(int id, const std::string& item) override;
    bool visible(int id) const override;
    void show(int id, bool visible) override;
    bool iconic() const override { return false; }
    // In the base units of the dialog font at 96 dots per inch.
    void clientSize(int& cx, int& cy) const override
    {
        cx = dluToPixelsX(t_.cx, {6, 13});
        cy = dluToPixelsY(t_.cy, {6, 13});
    }
    void dragByCaption(int x, int y) override { drags_.emplace_back(x, y); }
    int runModal() override;
    void endModal(int result) override;

    std::function<void(HeadlessDialog&)> user;

private:
    struct Control {
        ControlTemplate t;
        std::string text;
        std::vector<std::string> items;
        int selection = -1;
        bool visible;
    };
    void init();
    const Control* find(int id) const;
    Control* find(int id);

    DialogTemplate t_;
    WindowEvents& events_;
    std::vector<Control> controls_;
    std::string caption_;
    bool ended_ = false;
    int result_ = 0;
    std::vector<std::pair<int, int>> drags_;
};

}  // namespace platform::ui
