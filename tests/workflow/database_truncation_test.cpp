// A database cut short, run as whole updates against the emulated device: a
// cut inside a line is refused before the device is touched, whether it falls
// on cipher blocks or not; a cut that happens to end at a line end cannot be
// told from a shorter list and programs exactly the lines that remain.
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypto/rijndael.h"
#include "dbpackage/package_reader.h"
#include "platform/config.h"
#include "platform/velmar210_memory.h"
#include "whole_update_fixture.h"

namespace velmar::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// `list` encrypted as the program folder's database is.
Bytes Encrypted(const fs::path& folder, const std::string& list) {
    const fs::path plain = folder / "plain.csv";
    const fs::path encrypted = folder / "encrypted.bin";
    std::ofstream(plain, std::ios::binary) << list;
    const std::array<std::uint8_t, 32> chain{};
    CRijndael cipher;
    cipher.SetKey(ReadDatabaseKey(folder), chain, 32, 32, CRijndael::ECB, CRijndael::ZEROES);
    cipher.EncryptFile(plain.string(), encrypted.string());
    std::ifstream in(encrypted, std::ios::binary);
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fs::remove(plain);
    fs::remove(encrypted);
    return bytes;
}

std::string FixtureList() {
    std::ifstream in(fs::path(VELMAR_TEST_DATA_DIR) / "fixtures/cameras.csv", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(WholeUpdate, ADatabaseCutShortIsRefusedUnlessTheCutEndsALine) {
    // The fixture's heading and twelve cameras, line 12 made longer so that it
    // ends at byte 448, on a cipher block's end: 486 bytes, 512 encrypted.
    std::string list = FixtureList();
    std::size_t end12 = 0;
    for (int line = 0; line < 12; ++line)
        end12 = list.find('\n', line == 0 ? 0 : end12 + 1);
    list.insert(end12, "-tunnel");
    ASSERT_EQ(end12 + 7 + 1, 449u);
    list.erase(end12, 1);  // 448 with its line feed
    const Bytes whole = Encrypted(programDir_, list);
    ASSERT_EQ(whole.size(), 32u + 512u);

    struct Case {
        const char* name;
        std::size_t removed;  // bytes taken off the encrypted file's end
        std::string why;      // empty: the update completes
        std::size_t cameras = 0;
    };
    const std::vector<Case> cases = {
        {"one block, inside the last line", 32,
         "the database ends in the middle of line 13: the file is incomplete"},
        {"two blocks, at the end of line 12", 64, "", 11},
        {"three blocks, inside line 12", 96,
         "the database ends in the middle of line 12: the file is incomplete"},
        {"part of a block", 5, "Unable to decrypt the database"},
        {"nothing", 0, "", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const Bytes cut(whole.begin(), whole.end() - static_cast<long>(c.removed));
        std::ofstream(programDir_ / "Velmar210DB_E.txt", std::ios::binary)
            .write(reinterpret_cast<const char*>(cut.data()), static_cast<long>(cut.size()));
        const Bytes before = Memory(0, 0x400000);
        StartWorker();
        ASSERT_TRUE(RunUpdates(1));
        if (!c.why.empty()) {
            EXPECT_EQ(view_->Statuses().back(), "Update Failed.");
            ASSERT_EQ(view_->Boxes().size(), 1u);
            EXPECT_TRUE(Contains(view_->Boxes().front().text, c.why))
                << view_->Boxes().front().text;
            // The user's file is named, never the working file.
            EXPECT_FALSE(Contains(view_->Boxes().front().text, "diofoc1hkn7gqx63p4"))
                << view_->Boxes().front().text;
            EXPECT_TRUE(Memory(0, 0x400000) == before) << "the device was changed";
            continue;
        }
        EXPECT_EQ(g_updateCounts.completed.load(), completedBefore_ + 1);
        const Bytes package = LastPackage();
        EXPECT_EQ(package::ReadPackage(package).contents.records.size(), c.cameras);
        EXPECT_EQ(
            Memory(device_memory::kPackageAddress, static_cast<std::uint32_t>(package.size())),
            package);
        EXPECT_TRUE(g_gpsl.m_notice.Get().empty()) << g_gpsl.m_notice.Get();
    }
}

}  // namespace
}  // namespace velmar::testing
