#include "app/download_dlg.h"

#include <QCheckBox>
#include <QLineEdit>
#include <string>

#include "app/language.h"
#include "app/settings_file.h"
#include "devicelink/gpsl.h"

namespace {

// Box states as the selection stores them: 0 unchecked, 1 checked, 2 indeterminate.
int FlagOf(Qt::CheckState state) {
    switch (state) {
        case Qt::Checked:
            return 1;
        case Qt::PartiallyChecked:
            return 2;
        default:
            return 0;
    }
}

Qt::CheckState StateOf(int flag) {
    return flag == 1 ? Qt::Checked : flag == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
}

}  // namespace

CDownloadDlg::CDownloadDlg(QWidget* parent) : TemplateDialog(kTemplate, parent) {
    g_regionFlags.fill(0);
    m_sizeText.clear();
    for (std::size_t region = 0; region < kRegionBoxes.size(); ++region) {
        m_regionBoxes[region] = qobject_cast<QCheckBox*>(GetDlgItem(kRegionBoxes[region]));
        if (m_regionBoxes[region] != nullptr)
            connect(m_regionBoxes[region], &QCheckBox::clicked, this,
                    [this] { OnRegionClicked(); });
    }
    m_sizeBox = qobject_cast<QLineEdit*>(GetDlgItem(kSizeBox));
}

void CDownloadDlg::DoDataExchange(bool saveAndValidate) {
    for (std::size_t region = 0; region < m_regionBoxes.size(); ++region) {
        QCheckBox* box = m_regionBoxes[region];
        if (box == nullptr)
            continue;  // a translated template without this box
        int& flag = g_regionFlags[region];
        if (saveAndValidate) {
            flag = FlagOf(box->checkState());
        } else {
            if (flag < 0 || flag > 2)
                flag = 0;
            box->setCheckState(StateOf(flag));
        }
    }
    if (m_sizeBox != nullptr) {
        if (saveAndValidate)
            m_sizeText = m_sizeBox->text();
        else
            m_sizeBox->setText(m_sizeText);
    }
}

void CDownloadDlg::ShowEstimate() {
    g_gpsl.m_downloadSizeKb = ComputeDownloadSize();
    // The format is a text of the language pack: the number is put in by
    // replacement, never by handing the text to a formatter.
    QString format = DialogText("size");
    if (!format.contains(QLatin1String("%i")))
        format = QStringLiteral("%i Kb");
    m_sizeText = format.replace(QLatin1String("%i"), QString::number(g_gpsl.m_downloadSizeKb));
}

void CDownloadDlg::OnInitDialog() {
    // A region is wanted when its number occurs anywhere in the list, so "&c=12"
    // also marks regions 1 and 2.
    for (std::size_t region = 0; region < g_regionFlags.size(); ++region)
        if (g_gpsl.m_queryRegions.find(std::to_string(region)) != std::string::npos)
            g_regionFlags[region] = 1;
    ShowEstimate();
    DoDataExchange(false);
}

void CDownloadDlg::OnRegionClicked() {
    DoDataExchange(true);
    ShowEstimate();
    DoDataExchange(false);
}

void CDownloadDlg::OnOK() {
    DoDataExchange(true);
    WriteSettings();
    accept();
}
