#include "app/template_dialog.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <algorithm>

#include "app/bitmap_button.h"
#include "app/dialog_units.h"
#include "app/language.h"
#include "app/program_icon.h"

namespace velmar {

namespace {

// A three-state box that moves as such boxes do when clicked: unchecked, checked,
// indeterminate, unchecked. (Qt's own order puts indeterminate second, which
// would make a click on an unchecked region box undo itself once the selection
// is normalised.)
class ThreeStateBox final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override {
        switch (checkState()) {
            case Qt::Unchecked:
                setCheckState(Qt::Checked);
                break;
            case Qt::Checked:
                setCheckState(Qt::PartiallyChecked);
                break;
            case Qt::PartiallyChecked:
                setCheckState(Qt::Unchecked);
                break;
        }
    }
};

// Breaks a text into lines that fit `width` pixels, at blanks.
QString WrapToWidth(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList lines;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
            lines << line;
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.isEmpty())
        lines << line;
    return lines.join(QLatin1Char('\n'));
}

QString ObjectName(const ControlTemplate& control) {
    if (control.id != -1)
        return QStringLiteral("control%1").arg(control.id);
    if (control.kind == ControlKind::Icon)
        return QStringLiteral("icon");
    return QString::fromStdString(control.textKey);
}

}  // namespace

TemplateDialog::TemplateDialog(int id, QWidget* parent, Colors colors)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_template(LoadDialogTemplate(CurrentModule(), id)),
      m_colors(colors) {
    setObjectName(QStringLiteral("dialog%1").arg(id));
    if (!m_template)
        return;
    QFont font(QString::fromStdString(m_template->fontFace), m_template->fontPoints);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    m_baseUnits = DialogBaseUnits(font);
    setWindowTitle(DialogText("caption"));
    setFixedSize(
        DialogUnitsToPixels(QRect(0, 0, m_template->width, m_template->height), m_baseUnits)
            .size());

    if (m_colors == Colors::WhiteOnBlack) {
        // The dialog's own background: white text on the black brush.
        QPalette black = palette();
        black.setBrush(QPalette::Window, m_blackBrush);
        black.setColor(QPalette::WindowText, Qt::white);
        setPalette(black);
        setAutoFillBackground(true);
    }

    for (const auto& control : m_template->controls)
        AddControl(control);
    AlignLabelsWithFields();
}

void TemplateDialog::AlignLabelsWithFields() {
    // A one-line static text that starts on the row of an edit box ("Download
    // Size:" and its value) is centred on the box's height, as the box centres
    // its text, so that both read on one line.
    for (const auto& label : m_template->controls) {
        if (label.kind != ControlKind::Static)
            continue;
        auto* widget = findChild<QLabel*>(ObjectName(label), Qt::FindDirectChildrenOnly);
        for (const auto& field : m_template->controls) {
            QWidget* box = field.kind == ControlKind::Edit ? GetDlgItem(field.id) : nullptr;
            if (box == nullptr || field.y != label.y || widget == nullptr)
                continue;
            const QRect fieldArea = box->geometry();
            QRect area = widget->geometry();
            area.setTop(fieldArea.top());
            area.setHeight(std::max(area.height(), fieldArea.height()));
            widget->setGeometry(area);
            widget->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        }
    }
}

QString TemplateDialog::DialogText(std::string_view textKey) const {
    if (!m_template)
        return {};
    const auto text = CurrentModule().Text(m_template->Key(textKey));
    return text ? QString::fromStdString(*text) : QString();
}

void TemplateDialog::PaintStatic(QWidget* widget, bool field) {
    if (m_colors != Colors::WhiteOnBlack)
        return;
    QPalette colors = widget->palette();
    colors.setBrush(QPalette::Window, m_blackBrush);
    colors.setColor(QPalette::WindowText, Qt::white);
    // A read-only edit box is drawn like a static text; a check box keeps its
    // light square, and only its text lies on the black.
    if (field) {
        colors.setBrush(QPalette::Base, m_blackBrush);
        colors.setColor(QPalette::Text, Qt::white);
    }
    widget->setPalette(colors);
}

void TemplateDialog::AddControl(const ControlTemplate& control) {
    const QString text = control.textKey.empty() ? QString() : DialogText(control.textKey);
    const QRect area = DialogUnitsToPixels(
        QRect(control.x, control.y, control.width, control.height), m_baseUnits);
    QWidget* widget = nullptr;
    switch (control.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
        case ControlKind::BitmapButton: {
            // A bitmap button shows its picture (set by the dialog) instead of its text.
            QPushButton* button = nullptr;
            if (control.kind == ControlKind::BitmapButton) {
                button = new BitmapButton(this);
            } else {
                button = new QPushButton(text, this);
                button->setAutoDefault(false);
            }
            button->setDefault(control.kind == ControlKind::DefPushButton);
            if (control.id == 1)
                connect(button, &QPushButton::clicked, this, [this] { OnOK(); });
            else if (control.id == 2)
                connect(button, &QPushButton::clicked, this, [this] { OnCancel(); });
            widget = button;
            break;
        }
        case ControlKind::Static: {
            auto* label = new QLabel(this);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setText(text);
            PaintStatic(label);
            widget = label;
            break;
        }
        case ControlKind::Icon: {
            // The program's icon, square and centred in its slot.
            auto* label = new QLabel(this);
            const int side = std::min(area.width(), area.height());
            label->setPixmap(ProgramIcon().pixmap(QSize(side, side), devicePixelRatio()));
            label->setAlignment(Qt::AlignCenter);
            PaintStatic(label);
            widget = label;
            break;
        }
        case ControlKind::CheckBox:
        case ControlKind::ThreeState: {
            QCheckBox* box = control.kind == ControlKind::ThreeState ? new ThreeStateBox(this)
                                                                     : new QCheckBox(this);
            box->setTristate(control.kind == ControlKind::ThreeState);
            if (control.multiline) {
                // Leave room for the box itself in front of the text.
                const int indicator =
                    style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                    style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
                box->setText(WrapToWidth(text, QFontMetrics(font()), area.width() - indicator));
            } else {
                box->setText(text);
            }
            PaintStatic(box);
            widget = box;
            break;
        }
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(text, this);
            edit->setReadOnly(control.readOnly);
            if (control.readOnly)
                PaintStatic(edit, true);
            widget = edit;
            break;
        }
    }
    widget->setObjectName(ObjectName(control));
    widget->setGeometry(area);
    widget->setVisible(!control.hidden);
}

QWidget* TemplateDialog::GetDlgItem(int controlId) const {
    return findChild<QWidget*>(QStringLiteral("control%1").arg(controlId),
                               Qt::FindDirectChildrenOnly);
}

int TemplateDialog::DoModal() {
    if (!m_template)
        return -1;
    OnInitDialog();
    return exec();
}

bool TemplateDialog::Create() {
    if (!m_template)
        return false;
    OnInitDialog();
    show();
    return true;
}

}  // namespace velmar
