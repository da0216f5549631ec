#include "app/language_dlg.h"

#include <QPushButton>
#include <string>

#include "app/bitmap_button.h"
#include "app/language.h"
#include "app/settings_file.h"
#include "devicelink/gpsl.h"

CLanguageDlg::CLanguageDlg(QWidget* parent) : TemplateDialog(kTemplate, parent) {
    for (std::size_t i = 0; i < kFlags.size(); ++i) {
        m_flagButtons[i] = qobject_cast<QPushButton*>(GetDlgItem(kFlags[i].control));
        if (m_flagButtons[i] == nullptr)
            continue;
        const std::int32_t language = kFlags[i].language;
        const QString name = QString::fromUtf8(kFlags[i].ownName);
        m_flagButtons[i]->setAccessibleName(name);
        m_flagButtons[i]->setToolTip(name);
        connect(m_flagButtons[i], &QPushButton::clicked, this,
                [this, language] { SelectLanguage(language); });
    }
}

void CLanguageDlg::OnInitDialog() {
    const auto& module = velmar::CurrentModule();
    for (std::size_t i = 0; i < kFlags.size(); ++i) {
        // A picture that the current module lacks leaves its button without one.
        const std::string name = "bitmaps/" + std::to_string(kFlags[i].bitmap);
        m_flagBitmaps[i] = QPixmap(QString::fromStdString(module.Path(name + ".bmp")));
        // On a screen scaled by two the module's sharp twin of the flag, where
        // it has one, drawn at the same size.
        if (devicePixelRatioF() > 1 && !m_flagBitmaps[i].isNull()) {
            QPixmap sharp(QString::fromStdString(module.Path(name + "@2x.bmp")));
            if (sharp.size() == m_flagBitmaps[i].size() * 2) {
                sharp.setDevicePixelRatio(2);
                m_flagBitmaps[i] = sharp;
            }
        }
        QPushButton* button = m_flagButtons[i];
        if (button == nullptr)
            continue;
        button->setIcon(m_flagBitmaps[i]);
        button->setIconSize(m_flagBitmaps[i].deviceIndependentSize().toSize());
        // The current language is marked and has the focus, so that Enter keeps
        // it and the arrow keys and Tab move on from it.
        const bool current = kFlags[i].language == CurrentFlagLanguage();
        if (auto* flag = dynamic_cast<velmar::BitmapButton*>(button))
            flag->SetMarked(current);
        if (current)
            button->setFocus(Qt::OtherFocusReason);
    }
}

std::int32_t CLanguageDlg::CurrentFlagLanguage() {
    // Languages without a pack of their own are shown in English.
    const std::int32_t language = g_gpsl.m_language;
    for (const FlagButton& flag : kFlags)
        if (flag.language == language)
            return language;
    return 0;
}

void CLanguageDlg::SelectLanguage(std::int32_t language) {
    g_regionFlags.fill(0);
    g_gpsl.m_queryLanguage = "&o=" + std::to_string(language);
    g_gpsl.m_language = language;
    // Loads the pack from the program folder when the language has one and makes
    // it the current module; otherwise, or when it does not load, the program's
    // own English. Packs loaded before stay loaded.
    velmar::SelectLanguageModule(language, g_gpsl.m_baseDir);
    // The home region of the new language becomes the whole selection.
    WriteSettings();
    done(QDialog::Accepted);
}
