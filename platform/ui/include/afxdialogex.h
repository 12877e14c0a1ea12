// Dialogs with the extended look: the same dialog here.
#pragma once

#include <afxwin.h>

class CDialogEx : public CDialog {
public:
    explicit CDialogEx(UINT nIDTemplate, CWnd* pParent = nullptr) : CDialog(nIDTemplate, pParent) {}

protected:
    DECLARE_MESSAGE_MAP()
};
