// Whole updates against the emulated Velmar210 on virtual time.
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypto/rijndael.h"

#include "dbpackage/package_reader.h"
#include "devicelink/operation_port.h"
#include "whole_update_fixture.h"
#include "workflow/device_results.h"
#include "workflow/working_files.h"

namespace velmar::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The bytes of the text as they stand, without a terminating zero, so that the result can be
// compared directly with what is read back from device memory.
Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The device is plugged in before the worker starts, so the update runs straight through. The test
// follows it to every place where it leaves a result: device memory, the values read from the
// device, the texts shown, the counters and the program folder.
TEST_F(WholeUpdate, DeviceAlreadyPresentIsUpdatedWithPackageAndDate) {
    // Taken before the worker starts, so that the comparison after the update shows these 20 bytes
    // unchanged by the erasing and writing around them.
    const Bytes identity = Memory(kIdentityAddress, 20);
    StartWorker();
    ASSERT_TRUE(RunUpdates(1));

    EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_ + 1);
    const Bytes package = LastPackage();
    ASSERT_FALSE(package.empty());
    const package::PackageCheck check = package::ReadPackage(package);
    EXPECT_TRUE(check.Consistent());
    EXPECT_EQ(check.contents.records.size(), kCameras);
    // The package starts at address 0. Exactly as many bytes as the package has are read back, so
    // what lies behind it does not matter here.
    EXPECT_EQ(Memory(0, static_cast<std::uint32_t>(package.size())), package);
    // The fixed clock stands at 7 March 2015, which gives eight characters of date and a line end,
    // ten bytes in all. The eleventh byte must still hold the erased value 0xFF, which shows that
    // the write stopped there.
    EXPECT_EQ(Memory(kDateAddress, 11), Text("07.03.15\r\n\xFF"));
    EXPECT_EQ(Memory(kIdentityAddress, 20), identity);
    EXPECT_EQ(g_gpsl.m_serial, "12345678");
    EXPECT_EQ(g_gpsl.m_model, "Velmar210");

    const std::vector<std::string> statuses = view_->Statuses();
    // Guards the indexing below: with fewer entries, statuses[1] would read past the end or the
    // front and back checks would look at the same text.
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses.front(), "Connect the Velmar210.");
    EXPECT_EQ(statuses[1], "Please Wait....");
    EXPECT_EQ(statuses.back(), "Download complete.");
    EXPECT_EQ(bar_.Snapshot().text, "Upgrade successful !");
    // Nothing still due may cover the result while the device stays plugged in.
    EXPECT_FALSE(view_->RunUntil([] { return false; }, view_->Now() + std::chrono::seconds(6)));
    // The condition of the run above never comes true, so the loop went through all six virtual
    // seconds. The text and the finished count must be the same afterwards, or a late timer has
    // repainted the status or a second update has run.
    EXPECT_EQ(g_gpsl.m_status.Get(), "Download complete.");
    EXPECT_EQ(g_updateCounts.Finished(), finishedBefore_ + 1);
    const std::vector<int> timers = view_->StartedTimers();
    EXPECT_EQ(std::count(timers.begin(), timers.end(), kDeviceTimer), 0);  // no wait for it
    EXPECT_TRUE(view_->Boxes().empty());
    EXPECT_TRUE(boxes_.Boxes().empty());
    EXPECT_TRUE(LeftoverFiles().empty());
    // The update created the working folder itself, so it has to take it away again. A folder that
    // was there before is kept, which another test covers.
    EXPECT_FALSE(fs::exists(g_gpsl.m_workDir));
    // The device is still plugged in, so the worker has to rest in this state. Leaving it would
    // update the same device again.
    EXPECT_EQ(g_updateState.load(), WaitRemoval);
}

TEST_F(WholeUpdate, DeviceThatComesLaterIsWaitedFor) {
    Device().Unplug();
    StartWorker();
    ASSERT_TRUE(RunUpdates(1, [&] {
        // Plugs the device in once three virtual seconds have passed. The first half of the
        // condition keeps later calls from plugging in a device that is already there.
        if (!Device().IsPlugged() && view_->Now() >= std::chrono::seconds(3))
            Device().Plug();
    }));
    EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_ + 1);
    const std::vector<int> timers = view_->StartedTimers();
    // The counterpart of the test with a device already present, where this timer must not be
    // started at all.
    EXPECT_GE(std::count(timers.begin(), timers.end(), kDeviceTimer), 1);
    EXPECT_EQ(view_->Statuses().back(), "Download complete.");
}

// The device vanishes while the worker is already busy with it. The worker must ask for it with
// the reconnect text, not the one shown at the start, and then carry the same update through to
// its end.
TEST_F(WholeUpdate, DeviceUnpluggedBeforeProgrammingIsWaitedForWithItsOwnText) {
    repaintAction_ = [&](const std::string& status) {
        // This runs on the worker's thread during a repaint, so the device is gone before the
        // worker goes on. Once the reconnect text has been shown the condition stays false;
        // otherwise a later "Please Wait...." would pull the plug again and the update could not
        // end.
        if (status == "Please Wait...." && Device().IsPlugged() &&
            !view_->SawStatus("the Velmar210 connect .."))
            Device().Unplug();
    };
    StartWorker();
    ASSERT_TRUE(RunUpdates(1, [&] {
        // Waits until the reconnect text was really shown before plugging in again, since that
        // text is what the test is about.
        if (!Device().IsPlugged() && view_->SawStatus("the Velmar210 connect .."))
            Device().Plug();
    }));
    const std::vector<std::string> statuses = view_->Statuses();
    const auto reconnect = std::find(statuses.begin(), statuses.end(), "the Velmar210 connect ..");
    ASSERT_NE(reconnect, statuses.end());
    EXPECT_EQ(statuses.back(), "Download complete.");
    EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_ + 1);
    EXPECT_EQ(Memory(kDateAddress, 10), Text("07.03.15\r\n"));
}

// One emulated device, unplugged and plugged in again, plays both devices. The camera list stays
// the same, so any difference between the two packages comes from the numbering of the pairs.
TEST_F(WholeUpdate, SecondDeviceContinuesThePairingCounter) {
    StartWorker();
    ASSERT_TRUE(RunUpdates(1));
    Device().Unplug();
    // Emptied so that the check of the serial number further down can pass only if the second
    // update read it from the device again.
    g_gpsl.m_serial.clear();  // the worker waits for removal: nothing reads it now
    ASSERT_TRUE(RunUpdates(1, [&] {
        // The running device timer shows that the worker has noticed the removal and now waits for
        // an arrival. Plugging in before that could hide the gap between the two devices.
        if (!Device().IsPlugged() && view_->IsTimerRunning(kDeviceTimer))
            Device().Plug();
    }));
    EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_ + 2);
    ASSERT_EQ(packages_.size(), 2u);
    // Same cameras, but the pairs of the second package carry later numbers.
    EXPECT_EQ(packages_[0].size(), packages_[1].size());
    EXPECT_NE(packages_[0], packages_[1]);
    // The device must hold the second package, not what the first update left there.
    EXPECT_EQ(Memory(0, static_cast<std::uint32_t>(packages_[1].size())), packages_[1]);
    EXPECT_EQ(g_gpsl.m_serial, "12345678");
    const std::vector<std::string> statuses = view_->Statuses();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Download complete."), 2);
}

// Three Velmar210s on the desk: each is updated once, one after the other,
// without unplugging; each result names its device and how many still wait.
TEST_F(WholeUpdate, SeveralDevicesAreUpdatedOneAfterTheOtherEachOnce) {
    Velmar210Config second;
    second.serial = "22222222";
    Velmar210Config third;
    third.serial = "33333333";
    // Kept in the order in which the devices are expected to be updated, because the loop below
    // compares devices[i] with packages_[i].
    std::vector<Velmar210Device*> devices{&Device(), &emulation_->AddDevice(second),
                                          &emulation_->AddDevice(third)};
    // The result number counts on across tests in the same process, so only its growth is checked.
    const unsigned resultsBefore = LastDeviceResult().number;
    std::vector<std::string> results;
    // The note is read at the moment the result is shown. The next device's update replaces it, so
    // reading it after the run would give only the last one.
    repaintAction_ = [&](const std::string& status) {
        if (status == "Download complete.")
            results.push_back(g_gpsl.m_resultNote.Get());
    };
    StartWorker();
    ASSERT_TRUE(RunUpdates(3));
    EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_ + 3);
    EXPECT_EQ(LastDeviceResult().number, resultsBefore + 3);
    // The number of waiting devices falls from two to one to none. It is written as a digit for
    // two, in words for one, and the line is missing altogether for the last device.
    EXPECT_EQ(results,
              (std::vector<std::string>{"Velmar210 12345678: Download complete.\n"
                                        "2 more connected Velmar210s wait for their update.",
                                        "Velmar210 22222222: Download complete.\n"
                                        "One more connected Velmar210 waits for its update.",
                                        "Velmar210 33333333: Download complete."}));
    // Each device holds its own package (the pairs count on) and the date.
    ASSERT_EQ(packages_.size(), 3u);
    EXPECT_NE(packages_[0], packages_[1]);
    // Comparing each device with its own package also catches a package that was written to the
    // wrong device, which the counters alone would not show.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(i);
        const auto size = static_cast<std::uint32_t>(packages_[i].size());
        EXPECT_EQ(devices[i]->ReadMemory(1, 0, size), packages_[i]);
        EXPECT_EQ(devices[i]->ReadMemory(1, kDateAddress, 10), Text("07.03.15\r\n"));
    }
    // All stay plugged in: none is updated again.
    EXPECT_FALSE(view_->RunUntil([&] { return g_updateCounts.Finished() > finishedBefore_ + 3; },
                                 view_->Now() + std::chrono::seconds(10)));
    EXPECT_EQ(g_gpsl.m_status.Get(), "Download complete.");

    // One of them plugged in again is a new arrival: it alone is updated.
    devices[1]->Unplug();
    // The loop does not run between the two calls, so the short absence alone has to make this a
    // new arrival.
    devices[1]->Plug();
    ASSERT_TRUE(RunUpdates(1));
    EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_ + 4);
    // No line about waiting devices follows: the other two are still plugged in, but they have had
    // their turn.
    EXPECT_EQ(LastDeviceResult().text, "Velmar210 22222222: Download complete.");
    EXPECT_FALSE(view_->RunUntil([&] { return g_updateCounts.Finished() > finishedBefore_ + 4; },
                                 view_->Now() + std::chrono::seconds(10)));
}

// A failed update ends that arrival's turn too: the next device is updated,
// and the failed one is not tried again until it is plugged in again.
TEST_F(WholeUpdate, AFailedDeviceIsNotRetriedWhileTheNextOneIsUpdated) {
    // The fixture remembers only the completed and finished counts from before, so the failed
    // count is noted here. It too carries on from earlier tests.
    const unsigned failedBefore = g_updateCounts.failed.load();
    Velmar210Faults faults;
    faults.writeErrorAt = 0x10;
    // Only the first device gets the fault. The second one is added with the default behaviour and
    // must not be affected by the failure before it.
    Device().SetFaults(faults);
    Velmar210Config second;
    second.serial = "22222222";
    Velmar210Device& other = emulation_->AddDevice(second);
    StartWorker();
    // Both outcomes count as a finished update, so two of them cover the failed device and the
    // good one.
    ASSERT_TRUE(RunUpdates(2));
    EXPECT_EQ(g_updateCounts.failed.load(), failedBefore + 1);
    EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_ + 1);
    EXPECT_EQ(other.ReadMemory(1, kDateAddress, 10), Text("07.03.15\r\n"));
    EXPECT_EQ(LastDeviceResult().text, "Velmar210 22222222: Download complete.");
    EXPECT_FALSE(view_->RunUntil([&] { return g_updateCounts.Finished() > finishedBefore_ + 2; },
                                 view_->Now() + std::chrono::seconds(10)));
}

TEST_F(WholeUpdate, AWorkingFolderThatExistedStaysWithoutTheDecryptedDatabase) {
    fs::create_directory(g_gpsl.m_workDir);
    fs::permissions(g_gpsl.m_workDir, fs::perms::owner_all, fs::perm_options::replace);
    // The unnamed stream is closed at the end of this statement, so the file is complete on disk
    // before the worker starts.
    std::ofstream(fs::path(g_gpsl.m_workDir) / "keep.txt") << "mine";
    StartWorker();
    ASSERT_TRUE(RunUpdates(1));
    EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_ + 1);
    // The clean-up may remove what the update itself put into the folder, but neither a file of
    // someone else nor the folder that holds it.
    EXPECT_TRUE(fs::exists(fs::path(g_gpsl.m_workDir) / "keep.txt"));
    EXPECT_FALSE(fs::exists(DecryptedDatabasePath()));
}

TEST_F(WholeUpdate, ReadOnlyProgramFolderIsNeverWrittenTo) {
    // The working folder lies elsewhere, as the private runtime folder does.
    const test::TempDir runtime;
    g_gpsl.m_workDir = runtime.File("work");
    fs::permissions(programDir_, fs::perms::owner_read | fs::perms::owner_exec,
                    fs::perm_options::replace);
    // Creating or removing any entry moves the folder's modification time, even
    // for a user whom the mode does not hold back.
    struct stat before {};
    // Taken after the change of mode and just before the worker starts, so that nothing the test
    // does itself falls between the two readings.
    ASSERT_EQ(::stat(programDir_.c_str(), &before), 0);

    StartWorker();
    ASSERT_TRUE(RunUpdates(1));
    EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_ + 1);
    EXPECT_EQ(Memory(0, static_cast<std::uint32_t>(LastPackage().size())), LastPackage());
    struct stat after {};
    ASSERT_EQ(::stat(programDir_.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // The nanoseconds are compared as well, because a file created and removed within the same
    // second would leave the seconds equal.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_TRUE(LeftoverFiles().empty());
    EXPECT_FALSE(fs::exists(g_gpsl.m_workDir));
}

// Writes `list` as the program folder's encrypted database, with `key`.
void WriteEncryptedList(const fs::path& programDir, std::string_view list,
                        const std::string& key = "c03e5ab1d94f27e8a6b0c3d5e1f49a72") {
    // The cipher works from file to file, so the plain list has to exist for a moment. It is
    // removed at the end, or it would count among the files an update left behind.
    const fs::path plain = programDir / "plain.csv";
    std::ofstream(plain, std::ios::binary) << list;
    const std::array<std::uint8_t, 32> chain{};
    CRijndael cipher;
    // Key and block are both 32 bytes long. In ECB mode each block is enciphered on its own, so
    // the chain block has no influence on the result.
    cipher.SetKey(key, chain, 32, 32, CRijndael::ECB, CRijndael::ZEROES);
    cipher.EncryptFile(plain.string(), (programDir / "Velmar210DB_E.txt").string());
    fs::remove(plain);
}

// Opened in binary mode so that the line ends arrive unchanged; the tests cut the list at its
// newlines and count its lines.
std::string FixtureList() {
    std::ifstream in(fs::path(VELMAR_TEST_DATA_DIR) / "fixtures/cameras.csv", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The list with `line` put in as its second line, before every record.
std::string SecondLine(const std::string& list, std::string_view line) {
    // The position just behind the first newline, where the second line starts. In a list without
    // any newline, npos + 1 wraps to 0 and the line would go to the front.
    const std::size_t second = list.find('\n') + 1;
    return list.substr(0, second) + std::string(line) + "\n" + list.substr(second);
}

// Each case spoils the database in another way. The worker must find out before it writes to the
// device, give the reason in a single box and leave every byte of device memory as it was.
TEST_F(WholeUpdate, ADatabaseThatIsNoCameraListLeavesTheDeviceUntouched) {
    const std::string list = FixtureList();
    const std::string tooLong(120, 'x');  // a field of more than 99 characters stops the reading
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string why;  // part of the box
    };
    // The preparations use programDir_ at the time they are called, not when this table is built.
    // They therefore act on the folder that the latest SetUp made for their case.
    const std::vector<Case> cases = {
        {"wrong key of the right length",
         [&] { WriteEncryptedList(programDir_, list, "0123456789abcdef0123456789abcdef"); },
         "wrong key or damaged file"},
        {"binary data",
         [&] {
             // The explicit length keeps the zero byte, at which a plain C string would end: four
             // control bytes and "AB" make 6. The literal is split because the A and B would
             // otherwise be read as further digits of the last hex escape.
             WriteEncryptedList(programDir_, std::string("\x01\x02\x7f\x00"
                                                         "AB",
                                                         6));
         },
         "wrong key or damaged file"},
        {"one damaged byte",
         [&] {
             // Opened for reading and writing together, which keeps the existing content; opening
             // for output alone would empty the file. Just the byte at offset 132 is replaced and
             // the length stays the same.
             std::fstream file(programDir_ / "Velmar210DB_E.txt",
                               std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(32 + 100);
             file.put('\x5A');
         },
         "wrong key or damaged file"},
        {"empty", [&] { WriteEncryptedList(programDir_, ""); }, "no camera record"},
        {"heading only",
         [&] { WriteEncryptedList(programDir_, list.substr(0, list.find('\n') + 1)); },
         "no camera record"},
        {"records after a malformed line",
         [&] {
             const std::size_t third = list.find('\n', list.find('\n') + 1) + 1;
             WriteEncryptedList(programDir_, list.substr(0, third) + "9," + tooLong +
                                                 ",1,1,1,1,1,x\n" + list.substr(third));
         },
         "line 3: column 2 (x) is longer than 99 characters"},
        // As the second line, with good records after it: no camera at 0,0, no
        // short line merged with the next one.
        {"a line that is no record",
         [&] { WriteEncryptedList(programDir_, SecondLine(list, "GARBAGE LINE")); },
         "line 2: 1 column"},
        {"text where numbers belong",
         [&] { WriteEncryptedList(programDir_, SecondLine(list, "3,abc,def,11,110,2,358,z")); },
         "line 2: column 2 (x) \"abc\" is no decimal number"},
        {"a line cut short",
         [&] { WriteEncryptedList(programDir_, SecondLine(list, "3,25.0,60.1")); },
         "line 2: 3 columns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already called SetUp once, so each round first takes that state down
        // and builds a new one. The SetUp of the last round is matched by the framework's own
        // TearDown.
        TearDown();
        SetUp();
        // These 4 MiB take in the package at 0, the date at 0x003E0000 and the identity at
        // 0x003FB000, so a write to any of them would show.
        const Bytes before = Memory(0, 0x400000);
        c.prepare();
        const unsigned failedBefore = g_updateCounts.failed.load();
        StartWorker();
        ASSERT_TRUE(RunUpdates(1));
        EXPECT_EQ(g_updateCounts.failed.load(), failedBefore + 1);
        EXPECT_EQ(view_->Statuses().back(), "Update Failed.");
        ASSERT_EQ(view_->Boxes().size(), 1u);
        EXPECT_TRUE(Contains(view_->Boxes().front().text, c.why)) << view_->Boxes().front().text;
        // The message may give the reason but must not quote the database key, whose beginning is
        // looked for here.
        EXPECT_FALSE(Contains(view_->Boxes().front().text, "c03e5ab1"));
        EXPECT_TRUE(Contains(g_gpsl.m_failureCause.Get(), c.why));
        EXPECT_TRUE(Memory(0, 0x400000) == before) << "the device was changed";
        EXPECT_FALSE(fs::exists(g_gpsl.m_workDir));
    }
}

// The same kind of one-column line that is refused in second place is tolerated as the very last
// line, with a notice instead of a failure.
TEST_F(WholeUpdate, ATrailerLineAloneIsAcceptedAndNoted) {
    WriteEncryptedList(programDir_, FixtureList() + "END OF LIST\n");
    StartWorker();
    ASSERT_TRUE(RunUpdates(1));
    EXPECT_EQ(view_->Statuses().back(), "Download complete.");
    EXPECT_EQ(package::ReadPackage(LastPackage()).contents.records.size(), kCameras);
    EXPECT_TRUE(Contains(g_gpsl.m_notice.Get(), "line 14: 1 column")) << g_gpsl.m_notice.Get();
    EXPECT_TRUE(Contains(g_gpsl.m_notice.Get(), "the last line was left out"));
}

// Launches fail for one operation code; everything else goes to the library.
class FailingLaunch : public ForwardingOperationPort {
public:
    explicit FailingLaunch(std::uint32_t operation) : operation_(operation) {}
    DfuResult Launch(const DfuOperationContext* context, DfuHandle* operation) override {
        // Returns before anything is forwarded, so the library never hears of this operation and
        // the caller's handle stays as it was.
        if (context->operation == operation_)
            return STDFUPRT_ERROR_THREAD;
        return ForwardingOperationPort::Launch(context, operation);
    }

private:
    std::uint32_t operation_;
};

// Every case breaks the update at another stage. Whatever the stage, there must be one failed
// count, a closing "Update Failed." text, no date on the device and no working files of the
// update's own.
TEST_F(WholeUpdate, EachFailureEndsInFailedAfterItsCleanUpAndWaitsForRemoval) {
    // An empty viewBox means that the worker must show no box at all, while an empty reportBox or
    // barCaption only leaves that check out.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string viewBox;     // part of the box the worker showed, if any
        std::string reportBox;   // part of the status report box, if any
        std::string barCaption;  // start of the progress bar's caption, if checked
        bool packageWritten;     // the device's package area was touched
    };
    const std::vector<Case> cases = {
        {"encrypted database missing", [this] { fs::remove(programDir_ / "Velmar210DB_E.txt"); },
         "Unable to decrypt the database", "", "", false},
        {"foreign encrypted database",
         [this] { std::ofstream(programDir_ / "Velmar210DB_E.txt") << "not a database"; },
         "Unable to decrypt the database", "", "", false},
        {"no database key", [this] { fs::remove(programDir_ / "DFUpdate_corvane.conf"); },
         "DFUpdate_corvane.conf", "", "", false},
        {"decrypted database gone before packaging",
         [this] {
             repaintAction_ = [seen = 0](const std::string& status) mutable {
                 // The counter belongs to the stored lambda and starts at 0 each time the case is
                 // prepared. The first showing passes, and at the second the decrypted file is
                 // taken away before the package is built from it.
                 if (status == "Please Wait...." && ++seen == 2)
                     fs::remove(DecryptedDatabasePath());
             };
         },
         "Internet error.", "", "", false},
        {"package cannot be written",
         [] {
             fs::create_directory(g_gpsl.m_workDir);
             fs::permissions(g_gpsl.m_workDir, fs::perms::owner_all, fs::perm_options::replace);
             // A folder under the package's file name cannot be opened for writing as a file.
             // Unlike a mode without write permission, this also stops a privileged user.
             fs::create_directory(g_gpsl.WorkPath("Velmar210DB.bin"));
         },
         "Unable to write the database package", "", "", false},
        {"working folder is a symbolic link",
         [this] {
             fs::create_directory(programDir_ / "elsewhere");
             // The link leads to a real folder, so everything would work through it. Only a look
             // at the link itself can tell the difference.
             fs::create_directory_symlink(programDir_ / "elsewhere", g_gpsl.m_workDir);
         },
         "is a symbolic link", "", "", false},
        {"identity upload stalls",
         [this] {
             Velmar210Faults faults;
             faults.stallRequest = 2;  // UPLOAD of a data block: Get Commands passes
             faults.stallAfter = 1;
             Device().SetFaults(faults);
         },
         "", "Operation: UPLOAD", "Target 01: Error Code:", false},
        {"erase fails",
         [this] {
             Velmar210Faults faults;
             faults.eraseErrorAt = 0x0;  // the package's first sector
             Device().SetFaults(faults);
         },
         "", "STATUS_errERASE", "Target 01: Error Code: DFU error", true},
        {"write fails",
         [this] {
             Velmar210Faults faults;
             faults.writeErrorAt = 0x10;  // inside the package's first block
             Device().SetFaults(faults);
         },
         "", "STATUS_errWRITE", "Target 01: Error Code: DFU error", true},
        {"erase cannot be launched",
         [this] {
             // Static because the worker launches the erase long after this preparation has
             // returned, and the port must still exist then.
             static FailingLaunch failing(OPERATION_ERASE);
             SetOperationPort(&failing);
         },
         "", "Unable to launch operation", "Target 01: Error Code: Unable to launch", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // A case may put its own protocol in place; the next one starts on the library.
        const test::ScopedPort<SetOperationPort> library(nullptr);
        // Comes after the scoped port above, which would otherwise replace the failing port that a
        // case installs.
        c.prepare();
        const unsigned failedBefore = g_updateCounts.failed.load();
        StartWorker();
        ASSERT_TRUE(RunUpdates(1));

        EXPECT_EQ(g_updateCounts.failed.load(), failedBefore + 1);
        EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_);
        // Once the device was erased, the status says that it must be updated again.
        EXPECT_EQ(view_->Statuses().back(),
                  c.packageWritten ? "Update Failed.\nThe Velmar210 now holds an incomplete "
                                     "database and must be updated again."
                                   : "Update Failed.");
        const std::vector<std::string> log = view_->Log();
        if (!c.viewBox.empty()) {
            // The box comes first; "Update Failed." only after it was closed.
            ASSERT_GE(log.size(), 2u);
            // The last entry of the common log is the final status, so the one before it must be
            // the box. Separate lists of boxes and statuses could not show this order.
            EXPECT_TRUE(Contains(log[log.size() - 2], c.viewBox)) << log[log.size() - 2];
            EXPECT_EQ(log.back(), "status: Update Failed.");
        } else {
            EXPECT_TRUE(view_->Boxes().empty());
        }
        if (!c.reportBox.empty()) {
            ASSERT_FALSE(boxes_.Boxes().empty());
            EXPECT_TRUE(Contains(boxes_.Boxes().back().text, c.reportBox))
                << boxes_.Boxes().back().text;
        }
        if (!c.barCaption.empty()) {
            // A search backwards from position 0 can match only at the very start, so 0 means that
            // the caption begins with the expected text.
            EXPECT_EQ(bar_.Snapshot().text.rfind(c.barCaption, 0), 0u) << bar_.Snapshot().text;
            EXPECT_EQ(bar_.Snapshot().barColor, kRed);
        }
        if (!c.packageWritten) {
            // Erased memory reads as 0xFF, so 64 such bytes at the start of the package area show
            // that no part of a package was written.
            EXPECT_EQ(Memory(0, 64), Bytes(64, 0xFF));
        }
        EXPECT_EQ(Memory(kDateAddress, 10), Bytes(10, 0xFF));  // no date for a failed update
        std::vector<std::string> leftovers = LeftoverFiles();
        std::erase(leftovers, "elsewhere");
        std::erase(leftovers, "work");  // checked below
        // The text after the check is evaluated only when the check fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(leftovers.empty()) << leftovers.front();
        if (std::string(c.name) == "working folder is a symbolic link") {
            // The worker must refuse the link without removing it, as it did not create it.
            EXPECT_TRUE(fs::is_symlink(g_gpsl.m_workDir));
        } else if (std::string(c.name) == "package cannot be written") {
            // The folder existed before: it stays with what the case put there.
            std::vector<std::string> inside;
            for (const fs::directory_entry& entry : fs::directory_iterator(g_gpsl.m_workDir))
                inside.push_back(entry.path().filename().string());
            // An exact comparison: the obstacle is still there, and no decrypted database was left
            // beside it.
            EXPECT_EQ(inside, std::vector<std::string>{"Velmar210DB.bin"});
        } else {
            EXPECT_FALSE(fs::exists(g_gpsl.m_workDir));
        }
    }
}

TEST_F(WholeUpdate, ClosingWhileWaitingForADeviceEndsCleanly) {
    Device().Unplug();
    StartWorker();
    // Waits for the device timer so that the program is closed in the middle of the wait and not
    // while the worker is still starting.
    ASSERT_TRUE(view_->RunUntil([&] { return view_->IsTimerRunning(kDeviceTimer); }));
    Close();
    // A wait that was broken off counts neither as completed nor as failed.
    EXPECT_EQ(g_updateCounts.Finished(), finishedBefore_);
    EXPECT_TRUE(LeftoverFiles().empty());
}

TEST_F(WholeUpdate, ClosingDuringProgrammingStopsTheOperationAndRemovesTheWorkingFiles) {
    StartWorker();
    // Green is the upgrade's colour: the erase or the write of the package runs.
    ASSERT_TRUE(view_->RunUntil([&] { return bar_.Snapshot().barColor == kGreen; }));
    // The worker is joined in here, so the checks below read the shared state after its last
    // change.
    Close();
    // Both handles must be zero again, which shows that the broken-off update gave up its
    // operation and its image on the way out.
    EXPECT_EQ(g_gpsl.m_operation, 0u);
    EXPECT_EQ(g_gpsl.m_image, 0u);
    EXPECT_EQ(g_updateCounts.Finished(), finishedBefore_);
    EXPECT_TRUE(LeftoverFiles().empty());
    EXPECT_FALSE(fs::exists(g_gpsl.m_workDir));
}

}  // namespace
}  // namespace velmar::testing
