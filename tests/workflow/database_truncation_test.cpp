// A database cut short, run as whole updates against the emulated device: a
// cut inside a line is refused before the device is touched, whether it falls
// on cipher blocks or not; a cut that happens to end at a line end cannot be
// told from a shorter list and programs exactly the lines that remain. With
// the manifest beside it, the start check refuses every cut and every flipped
// bit before any device.
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypto/rijndael.h"
#include "crypto/sha256.h"
#include "dbpackage/database_manifest.h"
#include "dbpackage/package_reader.h"
#include "devicelink/database_source.h"
#include "platform/config.h"
#include "platform/velmar210_memory.h"
#include "whole_update_fixture.h"
#include "workflow/database_at_start.h"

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

// The fixture's heading and twelve cameras, line 12 made longer so that it
// ends at byte 448, on a cipher block's end: 486 bytes, 512 encrypted.
std::string ListWithALineEndOnABlockEnd() {
    std::string list = FixtureList();
    std::size_t end12 = 0;
    for (int line = 0; line < 12; ++line)
        end12 = list.find('\n', line == 0 ? 0 : end12 + 1);
    list.insert(end12, "-tunnel");
    list.erase(end12, 1);  // 448 with its line feed
    return list;
}

TEST_F(WholeUpdate, ADatabaseCutShortIsRefusedUnlessTheCutEndsALine) {
    const std::string list = ListWithALineEndOnABlockEnd();
    ASSERT_EQ(list[447], '\n');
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

// The start check on every cut at a cipher block's end and on a bit flipped
// in each block: with the released manifest, each is refused as incomplete or
// damaged; without one, the cuts that end a line pass as a shorter list, and
// the check says that the file could not be proven whole.
TEST_F(WholeUpdate, TheStartCheckRefusesEveryCutAndFlipOnceAManifestIsThere) {
    const Bytes whole = Encrypted(programDir_, ListWithALineEndOnABlockEnd());
    const fs::path database = programDir_ / "Velmar210DB_E.txt";
    const fs::path manifest = programDir_ / "Velmar210DB_E.txt.manifest";
    DatabaseManifest released;
    released.length = whole.size();
    released.sha256 = Sha256Hex(whole);
    released.date = "2026-12-17";
    released.cameras = kCameras;
    SetDatabaseFile({});
    const std::string base = programDir_.string() + "/";
    auto judge = [&](const Bytes& bytes, bool withManifest) {
        std::ofstream(database, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        fs::remove(manifest);
        if (withManifest)
            std::ofstream(manifest) << FormatManifest(released);
        DatabaseAtStart check(base);
        return check.Wait();
    };

    const DatabaseVerdict good = judge(whole, true);
    ASSERT_TRUE(good.Usable()) << good.problem;
    EXPECT_TRUE(good.proven);
    EXPECT_EQ(DatabaseSummary(good), base + "Velmar210DB_E.txt (2026-12-17, 12 cameras)");
    EXPECT_EQ(DatabaseNoticeText(good), "");

    std::vector<Bytes> damaged;
    for (std::size_t cut = 32; cut < whole.size(); cut += 32)
        damaged.emplace_back(whole.begin(), whole.end() - static_cast<long>(cut));
    for (std::size_t block = 0; block < whole.size(); block += 32) {
        Bytes flipped = whole;
        flipped[block + 7] ^= 0x10;
        damaged.push_back(flipped);
    }
    unsigned passedWithout = 0;
    for (const Bytes& bytes : damaged) {
        SCOPED_TRACE(::testing::Message() << bytes.size() << " bytes");
        const DatabaseVerdict verdict = judge(bytes, true);
        EXPECT_FALSE(verdict.Usable());
        EXPECT_TRUE(Contains(verdict.problem, "the database file is incomplete or damaged: "))
            << verdict.problem;
        EXPECT_TRUE(Contains(DatabaseProblemText(verdict), "Velmar210DB_E.txt: the database file"))
            << DatabaseProblemText(verdict);
        if (bytes.size() == whole.size())
            continue;
        const DatabaseVerdict without = judge(bytes, false);
        if (!without.Usable())
            continue;
        ++passedWithout;
        EXPECT_FALSE(without.proven);
        EXPECT_TRUE(Contains(DatabaseSummary(without), "(not proven whole, date unknown, "))
            << DatabaseSummary(without);
        EXPECT_TRUE(Contains(DatabaseNoticeText(without), "cannot be proven whole"))
            << DatabaseNoticeText(without);
    }
    // The fixture's cuts that end a line (what only the manifest can tell).
    EXPECT_GE(passedWithout, 1u);

    // Nothing but the check block: refused in words, not with an exception.
    const DatabaseVerdict empty = judge(Bytes(whole.begin(), whole.begin() + 32), false);
    EXPECT_EQ(empty.problem,
              "it holds no camera list: nothing follows the check block that opens it");
}

}  // namespace
}  // namespace velmar::testing
