#pragma once
// Dialog templates: a dialog's size, font and controls in dialog units, kept as
// a small text file in each resource module ("dialogs/131.dlg"). The texts are
// not in the template but in the same module's string table: "dialogN/caption",
// "dialogN/ID" for a control with a number, "dialogN/staticK" for the K-th
// unnumbered static text.
//
// Template text, one statement a line, '#' starts a comment line:
//   dialog N
//   size WIDTH HEIGHT
//   font FACE POINTS                   (FACE may hold blanks)
//   control ID KIND X Y WIDTH HEIGHT [hidden] [multiline] [readonly] [autoscroll]
// Edit boxes and bitmap buttons take no text from the table.
// KIND: pushbutton, defpushbutton, bitmapbutton, static, icon, checkbox,
// threestate, edit. ID -1 marks a control without a number.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

class QtResourceModule;

enum class ControlKind {
    PushButton,
    DefPushButton,
    BitmapButton,
    Static,
    Icon,
    CheckBox,
    ThreeState,
    Edit
};

struct ControlTemplate {
    int id = -1;
    ControlKind kind = ControlKind::Static;
    int x = 0, y = 0, width = 0, height = 0;  // dialog units
    bool hidden = false;
    bool multiline = false;
    bool readOnly = false;
    bool autoScroll = false;
    std::string textKey;  // "1000", "static1"; empty for controls without text
};

struct DialogTemplate {
    int id = 0;
    int width = 0, height = 0;  // dialog units
    std::string fontFace;
    int fontPoints = 0;
    std::vector<ControlTemplate> controls;

    // The string-table key of the caption or of a control's text.
    std::string Key(std::string_view textKey) const;
    const ControlTemplate* Find(int controlId) const;

    // Reads template text. Throws std::runtime_error naming origin:line and the fault.
    static DialogTemplate Parse(std::string_view text, std::string_view origin);
};

// Template `id` of a module, or nothing when the module lacks it or it is damaged:
// a dialog whose template is not found is not shown.
std::optional<DialogTemplate> LoadDialogTemplate(const QtResourceModule& module, int id);

}  // namespace velmar
