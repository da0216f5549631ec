#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "devicelink/device_qualification.h"
#include "devicelink/gpsl.h"
#include "platform/usb/emulated/emulated_backend.h"
#include "support/scoped_port.h"

namespace {

using velmar::EmulatedUsbBackend;
using velmar::Velmar210Config;
using velmar::Velmar210Device;

class Discovery : public ::testing::Test {
protected:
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

    EmulatedUsbBackend backend_;
    const velmar::test::ScopedPort<velmar::SetUsbBackend> backendPort_{&backend_};
    CGPSL link_{"C:\\Programs\\Updater\\app.exe"};
};

TEST_F(Discovery, NoInterfaceKeepsThePreviousPath) {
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

TEST_F(Discovery, OnlyAnInterfaceWhoseAlternateOneIsUsableMemoryIsAVelmar210) {
    struct Case {
        const char* layout1;
        bool qualifies;
    };
    const Case cases[] = {
        {"@Velmar210 Data /0x00000000/1024*004Kg", true},
        {"@Some Other Name/0x00000000/64*064Kg", true},  // names are not compared
        {"@Data /0x00000000/1019*004Kg", false},         // ends where the identity block begins
        {"@Data /0x08000000/1024*004Kg", false},         // not at 0
        {"@Data /0x00000000/1024*004Ka", false},         // readable only
        {"@Data /0x00000000/1024*004Ke", false},         // not readable
        {"@Data /0x00000000/512*004Kg/0x00300000/256*004Kg", false},  // a gap
        {"@Data /0x00000000/992*004Kg,32*004Ka", false},              // date block not writeable
        {"not a layout", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout1);
        velmar::DfuInterfaceInfo info;
        info.alternates = {{0, "@Internal Flash /0x08000000/04*016Ka"}, {1, c.layout1}};
        EXPECT_EQ(velmar::IsVelmar210(info), c.qualifies);
    }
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
    Plug(true, "@Foreign /0x08000000/128*002Kg");
    EXPECT_TRUE(link_.FindDevice("Velmar210"));
    EXPECT_EQ(link_.m_devicePath, "EMU:VELMAR210:2");
    EXPECT_FALSE(link_.m_foreignDevice);
}

TEST_F(Discovery, AnInterfaceWithoutDescriptionDoesNotCountButItsPathIsTaken) {
    Plug(false);
    EXPECT_FALSE(link_.FindDevice("Velmar210"));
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
