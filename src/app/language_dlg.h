#pragma once
// CLanguageDlg: the language dialog (template 130). Seven flag buttons; a click
// switches the resources to that language at once, makes its home region the
// whole region selection and saves the settings file.
#include <QPixmap>
#include <array>
#include <cstdint>

#include "app/template_dialog.h"

class QPushButton;

class CLanguageDlg final : public velmar::TemplateDialog {
public:
    static constexpr int kTemplate = 130;

    struct FlagButton {
        int control;
        int bitmap;
        std::int32_t language;
        // The language's name in itself (UTF-8): the button's accessible name
        // and tooltip, the same in every language, as a reader of that language
        // looks for it.
        const char* ownName;
    };
    static constexpr std::array<FlagButton, 7> kFlags{{
        {1010, 144, 0, "English"},  // United Kingdom: the program's own English
        {1013, 145, 1, "Fran\u00e7ais"},
        {1014, 146, 2, "Nederlands"},
        {1015, 147, 5, "Espa\u00f1ol"},
        {1016, 148, 8, "Deutsch"},
        {1017, 149, 3, "Suomi"},
        {1018, 150, 4, "Svenska"},
    }};

    explicit CLanguageDlg(QWidget* parent = nullptr);

    // Gives each flag button its picture from the current module, and marks
    // the current language's button and gives it the focus.
    void OnInitDialog() override;
    // The language whose flag stands for the current one (English for numbers
    // without a flag).
    static std::int32_t CurrentFlagLanguage();
    // Makes `language` current, saves the settings and closes the dialog with OK.
    void SelectLanguage(std::int32_t language);

    std::array<QPixmap, 7> m_flagBitmaps;
    std::array<QPushButton*, 7> m_flagButtons{};
};
