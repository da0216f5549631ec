// Dialog templates read from their text form: what a template holds, and the
// faults of a damaged one, which name the place and the value.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/dialog_template.h"

namespace {

using velmar::ControlKind;
using velmar::DialogTemplate;

TEST(DialogTemplateTest, ReadsSizeFontControlsAndTextKeys) {
    // Carriage returns, bare line feeds, a comment, a blank line and a last line without a line
    // end all go through one call. The face may hold spaces, since the last word of the font line
    // is the point size: "MS Sans Serif 8" gives 8 points.
    const DialogTemplate dialog = DialogTemplate::Parse(
        "# a comment\r\n"
        "dialog 131\r\n"
        "size 274 152\n"
        "font MS Sans Serif 8\n"
        "\n"
        "control -1 static 7 7 260 34\n"
        "control 1004 threestate 137 76 110 19 multiline\n"
        "control -1 icon 1 1 21 20\n"
        "control -1 static 16 128 52 8\n"
        "control 1007 edit 99 128 40 12 readonly autoscroll\n"
        "control 1 defpushbutton 143 180 23 29 hidden",
        "131.dlg");
    EXPECT_EQ(dialog.id, 131);
    EXPECT_EQ(dialog.width, 274);
    EXPECT_EQ(dialog.height, 152);
    EXPECT_EQ(dialog.fontFace, "MS Sans Serif");
    EXPECT_EQ(dialog.fontPoints, 8);
    ASSERT_EQ(dialog.controls.size(), 6u);
    EXPECT_EQ(dialog.Key("caption"), "dialog131/caption");

    // A static with id -1 is numbered among the statics alone, so the icon between the two uses up
    // no number and index 3 is static2. The check box and the button take their id as key, while
    // the icon and the edit box have none.
    const struct {
        int index;
        ControlKind kind;
        const char* textKey;
    } expected[] = {
        {0, ControlKind::Static, "static1"}, {1, ControlKind::ThreeState, "1004"},
        {2, ControlKind::Icon, ""},          {3, ControlKind::Static, "static2"},
        {4, ControlKind::Edit, ""},          {5, ControlKind::DefPushButton, "1"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(dialog.controls[e.index].kind, e.kind);
        EXPECT_EQ(dialog.controls[e.index].textKey, e.textKey);
    }
    const auto* multi = dialog.Find(1004);
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(multi->x, 137);
    EXPECT_EQ(multi->height, 19);
    EXPECT_TRUE(multi->multiline);
    EXPECT_TRUE(dialog.Find(1007)->readOnly);
    EXPECT_TRUE(dialog.Find(1007)->autoScroll);
    EXPECT_TRUE(dialog.Find(1)->hidden);
    EXPECT_EQ(dialog.Find(2), nullptr);
}

TEST(DialogTemplateTest, DamagedTemplatesAreRefusedWithLineAndValue) {
    const std::string head = "dialog 130\nsize 229 235\nfont Arial 8\n";
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {head + "control 1010 slider 7 7 103 51", "t.dlg:4: unknown control kind \"slider\""},
        {head + "control 1010 bitmapbutton 7 7 103", "t.dlg:4: a control needs ID KIND"},
        {head + "control 1010 bitmapbutton 7 x7 103 51", "t.dlg:4: y \"x7\" is not a number"},
        {head + "control 1010 bitmapbutton 7 7 -3 51", "t.dlg:4: width -3 is outside 0 to 32767"},
        {head + "control 1010 bitmapbutton 7 7 99999999999 51",
         "t.dlg:4: width \"99999999999\" is not a number"},
        {head + "control 1010 bitmapbutton 7 7 103 51 blinking",
         "t.dlg:4: unknown control option \"blinking\""},
        {head + "menu 1", "t.dlg:4: unknown statement \"menu\""},
        {"size 229 235\nfont Arial 8\n", "t.dlg:2: the template names no dialog number"},
        {"dialog 130\nfont Arial 8\n", "t.dlg:2: the template has no size"},
        {"dialog 130\nsize 229 235\nfont Arial\n", "t.dlg:3: expected: font FACE POINTS"},
        {"dialog 0\n", "t.dlg:1: dialog number 0 is outside 1 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // ADD_FAILURE does not throw, so an accepted text is not mistaken for a refusal. The
        // message is matched by its beginning, which lets the error say more after it.
        try {
            DialogTemplate::Parse(c.text, "t.dlg");
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.message)) << error.what();
        }
    }

    // Each added line is a valid control by itself, so only their number, 65, can cause the
    // refusal.
    std::string many = head;
    for (int i = 0; i < 65; ++i)
        many += "control -1 static 0 0 1 1\n";
    EXPECT_THROW(DialogTemplate::Parse(many, "t.dlg"), std::runtime_error)
        << "the number of controls is bounded";
}

}  // namespace
