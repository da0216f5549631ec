// Bootloaders that do what the emulated Velmar210 does not by default, on
// virtual time: a transfer size above what the host takes, busy times that the
// poll time-out does not tell, GETSTATUS that stalls while busy, no Get
// Commands list, a DFU 1.0 functional descriptor. Each either completes with
// the same memory as the plain device, or fails in words.
#include "platform/dfu/dfu_tolerances.h"
#include "protocol_fixture.h"

namespace velmar::testing {
namespace {

constexpr std::uint32_t kPayloadSize = 48 * 1024 + 100;  // 13 sectors, an odd tail

// A device of `config` in place of the fixture's, on the fixture's virtual time.
class TolerancesTest : public ProtocolTest {
protected:
    void Use(Velmar210Config config) {
        config.clock = [this] { return Now(); };
        device_ = std::make_shared<Velmar210Device>(std::move(config));
        path_ = other_.Add(device_);
    }

    // Erase, program and read back; the context of the first step that fails.
    DfuOperationContext Cycle(const Bytes& payload, Bytes* readBack) {
        const DfuHandle image = MakeImage(1, {{0, payload}});
        DfuOperationContext end = Run(OPERATION_ERASE, Filtered(image, OPERATION_ERASE));
        if (end.errorCode != STDFU_NOERROR)
            return end;
        end = Run(OPERATION_UPGRADE, image);
        if (end.errorCode != STDFU_NOERROR)
            return end;
        const DfuHandle read = MakeImage(1, {{0, Bytes(payload.size(), 0)}});
        end = Run(OPERATION_UPLOAD, read);
        *readBack = ImageContent(read).elements.at(0).data;
        return end;
    }

    EmulatedUsbBackend other_;
    const test::ScopedPort<SetUsbBackend> otherPort_{&other_};
};

TEST_F(TolerancesTest, EachBootloaderGetsTheSameMemoryAsThePlainDevice) {
    struct Case {
        const char* what;
        Velmar210Config config;
        Velmar210Faults faults;
        std::uint16_t blocks;  // the size the blocks went in
    };
    auto with = [](auto change) {
        Velmar210Config config;
        change(config);
        return config;
    };
    Velmar210Faults stalls;
    stalls.stallWhileBusy = 3;
    const Case cases[] = {
        {"plain", {}, {}, 2048},
        {"transfer size 8192", with([](auto& c) { c.transferSize = 8192; }), {}, 4096},
        {"transfer size 65535", with([](auto& c) { c.transferSize = 65535; }), {}, 4096},
        {"transfer size 4096", with([](auto& c) { c.transferSize = 4096; }), {}, 4096},
        {"poll time-out 0, busy 1 s per erase and 3 ms per block",
         with([](auto& c) {
             c.eraseMs = 1000;
             c.writeMs = 3;
         }),
         {},
         2048},
        {"GETSTATUS stalls 3 times while busy", with([](auto& c) {
             c.eraseMs = 40;
             c.writeMs = 1;
         }),
         stalls, 2048},
        {"no Get Commands list", with([](auto& c) { c.getCommands = false; }), {}, 2048},
        {"DFU 1.0 descriptor", with([](auto& c) { c.dfu10Descriptor = true; }), {}, 2048},
    };
    const Bytes payload = Pattern(kPayloadSize, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use(c.config);
        device_->SetFaults(c.faults);
        Bytes readBack;
        const DfuOperationContext end = Cycle(payload, &readBack);
        ASSERT_EQ(end.errorCode, STDFU_NOERROR) << end.errorText;
        EXPECT_EQ(end.transferSize, c.blocks);
        EXPECT_TRUE(device_->ReadMemory(1, 0, kPayloadSize) == payload);
        EXPECT_TRUE(readBack == payload);
        EXPECT_EQ(device_->Stats().bytesOverUnerased, 0u);
        EXPECT_EQ(device_->Stats().pageErases, 13u);
    }
}

// A poll time-out of 0 while an erase lasts 1 s: asked again at once the
// first time (no wait), then every few milliseconds, never in a tight loop,
// and done within a poll interval of the device's own busy time.
TEST_F(TolerancesTest, APollTimeOutOfZeroIsWaitedOutByTime) {
    Velmar210Config config;
    config.eraseMs = 1000;
    Use(config);
    const DfuHandle image = MakeImage(1, {{0, Pattern(4096, 1)}});
    const std::chrono::milliseconds start = Now();
    const DfuOperationContext end = Run(OPERATION_ERASE, Filtered(image, OPERATION_ERASE));
    ASSERT_EQ(end.errorCode, STDFU_NOERROR) << end.errorText;
    const auto took = Now() - start;
    const auto floor = DfuTolerances::Current().pollFloor;
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LE(took, std::chrono::milliseconds(1000) + floor);
    EXPECT_EQ(waits_, std::vector(static_cast<std::size_t>(1000 / floor.count()), floor));
}

// A device still busy with a step another operation left under way (a stop,
// say) is waited for before the next operation begins.
TEST_F(TolerancesTest, AStepLeftUnderWayIsWaitedFor) {
    Velmar210Config config;
    config.eraseMs = 2000;
    Use(config);
    const std::uint64_t connection = device_->Connection();
    const std::uint8_t dnload = static_cast<std::uint8_t>(DfuRequest::Dnload);
    const std::uint8_t getStatus = static_cast<std::uint8_t>(DfuRequest::GetStatus);
    ASSERT_EQ(device_->Control(connection, {0x01, 0x0B, 1, 0}, {}, nullptr), UsbError::None);
    std::vector<std::uint8_t> erase = {kDfuseErase, 0, 0, 0, 0};
    ASSERT_EQ(device_->Control(connection, {kDfuRequestOut, dnload, 0, 0}, erase, nullptr),
              UsbError::None);
    std::vector<std::uint8_t> reply(6);
    std::size_t length = 0;
    ASSERT_EQ(device_->Control(connection, {kDfuRequestIn, getStatus, 0, 0}, reply, &length),
              UsbError::None);
    ASSERT_EQ(device_->State(), DfuState::DnBusy);

    const DfuOperationContext end = Run(OPERATION_UPLOAD, MakeImage(1, {{0, Bytes(64, 0)}}));
    EXPECT_EQ(end.errorCode, STDFU_NOERROR) << end.errorText;
    EXPECT_GE(Now(), std::chrono::milliseconds(2000));
}

TEST_F(TolerancesTest, WhatIsBeyondTheTolerancesFailsInWords) {
    struct Case {
        const char* what;
        Velmar210Config config;
        Velmar210Faults faults;
        std::uint32_t operation;
        DfuResult error;
        const char* text;
    };
    Velmar210Faults manyStalls;
    manyStalls.stallWhileBusy = 1000;
    Velmar210Config slowErase;
    slowErase.eraseMs = 10 * 60 * 1000;  // beyond any erase's limit
    Velmar210Config stallingErase;
    stallingErase.eraseMs = 500;
    Velmar210Config noErase;
    noErase.commands = {kDfuseGetCommands, kDfuseSetAddress};
    const Case cases[] = {
        {"busy past the erase limit",
         slowErase,
         {},
         OPERATION_ERASE,
         STDFUPRT_ERROR_RETRY,
         "erasing page 0x00000000: device still busy after"},
        {"GETSTATUS stalls on and on", stallingErase, manyStalls, OPERATION_ERASE,
         STDFUPRT_ERROR_DFU, "GETSTATUS: the device stalled"},
        {"a command list without erase",
         noErase,
         {},
         OPERATION_ERASE,
         STDFUPRT_ERROR_UNSUPPORTED,
         "does not support the DfuSe command 0x41"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use(c.config);
        device_->SetFaults(c.faults);
        const DfuHandle image = MakeImage(1, {{0, Pattern(4096, 1)}});
        const DfuOperationContext end = Run(c.operation, Filtered(image, c.operation));
        EXPECT_EQ(end.errorCode, c.error) << end.errorText;
        EXPECT_NE(end.errorText.find(c.text), std::string::npos) << end.errorText;
        EXPECT_LT(end.percent, 100);
    }
}

// The strict reading, as the benchmark compares it: a device announcing more
// than the host takes cannot be read at all.
TEST_F(TolerancesTest, WithoutTheTableALargeTransferSizeIsRefusedByTheHost) {
    Velmar210Config config;
    config.transferSize = 8192;
    Use(config);
    SetDfuTolerances(DfuTolerances::Strict());
    const DfuOperationContext end = Run(OPERATION_UPLOAD, MakeImage(1, {{0, Bytes(100, 0)}}));
    SetDfuTolerances({});
    EXPECT_NE(end.errorCode, STDFU_NOERROR);
    EXPECT_NE(end.errorText.find("UPLOAD of block 0"), std::string::npos) << end.errorText;
}

}  // namespace
}  // namespace velmar::testing
