// The program folder's database as a release makes it: the build's rule
// (tools/velmar-db/make_shipped_database.cmake) puts the synthetic sample,
// with its manifest, only where no database was placed, and leaves a placed
// one untouched whatever it holds; velmar-db check --release, which
// scripts/package asks before it packages the database, refuses the sample
// and a file that its manifest does not prove whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace velmar {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

const std::string kTool = std::string(VELMAR_DIST_DIR) + "/velmar-db";

test::CommandRun Shell(const std::string& command) {
    return test::RunCommand(command, test::ErrorOutput::Apart);
}

class ReleaseDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        // The tool beside its configuration, as in the program folder.
        fs::copy_file(kTool, dir_.File("velmar-db"));
        fs::copy_file(std::string(VELMAR_DIST_DIR) + "/DFUpdate_corvane.conf",
                      dir_.File("DFUpdate_corvane.conf"));
    }
    // What the build runs whenever velmar-db, the key or the date changed.
    test::CommandRun Rebuild() {
        return Shell("cmake -DTOOL=" + dir_.File("velmar-db") + " -DDATABASE=" + database_ +
                     " -DDATE=2026-12-17 -DLIST=" + dir_.File("sample.txt") +
                     " -DCONFIG=" + dir_.File("DFUpdate_corvane.conf") +
                     " -DSTAMP=" + dir_.File("stamp") + " -P " + VELMAR_TEST_DATA_DIR +
                     "/../../../tools/velmar-db/make_shipped_database.cmake");
    }
    test::CommandRun Check(const std::string& options) {
        return Shell(dir_.File("velmar-db") + " check " + options + " " + database_);
    }
    test::TempDir dir_;
    const std::string database_ = dir_.File("Velmar210DB_E.txt");
    const std::string manifest_ = database_ + ".manifest";
};

TEST_F(ReleaseDatabase, ARebuildLeavesAPlacedDatabaseUntouched) {
    // Nothing placed: the sample, dated, with its manifest; not for release.
    ASSERT_EQ(Rebuild().exit, 0);
    EXPECT_THAT(Check("").out, HasSubstr("encrypted camera database of 2026-12-17 (the synthetic "
                                         "sample), 50000 cameras, proven whole by its manifest"));
    const test::CommandRun sample = Check("--release");
    EXPECT_EQ(sample.exit, 1);
    EXPECT_THAT(sample.err, HasSubstr("cannot be released: it is the synthetic sample list"));
    // Made again on the next rebuild, as long as it is the sample.
    ASSERT_EQ(Rebuild().exit, 0);
    EXPECT_EQ(Check("--release").exit, 1);

    // A released database placed with its manifest.
    test::WriteText(dir_.File("list.txt"),
                    "ID,X,Y,TYPE,SPEED,LANES,DIRECTION,NOTE\n1,4.9,52.3,1,50,2,90,real\n");
    ASSERT_EQ(Shell(dir_.File("velmar-db") + " encrypt --date 2027-01-14 " + dir_.File("list.txt") +
                    " " + database_)
                  .exit,
              0);
    const std::vector<std::uint8_t> placed = test::ReadAll(database_);
    const std::string placedManifest = test::ReadText(manifest_);
    const test::CommandRun release = Check("--release");
    EXPECT_EQ(release.exit, 0) << release.err;
    EXPECT_THAT(release.out, HasSubstr("of 2027-01-14, 1 cameras, proven whole"));
    ASSERT_EQ(Rebuild().exit, 0);
    EXPECT_EQ(test::ReadAll(database_), placed);
    EXPECT_EQ(test::ReadText(manifest_), placedManifest);

    // Placed without a manifest, or damaged: kept too, and not released.
    fs::remove(manifest_);
    ASSERT_EQ(Rebuild().exit, 0);
    EXPECT_EQ(test::ReadAll(database_), placed);
    EXPECT_THAT(Check("--release").err, HasSubstr("cannot be released: it has no manifest"));
    test::WriteText(manifest_, placedManifest);
    test::WriteText(database_, std::string(placed.begin(), placed.end() - 32));
    ASSERT_EQ(Rebuild().exit, 0);
    EXPECT_EQ(test::ReadAll(database_).size(), placed.size() - 32);
    EXPECT_THAT(Check("--release").err, HasSubstr("the database file is incomplete or damaged"));
}

}  // namespace
}  // namespace velmar
