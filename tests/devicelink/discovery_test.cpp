/*
 * Plugs emulated devices into a USB backend and checks which of them the device link picks and
 * what it keeps when it finds none. The fixture puts its own backend in place, Plug adds devices
 * to it, and FindDevice then searches them. The link carries state from one search to the next:
 * the path of the last device found and whether a foreign one was met. The layout table bypasses
 * the search and judges interfaces directly, along with the reason for each refusal.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "devicelink/device_qualification.h"
#include "devicelink/gpsl.h"
#include "platform/dfu/memory_layout.h"
#include "platform/usb/emulated/emulated_backend.h"
#include "support/scoped_port.h"

namespace {

using velmar::EmulatedUsbBackend;
using velmar::Velmar210Config;
using velmar::Velmar210Device;

class Discovery : public ::testing::Test {
protected:
    // Devices are numbered in the order they are plugged in, which is what the endings :1 and :2
    // of the expected paths refer to.
    std::shared_ptr<Velmar210Device> Plug(bool withDescription = true,
                                          std::optional<std::string> layout1 = std::nullopt) {
        Velmar210Config config;
        if (!withDescription)
            config.product.reset();
        config.layout1 = std::move(layout1);
        auto device = std::make_shared<Velmar210Device>(config);
        backend_.Add(device);
        return device;
    }

    // Declared before the port that points to it, so it is destroyed only after the port is gone.
    EmulatedUsbBackend backend_;
    const velmar::test::ScopedPort<velmar::SetUsbBackend> backendPort_{&backend_};
    CGPSL link_{"C:\\Programs\\Updater\\app.exe"};
};

TEST_F(Discovery, NoInterfaceKeepsThePreviousPath) {
    // No search would give this value, so finding it afterwards means that the path was left
    // alone.
    link_.m_devicePath = "OLD PATH";
    EXPECT_FALSE(link_.FindDevice("Velmar210"));
    EXPECT_EQ(link_.m_devicePath, "OLD PATH");
}

TEST_F(Discovery, FindsTheDeviceAndStoresItsPathInUpperCase) {
    Plug();
    EXPECT_TRUE(link_.FindDevice("Velmar210"));
    EXPECT_EQ(link_.m_devicePath, "EMU:VELMAR210:1");
    // Any device name finds it: the name is not compared.
    EXPECT_TRUE(link_.FindDevice("something else"));
}

TEST_F(Discovery, TwoDevicesGiveThePathOfTheFirstOne) {
    Plug();
    Plug();
    EXPECT_TRUE(link_.FindDevice("Velmar210"));
    EXPECT_EQ(link_.m_devicePath, "EMU:VELMAR210:1");
}

// The package area starts at 0x00000000, the date block lies at 0x003E0000 and the identity block
// at 0x003FB000. Sector counts place the edges: 1019 * 4 KB is 0x3FB000, so the next sector in
// such a list is the identity block's. Likewise 61 * 64 KB is 0x3D0000, and the 128 KB sector
// there runs to 0x3EFFFF, across the start of the date block.
TEST_F(Discovery, OnlyAnInterfaceWhoseAlternateOneIsUsableMemoryIsAVelmar210) {
    struct Case {
        const char* layout1;
        const char* problem;  // nullptr: qualifies; otherwise a part of the reason
    };
    // The letter after a sector size gives its rights: g allows reading, erasing and writing, a
    // only reading, e no erasing and f no reading. In the 32 * 128 KB layout the last sector
    // starts at 31 * 128 KB, or 0x3E0000, and so holds both the date block and the identity block.
    const Case cases[] = {
        {"@Velmar210 Data /0x00000000/1024*004Kg", nullptr},
        {"@Some Other Name/0x00000000/64*064Kg", nullptr},  // names are not compared
        {"@Data /0x00000000/2048*002Kg", nullptr},
        // The date block's sector ends before the identity block's.
        {"@Data /0x00000000/4*016Kg,1*064Kg,30*128Kg,1*064Kg,4*016Kg", nullptr},
        // The update only reads the identity block: its sector may be protected.
        {"@Data /0x00000000/1019*004Kg,1*004Ka,4*004Kg", nullptr},
        {"@Data /0x00000000/1019*004Kg,1*004Kf,4*004Kg", "identity block: no readable sector"},
        {"@Data /0x00000000/1019*004Kg", "identity block: no sector at 0x003FB000"},
        {"@Data /0x08000000/1024*004Kg", "package area: no sector at 0x00000000"},
        {"@Data /0x00000000/1024*004Ka", "package area: no readable and erasable and writeable"},
        {"@Data /0x00000000/1024*004Ke", "package area: no readable and erasable and writeable"},
        {"@Data /0x00000000/512*004Kg/0x00300000/256*004Kg",
         "package area: no sector at 0x00200000"},
        {"@Data /0x00000000/992*004Kg,32*004Ka", "date block: no readable and erasable"},
        // Erasing for the package would erase the date block, or the reverse.
        {"@Data /0x00000000/4*1024Kg", "the sector at 0x00300000 holds both"},
        {"@Data /0x00000000/61*064Kg,1*128Kg,4*016Kg", "the sector at 0x003D0000 holds both"},
        // Clearing the date block would erase the identity block.
        {"@Data /0x00000000/32*128Kg", "(0x003E0000 to 0x003FFFFF) hold the identity block"},
        {"@Data /0x00000000/4*016Kg,1*064Kg,31*128Kg", "hold the identity block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout1);
        velmar::DfuInterfaceInfo info;
        // Alternate 0 is the same in every row, so the verdict comes from alternate 1.
        info.alternates = {{0, "@Internal Flash /0x08000000/04*016Ka"}, {1, c.layout1}};
        EXPECT_EQ(velmar::IsVelmar210(info), c.problem == nullptr);
        const auto mapping = velmar::ParseMemoryLayout(c.layout1, 1);
        ASSERT_TRUE(mapping.ok()) << mapping.error().message;
        const velmar::Status problem = velmar::Velmar210LayoutProblem(mapping.value());
        ASSERT_EQ(problem.has_value(), c.problem != nullptr);
        if (c.problem) {
            EXPECT_NE(problem->Text().find(c.problem), std::string::npos) << problem->Text();
        }
    }
    for (const char* broken : {"not a layout", ""}) {
        velmar::DfuInterfaceInfo info;
        info.alternates = {{0, "@Internal Flash /0x08000000/04*016Ka"}, {1, broken}};
        EXPECT_FALSE(velmar::IsVelmar210(info)) << broken;
    }
    // This layout would qualify under alternate 1; under alternate 0 it does not count.
    velmar::DfuInterfaceInfo onlyAlternateZero;
    onlyAlternateZero.alternates = {{0, "@Velmar210 Data /0x00000000/1024*004Kg"}};
    EXPECT_FALSE(velmar::IsVelmar210(onlyAlternateZero));
}

TEST_F(Discovery, AForeignDfuDeviceIsNotFoundAndIsToldApart) {
    Plug(true, "@Foreign /0x08000000/128*002Kg");
    link_.m_devicePath = "OLD PATH";
    EXPECT_FALSE(link_.FindDevice("Velmar210"));
    EXPECT_TRUE(link_.m_foreignDevice);
    EXPECT_EQ(link_.m_devicePath, "OLD PATH");

    // Beside a Velmar210, in either order, the Velmar210 is chosen.
    Plug();
    // The Velmar210 is now the second of three, with a foreign device before and after it, hence
    // the path ending in :2.
    Plug(true, "@Foreign /0x08000000/128*002Kg");
    EXPECT_TRUE(link_.FindDevice("Velmar210"));
    EXPECT_EQ(link_.m_devicePath, "EMU:VELMAR210:2");
    // The flag was set by the failed search above, and a successful one has to clear it.
    EXPECT_FALSE(link_.m_foreignDevice);
}

// A Velmar210 without a product string is judged by its interface and layout
// (its identity block follows in the update); one with a string goes first.
TEST_F(Discovery, AnInterfaceWithoutDescriptionCountsButOneWithItGoesFirst) {
    Plug(false);
    EXPECT_TRUE(link_.FindDevice("Velmar210"));
    EXPECT_EQ(link_.m_devicePath, "EMU:VELMAR210:1");
    Plug(true);
    Plug(false);
    EXPECT_TRUE(link_.FindDevice("Velmar210"));
    EXPECT_EQ(link_.m_devicePath, "EMU:VELMAR210:2");  // the one with a description
}

TEST_F(Discovery, AnUnpluggedDeviceIsGoneAndItsPathStays) {
    auto device = Plug();
    ASSERT_TRUE(link_.FindDevice("Velmar210"));
    device->Unplug();
    EXPECT_FALSE(link_.FindDevice("Velmar210"));
    EXPECT_EQ(link_.m_devicePath, "EMU:VELMAR210:1");
    device->Plug();
    EXPECT_TRUE(link_.FindDevice("Velmar210"));
}

}  // namespace
