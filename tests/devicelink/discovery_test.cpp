#include <gtest/gtest.h>

#include <memory>

#include "devicelink/gpsl.h"
#include "platform/usb/emulated_backend.h"

namespace {

using velmar::EmulatedUsbBackend;
using velmar::Velmar210Config;
using velmar::Velmar210Device;

class Discovery : public ::testing::Test {
protected:
    void SetUp() override { velmar::SetUsbBackend(&backend_); }
    void TearDown() override { velmar::SetUsbBackend(nullptr); }

    std::shared_ptr<Velmar210Device> Plug(bool withDescription = true) {
        Velmar210Config config;
        if (!withDescription)
            config.product.reset();
        auto device = std::make_shared<Velmar210Device>(config);
        backend_.Add(device);
        return device;
    }

    EmulatedUsbBackend backend_;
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

TEST_F(Discovery, TwoDevicesGiveThePathOfTheLastOne) {
    Plug();
    Plug();
    EXPECT_TRUE(link_.FindDevice("Velmar210"));
    EXPECT_EQ(link_.m_devicePath, "EMU:VELMAR210:2");
}

TEST_F(Discovery, AnInterfaceWithoutDescriptionDoesNotCountButItsPathIsTaken) {
    Plug(false);
    EXPECT_FALSE(link_.FindDevice("Velmar210"));
    EXPECT_EQ(link_.m_devicePath, "EMU:VELMAR210:1");
    Plug(true);
    Plug(false);
    EXPECT_TRUE(link_.FindDevice("Velmar210"));
    EXPECT_EQ(link_.m_devicePath, "EMU:VELMAR210:3");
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
