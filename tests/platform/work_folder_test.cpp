/*
 * Tests the private working folder, the choice of its place when the session names no runtime
 * folder, and the instance lock kept in it. The PrivateFolder tests hand PreparePrivateFolder
 * folders in various states and match the error texts. The RuntimeFallback tests point the home
 * and temporary folder variables at temporary folders, so that the lock lands there. Giving a file
 * to another user takes root, so some checks run differently or not at all for other users.
 */
#include "platform/work_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/instance_lock.h"
#include "support/test_support.h"

namespace velmar {
namespace {

namespace fs = std::filesystem;

class PrivateFolder : public ::testing::Test {
public:
    // Public because the RuntimeFallback tests call it too. lstat reports a link itself, not its
    // target, and the mask keeps only the nine permission bits.
    static unsigned Mode(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0);
        return info.st_mode & 0777;
    }

protected:
    // The error text, or "" when the folder was accepted.
    static std::string Refusal(const fs::path& folder) {
        // Only a runtime_error becomes text; an exception of another type passes through and fails
        // the test.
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
    // The umask belongs to the whole process, so the old one is put back right after the call,
    // before any check. With 0 nothing is masked out, and the 0700 must come from the function
    // itself.
    const mode_t old = ::umask(0);  // even a permissive umask must not open it
    const bool existed = PreparePrivateFolder(folder);
    ::umask(old);
    EXPECT_FALSE(existed);
    EXPECT_EQ(Mode(folder), 0700u);
    // The result tells whether the folder was there before: false above, true now.
    EXPECT_TRUE(PreparePrivateFolder(folder));
}

TEST_F(PrivateFolder, RefusesWhatIsNotAPrivateFolderAndLeavesItAlone) {
    const fs::path target = dir_.path() / "elsewhere";
    fs::create_directory(target);
    // The target is the user's own and private, so the link is the only ground for a refusal.
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);

    const fs::path link = dir_.path() / "link";
    fs::create_directory_symlink(target, link);
    EXPECT_NE(Refusal(link).find("symbolic link"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(link));

    const fs::path file = dir_.path() / "file";
    std::ofstream(file) << "x";
    EXPECT_NE(Refusal(file).find("not a folder"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(file));

    // One bit for group or others is enough for a refusal: the modes are 0740, 0701 and 0707.
    for (fs::perms open : {fs::perms::group_read, fs::perms::others_exec, fs::perms::others_all}) {
        const fs::path shared = dir_.path() / "shared";
        fs::create_directory(shared);
        // Set after creation, since the umask would take bits away from the mode a new folder
        // gets.
        fs::permissions(shared, fs::perms::owner_all | open, fs::perm_options::replace);
        const std::string why = Refusal(shared);
        EXPECT_NE(why.find("open to other users"), std::string::npos) << why;
        EXPECT_NE(why.find(shared.string()), std::string::npos) << why;
        // The next round uses the same name and needs a fresh folder.
        fs::remove(shared);
    }
}

TEST_F(PrivateFolder, RefusesAFolderOfAnotherUser) {
    // As root the test can give a folder away; otherwise "/" belongs to root.
    fs::path foreign = "/";
    uid_t owner = 0;
    if (::geteuid() == 0) {
        foreign = dir_.path() / "foreign";
        // Any id but root's would do. The folder stays owner-only, so its owner is the only ground
        // for a refusal.
        owner = 65534;
        fs::create_directory(foreign);
        fs::permissions(foreign, fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(::chown(foreign.c_str(), owner, 0), 0);
    }
    // "/" can usually be read by everyone, so for an ordinary user this also needs the owner to be
    // reported ahead of the permissions.
    const std::string why = Refusal(foreign);
    EXPECT_NE(why.find("belongs to user " + std::to_string(owner)), std::string::npos) << why;
}

TEST_F(PrivateFolder, ReportsAFolderThatCannotBeCreated) {
    // The parent is missing as well, and PreparePrivateFolder creates only the last level.
    const std::string why = Refusal(dir_.path() / "missing" / "work");
    EXPECT_NE(why.find("cannot be created"), std::string::npos) << why;
}

// Without XDG_RUNTIME_DIR the lock and the working folder lie in a folder of
// the user's own, never under one name for all users in a shared folder.
class RuntimeFallback : public ::testing::Test {
protected:
    // The order matters: homeEnv_ and tmpdir_ take their values from these two folders, which must
    // therefore be built first. Destruction runs backwards, so the environment objects go before
    // the folders they name.
    test::TempDir home_;
    test::TempDir temp_;
    test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", nullptr};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", nullptr};
    test::ScopedEnv homeEnv_{"HOME", home_.path().string()};
    test::ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
};

TEST_F(RuntimeFallback, IsInTheUsersOwnCacheFolderElseNamedForTheUser) {
    const fs::path perUser = temp_.path() / ("velmar210-" + std::to_string(::geteuid()));
    const fs::path foreignHome = home_.path() / "theirs";
    fs::create_directory(foreignHome);
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(foreignHome.c_str(), 65534, 0), 0);
    else
        ASSERT_NE(::geteuid(), 0u);  // a folder of root's would do; "/" is one
    // The cache home is taken first, then ".cache" in the home folder if that path is absolute and
    // the folder is the user's own, else a name with the user id in the temporary folder.
    const struct {
        const char* what;
        const char* cacheHome;
        const char* home;
        fs::path folder;
    } cases[] = {
        {"cache home", "/somewhere/cache", nullptr, "/somewhere/cache/velmar210"},
        {"own home", nullptr, home_.path().c_str(), home_.path() / ".cache" / "velmar210"},
        {"no home", nullptr, nullptr, perUser},
        {"relative home", nullptr, "home", perUser},
        {"another user's home", nullptr, ::geteuid() == 0 ? foreignHome.c_str() : "/", perUser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Covers the fixture's setting for one row only.
        test::ScopedEnv cache("XDG_CACHE_HOME", c.cacheHome);
        test::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(RuntimeFallbackFolder(), c.folder);
        EXPECT_EQ(PrivateRuntimeFolder(), c.folder);
    }
    // A runtime folder named by the session wins and is used as it stands, with no "velmar210"
    // added.
    test::ScopedEnv session("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(PrivateRuntimeFolder(), fs::path("/run/user/1000"));
}

TEST_F(RuntimeFallback, TheLockIsTakenThereAndNothingInTheSharedFolderBlocksIt) {
    // What another user (or root) may have left in the temporary folder: the
    // old shared lock name, and a folder of the user's fallback name.
    std::ofstream(temp_.path() / kInstanceLockName) << "";
    // Without any permissions the file cannot be opened by an ordinary user. Root still could, so
    // the check for the file in the user's own folder is what proves the place.
    fs::permissions(temp_.path() / kInstanceLockName, fs::perms::none, fs::perm_options::replace);
    const fs::path own = home_.path() / ".cache" / "velmar210";
    {
        const InstanceLock lock;
        ASSERT_TRUE(lock.Held()) << lock.Error();
        EXPECT_TRUE(fs::exists(own / kInstanceLockName));
        EXPECT_EQ(PrivateFolder::Mode(own), 0700u);
        // Even a second lock in the same process is refused, so a locking method that only tells
        // processes apart would not pass.
        const InstanceLock second;
        EXPECT_FALSE(second.Held());
        EXPECT_EQ(second.Error(), kAlreadyRunningText);
    }
    if (::geteuid() != 0)
        return;
    // A lock file that is not the user's own is no lock.
    ASSERT_EQ(::chown((own / kInstanceLockName).c_str(), 65534, 0), 0);
    // The first lock ended with its scope, so this refusal comes from the file's owner, not from a
    // lock still held.
    const InstanceLock planted;
    EXPECT_FALSE(planted.Held());
    EXPECT_NE(planted.Error().find("not a private file"), std::string::npos) << planted.Error();
}

TEST_F(RuntimeFallback, WithoutAHomeTheFolderNamedForTheUserMustBeTheirs) {
    test::ScopedEnv home("HOME", nullptr);
    const fs::path perUser = temp_.path() / ("velmar210-" + std::to_string(::geteuid()));
    EXPECT_EQ(PreparePrivateRuntimeFolder(), perUser);
    EXPECT_EQ(PrivateFolder::Mode(perUser), 0700u);
    // The folder becomes 0707 after the program made it: taking the lock checks it again and does
    // not rely on the earlier success.
    fs::permissions(perUser, fs::perms::owner_all | fs::perms::others_all,
                    fs::perm_options::replace);
    const InstanceLock lock;
    EXPECT_FALSE(lock.Held());
    EXPECT_NE(lock.Error().find("open to other users"), std::string::npos) << lock.Error();
}

}  // namespace
}  // namespace velmar
