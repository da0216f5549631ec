// Whole updates of the console updater through libusb on devices whose data
// memory is erased in other sector sizes than 4 KiB, each starting from a
// package area full of other data. A device qualifies and gets exactly the
// package, the date and its own identity; one whose sectors would mix the
// package, the date and the identity is left alone, byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/dfu/memory_layout.h"
#include "platform/velmar210_memory.h"
#include "support/emu_run.h"

namespace velmar::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kMemorySize = 4 * 1024 * 1024;
constexpr auto kPackageArea = device_memory::kPackageArea;
constexpr auto kDateBlock = device_memory::kDateBlock;

std::string Updater() {
    return Dist("DFUpdate_corvane") + " --console --once";
}

// A device as it comes (erased, with its identity) whose package area holds
// other data and whose date block an old date.
Bytes UsedDevice(const TempDir& dir) {
    const std::string fresh = dir.File("fresh.bin");
    EXPECT_EQ(EmuRun("--memory " + fresh, "true").exit, 0);
    Bytes memory = ReadAll(fresh);
    const Bytes other = Pattern(kPackageArea.size, 21);
    std::copy(other.begin(), other.end(), memory.begin() + kPackageArea.address);
    const std::string oldDate = "01.01.20\r\n";
    std::copy(oldDate.begin(), oldDate.end(), memory.begin() + kDateBlock.address);
    return memory;
}

// What a device of `layout` holds after an update that started from `before`:
// every sector that the package or the date block touches erased and then
// programmed as on the 4 KiB device `reference`, every other sector as it was.
Bytes AfterUpdate(const Bytes& before, const Bytes& reference, std::uint32_t packageSize,
                  const std::string& layout) {
    const auto mapping = ParseMemoryLayout(layout, 1);
    EXPECT_TRUE(mapping.ok());
    Bytes after = before;
    for (const DfuMappingSector& s : mapping->sectors) {
        const bool package = s.address < kPackageArea.address + packageSize;
        const bool date = s.address < kDateBlock.End() && kDateBlock.address < s.address + s.size;
        if (package || date)
            std::copy_n(reference.begin() + s.address, s.size, after.begin() + s.address);
    }
    return after;
}

struct Geometry {
    const char* name;
    const char* layout;
    bool updated;
};

class EraseGeometry : public ::testing::TestWithParam<Geometry> {
protected:
    // One used device for all the layouts.
    static void SetUpTestSuite() {
        if (!EmulationUnavailable().empty() ||
            ::access((std::string(VELMAR_DIST_DIR) + "/DFUpdate_corvane").c_str(), X_OK) != 0)
            return;
        dir_ = std::make_unique<TempDir>();
        used_ = UsedDevice(*dir_);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // The update of a fresh device of 4 KiB pages, made once, when a layout that
    // is updated first needs it (a refused layout never does).
    static void MakeReference() {
        if (!reference_.empty())
            return;
        const CommandRun first = EmuRun("--memory " + dir_->File("reference.bin"), Updater(), 120);
        ASSERT_EQ(first.exit, 0) << first.out;
        Bytes reference = ReadAll(dir_->File("reference.bin"));
        ASSERT_EQ(reference.size(), kMemorySize);
        const auto packageEnd =
            std::find_if(std::make_reverse_iterator(reference.begin() + kPackageArea.End()),
                         reference.rend(), [](std::uint8_t b) { return b != 0xFF; });
        packageSize_ = static_cast<std::uint32_t>(reference.rend() - packageEnd);
        reference_ = std::move(reference);
    }

    static inline std::unique_ptr<TempDir> dir_;
    static inline Bytes used_;
    static inline Bytes reference_;
    static inline std::uint32_t packageSize_ = 0;
};

TEST_P(EraseGeometry, ASafeGeometryIsUpdatedAndAnyOtherLeftAlone) {
    VELMAR_REQUIRE_EMULATION();
    if (!dir_)
        GTEST_SKIP() << "DFUpdate_corvane was not built";
    const Geometry& c = GetParam();
    const std::string memory = dir_->File(std::string(c.name) + ".bin");
    WriteAll(memory, used_);
    const std::string options = "--memory '" + memory + "' --layout1 '" + c.layout + "'";
    if (c.updated) {
        ASSERT_NO_FATAL_FAILURE(MakeReference()) << "the reference update failed";
        ASSERT_GT(packageSize_, 64u * 1024)
            << "the package must span several sectors of every layout";
        const CommandRun run = EmuRun(options, Updater(), 120);
        EXPECT_EQ(run.exit, 0) << run.out;
        EXPECT_NE(run.out.find("Upgrade successful !"), std::string::npos) << run.out;
        EXPECT_TRUE(ReadAll(memory) == AfterUpdate(used_, reference_, packageSize_, c.layout))
            << "the memory differs from the package, the date and the identity";
    } else {
        // No Velmar210 comes: the updater ends on its own after a short wait,
        // with the status of a device that is there but cannot be updated.
        const CommandRun run = EmuRun(options, Updater() + " --timeout 2", 60);
        EXPECT_EQ(run.exit, 4) << run.out;
        EXPECT_NE(run.out.find("not a Velmar210"), std::string::npos) << run.out;
        EXPECT_TRUE(ReadAll(memory) == used_) << "the device was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, EraseGeometry,
    ::testing::Values(
        Geometry{"4KiB", "@Velmar210 Data /0x00000000/1024*004Kg", true},
        Geometry{"2KiB", "@Velmar210 Data /0x00000000/2048*002Kg", true},
        Geometry{"64KiB", "@Velmar210 Data /0x00000000/64*064Kg", true},
        Geometry{"16_64_128KiB",
                 "@Velmar210 Data /0x00000000/4*016Kg,1*064Kg,30*128Kg,1*064Kg,4*016Kg", true},
        Geometry{"IdentityReadOnly", "@Velmar210 Data /0x00000000/1019*004Kg,1*004Ka,4*004Kg",
                 true},
        Geometry{"1MiB", "@Velmar210 Data /0x00000000/4*1024Kg", false},
        Geometry{"128KiB_DateBesideIdentity", "@Velmar210 Data /0x00000000/32*128Kg", false}),
    [](const ::testing::TestParamInfo<Geometry>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::test
