/*
 * Pins down what CleanupWorkFiles and DeleteFolderFiles delete after an update and what they leave
 * alone. The cases fill a work folder with tiny files, run one of the two functions and then look
 * at the disk. For CleanupWorkFiles the outcome hangs on the global g_gpsl.m_workDirExisted, which
 * has to be set before the call: with 0 the folder itself goes unless a subfolder is left in it,
 * with 1 it stays and loses only the update's own files.
 */
#include "workflow/working_files.h"

#include <filesystem>
#include <fstream>

#include "workflow_fixture.h"

namespace velmar::testing {
namespace {

namespace fs = std::filesystem;

class WorkingFiles : public WorkflowTest {
protected:
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // clean-up runs. A missing parent folder fails silently, so create the folder first.
    static void Touch(const fs::path& path) { std::ofstream(path) << "data"; }
    fs::path Work() const { return g_gpsl.m_workDir; }
    fs::path Decrypted() const { return DecryptedDatabasePath(); }
    fs::path PackageFile(std::string_view extension) const {
        // PackageFile(".bin") gives Velmar210DB.bin inside the work folder.
        return Work() / (std::string("Velmar210DB") + std::string(extension));
    }
    // The working files of an update that reached its end.
    void MakeUpdateFiles() {
        fs::create_directory(Work());
        Touch(Decrypted());
        Touch(PackageFile(".bin"));
        Touch(PackageFile(".dfu"));
    }
};

TEST_F(WorkingFiles, AFolderTheUpdateMadeGoesWithEverythingInIt) {
    MakeUpdateFiles();
    Touch(Work() / "other.txt");
    Touch(programDir_ / "Velmar210DB_E.txt");
    g_gpsl.m_workDirExisted = 0;

    CleanupWorkFiles();

    EXPECT_FALSE(fs::exists(Work()));
    EXPECT_FALSE(fs::exists(PackageFile(".bin")));
    EXPECT_FALSE(fs::exists(PackageFile(".dfu")));
    EXPECT_TRUE(fs::exists(programDir_ / "Velmar210DB_E.txt"));  // shipped, never removed
}

// other.txt stands for a user's own file: it must survive, which shows that an existing folder is
// not simply emptied.
TEST_F(WorkingFiles, AFolderThatExistedStaysButTheDecryptedDatabaseGoes) {
    MakeUpdateFiles();
    Touch(Work() / "other.txt");
    g_gpsl.m_workDirExisted = 1;

    CleanupWorkFiles();

    EXPECT_TRUE(fs::is_directory(Work()));
    EXPECT_TRUE(fs::exists(Work() / "other.txt"));
    EXPECT_FALSE(fs::exists(Decrypted()));
    EXPECT_FALSE(fs::exists(PackageFile(".bin")));
}

// The second call starts with the folder already gone, so cleaning up twice must be harmless.
TEST_F(WorkingFiles, MissingFilesDoNotDisturbTheCleanUp) {
    fs::create_directory(Work());
    Touch(Decrypted());  // a database error: no package was made
    g_gpsl.m_workDirExisted = 0;
    CleanupWorkFiles();
    EXPECT_FALSE(fs::exists(Work()));

    CleanupWorkFiles();  // nothing left at all
    EXPECT_FALSE(fs::exists(Work()));
}

TEST_F(WorkingFiles, ASubfolderKeepsTheFolderButNotTheFilesBesideIt) {
    MakeUpdateFiles();
    fs::create_directory(Work() / "sub");
    Touch(Work() / "sub" / "inner.txt");
    Touch(Work() / "beside.txt");
    g_gpsl.m_workDirExisted = 0;

    CleanupWorkFiles();

    EXPECT_TRUE(fs::is_directory(Work()));
    EXPECT_FALSE(fs::exists(Decrypted()));
    EXPECT_FALSE(fs::exists(Work() / "beside.txt"));
    EXPECT_TRUE(fs::exists(Work() / "sub" / "inner.txt"));  // subfolders are not entered
}

// The flag is 0, which would normally remove everything, so only the false argument keeps the
// files here.
TEST_F(WorkingFiles, ARefusedFolderIsNotTouched) {
    MakeUpdateFiles();
    g_gpsl.m_workDirExisted = 0;
    CleanupWorkFiles(/*includeWorkFolder=*/false);
    EXPECT_TRUE(fs::exists(Decrypted()));
    EXPECT_TRUE(fs::exists(PackageFile(".bin")));
}

TEST_F(WorkingFiles, DeleteFolderFilesLeavesSubfoldersAndIgnoresAMissingFolder) {
    fs::create_directory(Work());
    Touch(Work() / "a");
    Touch(Work() / ".hidden");
    fs::create_directory(Work() / "empty");
    DeleteFolderFiles(Work().string());
    EXPECT_FALSE(fs::exists(Work() / "a"));
    EXPECT_FALSE(fs::exists(Work() / ".hidden"));
    EXPECT_TRUE(fs::is_directory(Work() / "empty"));
    // Nothing is asserted afterwards: the case passes as long as the call returns without
    // throwing.
    DeleteFolderFiles((programDir_ / "missing").string());
}

}  // namespace
}  // namespace velmar::testing
