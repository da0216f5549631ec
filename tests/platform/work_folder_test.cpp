#include "platform/work_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/test_support.h"

namespace velmar {
namespace {

namespace fs = std::filesystem;

class PrivateFolder : public ::testing::Test {
protected:
    static unsigned Mode(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0);
        return info.st_mode & 0777;
    }
    // The error text, or "" when the folder was accepted.
    static std::string Refusal(const fs::path& folder) {
        try {
            PreparePrivateFolder(folder);
            return "";
        } catch (const std::runtime_error& error) {
            return error.what();
        }
    }

    test::TempDir dir_;
};

TEST_F(PrivateFolder, CreatesAMissingFolderOwnerOnlyAndAcceptsItNextTime) {
    const fs::path folder = dir_.path() / "work";
    const mode_t old = ::umask(0);  // even a permissive umask must not open it
    const bool existed = PreparePrivateFolder(folder);
    ::umask(old);
    EXPECT_FALSE(existed);
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_TRUE(PreparePrivateFolder(folder));
}

TEST_F(PrivateFolder, RefusesWhatIsNotAPrivateFolderAndLeavesItAlone) {
    const fs::path target = dir_.path() / "elsewhere";
    fs::create_directory(target);
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);

    const fs::path link = dir_.path() / "link";
    fs::create_directory_symlink(target, link);
    EXPECT_NE(Refusal(link).find("symbolic link"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(link));

    const fs::path file = dir_.path() / "file";
    std::ofstream(file) << "x";
    EXPECT_NE(Refusal(file).find("not a folder"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(file));

    for (fs::perms open : {fs::perms::group_read, fs::perms::others_exec, fs::perms::others_all}) {
        const fs::path shared = dir_.path() / "shared";
        fs::create_directory(shared);
        fs::permissions(shared, fs::perms::owner_all | open, fs::perm_options::replace);
        const std::string why = Refusal(shared);
        EXPECT_NE(why.find("open to other users"), std::string::npos) << why;
        EXPECT_NE(why.find(shared.string()), std::string::npos) << why;
        fs::remove(shared);
    }
}

TEST_F(PrivateFolder, RefusesAFolderOfAnotherUser) {
    // As root the test can give a folder away; otherwise "/" belongs to root.
    fs::path foreign = "/";
    uid_t owner = 0;
    if (::geteuid() == 0) {
        foreign = dir_.path() / "foreign";
        owner = 65534;
        fs::create_directory(foreign);
        fs::permissions(foreign, fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(::chown(foreign.c_str(), owner, 0), 0);
    }
    const std::string why = Refusal(foreign);
    EXPECT_NE(why.find("belongs to user " + std::to_string(owner)), std::string::npos) << why;
}

TEST_F(PrivateFolder, ReportsAFolderThatCannotBeCreated) {
    const std::string why = Refusal(dir_.path() / "missing" / "work");
    EXPECT_NE(why.find("cannot be created"), std::string::npos) << why;
}

}  // namespace
}  // namespace velmar
