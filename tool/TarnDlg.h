// Tarn's dialog: builds a BDA graph around channel A's tuner filter so that
// its antenna pin exists, reads the card's mode from that pin and writes a
// new one.
#pragma once

#include "TarnGraph.h"
#include "resource.h"

class CTarnDlg : public CDialogEx {
public:
    // Takes over the reference to the tuner filter found at start-up.
    explicit CTarnDlg(IBaseFilter* pTunerDevice, CWnd* pParent = NULL);
    virtual ~CTarnDlg();

    enum { IDD = IDD_TARN_DIALOG };

    virtual BOOL DestroyWindow();

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual BOOL OnInitDialog();

    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnReadClicked();
    afx_msg void OnWriteClicked();
    afx_msg void OnModeSelChange();
    afx_msg void OnSecondModeSelChange();
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
    DECLARE_MESSAGE_MAP()

private:
    BOOL BuildGraph(TarnNetwork network);
    // Stops the graph, takes out and releases what exists of it; the tuner
    // filter's reference is kept unless told otherwise.
    void ReleaseGraph(BOOL releaseTuner);
    void ConnectPins(IGraphBuilder* pBuilder, IBaseFilter* pFrom, IBaseFilter* pTo);
    BOOL PropertyUsable();
    int ErrorBox(LPCTSTR text) { return MessageBox(text, _T("error"), MB_OK); }

    HICON m_hIcon;
    CComboBox m_ModeList;
    CComboBox m_SecondModeList;
    UINT selectedMode;
    UINT secondTunerMode;

    IGraphBuilder* m_pGraph;
    IMediaControl* m_pMediaControl;
    IBaseFilter* m_pNetworkProvider;
    IBaseFilter* m_pTunerDevice;
    IBaseFilter* m_pCaptureDevice;
    IBaseFilter* m_pDemux;
    IBaseFilter* m_pTee;
    IBaseFilter* m_pTransportInfo;
    IPin* m_pAntennaPin;
    IKsPropertySet* m_pKsPropertySet;
};
