// What the host cannot make fails the update before the device is touched: a
// folder, a FIFO or a full file system at a working file's name, or a FIFO in
// place of the encrypted database. The device's memory stays byte for byte as
// it was, and the cause names the step, the file and what is wrong with it, in
// the update log (the console's "Cause:") as in the link's own cause.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "whole_update_fixture.h"
#include "workflow/update_log.h"

namespace velmar::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

enum class Obstacle { Folder, Fifo, FullFileSystem };

class HostFailures : public WholeUpdate {
protected:
    void TearDown() override {
        // Whatever a broken update may still wait for at a FIFO gets a writer.
        for (const std::string& fifo : fifos_)
            if (const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK); fd >= 0)
                ::close(fd);
        fifos_.clear();
        WholeUpdate::TearDown();
        if (mounted_)
            ::umount2(mounted_->c_str(), MNT_DETACH);
        mounted_.reset();
    }

    // The working folder as a small file system of its own.
    bool MountSmallWorkFolder() {
        fs::create_directory(g_gpsl.m_workDir);
        if (::mount("tmpfs", g_gpsl.m_workDir.c_str(), "tmpfs", 0, "mode=0700,nr_inodes=64") != 0)
            return false;
        mounted_ = g_gpsl.m_workDir;
        return true;
    }

    // Fills the working folder's file system until `files` more files fit.
    static void LeaveRoomFor(unsigned files) {
        std::vector<std::string> fillers;
        for (;;) {
            const std::string path = g_gpsl.WorkPath("filler" + std::to_string(fillers.size()));
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0)
                break;
            ::close(fd);
            fillers.push_back(path);
        }
        for (unsigned i = 0; i < files && !fillers.empty(); ++i) {
            ::unlink(fillers.back().c_str());
            fillers.pop_back();
        }
    }

    void PlaceFifo(const std::string& path) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        fifos_.push_back(path);
    }

    std::vector<std::string> fifos_;
    std::optional<std::string> mounted_;
};

TEST_F(HostFailures, LeaveTheDeviceAsItWasAndNameTheFileAndTheCause) {
    struct Case {
        std::string name;  // in the working folder, or "E" for the encrypted database
        Obstacle obstacle;
        // FullFileSystem: how many more files fit once the identity was read
        // (for connectTest.dfu: from the start).
        unsigned files;
        std::string cause;
    };
    // Files at once: connectTest.bin, connectDate.bin and connectTest.dfu for
    // the identity; after it the decrypted list, the package, its DfuSe file,
    // Verify.dfu, DateClear.bin and .dfu, then (the .bin gone) Date.bin and .dfu.
    const std::vector<Case> cases = {
        {"connectTest.dfu", Obstacle::Folder, 0, "a folder stands there"},
        {"Velmar210DB.dfu", Obstacle::Folder, 0, "a folder stands there"},
        {"Verify.dfu", Obstacle::Folder, 0, "a folder stands there"},
        {"DateClear.dfu", Obstacle::Folder, 0, "a folder stands there"},
        {"Date.dfu", Obstacle::Folder, 0, "a folder stands there"},
        {"connectTest.dfu", Obstacle::Fifo, 0, "a FIFO stands there"},
        {"Velmar210DB.dfu", Obstacle::Fifo, 0, "a FIFO stands there"},
        {"Velmar210DB.bin", Obstacle::Fifo, 0, "a FIFO stands there"},
        {"Verify.dfu", Obstacle::Fifo, 0, "a FIFO stands there"},
        {"Date.dfu", Obstacle::Fifo, 0, "a FIFO stands there"},
        {"E", Obstacle::Fifo, 0, "a FIFO stands there"},
        {"connectTest.dfu", Obstacle::FullFileSystem, 2, "No space left on device"},
        {"Velmar210DB.dfu", Obstacle::FullFileSystem, 2, "No space left on device"},
        {"Verify.dfu", Obstacle::FullFileSystem, 3, "No space left on device"},
        {"DateClear.dfu", Obstacle::FullFileSystem, 5, "No space left on device"},
        {"Date.dfu", Obstacle::FullFileSystem, 6, "No space left on device"},
    };
    // What the cause says before the file's name: the step and what it did
    // with the file.
    const std::map<std::string, std::string> steps = {
        {"connectTest.dfu", "preparing the identity read: cannot write "},
        {"Velmar210DB.dfu", "preparing the write of the database package: cannot write "},
        {"Velmar210DB.bin", "cannot create package file "},
        {"Verify.dfu", "preparing the read-back of the database package: cannot write "},
        {"DateClear.dfu", "preparing the erase of the date block: cannot write "},
        {"Date.dfu", "preparing the write of the date: cannot write "},
        {"E", "Unable to decrypt the database: Cannot open "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (c.obstacle == Obstacle::Folder ? " folder"
                               : c.obstacle == Obstacle::Fifo ? " FIFO"
                                                              : " full"));
        TearDown();
        SetUp();
        // An old update's date, to tell "as before" from "erased".
        Device().StoreMemory(1, kDateAddress, Bytes{'0', '1', '.', '0', '1', '.', '1', '4'});
        const Bytes before = Memory(0, 0x400000);

        const std::string path =
            c.name == "E" ? (programDir_ / "Velmar210DB_E.txt").string() : g_gpsl.WorkPath(c.name);
        if (c.obstacle == Obstacle::FullFileSystem) {
            if (!MountSmallWorkFolder())
                GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
            if (c.name == "connectTest.dfu")
                LeaveRoomFor(c.files);
            else
                repaintAction_ = [&c, seen = 0](const std::string& status) mutable {
                    if (status == "Please Wait...." && ++seen == 1)
                        LeaveRoomFor(c.files);
                };
        } else if (c.name != "E") {
            fs::create_directory(g_gpsl.m_workDir);
            fs::permissions(g_gpsl.m_workDir, fs::perms::owner_all, fs::perm_options::replace);
        }
        if (c.obstacle == Obstacle::Folder)
            fs::create_directory(path);
        if (c.obstacle == Obstacle::Fifo) {
            fs::remove(path);
            PlaceFifo(path);
        }

        const unsigned failedBefore = g_updateCounts.failed.load();
        StartWorker();
        ASSERT_TRUE(RunUpdates(1)) << "the update did not end";
        EXPECT_EQ(g_updateCounts.failed.load(), failedBefore + 1);
        EXPECT_EQ(view_->Statuses().back(), "Update Failed.");
        const std::string cause = g_gpsl.m_failureCause.Get();
        EXPECT_TRUE(Contains(cause, steps.at(c.name) + path + ": " + c.cause)) << cause;
        if (c.name == "E") {
            EXPECT_EQ(cause.rfind("decrypting " + path + ": ", 0), 0u) << cause;
        }
        EXPECT_EQ(LastRecordedCause(), cause);
        EXPECT_TRUE(Memory(0, 0x400000) == before) << "the device was changed";
        EXPECT_EQ(g_deviceIncomplete.load(), 0u);
        // What stood in the way is not ours to remove.
        if (c.obstacle != Obstacle::FullFileSystem) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
        }
    }
}

}  // namespace
}  // namespace velmar::testing
