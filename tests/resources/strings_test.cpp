// The string table: its stored form, its source form, the program's own English
// table as built into the program, and language packs loaded from files.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "resources/qt_resource_module.h"
#include "strings/string_table.h"

using velmar::QtResourceModule;
using velmar::StringTable;

namespace {

// The values are ints so that character literals and numbers such as 0xFF can stand in one list;
// the conversion keeps the low eight bits of each.
std::vector<std::byte> Bytes(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values)
        out.push_back(std::byte(v));
    return out;
}

// Turns the outcome of Parse into text that a test can search. Only std::runtime_error is caught,
// so an exception of another kind fails the test by itself. Input that Parse accepts gives "(no
// error)", which contains none of the expected reasons.
std::string ParseError(std::span<const std::byte> bytes) {
    try {
        StringTable::Parse(bytes);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// "pack.strings" only names the source in the messages; the text comes from the argument and no
// file is opened here.
std::string SourceError(std::string_view source) {
    try {
        StringTable::ParseSource(source, "pack.strings");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(StringTable, ProgramModuleHoldsTheEnglishTexts) {
    auto program = QtResourceModule::Program();
    const std::pair<unsigned, const char*> cases[] = {
        {104, "Halvori DB Updater for Velmar210"},
        {105, "Connect the Velmar210."},
        {106, "Please Wait...."},
        {109, "the Velmar210 connect .."},
        {110, "Downloading data"},
        {111, "Download complete."},
        {112, "Update Failed."},
        {113, "Internet error."},
        {114, "Velmar210 Updater Error"},
        {128, "DFUpdate_Tessaro\n\nDFUpda\n\n\nDFUpdateOrvix.Document\nDFUpda Document"},
        {57344, "DFUpdate_Tessaro"},
    };
    for (const auto& [id, text] : cases)
        EXPECT_EQ(program->LoadString(id), text) << "string " << id;
    // An id without an entry must answer nullopt, so that callers can tell it from an entry whose
    // text is empty.
    EXPECT_EQ(program->LoadString(107), std::nullopt);
    // Keyed dialog texts keep their exact spelling, trailing blank included.
    EXPECT_EQ(program->Text("dialog131/1006"), "South Africa ");
    EXPECT_EQ(program->Text("dialog100/caption"), "About DFUpdate_corvane");
}

TEST(StringTable, NonAsciiTextSurvivesSourceStoredFormAndLookup) {
    // Accents, a character outside the basic plane (a surrogate pair in UTF-16)
    // and the escapes.
    auto table = StringTable::ParseSource(
        "# comment\r\n\n105\tT\xC3\xA9l\xC3\xA9"
        "charg\xC3\xA9 \xF0\x9D\x84\x9E\r\n"
        "106\ta\\nb\\tc\\\\d\n",
        "test.strings");
    // The first entry ends in CR LF and the second in LF alone. The exact comparisons below
    // therefore also prove that no carriage return stays at the end of a text.
    auto parsed = StringTable::Parse(table.Serialize());
    EXPECT_EQ(parsed.Find(105u),
              "T\xC3\xA9l\xC3\xA9"
              "charg\xC3\xA9 \xF0\x9D\x84\x9E");
    EXPECT_EQ(parsed.Find(106u), "a\nb\tc\\d");
    // Ten letters and a blank take one unit each and the last character takes two: 10 + 1 + 2 =
    // 13. The same text is 18 bytes in UTF-8, so a count of bytes would show here. Find takes the
    // number, while entries() is keyed by its decimal text.
    EXPECT_EQ(parsed.entries().at("105").size(), 13u);  // UTF-16 code units
    // Stored form is UTF-16LE: 'T' is 0x54 0x00.
    auto bytes = table.Serialize();
    // The cast is needed because 0xE9 does not fit a signed char and braces refuse the narrowing.
    // The array has no terminator, hence the explicit length of 4 in the search.
    const char tLe[] = {'T', '\0', static_cast<char>(0xE9), '\0'};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), reinterpret_cast<const std::byte*>(tLe),
                          reinterpret_cast<const std::byte*>(tLe) + 4),
              bytes.end());
}

TEST(StringTable, DamagedStoredFormIsRefusedWithTheReason) {
    // The text "ab" is stored as two code units, four bytes, at the very end. Dropping one byte
    // thus leaves 3 where 4 are claimed, and adding one leaves a byte that no entry accounts for.
    auto good = StringTable::ParseSource("1\tab\n", "x").Serialize();
    auto truncated = good;
    truncated.resize(truncated.size() - 1);
    auto trailing = good;
    trailing.push_back(std::byte{0});
    // Both inputs claim far more than they hold: 0x7FFFFFFF entries with nothing after the count,
    // and a text of 0xFFFFFFFF units with nothing after its length. The parser must refuse such a
    // number against the bytes left, before it reads or reserves by it.
    auto hugeCount = Bytes({'V', 'S', 'T', 'B', 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F});
    auto hugeText =
        Bytes({'V', 'S', 'T', 'B', 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, '1', 0xFF, 0xFF, 0xFF, 0xFF});
    const std::pair<std::vector<std::byte>, const char*> cases[] = {
        {Bytes({'X', 'S', 'T', 'B', 1, 0, 0, 0, 0, 0, 0, 0}), "bad magic"},
        {Bytes({'V', 'S', 'T', 'B', 2, 0, 0, 0, 0, 0, 0, 0}), "version 2"},
        {Bytes({'V', 'S'}), "magic at offset 0 needs 4 bytes, 2 left"},
        {truncated, "claims 2 code units, 3 bytes left"},
        {trailing, "1 bytes left over"},
        {hugeCount, "exceeds"},
        {hugeText, "claims 4294967295 code units"},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_NE(ParseError(bytes).find(expected), std::string::npos)
            << "expected '" << expected << "', got '" << ParseError(bytes) << "'";
}

TEST(StringTable, SourceErrorsNameTheLine) {
    EXPECT_EQ(SourceError("1\tok\nno tab here\n"), "pack.strings:2: expected KEY<TAB>TEXT");
    // An empty key gets the same message as a missing tab.
    EXPECT_EQ(SourceError("\tno key\n"), "pack.strings:1: expected KEY<TAB>TEXT");
    EXPECT_EQ(SourceError("1\ta\n# c\n1\tb\n"), "pack.strings:3: key '1' given twice");
    EXPECT_EQ(SourceError("1\tbad \\q\n"), "pack.strings:1: unknown escape '\\q'");
}

TEST(LanguagePack, LoadedPackAnswersOnlyForItsOwnStrings) {
    auto pack = QtResourceModule::LoadPack(VELMAR_TEST_PACK);
    // Stops here on a null pack, since the next lines dereference it.
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->LoadString(105), "Connectez le Velmar210.");
    EXPECT_EQ(pack->LoadString(111),
              "T\xC3\xA9l\xC3\xA9"
              "chargement termin\xC3\xA9.");
    // Strings are looked up in the current module alone: no English fallback.
    EXPECT_EQ(pack->LoadString(104), std::nullopt);
    // Two packs from the same file do not shadow each other or the program.
    auto again = QtResourceModule::LoadPack(VELMAR_TEST_PACK);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->Path("x"), pack->Path("x"));
    // Checked while both packs are still loaded, so a pack that replaced the program's texts would
    // show.
    EXPECT_EQ(QtResourceModule::Program()->LoadString(105), "Connect the Velmar210.");
}

TEST(LanguagePack, MissingOrForeignFileIsNoPack) {
    EXPECT_EQ(QtResourceModule::LoadPack("/nonexistent/Lang_GER.Dll"), nullptr);
    // This file exists but is in the source form, so opening it is not enough to make it a pack.
    EXPECT_EQ(QtResourceModule::LoadPack(VELMAR_TEST_DATA_DIR "/fixtures/pack_fr.strings"),
              nullptr);
}
