// Tarn's dialog resource: positions and sizes in dialog units, in tab order.
#include "stdafx.h"

#include "resource.h"

namespace {

// The mode combo's drop-down entries are in the same order as the dialog's mode texts, so a
// selection's index plus one is the mode written; nullptr ends the list.
const char* const kModeItems[] = {"DVB-T/T2", "DVB-S/S2", "ATSC", "DVB-C", "ISDB-T", "MCNS/QAMB", "DVBC2", nullptr};
// The second combo lists only the first five modes.
const char* const kSecondModeItems[] = {"DVB-T/T2", "DVB-S/S2", "ATSC", "DVB-C", "ISDB-T", nullptr};

const DWORD kShown = WS_VISIBLE;
// Visible and reachable with Tab.
const DWORD kTab = WS_VISIBLE | WS_TABSTOP;
// The current-mode box is shown but read-only, and scrolls for texts longer than its width.
const DWORD kModeEdit = WS_VISIBLE | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL;
// Without WS_VISIBLE, these edits exist but are never shown.
const DWORD kHiddenEdit = WS_TABSTOP | ES_AUTOHSCROLL;

// Each row gives the control kind, ID, text, x, y, width and height in dialog units, the style
// and, for a combo, its item list. The combo heights of 64 and 56 include the dropped list.
const AFX_DLGITEM kTarnDialogItems[] = {
    {AFX_GROUPBOX, IDC_STATIC, "Current Mode", 1, 3, 248, 66, kShown, nullptr},
    {AFX_LTEXT, IDC_STATIC, "Tuner  :", 31, 27, 37, 13, kShown, nullptr},
    {AFX_EDITTEXT, IDC_EDIT_MODE, "", 89, 23, 73, 17, kModeEdit, nullptr},
    {AFX_PUSHBUTTON, IDC_BUTTON_READ, "Read", 179, 25, 58, 15, kTab, nullptr},
    {AFX_GROUPBOX, IDC_STATIC, "Setting Mode", 1, 75, 248, 60, kShown, nullptr},
    {AFX_LTEXT, IDC_STATIC, "Tuner  :", 29, 100, 48, 11, kShown, nullptr},
    {AFX_COMBOBOX, IDC_COMBO_MODE, "", 89, 100, 73, 64, kTab | CBS_DROPDOWN, kModeItems},
    {AFX_PUSHBUTTON, IDC_BUTTON_WRITE, "Write", 180, 100, 51, 15, kTab, nullptr},
    // The two-tuner layout this card does not use: created hidden.
    {AFX_DEFPUSHBUTTON, IDOK, "OK", 34, 137, 50, 14, WS_TABSTOP, nullptr},
    {AFX_PUSHBUTTON, IDCANCEL, "Cancel", 183, 134, 50, 14, WS_TABSTOP, nullptr},
    {AFX_LTEXT, IDC_STATIC, "Tuner 1 :", 31, 52, 37, 13, 0, nullptr},
    {AFX_EDITTEXT, IDC_EDIT_SECOND_MODE, "", 89, 49, 73, 17, WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL, nullptr},
    {AFX_LTEXT, IDC_STATIC, "Tuner 1 :", 29, 116, 48, 11, 0, nullptr},
    {AFX_COMBOBOX, IDC_COMBO_SECOND_MODE, "", 89, 118, 73, 56, WS_TABSTOP | CBS_DROPDOWN, kSecondModeItems},
    {AFX_EDITTEXT, IDC_EDIT1, "", 0, 136, 21, 14, kHiddenEdit, nullptr},
    {AFX_EDITTEXT, IDC_EDIT2, "", 0, 136, 21, 14, kHiddenEdit, nullptr},
    {AFX_EDITTEXT, IDC_EDIT3, "", 0, 136, 21, 14, kHiddenEdit, nullptr},
    {AFX_EDITTEXT, IDC_EDIT4, "", 0, 136, 21, 14, kHiddenEdit, nullptr},
    {AFX_EDITTEXT, IDC_EDIT5, "", 0, 136, 21, 14, kHiddenEdit, nullptr},
    {AFX_EDITTEXT, IDC_EDIT6, "", 0, 136, 21, 14, kHiddenEdit, nullptr},
    {AFX_EDITTEXT, IDC_EDIT7, "", 0, 136, 21, 14, kHiddenEdit, nullptr},
    {AFX_EDITTEXT, IDC_EDIT8, "", 0, 136, 21, 14, kHiddenEdit, nullptr},
    {AFX_EDITTEXT, IDC_EDIT9, "", 0, 136, 21, 14, kHiddenEdit, nullptr},
    {AFX_EDITTEXT, IDC_EDIT10, "", 0, 136, 21, 14, kHiddenEdit, nullptr},
    {AFX_EDITTEXT, IDC_EDIT11, "", 0, 136, 21, 14, kHiddenEdit, nullptr},
    {AFX_EDITTEXT, IDC_EDIT12, "", 0, 136, 21, 14, kHiddenEdit, nullptr},
};

// The dialog is 252 by 152 dialog units in 8-point MS Shell Dlg. The item count is computed from
// the array, so rows can be added without touching it.
const AFX_DIALOG_RESOURCE kTarnDialog = {IDD_TARN_DIALOG,
                                         0,
                                         0,
                                         252,
                                         152,
                                         "VeltoMarlin Change Mode Tool",
                                         8,
                                         "MS Shell Dlg",
                                         kTarnDialogItems,
                                         sizeof kTarnDialogItems / sizeof kTarnDialogItems[0]};

// The call runs while this constant is initialised; the flag exists only to make that happen.
const bool kRegistered = AfxRegisterDialogResource(&kTarnDialog);

}  // namespace
