// The region selection and the settings file, written and read back.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>

#include "app/settings_file.h"
#include "devicelink/gpsl.h"
#include "support/test_support.h"

namespace {

// Checks how the region flags and g_gpsl become the settings file and how that file is read back.
// The state under test is global, so each fixture test points g_gpsl at a fresh temporary folder
// and starts and ends with all region flags at zero. Writing tests fill the globals, call
// WriteSettings and compare the file's text or the resulting query strings. Reading tests put a
// file in place and look at what ReadSettings changed.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The argument is the program's path, not its folder: the settings file lands beside it.
        // path_ is derived from g_gpsl, so it has to be taken after this call.
        velmar::ResetGpsl(dir_.path().toStdString() + "/DFUpdate_corvane");
        g_regionFlags.fill(0);
        path_ = velmar::SettingsFilePath(g_gpsl);
    }
    void TearDown() override { g_regionFlags.fill(0); }

    QTemporaryDir dir_;
    std::string path_;
};

constexpr const char* kSizes = "750\r\n1500\r\n500\r\n230\r\n500\r\n180\r\n100\r\n320\r\n200\r\n";

TEST_F(SettingsFileTest, WritesTwelveLinesEndedByCrLf) {
    struct Case {
        const char* name;
        std::int32_t language;
        const char* queryLanguage;
        // A value of 1 is a region the user ticked, 2 the home region that the language brings
        // along.
        std::vector<std::pair<int, int>> flags;  // region, value before writing
        // Written to the third line as it stands. The German case shows that WriteSettings does
        // not work it out: region 4 is listed, with 500 KB, yet the line stays 0.
        std::int32_t storedSizeKb;
        const char* head;  // the first three lines
    };
    const Case cases[] = {
        {"German, nothing wanted", 8, "&o=8", {}, 0, "&o=8\r\n&c=4\r\n0\r\n"},
        {"home region moves to the new language",
         0,
         "&o=0",
         {{4, 2}, {1, 1}},
         2250,
         "&o=0\r\n&c=0,1\r\n2250\r\n"},
        {"no language chosen", 0, "", {}, 0, "\r\n&c=0\r\n0\r\n"},
        {"Dutch with its home region ticked",
         2,
         "&o=2",
         {{3, 1}, {7, 1}},
         550,
         "&o=2\r\n&c=3,7\r\n550\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Flags outlive a case, and a leftover tick would show up in the next case's region list.
        g_regionFlags.fill(0);
        for (auto [region, value] : c.flags)
            g_regionFlags[region] = value;
        g_gpsl.m_language = c.language;
        g_gpsl.m_queryLanguage = c.queryLanguage;
        g_gpsl.m_downloadSizeKb = c.storedSizeKb;
        WriteSettings();
        EXPECT_EQ(velmar::test::ReadText(path_), std::string(c.head) + kSizes);
    }
    // The flags after the second case: the old home region is no longer wanted.
    g_regionFlags.fill(0);
    // A 2 left by German must go when the language becomes 0, while a 1 would stay.
    // ComputeDownloadSize does this itself, without a write.
    g_regionFlags[4] = 2;
    g_gpsl.m_language = 0;
    ComputeDownloadSize();
    EXPECT_EQ(g_regionFlags[4], 0);
    EXPECT_EQ(g_regionFlags[0], 2);
}

TEST_F(SettingsFileTest, DownloadSizeCountsEachWantedRegionOnce) {
    g_gpsl.m_language = 0;
    // Region 0 is both ticked and the home region of language 0, but its 750 KB count once: the
    // nine sizes add up to 4280.
    for (int region = 0; region < 9; ++region)
        g_regionFlags[region] = 1;
    g_regionFlags[20] = 1;  // a region without size adds nothing
    EXPECT_EQ(ComputeDownloadSize(), 4280);

    g_regionFlags.fill(0);
    g_gpsl.m_language = 8;
    g_regionFlags[1] = 1;
    g_regionFlags[7] = 1;
    // Region 4 was not ticked; language 8 adds it as its home region, hence the last 500.
    EXPECT_EQ(ComputeDownloadSize(), 1500 + 320 + 500);
    EXPECT_EQ(g_regionFlags[4], 2);
}

TEST_F(SettingsFileTest, UnwritableFileIsSkippedButTheSelectionIsKept) {
    velmar::ResetGpsl("/nonexistent-folder/DFUpdate_corvane");
    g_gpsl.m_language = 8;
    g_regionFlags[1] = 1;
    WriteSettings();
    EXPECT_EQ(g_gpsl.m_queryRegions, "&c=1,4");
    EXPECT_FALSE(std::filesystem::exists(velmar::SettingsFilePath(g_gpsl)));
    // Kept for the view to tell, once for each failed write.
    EXPECT_EQ(velmar::TakeSettingsProblem(),
              "/nonexistent-folder/Velmar210: No such file or directory");
    EXPECT_EQ(velmar::TakeSettingsProblem(), "");
}

// A configuration folder that cannot be made (a file stands in its place, so
// that not even root can write): the choice holds, the reason is kept.
TEST(InstalledSettingsTest, AnUnwritableConfigurationFolderIsReported) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::filesystem::path top = root.path().toStdString();
    std::filesystem::create_directories(top / "usr/bin");
    std::filesystem::create_directories(top / "usr/share/velmar210");
    // An empty file named config makes creating config/velmar210 fail with "Not a directory".
    velmar::test::WriteText((top / "config").string(), "");
    const velmar::test::ScopedEnv config("XDG_CONFIG_HOME", (top / "config").string());

    velmar::ResetGpsl((top / "usr/bin/DFUpdate_corvane").string());
    g_gpsl.m_language = 2;
    g_gpsl.m_queryLanguage = "&o=2";
    WriteSettings();
    EXPECT_EQ(g_gpsl.m_queryRegions, "&c=3");
    EXPECT_EQ(velmar::TakeSettingsProblem(),
              (top / "config/velmar210/Velmar210").string() + ": Not a directory");
    WriteSettings();
    WriteSettings();
    // Two failed writes leave one pending message, which the first call hands out and clears.
    EXPECT_NE(velmar::TakeSettingsProblem(), "");
    EXPECT_EQ(velmar::TakeSettingsProblem(), "");
    g_regionFlags.fill(0);
    velmar::ResetGpsl();
}

TEST_F(SettingsFileTest, ReadsBackWhatWasWritten) {
    g_gpsl.m_language = 8;
    g_gpsl.m_queryLanguage = "&o=8";
    // Set by hand to 1500 + 500 + 320, since writing stores this field without computing it.
    g_gpsl.m_downloadSizeKb = 2320;
    g_regionFlags[1] = 1;
    g_regionFlags[7] = 1;
    WriteSettings();

    velmar::ResetGpsl(dir_.path().toStdString() + "/DFUpdate_corvane");
    ASSERT_TRUE(velmar::ReadSettings(g_gpsl));
    EXPECT_EQ(g_gpsl.m_queryLanguage, "&o=8");
    // The list holds home region 4 as well as the two ticked ones, in ascending order.
    EXPECT_EQ(g_gpsl.m_queryRegions, "&c=1,4,7");
    EXPECT_EQ(g_gpsl.m_downloadSizeKb, 2320);
}

TEST_F(SettingsFileTest, ReadingSkipsLinesNotOfTheirForm) {
    struct Case {
        const char* file;
        const char* language;
        const char* regions;
        std::int32_t sizeKb;
    };
    // Starting values: "&o=1", "&c=2", 500.
    const Case cases[] = {
        {"&o=5\n&c=2,7\n820\n", "&o=5", "&c=2,7", 820},       // LF line ends
        {"\r\n&c=0\r\n750\r\n", "", "&c=0", 750},             // no language chosen
        {"&o=x\r\n&c=;rm\r\n12kb\r\n", "&o=1", "&c=2", 500},  // nothing of its form
        {"&o=\r\n&c=\r\n\r\n", "&o=1", "&c=2", 500},
        {"&o=3", "&o=3", "&c=2", 500},  // a short file
        {"", "", "&c=2", 500},          // an empty file: no language line at all
        {"&o=8\r\n&c=1,,4\r\n99999999999\r\n", "&o=8", "&c=2", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "file '" << c.file << "'");
        // A rejected or absent line keeps the earlier value, so each case needs the same starting
        // values. A bad list is refused whole, as "&c=1,,4" shows, and so is a size too large for
        // 32 bits.
        g_gpsl.m_queryLanguage = "&o=1";
        g_gpsl.m_queryRegions = "&c=2";
        g_gpsl.m_downloadSizeKb = 500;
        velmar::test::WriteText(path_, c.file);
        ASSERT_TRUE(velmar::ReadSettings(g_gpsl));
        EXPECT_EQ(g_gpsl.m_queryLanguage, c.language);
        EXPECT_EQ(g_gpsl.m_queryRegions, c.regions);
        EXPECT_EQ(g_gpsl.m_downloadSizeKb, c.sizeKb);
    }
    std::filesystem::remove(path_);
    g_gpsl.m_queryLanguage = "&o=1";
    // A missing file gives false and leaves the language alone, whereas an empty one gives true
    // and clears it.
    EXPECT_FALSE(velmar::ReadSettings(g_gpsl));
    EXPECT_EQ(g_gpsl.m_queryLanguage, "&o=1");
}

}  // namespace

// An installed program (".../bin" beside ".../share/velmar210") reads its data
// from the share folder and writes the settings file into the user's
// configuration folder, which it creates.
TEST(InstalledSettingsTest, SettingsGoToTheUsersConfigurationFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::filesystem::path top = root.path().toStdString();
    std::filesystem::create_directories(top / "usr/bin");
    // This folder beside usr/bin is what marks the program as installed.
    std::filesystem::create_directories(top / "usr/share/velmar210");
    const velmar::test::ScopedEnv config("XDG_CONFIG_HOME", (top / "config").string());

    velmar::ResetGpsl((top / "usr/bin/DFUpdate_corvane").string());
    EXPECT_EQ(g_gpsl.m_baseDir, (top / "usr/share/velmar210/").string());
    EXPECT_EQ(velmar::SettingsFilePath(g_gpsl), (top / "config/velmar210/Velmar210").string());
    g_gpsl.m_language = 8;
    g_gpsl.m_queryLanguage = "&o=8";
    WriteSettings();
    EXPECT_TRUE(velmar::test::ReadText((top / "config/velmar210/Velmar210").string())
                    .starts_with("&o=8\r\n&c=4\r\n"));
    EXPECT_FALSE(std::filesystem::exists(top / "usr/share/velmar210/Velmar210"));
    // There is no fixture here to undo the globals, and writing has flagged home region 4.
    g_regionFlags.fill(0);
    velmar::ResetGpsl();
}
