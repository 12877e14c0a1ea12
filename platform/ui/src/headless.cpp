// The headless window backend, and the backend the framework uses.
#include <platform/ui_headless.h>

namespace platform::ui {

namespace {

// setBackend only stores the pointer, so the caller must keep the backend alive while it is set.
Backend* current = nullptr;

}  // namespace

void setBackend(Backend* backend)
{
    current = backend;
}

Backend& backend()
{
    // The headless fallback is used whenever no backend is set, including after
    // setBackend(nullptr).
    static HeadlessBackend fallback;
    return current ? *current : fallback;
}

std::unique_ptr<DialogWindow> HeadlessBackend::createDialog(const DialogTemplate& t, WindowEvents& events)
{
    auto d = std::make_unique<HeadlessDialog>(t, events);
    // Each dialog gets the backend's user callback, which runModal runs instead of an event loop.
    d->user = user;
    // The caption of every created dialog is recorded, in creation order.
    dialogsShown.push_back(t.caption);
    return d;
}

int HeadlessBackend::messageBox(DialogWindow* owner, const std::string& text, const std::string& caption, unsigned)
{
    // The record notes whether the box had an owner window, along with the text and caption.
    messages.push_back({owner != nullptr, text, caption});
    return 1;  // IDOK
}

void HeadlessDialog::init()
{
    caption_ = t_.caption;
    // Each control starts with the template's text, items and visibility, and with no selection
    // (-1).
    for (auto& c : t_.controls) controls_.push_back({c, c.text, c.items, -1, c.visible});
}

const HeadlessDialog::Control* HeadlessDialog::find(int id) const
{
    // Id -1 never matches, so controls with that id cannot be reached. With duplicate ids, the
    // first control wins.
    for (auto& c : controls_)
        if (c.t.id == id && id != -1) return &c;
    return nullptr;
}

HeadlessDialog::Control* HeadlessDialog::find(int id)
{
    return const_cast<Control*>(static_cast<const HeadlessDialog*>(this)->find(id));
}

bool HeadlessDialog::click(int id)
{
    Control* c = find(id);
    // Clicks are refused after the dialog ends, and on missing controls, hidden controls and
    // anything that isn't a button.
    if (ended_ || !c || !c->visible) return false;
    if (c->t.kind != ControlKind::Button && c->t.kind != ControlKind::DefaultButton) return false;
    events_.command(id, 0);  // BN_CLICKED
    return true;
}

bool HeadlessDialog::select(int id, int index)
{
    Control* c = find(id);
    if (ended_ || !c || !c->visible || c->t.kind != ControlKind::ComboBox) return false;
    if (index < 0 || size_t(index) >= c->items.size()) return false;
    c->selection = index;
    events_.command(id, 1);  // CBN_SELCHANGE
    return true;
}

std::string HeadlessDialog::text(int id) const
{
    if (id == 0) return caption_;
    const Control* c = find(id);
    if (!c) return "";
    // A combo box's text is its selected item, or empty when nothing is selected.
    if (c->t.kind == ControlKind::ComboBox) return c->selection < 0 ? "" : c->items[size_t(c->selection)];
    return c->text;
}

void HeadlessDialog::setText(int id, const std::string& text)
{
    // Id 0 sets the caption and then still looks up a control with id 0.
    if (id == 0) caption_ = text;
    if (Control* c = find(id)) c->text = text;
}

int HeadlessDialog::comboSelection(int id) const
{
    const Control* c = find(id);
    return c ? c->selection : -1;
}

void HeadlessDialog::setComboSelection(int id, int index)
{
    // The index is stored as given, with no range check.
    if (Control* c = find(id)) c->selection = index;
}

int HeadlessDialog::comboCount(int id) const
{
    const Control* c = find(id);
    return c ? int(c->items.size()) : 0;
}

std::string HeadlessDialog::comboItem(int id, int index) const
{
    const Control* c = find(id);
    return c && index >= 0 && size_t(index) < c->items.size() ? c->items[size_t(index)] : "";
}

int HeadlessDialog::comboAdd(int id, const std::string& item)
{
    Control* c = find(id);
    if (!c) return -1;
    c->items.push_back(item);
    return int(c->items.size()) - 1;
}

bool HeadlessDialog::visible(int id) const
{
    if (id == 0) return !ended_;
    const Control* c = find(id);
    return c && c->visible;
}

void HeadlessDialog::show(int id, bool visible)
{
    if (Control* c = find(id)) c->visible = visible;
}

int HeadlessDialog::runModal()
{
    // The user callback drives the dialog by clicking, selecting or ending it.
    if (!ended_ && user) user(*this);
    // If the dialog is still open afterwards, pressEscape runs, and result_ is whatever endModal
    // then set.
    if (!ended_) pressEscape();
    return result_;
}

void HeadlessDialog::endModal(int result)
{
    ended_ = true;
    result_ = result;
}

}  // namespace platform::ui
