#pragma once
// A modal dialog built from a template of the current resource module: its
// caption, size, font and controls, with the texts of that module. Dialogs of
// the settings draw white text on black: the dialog itself and its controls of
// the static kind (static texts, check boxes, the read-only edit box) share one
// black brush; push buttons keep their usual look.
//
// Controls are named for tests and style sheets: "control1000" for a control
// with a number, "static1" for the first unnumbered static text, "icon".
#include <QBrush>
#include <QDialog>
#include <optional>
#include <string_view>

#include "app/dialog_template.h"

namespace velmar {

class TemplateDialog : public QDialog {
public:
    // White text on black (the settings dialogs) or the system's colours.
    enum class Colors { WhiteOnBlack, System };

    // Builds the dialog from template `id` of the current module. When the module
    // lacks it, the dialog stays empty and DoModal answers -1.
    TemplateDialog(int id, QWidget* parent, Colors colors = Colors::WhiteOnBlack);

    bool found() const { return m_template.has_value(); }
    // Runs OnInitDialog and shows the dialog modally; -1 when the template was not
    // found, else the result the dialog closed with.
    int DoModal();
    // Runs OnInitDialog and shows the dialog without waiting (tests, screenshots).
    bool Create();

    QWidget* GetDlgItem(int controlId) const;
    // The dialog units of the template turned into pixels with this dialog's font.
    QSize BaseUnits() const { return m_baseUnits; }

    virtual void OnInitDialog() {}
    // Control 1 and control 2.
    virtual void OnOK() { accept(); }
    virtual void OnCancel() { reject(); }

protected:
    // A text of this dialog from the current module; empty when the module lacks it.
    QString DialogText(std::string_view textKey) const;

private:
    void AddControl(const ControlTemplate& control);
    void AlignLabelsWithFields();
    void PaintStatic(QWidget* widget, bool field = false);

    std::optional<DialogTemplate> m_template;
    QSize m_baseUnits;
    Colors m_colors;
    QBrush m_blackBrush{Qt::black};
};

}  // namespace velmar
