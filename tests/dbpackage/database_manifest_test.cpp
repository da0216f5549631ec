// The manifest beside an encrypted database: what it must hold, and that a
// file which does not match it, or a manifest that is damaged itself, is
// refused in words before anything else is judged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/rijndael.h"
#include "crypto/sha256.h"
#include "dbpackage/database_check.h"
#include "dbpackage/database_manifest.h"
#include "support/test_support.h"

namespace velmar {
namespace {

// Has the form of a SHA-256 in hex, 64 lowercase digits, but is computed from no data. It can
// therefore stand as a valid field in a manifest and also as the wrong digest for a real database.
const std::string kDigest(64, 'a');

// First sends a manifest through FormatManifest and ParseManifest and compares each field, then
// parses hand-written texts, so that the accepted form is also pinned independently of the
// formatter.
TEST(DatabaseManifest, ReadBackAndItsDamage) {
    const DatabaseManifest written{1603264, kDigest, "2026-12-17", 50000};
    const ManifestParse back = ParseManifest(FormatManifest(written));
    ASSERT_TRUE(back.manifest) << back.error;
    EXPECT_EQ(back.manifest->length, written.length);
    EXPECT_EQ(back.manifest->sha256, written.sha256);
    EXPECT_EQ(back.manifest->date, written.date);
    EXPECT_EQ(back.manifest->cameras, written.cameras);

    const std::string good = "length=64\nsha256=" + kDigest + "\ndate=2026-12-17\ncameras=3\n";
    struct Case {
        std::string text;
        std::string error;  // empty: read
    };
    // The first faulty line is reported ahead of keys that are still absent: "length=-1" alone
    // yields the value error, not a missing line. Comments, blank lines, CR LF and unknown keys
    // are accepted. 4294967296 is 2^32, one more than 32 bits hold, and the 5000 '#' would be a
    // mere comment, so only their size refuses them.
    const std::vector<Case> cases = {
        {good, ""},
        {"# made by the release\r\n\n" + good + "signed-by=later\n", ""},
        {"length=64\nsha256=" + kDigest + "\ndate=2026-12-17\n", "no cameras= line"},
        {good + "length=65\n", "line 5: length is given twice"},
        {"length=-1\n", "line 1: length \"-1\" is no valid value"},
        {"length=64\nsha256=" + kDigest.substr(1) + "\n", "line 2: sha256 \"aaaa"},
        {"length=64\nsha256=" + std::string(64, 'A') + "\n", "line 2: sha256 \"AAAA"},
        {"length=64\ndate=2027-02-30\n", "line 2: date \"2027-02-30\" is no valid value"},
        {"cameras=4294967296\n", "line 1: cameras \"4294967296\" is no valid value"},
        {"length 64\n", "line 1: \"length 64\" is no key=value line"},
        {std::string(5000, '#'), "5000 bytes, more than a manifest holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const ManifestParse parse = ParseManifest(c.text);
        EXPECT_EQ(parse.manifest.has_value(), c.error.empty());
        // Searching backwards from position 0 can match only at the start, so the expected text is
        // a prefix. An empty one matches anything, which leaves the check of accepted texts to the
        // line above.
        EXPECT_EQ(parse.error.rfind(c.error, 0), 0u) << parse.error;
    }
}

// Encrypts a two-camera list once and checks that same file beside different manifests, so a
// different verdict can come only from the manifest.
TEST(DatabaseManifest, TheCheckRefusesWhatItsManifestDoesNotDescribe) {
    test::TempDir dir;
    const std::string key(32, 'k');
    const std::string database = dir.File("Cameras_E.txt");
    test::WriteText(dir.File("list.txt"),
                    "ID,X,Y,TYPE,SPEED,LANES,DIRECTION,NOTE\n"
                    "1,4.9,52.3,1,50,2,90,a\n2,5.9,51.3,1,50,2,90,b\n");
    CRijndael cipher;
    const std::vector<std::uint8_t> chain(32, 0);
    cipher.SetKey(key, chain, 32, 32, CRijndael::ECB, CRijndael::ZEROES);
    cipher.EncryptFile(dir.File("list.txt"), database);
    const std::vector<std::uint8_t> bytes = test::ReadAll(database);
    // Length and digest are those of the encrypted bytes, while the count is that of the cameras
    // in the plain list; the check must decrypt to compare the latter.
    DatabaseManifest manifest{bytes.size(), Sha256Hex(bytes), "2027-01-14", 2};

    struct Case {
        const char* name;
        std::string manifest;  // empty: none
        std::string problem;   // empty: usable
    };
    // Each altered copy differs from the matching manifest in one field, which ties the refusal to
    // that field.
    DatabaseManifest wrongCount = manifest;
    wrongCount.cameras = 3;
    DatabaseManifest wrongDigest = manifest;
    wrongDigest.sha256 = kDigest;
    const std::vector<Case> cases = {
        {"none", "", ""},
        {"its own", FormatManifest(manifest), ""},
        {"another count", FormatManifest(wrongCount),
         "the database file is incomplete or damaged: its list holds 2 cameras, its manifest says "
         "3"},
        {"another digest", FormatManifest(wrongDigest),
         "the database file is incomplete or damaged: its SHA-256 is not the one its manifest "
         "gives"},
        {"damaged", "length=12\n",
         "the database file is incomplete or damaged: its manifest " + database +
             ".manifest is damaged: no sha256= line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database path, so the manifest of the case before is removed first;
        // an empty text then means no manifest wherever the case stands in the table.
        std::filesystem::remove(ManifestPath(database));
        if (!c.manifest.empty())
            test::WriteText(ManifestPath(database), c.manifest);
        const DatabaseVerdict verdict = CheckDatabaseFile(database, key, DatabaseForm::Encrypted);
        EXPECT_EQ(verdict.problem, c.problem);
        if (!c.problem.empty())
            continue;
        // A database without a manifest is still usable, but it is not proven and has no date. The
        // record count is 2 either way, since it comes from the list.
        EXPECT_EQ(verdict.proven, !c.manifest.empty());
        EXPECT_EQ(verdict.date, c.manifest.empty() ? "" : "2027-01-14");
        EXPECT_EQ(verdict.lines.records, 2u);
    }
}

}  // namespace
}  // namespace velmar
