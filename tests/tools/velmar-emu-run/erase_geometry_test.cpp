// Whole updates of the console updater through libusb on devices whose data
// memory is erased in other sector sizes than 4 KiB, each starting from a
// package area full of other data. A device qualifies and gets exactly the
// package, the date and its own identity; one whose sectors would mix the
// package, the date and the identity is left alone, byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

TEST(EraseGeometry, DevicesOfAnySafeSectorSizeAreUpdatedAndOthersLeftAlone) {
    VELMAR_REQUIRE_EMULATION();
    if (::access((std::string(VELMAR_DIST_DIR) + "/DFUpdate_corvane").c_str(), X_OK) != 0)
        GTEST_SKIP() << "DFUpdate_corvane was not built";
    TempDir dir;
    const Bytes used = UsedDevice(dir);
    ASSERT_EQ(used.size(), kMemorySize);

    // The reference: the update of a fresh device of 4 KiB pages.
    const CommandRun first = EmuRun("--memory " + dir.File("reference.bin"), Updater(), 120);
    ASSERT_EQ(first.exit, 0) << first.out;
    const Bytes reference = ReadAll(dir.File("reference.bin"));
    ASSERT_EQ(reference.size(), kMemorySize);
    const auto packageEnd =
        std::find_if(std::make_reverse_iterator(reference.begin() + kPackageArea.End()),
                     reference.rend(), [](std::uint8_t b) { return b != 0xFF; });
    const auto packageSize = static_cast<std::uint32_t>(reference.rend() - packageEnd);
    ASSERT_GT(packageSize, 64u * 1024) << "the package spans several sectors of every layout";

    struct Case {
        const char* name;
        const char* layout;
        bool updated;
    };
    const Case cases[] = {
        {"4 KiB", "@Velmar210 Data /0x00000000/1024*004Kg", true},
        {"2 KiB", "@Velmar210 Data /0x00000000/2048*002Kg", true},
        {"64 KiB", "@Velmar210 Data /0x00000000/64*064Kg", true},
        {"16, 64 and 128 KiB",
         "@Velmar210 Data /0x00000000/4*016Kg,1*064Kg,30*128Kg,1*064Kg,4*016Kg", true},
        {"identity sector read-only", "@Velmar210 Data /0x00000000/1019*004Kg,1*004Ka,4*004Kg",
         true},
        {"1 MiB", "@Velmar210 Data /0x00000000/4*1024Kg", false},
        {"128 KiB, date beside the identity", "@Velmar210 Data /0x00000000/32*128Kg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string memory = dir.File(std::string(c.name) + ".bin");
        WriteAll(memory, used);
        const std::string options = "--memory '" + memory + "' --layout1 '" + c.layout + "'";
        if (c.updated) {
            const CommandRun run = EmuRun(options, Updater(), 120);
            EXPECT_EQ(run.exit, 0) << run.out;
            EXPECT_NE(run.out.find("Upgrade successful !"), std::string::npos) << run.out;
            EXPECT_TRUE(ReadAll(memory) == AfterUpdate(used, reference, packageSize, c.layout))
                << "the memory differs from the package, the date and the identity";
        } else {
            const CommandRun run = EmuRun(options, "timeout -s INT 4 " + Updater(), 60);
            EXPECT_EQ(run.exit, 124) << run.out;
            EXPECT_NE(run.out.find("not a Velmar210"), std::string::npos) << run.out;
            EXPECT_TRUE(ReadAll(memory) == used) << "the device was changed";
        }
    }
}

}  // namespace
}  // namespace velmar::test
