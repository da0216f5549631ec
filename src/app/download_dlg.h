#pragma once
// CDownloadDlg: the regions dialog (template 131). Nine boxes bound to
// g_regionFlags, the size estimate, OK saving the settings file. The home region
// of the current language is always part of the selection: its box shows the
// indeterminate state and comes back to it whenever it is clicked.
#include <QString>
#include <array>

#include "app/template_dialog.h"

class QCheckBox;
class QLineEdit;

class CDownloadDlg final : public velmar::TemplateDialog {
public:
    static constexpr int kTemplate = 131;
    static constexpr int kSizeBox = 1007;
    // The region box of each region number 0 to 8.
    static constexpr std::array<int, 9> kRegionBoxes{1000, 1001, 1005, 1002, 1003,
                                                     1004, 1006, 1011, 1012};

    // Clears the whole selection; OnInitDialog rebuilds it from m_queryRegions.
    explicit CDownloadDlg(QWidget* parent = nullptr);

    // true: the controls into g_regionFlags and m_sizeText; false: the other way.
    void DoDataExchange(bool saveAndValidate);
    void OnInitDialog() override;
    void OnRegionClicked();
    void OnOK() override;

    QString m_sizeText;

private:
    void ShowEstimate();

    std::array<QCheckBox*, 9> m_regionBoxes{};
    QLineEdit* m_sizeBox = nullptr;
};
