// The update log: the record of each update, its file, and its bound.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "crypto/rijndael.h"

#include "platform/config.h"
#include "platform/printable_text.h"
#include "support/test_support.h"
#include "whole_update_fixture.h"
#include "workflow/update_log.h"

namespace velmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

mode_t Mode(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(UpdateLog, LivesInTheStateFolder) {
    {
        const test::ScopedEnv state("XDG_STATE_HOME", "/state");
        EXPECT_EQ(UpdateLogPath(), "/state/velmar210/updates.log");
    }
    {
        // Not absolute: ignored, as the standard says.
        const test::ScopedEnv state("XDG_STATE_HOME", "relative"), home("HOME", "/home/user");
        EXPECT_EQ(UpdateLogPath(), "/home/user/.local/state/velmar210/updates.log");
    }
    const test::ScopedEnv state("XDG_STATE_HOME", nullptr), home("HOME", nullptr);
    EXPECT_EQ(UpdateLogPath(), "");
}

// Lines are appended; past the bound the log moves to updates.log.1 and a new
// one starts, so at most twice the bound is kept. Links are not written through.
TEST(UpdateLog, AppendsRotatesAndKeepsToItself) {
    test::TempDir dir;
    const std::string path = dir.File("state/velmar210/updates.log");
    EXPECT_TRUE(AppendUpdateLog(path, "first", 18));
    EXPECT_TRUE(AppendUpdateLog(path, "second", 18));
    EXPECT_EQ(Lines(path), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Mode(dir.File("state/velmar210")), 0700u);

    EXPECT_TRUE(AppendUpdateLog(path, "third", 18));  // 13 + 6 > 18
    EXPECT_EQ(Lines(path), (std::vector<std::string>{"third"}));
    EXPECT_EQ(Lines(path + ".1"), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(AppendUpdateLog(path, "fourth-line-long", 18));
    EXPECT_EQ(Lines(path + ".1"), (std::vector<std::string>{"third"}));

    // A log that cannot be rotated stays within its bound and says why.
    fs::remove(path + ".1");
    fs::create_directory(path + ".1");
    fs::create_directory(path + ".1/kept");
    std::string why;
    EXPECT_FALSE(AppendUpdateLog(path, "fifth", 18, why));
    EXPECT_EQ(Lines(path), (std::vector<std::string>{"fourth-line-long"}));
    EXPECT_NE(why.find("cannot be moved to updates.log.1"), std::string::npos) << why;

    fs::remove(path);
    fs::create_symlink(dir.File("elsewhere"), path);
    EXPECT_FALSE(AppendUpdateLog(path, "through a link", 1000));
    EXPECT_FALSE(fs::exists(dir.File("elsewhere")));
    EXPECT_FALSE(AppendUpdateLog("", "no log folder", 1000));
}

// The log's folder is the user's own: a link there is not followed, and no
// folder's mode is changed, the log's own included. A FIFO at the log's name
// does not hold the update.
TEST(UpdateLog, NeverWritesThroughALinkedFolderNorChangesAMode) {
    test::TempDir dir;
    fs::create_directories(dir.File("target"));
    fs::permissions(dir.File("target"), fs::perms(0755), fs::perm_options::replace);
    fs::create_directories(dir.File("linked"));
    fs::create_directory_symlink(dir.File("target"), dir.File("linked/velmar210"));
    EXPECT_FALSE(AppendUpdateLog(dir.File("linked/velmar210/updates.log"), "line", 1000));
    EXPECT_EQ(Mode(dir.File("target")), 0755u);
    EXPECT_TRUE(fs::is_empty(dir.File("target")));

    // A folder the user made with a mode of their choice keeps it.
    fs::create_directories(dir.File("own/velmar210"));
    fs::permissions(dir.File("own/velmar210"), fs::perms(0750), fs::perm_options::replace);
    EXPECT_TRUE(AppendUpdateLog(dir.File("own/velmar210/updates.log"), "line", 1000));
    EXPECT_EQ(Mode(dir.File("own/velmar210")), 0750u);

    ASSERT_EQ(::mkfifo(dir.File("own/velmar210/fifo.log").c_str(), 0600), 0);
    EXPECT_FALSE(AppendUpdateLog(dir.File("own/velmar210/fifo.log"), "line", 1000));
}

TEST(UpdateLog, ARecordIsOneLineWithItsValuesQuoted) {
    UpdateRecord record;
    record.Step("identity");  // before Begin: nothing to record
    EXPECT_FALSE(record.Active());
    record.Begin();
    record.Step("identity");
    record.SetDevice("12\"45\\78", "Mod\nel\x01");
    record.Step("program");
    record.SetCause("Target 01: Error Code: DFU error");
    record.SetCause("a later cause is not the cause");
    EXPECT_THAT(
        record.Line("failed"),
        MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z serial=\"12\\\\\"45\\\\\\\\78\" "
                     "model=\"Mod\\\\nel\\\\x01\" identity=[0-9]+ms program=unfinished "
                     "result=failed cause=\"Target 01: Error Code: DFU error\""));
}

// A device reconnected during the update runs some steps again: each step
// stays one field, and the line says how often the device was waited for.
TEST(UpdateLog, AStepRunAgainAfterAReconnectionIsOneField) {
    UpdateRecord record;
    record.Begin();
    for (const char* step : {"identity", "program", "reconnect", "identity", "program", "reconnect",
                             "identity", "program", "verify", "date"})
        record.Step(step);
    test::TempDir dir;
    ASSERT_TRUE(record.Finish("complete", dir.File("updates.log")));
    EXPECT_THAT(test::ReadText(dir.File("updates.log")),
                MatchesRegex(".* identity=[0-9]+ms program=[0-9]+ms reconnect=[0-9]+ms "
                             "verify=[0-9]+ms date=[0-9]+ms reconnects=2 result=complete\n"));
    record.Begin();
    for (const char* step : {"identity", "program", "reconnect", "identity", "program"})
        record.Step(step);
    EXPECT_THAT(record.Line("stopped"),
                MatchesRegex(".* identity=[0-9]+ms program=unfinished reconnect=[0-9]+ms "
                             "reconnects=1 result=stopped"));
}

// A damaged identity byte is no text of any encoding: the log and the front
// ends get it as \xHH, and a cause in the user's language keeps its letters.
TEST(UpdateLog, TheDevicesTextsArePrintable) {
    UpdateRecord record;
    record.Begin();
    record.SetDevice(
        "1234\xFF"
        "678",
        "Vel\xC3mar\x7F");
    record.SetCause("Gerät getrennt");
    const std::string line = record.Line("failed");
    EXPECT_NE(line.find("serial=\"1234\\xFF678\" model=\"Vel\\xC3mar\\x7F\""), std::string::npos)
        << line;
    EXPECT_NE(line.find("cause=\"Gerät getrennt\""), std::string::npos) << line;
    const FoundDevice found = LastFoundDevice();
    EXPECT_EQ(found.serial, "1234\\xFF678");
    EXPECT_EQ(found.model, "Vel\\xC3mar\\x7F");
    EXPECT_EQ(PrintableText("a\\b \x01~"), "a\\\\b \\x01~");
}

// The front ends name only a log that was written, hear once per failed
// record why it was not, and end a failure with the record's cause.
TEST(UpdateLog, KeepsWhatBecameOfTheLastRecord) {
    test::TempDir dir;
    const std::string good = dir.File("state/velmar210/updates.log");
    test::WriteText(dir.File("blocked"), "");  // a file where a folder should be
    const std::string blocked = dir.File("blocked/velmar210/updates.log");

    UpdateRecord record;
    const unsigned devices = LastFoundDevice().generation;
    record.Begin();
    record.SetDevice("87654321", "Velmar210");
    EXPECT_EQ(LastFoundDevice().generation, devices + 1);
    EXPECT_EQ(LastFoundDevice().serial, "87654321");
    record.SetCause("the device was unplugged");
    EXPECT_FALSE(record.Finish("failed", blocked));
    EXPECT_EQ(WrittenUpdateLog(), "");
    EXPECT_EQ(LastRecordedCause(), "the device was unplugged");
    EXPECT_EQ(TakeUpdateLogProblem(), dir.File("blocked/velmar210") + ": Not a directory");
    EXPECT_EQ(TakeUpdateLogProblem(), "");

    record.Begin();
    EXPECT_TRUE(record.Finish("complete", good));
    EXPECT_EQ(WrittenUpdateLog(), good);
    EXPECT_EQ(LastRecordedCause(), "");
    EXPECT_EQ(TakeUpdateLogProblem(), "");
    EXPECT_EQ(LastFoundDevice().generation, devices + 1);  // no identity read this time
}

class UpdateLogOfWholeUpdates : public WholeUpdate {
protected:
    std::string LogFile() const { return state_.File("velmar210/updates.log"); }
    test::TempDir state_;
    // Gone with the folder, so that later tests do not write into its old place.
    const test::ScopedEnv stateHome_{"XDG_STATE_HOME", state_.path().c_str()};
};

// A good update and one the device fails: each leaves one line with the
// device, every step's duration, the result and for the failure its cause.
TEST_F(UpdateLogOfWholeUpdates, RecordsAGoodAndAFailedUpdate) {
    StartWorker();
    ASSERT_TRUE(RunUpdates(1));
    Close();

    Velmar210Faults faults;
    faults.writeErrorAt = 0x10;
    Device().SetFaults(faults);
    StartWorker();
    ASSERT_TRUE(RunUpdates(1));
    Close();

    const std::vector<std::string> lines = Lines(LogFile());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], MatchesRegex(".*Z serial=\"12345678\" model=\"Velmar210\" "
                                       "before=\"none\" database=\"[^\"]*Velmar210DB_E.txt\" "
                                       "identity=[0-9]+ms decrypt=[0-9]+ms package=[0-9]+ms "
                                       "program=[0-9]+ms verify=[0-9]+ms date=[0-9]+ms "
                                       "result=complete"));
    EXPECT_THAT(lines[1], MatchesRegex(".* identity=[0-9]+ms decrypt=[0-9]+ms package=[0-9]+ms "
                                       "program=[0-9]+ms result=failed "
                                       "cause=\"writing the database package at 0x00000000 .*: "
                                       "Target 01: Error Code: DFU error.*\""));
    // Never the key.
    const std::string key = ReadDatabaseKey(programDir_.string());
    for (const std::string& line : lines)
        EXPECT_THAT(line, ::testing::Not(HasSubstr(key)));
}

// A failure of the device names, in the log and in the console's cause, what
// the operation did, to which region at which address, and the request it had
// reached, before the status report's own words.
TEST_F(UpdateLogOfWholeUpdates, ADeviceFailureNamesTheOperationTheRegionAndTheRequest) {
    struct Case {
        const char* name;
        Velmar210Faults faults;
        std::vector<std::string> parts;  // in this order in the cause
    };
    auto faults = [](auto set) {
        Velmar210Faults f;
        set(f);
        return f;
    };
    const std::vector<Case> cases = {
        {"identity upload stalls",
         // UPLOAD of a data block (a stalled Get Commands is no list, tolerated).
         faults([](Velmar210Faults& f) {
             f.stallRequest = 2;
             f.stallAfter = 1;
         }),
         {"reading the identity block at 0x003FB000 (20 bytes) and the date block at 0x003E0000 "
          "(10 bytes), Upload Request",
          ": Target 01: Error Code: DFU error (UPLOAD of block"}},
        {"date block erase fails",
         faults([](Velmar210Faults& f) { f.eraseErrorAt = 0x003E0000; }),
         {"erasing the date block at 0x003E0000 (10 bytes), Get Status Request: ",
          "Target 01: Error Code: DFU error (erasing page 0x003E0000: device reported"}},
        {"package erase fails",
         faults([](Velmar210Faults& f) { f.eraseErrorAt = 0; }),
         {"erasing the database package at 0x00000000 (", " bytes), Get Status Request: ",
          "Target 01: Error Code: DFU error (erasing page 0x00000000: device reported"}},
        {"package write fails",
         faults([](Velmar210Faults& f) { f.writeErrorAt = 0x10; }),
         {"writing the database package at 0x00000000 (", " bytes), Get Status Request: ",
          "Target 01: Error Code: DFU error (writing the block at 0x00000000: device reported"}},
        {"read-back differs",
         faults([](Velmar210Faults& f) { f.corruptReadAt = 0x20; }),
         {"comparing the database package with what the device read back: "
          "Verification failed at 0x00000020"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Device().SetFaults(c.faults);
        StartWorker();
        ASSERT_TRUE(RunUpdates(1));
        Close();
        const std::string cause = LastRecordedCause();
        EXPECT_EQ(cause.rfind(c.parts.front(), 0), 0u) << cause;
        std::size_t at = 0;
        for (const std::string& part : c.parts) {
            at = cause.find(part, at);
            ASSERT_NE(at, std::string::npos) << part << "\n in " << cause;
        }
        EXPECT_THAT(Lines(LogFile()).back(), HasSubstr("cause=\"" + c.parts.front()));
    }
}

// What the device held before, and a trailer that was left out, are in the
// record: the first update finds a new device, the second the first's date.
TEST_F(UpdateLogOfWholeUpdates, SaysWhatTheDeviceHeldBeforeAndWhatWasLeftOut) {
    const fs::path list = fs::path(VELMAR_TEST_DATA_DIR) / "fixtures/cameras.csv";
    {
        std::ifstream in(list, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf() << "END OF LIST\n";
        test::WriteText((programDir_ / "plain.csv").string(), text.str());
    }
    const std::array<std::uint8_t, 32> chain{};
    CRijndael cipher;
    cipher.SetKey(ReadDatabaseKey(programDir_.string()), chain, 32, 32, CRijndael::ECB,
                  CRijndael::ZEROES);
    cipher.EncryptFile((programDir_ / "plain.csv").string(),
                       (programDir_ / "Velmar210DB_E.txt").string());
    fs::remove(programDir_ / "plain.csv");

    StartWorker();
    ASSERT_TRUE(RunUpdates(1));
    EXPECT_EQ(g_gpsl.m_previousDatabase.Get(),
              "Before the update the Velmar210 held no complete database (it is new, or an "
              "earlier update was interrupted).");
    Close();
    StartWorker();
    ASSERT_TRUE(RunUpdates(1));
    EXPECT_EQ(g_gpsl.m_previousDatabase.Get(),
              "Before the update the Velmar210 was last updated on 07.03.15.");
    Close();

    const std::vector<std::string> lines = Lines(LogFile());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr(" before=\"none\" "));
    EXPECT_THAT(lines[1], HasSubstr(" before=\"07.03.15\" "));
    EXPECT_THAT(lines[1], MatchesRegex(".*result=complete notice=\".*line 14: 1 column.*\""));
}

}  // namespace
}  // namespace velmar::testing
