// Damaged language packs: the structure check finds each damage that would lead
// the resource system outside the file, and a damaged pack loads as no pack.
// Whatever single byte of a pack's header or tree is changed, the pack is either
// refused or every file in it reads without leaving the file (run under the
// address sanitizer, this is what shows).
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>

#include "damaged_packs.h"
#include "resources/qt_resource_module.h"
#include "resources/resource_file_check.h"
#include "support/test_support.h"

using velmar::QtResourceModule;

namespace {

const char* const kShippedPack = VELMAR_DIST_DIR "/Lang_GER.Dll";

// Reads every file of a loaded pack; the number of files read.
int ReadEveryFile(const QtResourceModule& module) {
    int files = 0;
    QDirIterator it(QString::fromStdString(module.Path("")).chopped(1), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly)) {
            file.readAll();
            ++files;
        }
    }
    return files;
}

TEST(DamagedPack, ShippedPacksPassTheCheckAndLoad) {
    for (const char* name : {"Lang_FRA.Dll", "Lang_DUT.Dll", "Lang_FIN.Dll", "Lang_SWD.Dll",
                             "Lang_SPN.Dll", "Lang_GER.Dll"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(VELMAR_DIST_DIR "/") + name;
        EXPECT_EQ(velmar::CheckResourceFile(velmar::test::ReadAll(path)), std::nullopt);
        const auto module = QtResourceModule::LoadPack(path);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(ReadEveryFile(*module), 1 + 3 + 2 * 7);  // table, templates, flags at two sizes
    }
}

TEST(DamagedPack, EachDamageIsFoundAndTheFileIsNoPack) {
    const velmar::test::TempDir dir;
    const auto packs = velmar::test::DamagedPacks(velmar::test::ReadAll(kShippedPack));
    ASSERT_GE(packs.size(), 19u);
    for (const auto& damaged : packs) {
        SCOPED_TRACE(damaged.what);
        const auto problem = velmar::CheckResourceFile(damaged.bytes);
        ASSERT_TRUE(problem.has_value());
        EXPECT_FALSE(problem->empty());
        velmar::test::WriteAll(dir.File("Lang_GER.Dll"), damaged.bytes);
        EXPECT_EQ(QtResourceModule::LoadPack(dir.File("Lang_GER.Dll")), nullptr);
    }
}

TEST(DamagedPack, ProblemsNameThePlaceAndTheValue) {
    std::vector<std::uint8_t> pack = velmar::test::ReadAll(kShippedPack);
    pack[8] = 0x7F;  // tree offset
    const std::string problem = velmar::CheckResourceFile(pack).value_or("");
    EXPECT_TRUE(problem.starts_with("tree offset 0x7F")) << problem;
    EXPECT_NE(problem.find("lies past the file's " + std::to_string(pack.size()) + " bytes"),
              std::string::npos)
        << problem;
    pack.resize(10);
    EXPECT_EQ(velmar::CheckResourceFile(pack), "no resource file header");
    pack = velmar::test::ReadAll(kShippedPack);
    pack.resize(velmar::kMaxResourceFileBytes + 1);
    EXPECT_NE(velmar::CheckResourceFile(pack).value_or("").find("bytes are more than"),
              std::string::npos);
}

TEST(DamagedPack, AnySingleChangedByteOfHeaderOrTreeIsRefusedOrReadsInsideTheFile) {
    const velmar::test::TempDir dir;
    const std::vector<std::uint8_t> pack = velmar::test::ReadAll(kShippedPack);
    const std::size_t tree = std::size_t{pack[8]} << 24 | pack[9] << 16 | pack[10] << 8 | pack[11];
    std::vector<std::size_t> positions;
    for (std::size_t at = 0; at < 24; ++at)
        positions.push_back(at);
    for (std::size_t at = tree; at < pack.size(); ++at)
        positions.push_back(at);
    int refused = 0, loaded = 0;
    for (std::size_t at : positions) {
        for (std::uint8_t value : {0x00, 0x7F, 0xFF}) {
            if (pack[at] == value)
                continue;
            std::vector<std::uint8_t> damaged = pack;
            damaged[at] = value;
            velmar::test::WriteAll(dir.File("Lang_GER.Dll"), damaged);
            const auto module = QtResourceModule::LoadPack(dir.File("Lang_GER.Dll"));
            if (module) {
                ReadEveryFile(*module);
                module->LoadString(105);
                ++loaded;
            } else {
                ++refused;
            }
        }
    }
    // Hashes, modification times and locales may change without harm.
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
}

}  // namespace
