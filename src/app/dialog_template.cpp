/*
 * Turns the text of a dialog template into a DialogTemplate. The loader reads a module's file
 * whole, and Parse cuts it into lines, splits each into words and dispatches on the first word;
 * control lines go on to ParseControl. Words are views into the text being read, so that text has
 * to stay in place until parsing ends. A fault found in the text is thrown as std::runtime_error
 * with origin and line, which the loader turns into an empty result.
 */
#include "app/dialog_template.h"

#include <QFile>
#include <QString>
#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <utility>

#include "resources/qt_resource_module.h"

namespace velmar {

namespace {

// Templates are a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxTemplateBytes = 64 * 1024;
constexpr std::size_t kMaxControls = 64;
// Coordinates are 16-bit fields of the stored form.
constexpr int kMaxUnits = 32767;

// Matched exactly, so the keywords are case-sensitive.
constexpr std::array<std::pair<std::string_view, ControlKind>, 8> kKinds{{
    {"pushbutton", ControlKind::PushButton},
    {"defpushbutton", ControlKind::DefPushButton},
    {"bitmapbutton", ControlKind::BitmapButton},
    {"static", ControlKind::Static},
    {"icon", ControlKind::Icon},
    {"checkbox", ControlKind::CheckBox},
    {"threestate", ControlKind::ThreeState},
    {"edit", ControlKind::Edit},
}};

// Splits at runs of blanks and tabs; a blank line gives an empty list. The views point into
// `line`'s buffer, which the font statement relies on.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", pos);
        if (start == std::string_view::npos)
            break;
        // The last word has no blank after it: find_first_of then returns npos, which min cuts
        // back to the line's end.
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        words.push_back(line.substr(start, end - start));
        pos = end;
    }
    return words;
}

// Carries the position that error texts start with. It keeps only a view of the origin, so it must
// not outlive that string.
class LineReader {
public:
    LineReader(std::string_view origin, int line) : origin_(origin), line_(line) {}

    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error(std::string(origin_) + ":" + std::to_string(line_) + ": " + what);
    }

    // Takes a decimal number only if the whole word is used up: "12x" fails, as does a leading
    // '+'. A value too big for int is also reported as not a number; `low` and `high` are
    // themselves allowed.
    int Number(std::string_view word, std::string_view field, int low, int high) const {
        int value = 0;
        auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (error != std::errc() || end != word.data() + word.size())
            Fail(std::string(field) + " \"" + std::string(word) + "\" is not a number");
        if (value < low || value > high)
            Fail(std::string(field) + " " + std::to_string(value) + " is outside " +
                 std::to_string(low) + " to " + std::to_string(high));
        return value;
    }

private:
    std::string_view origin_;
    int line_;
};

// `statics` counts the unnumbered static texts across the whole template, so their order in the
// file decides their keys: two of them get "static1" and "static2", while a static numbered 1000
// gets "1000" and leaves the count alone. Unnumbered controls of other kinds keep an empty key.
ControlTemplate ParseControl(const std::vector<std::string_view>& words, const LineReader& at,
                             int& statics) {
    if (words.size() < 7)
        at.Fail("a control needs ID KIND X Y WIDTH HEIGHT");
    ControlTemplate control;
    control.id = at.Number(words[1], "control number", -1, 65535);
    const auto kind = std::find_if(kKinds.begin(), kKinds.end(),
                                   [&](const auto& entry) { return entry.first == words[2]; });
    if (kind == kKinds.end())
        at.Fail("unknown control kind \"" + std::string(words[2]) + "\"");
    control.kind = kind->second;
    control.x = at.Number(words[3], "x", 0, kMaxUnits);
    control.y = at.Number(words[4], "y", 0, kMaxUnits);
    control.width = at.Number(words[5], "width", 0, kMaxUnits);
    control.height = at.Number(words[6], "height", 0, kMaxUnits);
    // Options may come in any order, and a repeated one changes nothing.
    for (std::size_t i = 7; i < words.size(); ++i) {
        if (words[i] == "hidden")
            control.hidden = true;
        else if (words[i] == "multiline")
            control.multiline = true;
        else if (words[i] == "readonly")
            control.readOnly = true;
        else if (words[i] == "autoscroll")
            control.autoScroll = true;
        else
            at.Fail("unknown control option \"" + std::string(words[i]) + "\"");
    }
    // An edit box shows what the dialog puts in, a bitmap button its picture.
    if (control.kind == ControlKind::Edit || control.kind == ControlKind::BitmapButton)
        control.textKey.clear();
    else if (control.id != -1)
        control.textKey = std::to_string(control.id);
    else if (control.kind == ControlKind::Static)
        control.textKey = "static" + std::to_string(++statics);
    return control;
}

}  // namespace

std::string DialogTemplate::Key(std::string_view textKey) const {
    return "dialog" + std::to_string(id) + "/" + std::string(textKey);
}

// Returns the first match, as Parse does not reject duplicate numbers; -1 finds the first
// unnumbered control. The pointer goes into `controls` and is invalid once that vector reallocates
// or the template is destroyed.
const ControlTemplate* DialogTemplate::Find(int controlId) const {
    for (const auto& control : controls)
        if (control.id == controlId)
            return &control;
    return nullptr;
}

// Statements may come in any order; a repeated dialog, size or font replaces the earlier one,
// while controls add up in file order.
DialogTemplate DialogTemplate::Parse(std::string_view text, std::string_view origin) {
    DialogTemplate result;
    int statics = 0;
    int lineNumber = 0;
    bool haveSize = false, haveFont = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline needs its own case: npos + 1 wraps to 0, nothing would be
        // removed and the loop would not end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const auto words = Words(line);
        // Only a '#' at the start of the first word makes a comment; later in a statement it is an
        // ordinary word.
        if (words.empty() || words[0].starts_with('#'))
            continue;
        const LineReader at(origin, lineNumber);
        if (words[0] == "dialog") {
            if (words.size() != 2)
                at.Fail("expected: dialog N");
            result.id = at.Number(words[1], "dialog number", 1, 65535);
        } else if (words[0] == "size") {
            if (words.size() != 3)
                at.Fail("expected: size WIDTH HEIGHT");
            result.width = at.Number(words[1], "width", 1, kMaxUnits);
            result.height = at.Number(words[2], "height", 1, kMaxUnits);
            haveSize = true;
        } else if (words[0] == "font") {
            if (words.size() < 3)
                at.Fail("expected: font FACE POINTS");
            result.fontPoints = at.Number(words.back(), "font size", 1, 72);
            // The face is everything between the keyword and the size.
            const char* first = words[1].data();
            // The words lie in one buffer, so the range from the first to the last but one keeps
            // the blanks between them: "font Noto Sans 9" gives the face "Noto Sans" and 9 points.
            const char* last = words[words.size() - 2].data() + words[words.size() - 2].size();
            result.fontFace.assign(first, last);
            haveFont = true;
        } else if (words[0] == "control") {
            if (result.controls.size() == kMaxControls)
                at.Fail("more than " + std::to_string(kMaxControls) + " controls");
            result.controls.push_back(ParseControl(words, at, statics));
        } else {
            at.Fail("unknown statement \"" + std::string(words[0]) + "\"");
        }
    }
    const LineReader atEnd(origin, lineNumber);
    // The number needs no flag like the size and font have, because 0 is below the accepted range
    // and so means it was never set.
    if (result.id == 0)
        atEnd.Fail("the template names no dialog number");
    if (!haveSize)
        atEnd.Fail("the template has no size");
    if (!haveFont)
        atEnd.Fail("the template has no font");
    return result;
}

std::optional<DialogTemplate> LoadDialogTemplate(const QtResourceModule& module, int id) {
    const std::string path = module.Path("dialogs/" + std::to_string(id) + ".dlg");
    QFile file(QString::fromStdString(path));
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxTemplateBytes)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    try {
        DialogTemplate dialog =
            DialogTemplate::Parse(std::string_view(bytes.constData(), bytes.size()), path);
        // A file whose own number differs from the one asked for is refused; Key() builds on that
        // number and would look up another dialog's texts.
        if (dialog.id != id)
            return std::nullopt;
        return dialog;
    } catch (const std::runtime_error&) {
        // A damaged template is one the module does not have.
        return std::nullopt;
    }
}

}  // namespace velmar
