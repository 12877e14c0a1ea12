// The desktop window backend: a dialog resource laid out in an FLTK window.
// Dialog units convert with the base units of the dialog's font (8 point at
// 96 dots per inch, Helvetica standing in for MS Shell Dlg), and the keyboard
// works as in a Windows dialog: Tab and Shift+Tab move through the controls
// in resource order, the arrow keys step a combo box's selection, Enter
// presses the focused push button or else the default button, Space the
// focused button, Escape cancels.
#include <platform/ui_fltk.h>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Output.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace platform::ui {

namespace {

// These are the ids and notification codes passed to WindowEvents::command. The framework compares
// them with IDOK, IDCANCEL, BN_CLICKED and CBN_SELCHANGE.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kBnClicked = 0;
constexpr int kCbnSelChange = 1;

// What the windows show, a line each, for a test to read: "<id> <text>" for
// a control's new text, "message <caption>: <text>" for a message box; to
// the file named by VELTO_UI_LOG.
void logShown(const std::string& line)
{
    // An unset or empty variable turns logging off. The file is opened for append and closed after
    // each line, so lines from separate windows and runs accumulate.
    const char* path = std::getenv("VELTO_UI_LOG");
    if (!path || !*path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// A message box's text wrapped at blanks, as the window system wraps it.
std::string wrapped(const std::string& text, size_t width = 64)
{
    std::string out;
    size_t line = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') line = 0;
        // The first blank after a line reaches the width becomes a break. A line therefore runs to
        // at least the width, and long words are never split. At width 5, "abcdef gh" becomes
        // "abcdef", a newline, then "gh".
        if (c == ' ' && line >= width) {
            out += '\n';
            line = 0;
            continue;
        }
        out += c;
        ++line;
    }
    return out;
}

int fontPixels(int points)
{
    // Adding 36, half of 72, rounds to the nearest pixel. For example, 10 pt gives (960 + 36) / 72
    // = 13.
    return (points * 96 + 36) / 72;  // 8 pt: 11 pixels
}

// As the window system takes them: the average width of the alphabet, and
// the font's height.
BaseUnits baseUnits(int points)
{
    fl_font(FL_HELVETICA, fontPixels(points));
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    int width = int(fl_width(alphabet) + 0.5);
    // The 52-letter width is divided by 26 and then halved with rounding. For example, a 312-pixel
    // alphabet gives 312 / 26 = 12 and (12 + 1) / 2 = 6.
    return {(width / 26 + 1) / 2, fl_height()};
}

// A frame with its label on the top line.
class GroupBox : public Fl_Box {
public:
    // The label is drawn here, not by the parent as an outside label.
    GroupBox(int x, int y, int w, int h, const char* l) : Fl_Box(x, y, w, h, l)
    {
        align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
    }
    void draw() override
    {
        fl_font(labelfont(), labelsize());
        // The frame starts half a text line down, so the label sits across its top edge.
        int half = fl_height() / 2;
        fl_color(FL_DARK3);
        fl_rect(x(), y() + half, w(), h() - half);
        fl_color(FL_LIGHT3);
        // A dark rectangle and a light one a pixel inside it give an etched frame.
        fl_rect(x() + 1, y() + half + 1, w() - 2, h() - half - 2);
        if (label() && *label()) {
            int tw = int(fl_width(label())) + 4;
            fl_color(color());
            // Filling the background behind the label breaks the frame line. The fill starts 2
            // pixels before the text and is 4 pixels wider than it.
            fl_rectf(x() + 6, y(), tw, fl_height());
            fl_color(labelcolor());
            fl_draw(label(), x() + 8, y() + fl_height() - fl_descent());
        }
    }
};

// A drop-down list: Up and Left step back, Down and Right forward, and
// report the change.
class ComboBox : public Fl_Choice {
public:
    using Fl_Choice::Fl_Choice;
    int handle(int event) override
    {
        int key = Fl::event_key();
        bool back = key == FL_Up || key == FL_Left, forward = key == FL_Down || key == FL_Right;
        if (event == FL_KEYBOARD && Fl::focus() == this && (back || forward)) {
            int n = size() - 1;  // the menu's terminator is counted
            int v = value();
            // With no selection, either direction picks the first item. Otherwise the selection
            // steps by one and stops at the ends without wrapping; with three items and the last
            // selected, Down does nothing.
            int next = forward ? (v < 0 ? 0 : v + 1) : (v < 0 ? 0 : v - 1);
            if (next >= 0 && next < n && next != v) {
                value(next);
                // A keyboard step is reported through the same callback as a mouse pick, which
                // sends CBN_SELCHANGE.
                do_callback();
            }
            // The key is consumed even at an end, so an arrow never moves the focus away from the
            // combo box.
            return 1;
        }
        return Fl_Choice::handle(event);
    }
};

class FltkDialog;

class DialogWindowImpl : public Fl_Double_Window {
public:
    DialogWindowImpl(int w, int h, const char* l, FltkDialog* owner) : Fl_Double_Window(w, h, l), owner_(owner) {}
    int handle(int event) override;
    void draw() override;
    // dragByCaption sets these and handle reads them. dragX and dragY are the press position,
    // which is subtracted from the pointer's screen position while dragging.
    bool dragging = false;
    int dragX = 0, dragY = 0;

private:
    FltkDialog* owner_;
};

class FltkDialog : public DialogWindow {
public:
    FltkDialog(const DialogTemplate& t, WindowEvents& events) : events_(events)
    {
        // Every dialog-unit value is scaled with these base units, and the font's pixel size sizes
        // every label and text.
        BaseUnits b = baseUnits(t.fontPoints);
        int px = fontPixels(t.fontPoints);
        auto X = [&](int v) { return dluToPixelsX(v, b); };
        auto Y = [&](int v) { return dluToPixelsY(v, b); };
        caption_ = t.caption;
        // caption_ must outlive the label, since FLTK's label() keeps the pointer rather than
        // copying the string.
        window_ = new DialogWindowImpl(X(t.cx), Y(t.cy), caption_.c_str(), this);
        window_->labelsize(px);
        // The new window is the current group, so each widget becomes its child in resource order.
        // That order sets Tab navigation and the initial focus.
        for (auto& c : t.controls) {
            Fl_Widget* w = nullptr;
            int x = X(c.x), y = Y(c.y), cw = X(c.cx), ch = Y(c.cy);
            switch (c.kind) {
                case ControlKind::GroupBox:
                    w = new GroupBox(x, y, cw, ch, nullptr);
                    break;
                case ControlKind::Static: {
                    auto* s = new Fl_Box(x, y, cw, ch);
                    s->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
                    w = s;
                    break;
                }
                case ControlKind::Edit: {
                    auto* e = new Fl_Output(x, y, cw, ch);
                    e->textsize(px);
                    w = e;
                    break;
                }
                case ControlKind::Button:
                case ControlKind::DefaultButton: {
                    auto* btn = new Fl_Button(x, y, cw, ch);
                    int id = c.id;
                    btn->callback(
                        [](Fl_Widget*, void* d) { static_cast<Slot*>(d)->owner->clicked(static_cast<Slot*>(d)->id); },
                        slot(id));
                    // Only the box style marks the default button; Enter reaches it through enter.
                    if (c.kind == ControlKind::DefaultButton) btn->box(FL_UP_BOX);
                    w = btn;
                    break;
                }
                case ControlKind::ComboBox: {
                    // The resource's height includes the open list.
                    auto* cb = new ComboBox(x, y, cw, Y(14));
                    cb->textsize(px);
                    for (auto& item : c.items) cb->add(escape(item).c_str());
                    // The combo box starts with no selection, so value() is -1.
                    cb->value(static_cast<const Fl_Menu_Item*>(nullptr));
                    // The callback fires on each new pick.
                    cb->when(FL_WHEN_CHANGED);
                    cb->callback(
                        [](Fl_Widget*, void* d) { static_cast<Slot*>(d)->owner->selected(static_cast<Slot*>(d)->id); },
                        slot(c.id));
                    w = cb;
                    break;
                }
            }
            w->labelsize(px);
            // texts_ owns the strings that widget labels point at.
            texts_[w] = c.text;
            // Edit and combo boxes show their text as a value, not as a label.
            if (c.kind != ControlKind::Edit && c.kind != ControlKind::ComboBox) w->label(texts_[w].c_str());
            if (c.kind == ControlKind::Edit) static_cast<Fl_Output*>(w)->value(c.text.c_str());
            if (!c.visible) w->hide();
            // Controls with id -1 are laid out but cannot be addressed. With duplicate ids, the
            // later control replaces the earlier one.
            if (c.id != -1) widgets_[c.id] = {w, c.kind};
        }
        window_->end();
        // FLTK runs the window callback for the close box and for Escape.
        window_->callback([](Fl_Widget*, void* d) { static_cast<FltkDialog*>(d)->closing(); }, this);
    }
    ~FltkDialog() override
    {
        window_->hide();
        delete window_;
        // flush pushes the hide to the display before the destructor returns.
        Fl::flush();
    }

    std::string text(int id) const override
    {
        // Id 0 is the caption, as in the framework.
        if (id == 0) return caption_;
        auto it = widgets_.find(id);
        if (it == widgets_.end()) return "";
        if (it->second.kind == ControlKind::Edit) return static_cast<Fl_Output*>(it->second.w)->value();
        if (it->second.kind == ControlKind::ComboBox) {
            auto* m = static_cast<Fl_Choice*>(it->second.w)->mvalue();
            // A combo box's text is its selected item's label, or empty when nothing is selected.
            return m && m->label() ? m->label() : "";
        }
        return texts_.at(it->second.w);
    }
    void setText(int id, const std::string& text) override
    {
        if (id == 0) {
            caption_ = text;
            window_->label(caption_.c_str());
            return;
        }
        auto it = widgets_.find(id);
        if (it == widgets_.end()) return;
        Fl_Widget* w = it->second.w;
        texts_[w] = text;
        // Every control text set is logged, even when the text is unchanged; caption changes are
        // not logged.
        logShown(std::to_string(id) + " " + text);
        if (it->second.kind == ControlKind::Edit)
            static_cast<Fl_Output*>(w)->value(text.c_str());
        else if (it->second.kind != ControlKind::ComboBox)
            w->label(texts_[w].c_str());
        w->redraw();
    }
    int comboSelection(int id) const override
    {
        auto* c = combo(id);
        return c ? c->value() : -1;
    }
    void setComboSelection(int id, int index) override
    {
        if (auto* c = combo(id)) {
            if (index < 0)
                c->value(static_cast<const Fl_Menu_Item*>(nullptr));
            else
                c->value(index);
            c->redraw();
        }
    }
    int comboCount(int id) const override
    {
        auto* c = combo(id);
        // The count excludes the menu's terminator item.
        return c ? c->size() - 1 : 0;
    }
    std::string comboItem(int id, int index) const override
    {
        auto* c = combo(id);
        if (!c || index < 0 || index >= c->size() - 1) return "";
        const char* l = c->menu()[index].label();
        return l ? l : "";
    }
    int comboAdd(int id, const std::string& item) override
    {
        auto* c = combo(id);
        // add returns the new item's index. Escaping keeps a slash in the item from starting a
        // submenu.
        return c ? c->add(escape(item).c_str()) : -1;
    }
    bool visible(int id) const override
    {
        // The window counts as visible only after it has been shown.
        if (id == 0) return window_->shown() && window_->visible();
        auto it = widgets_.find(id);
        return it != widgets_.end() && it->second.w->visible();
    }
    void show(int id, bool visible) override
    {
        if (id == 0) return visible ? window_->show() : window_->hide();
        auto it = widgets_.find(id);
        if (it == widgets_.end()) return;
        if (visible)
            it->second.w->show();
        else
            it->second.w->hide();
    }
    // The window is never reported as iconic.
    bool iconic() const override { return false; }
    void clientSize(int& cx, int& cy) const override
    {
        cx = window_->w();
        cy = window_->h();
    }
    void dragByCaption(int x, int y) override
    {
        window_->dragging = true;
        window_->dragX = x;
        window_->dragY = y;
    }
    int runModal() override
    {
        window_->set_modal();
        window_->show();
        // Focus starts on the first control that takes it, in resource order.
        for (int i = 0; i < window_->children(); ++i) {
            Fl_Widget* w = window_->child(i);
            // Widgets that are hidden or don't accept keyboard focus are skipped, and the loop
            // also moves on when take_focus refuses.
            if (w->visible() && w->visible_focus() && w->take_focus()) break;
        }
        while (!ended_ && window_->shown()) Fl::wait();
        return result_;
    }
    void endModal(int result) override
    {
        // ended_ stops runModal's loop when Fl::wait next returns.
        ended_ = true;
        result_ = result;
        window_->hide();
    }

    WindowEvents& events() { return events_; }
    void clicked(int id) { events_.command(id, kBnClicked); }
    void selected(int id) { events_.command(id, kCbnSelChange); }
    void closing()
    {
        // Escape reaches the window as its callback, as the close box does.
        if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape)
            events_.command(kIdCancel, kBnClicked);
        else
            events_.close();
    }
    // Enter: the focused push button, else the default button.
    void enter()
    {
        // widgets_ is ordered by id. Only a focused push button or default button counts.
        for (auto& [id, w] : widgets_) {
            if (Fl::focus() == w.w && (w.kind == ControlKind::Button || w.kind == ControlKind::DefaultButton)) {
                clicked(id);
                return;
            }
        }
        // When no button has the focus, Enter clicks IDOK, whether or not the dialog has such a
        // control.
        clicked(kIdOk);
    }

private:
    struct Slot {
        FltkDialog* owner;
        int id;
    };
    struct Widget {
        Fl_Widget* w;
        ControlKind kind;
    };
    Slot* slot(int id)
    {
        slots_.push_back(std::make_unique<Slot>(Slot{this, id}));
        return slots_.back().get();
    }
    Fl_Choice* combo(int id) const
    {
        auto it = widgets_.find(id);
        return it != widgets_.end() && it->second.kind == ControlKind::ComboBox ? static_cast<Fl_Choice*>(it->second.w)
                                                                                : nullptr;
    }
    // Menu paths treat '/' as a submenu: "DVB-T/T2" is one item.
    static std::string escape(const std::string& s)
    {
        std::string out;
        for (char c : s) {
            // Each character the menu treats specially gets a backslash, for example "DVB-T\/T2".
            if (c == '/' || c == '\\' || c == '&' || c == '_') out += '\\';
            out += c;
        }
        return out;
    }

    WindowEvents& events_;
    DialogWindowImpl* window_;
    std::string caption_;
    std::map<int, Widget> widgets_;
    std::map<Fl_Widget*, std::string> texts_;
    // Widget callbacks hold raw pointers into these, so they live as long as the dialog.
    std::vector<std::unique_ptr<Slot>> slots_;
    bool ended_ = false;
    // This is the result when the loop ends without endModal.
    int result_ = kIdCancel;
};

int DialogWindowImpl::handle(int event)
{
    switch (event) {
        case FL_KEYBOARD:
        case FL_SHORTCUT:
            // Both plain and keypad Enter go to enter. Other keys fall through to the default
            // handling.
            if (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter) {
                owner_->enter();
                return 1;
            }
            break;
        case FL_PUSH: {
            // Controls get the press first. A left press that no child took becomes WM_LBUTTONDOWN
            // with flags 1 and window-relative coordinates.
            if (Fl_Double_Window::handle(event)) return 1;
            if (Fl::event_button() != FL_LEFT_MOUSE) return 0;
            // A press on the client area, not on a control.
            owner_->events().leftButtonDown(1, Fl::event_x(), Fl::event_y());
            return 1;
        }
        case FL_DRAG:
            if (dragging) {
                // The window moves so the pressed point stays under the pointer.
                position(Fl::event_x_root() - dragX, Fl::event_y_root() - dragY);
                return 1;
            }
            break;
        case FL_RELEASE:
            if (dragging) {
                dragging = false;
                return 1;
            }
            break;
    }
    return Fl_Double_Window::handle(event);
}

void DialogWindowImpl::draw()
{
    Fl_Double_Window::draw();
    // The framework's WM_PAINT follows each redraw of the widgets.
    owner_->events().paint();
}

class FltkBackend : public Backend {
public:
    std::unique_ptr<DialogWindow> createDialog(const DialogTemplate& t, WindowEvents& events) override
    {
        return std::make_unique<FltkDialog>(t, events);
    }
    int messageBox(DialogWindow*, const std::string& text, const std::string& caption, unsigned) override
    {
        // A hotspot of 0 stops the box from being placed under the pointer.
        fl_message_hotspot(0);
        fl_message_title(caption.c_str());
        // fl_close is FLTK's global button label, so the setting also holds for later boxes.
        fl_close = "OK";
        logShown("message " + caption + ": " + text);
        // Passing the text through "%s" keeps percent signs in it from being read as format
        // directives.
        fl_message("%s", wrapped(text).c_str());
        // Every box returns IDOK, whatever type was asked for.
        return 1;  // IDOK
    }
};

}  // namespace

std::unique_ptr<Backend> makeFltkBackend()
{
    const char* display = std::getenv("DISPLAY");
    // Without a display name there is no desktop backend, and the caller gets null.
    if (!display || !*display) return nullptr;
    Fl::visual(FL_DOUBLE | FL_INDEX);
    if (!fl_display) {
        fl_open_display();
        // The result is null when the display cannot be opened.
        if (!fl_display) return nullptr;
    }
    Fl::scheme("gtk+");
    return std::make_unique<FltkBackend>();
}

}  // namespace platform::ui
