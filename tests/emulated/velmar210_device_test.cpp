/*
 * Checks the emulated DFU device one endpoint 0 request at a time: a test builds a
 * Velmar210Device, selects an alternate setting, steps it through the DFU states and compares
 * replies, memory and counters. The Host helper turns DFU requests into Control calls on one
 * connection. A download is accepted first, reported busy by the next GETSTATUS and settled by the
 * one after, so errors in an address show up late. A download leaves the device in a state that
 * refuses uploads, so the tests send ABORT in between. ReadMemory and StoreMemory reach the memory
 * directly, without going through the protocol.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/usb/dfu_class.h"
#include "platform/usb/emulated/velmar210_device.h"
#include "platform/usb/usb_descriptors.h"
#include "support/test_support.h"

namespace velmar {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Drives the device the way a host drives endpoint 0.
struct Host {
    Velmar210Device& device;
    // Read once, when the Host is built, so device must stay declared before it. After an unplug
    // and a new plug this value is out of date and requests return Gone; a test then needs a new
    // Host.
    std::uint64_t connection = device.Connection();

    UsbError Out(DfuRequest request, std::uint16_t value, Bytes data = {}) {
        return device.Control(connection,
                              {kDfuRequestOut, static_cast<std::uint8_t>(request), value, 0}, data,
                              nullptr);
    }
    // The size of data on entry is the length asked for, and on return it is cut to what the
    // device sent. A buffer used again must first be given its size back.
    UsbError In(DfuRequest request, std::uint16_t value, Bytes* data) {
        std::size_t length = 0;
        UsbError e = device.Control(connection,
                                    {kDfuRequestIn, static_cast<std::uint8_t>(request), value, 0},
                                    *data, &length);
        data->resize(length);
        return e;
    }
    DfuStatusReply Status() {
        Bytes reply(6);
        EXPECT_EQ(In(DfuRequest::GetStatus, 0, &reply), UsbError::None);
        // A reply that cannot be decoded turns into a default one, so the caller's checks go on.
        // The check above is an EXPECT because a gtest ASSERT cannot be used in a function that
        // returns a value.
        return DfuStatusReply::Decode(reply).value_or(DfuStatusReply{});
    }
    UsbError SetAlt(std::uint16_t alt) {
        // 0x01 is a standard request to an interface, unlike the class requests above; the value
        // carries the alternate setting and the index is interface 0.
        return device.Control(connection, {0x01, kUsbReqSetInterface, alt, 0}, {}, nullptr);
    }
    // A DfuSe command or block followed by the two status polls; returns the final status.
    DfuStatusReply Run(std::uint16_t block, Bytes data) {
        EXPECT_EQ(Out(DfuRequest::Dnload, block, std::move(data)), UsbError::None);
        // Even a block that will be refused for its address reports dfuDNBUSY here, and the
        // refusal comes with the second poll. Requests that stall at once must be sent with Out
        // instead, since Run expects the DNLOAD to be accepted.
        DfuStatusReply busy = Status();
        EXPECT_EQ(busy.bState, static_cast<std::uint8_t>(DfuState::DnBusy));
        return Status();
    }
    static Bytes Command(std::uint8_t command, std::uint32_t address) {
        // The address goes out lowest byte first: 0x003FB000 becomes 00 B0 3F 00 after the command
        // byte.
        return {command, static_cast<std::uint8_t>(address),
                static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address >> 16),
                static_cast<std::uint8_t>(address >> 24)};
    }
};

constexpr auto kOk = static_cast<std::uint8_t>(DfuStatus::Ok);
constexpr auto kDnloadIdle = static_cast<std::uint8_t>(DfuState::DnloadIdle);
constexpr auto kError = static_cast<std::uint8_t>(DfuState::Error);

TEST(Velmar210Device, DescriptorsDescribeTwoAlternatesAndTheFunctionalDescriptor) {
    Velmar210Device device;
    auto interfaces = ParseDfuInterfaces(device.ConfigDescriptor());
    ASSERT_EQ(interfaces.size(), 1u);
    ASSERT_EQ(interfaces[0].alternates.size(), 2u);
    ASSERT_TRUE(interfaces[0].functional);
    EXPECT_EQ(interfaces[0].functional->wTransferSize, 2048);
    EXPECT_EQ(interfaces[0].functional->bcdDFUVersion, 0x011A);
    // Follows each alternate's iInterface to its string, so a wrong index in the configuration
    // descriptor fails here as well as a wrong text.
    auto name = [&](int alt) {
        return DecodeStringDescriptor(
            *device.StringDescriptor(interfaces[0].alternates[alt].iInterface));
    };
    EXPECT_EQ(name(0), "@Internal Flash /0x08000000/04*016Ka,01*064Ka,07*128Ka");
    EXPECT_EQ(name(1), "@Velmar210 Data /0x00000000/1024*004Kg");
}

TEST(Velmar210Device, FreshDeviceIsErasedWithTheIdentityBlock) {
    Velmar210Config config;
    config.serial = "87654321";
    config.model = "Test";
    Velmar210Device device(config);
    // Serial, two zero bytes, the model text padded with erased bytes.
    const Bytes expected = {'8', '7', '6', '5',  '4',  '3',  '2',  '1',  0,    0,    'T',
                            'e', 's', 't', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(device.ReadMemory(1, 0x3FB000, 22), expected);
    EXPECT_EQ(device.ReadMemory(1, 0, 16), Bytes(16, 0xFF));
}

TEST(Velmar210Device, EraseSetsTheSectorAndProgrammingOnlyClearsBits) {
    Velmar210Device device;
    Host host{device};
    ASSERT_EQ(host.SetAlt(1), UsbError::None);
    EXPECT_EQ(host.Run(0, Host::Command(kDfuseSetAddress, 0x1000)).bState, kDnloadIdle);
    // Data blocks count from 2: block n goes to the pointer plus (n - 2) * 2048. The pointer does
    // not advance with a write, so the second block 2 lands on the same bytes, and 0x0F & 0xF3
    // leaves 0x03. The first write met erased flash, so 2048 bytes are counted as over unerased
    // data, not 4096.
    EXPECT_EQ(host.Run(2, Bytes(2048, 0x0F)).bStatus, kOk);
    EXPECT_EQ(host.Run(2, Bytes(2048, 0xF3)).bStatus, kOk);  // over unerased data
    EXPECT_EQ(device.ReadMemory(1, 0x1000, 2048), Bytes(2048, 0x03));
    EXPECT_EQ(device.Stats().bytesOverUnerased, 2048u);

    // 0x1800 lies in the middle of the page from 0x1000 to 0x1FFF. The erase must also leave the
    // address pointer at 0x1000: had it moved to 0x1800, block 3 below would land at 0x2000.
    EXPECT_EQ(host.Run(0, Host::Command(kDfuseErase, 0x1800)).bStatus, kOk);
    EXPECT_EQ(device.ReadMemory(1, 0x1000, 4096), Bytes(4096, 0xFF));  // the whole 4 KiB page
    EXPECT_EQ(host.Run(3, Bytes(16, 0x5A)).bStatus, kOk);              // block 3: pointer + 2048
    EXPECT_EQ(device.ReadMemory(1, 0x1800, 16), Bytes(16, 0x5A));
}

// A layout given for alternate setting 1 that describes its 4 MiB is the memory's
// real geometry: an erase takes the whole sector there, and its access bits hold.
// Any other layout only changes what the device announces.
TEST(Velmar210Device, AnAnnouncedLayoutOfTheDataMemoryIsItsGeometry) {
    struct Case {
        const char* layout1;
        std::uint32_t eraseAt;
        std::uint32_t erasedFrom, erasedTo;  // what the erase clears
    };
    // The first three layouts add up to 4 MiB from 0, for example 4*16 + 64 + 31*128 = 4096 KiB,
    // where 0x3E0000 starts the last 128 KiB sector. The fourth covers just 2 MiB and the fifth
    // starts elsewhere, so 0x12345 then falls in the 4 KiB page at 0x12000.
    const Case cases[] = {
        {"@D/0x00000000/64*064Kg", 0x12345, 0x10000, 0x20000},
        {"@D/0x00000000/4*016Kg,1*064Kg,31*128Kg", 0x3E0000, 0x3E0000, 0x400000},
        {"@D/0x00000000/2048*002Kg", 0x1800, 0x1800, 0x2000},
        // Not the 4 MiB from 0: the memory keeps its 4 KiB pages.
        {"@D/0x00000000/32*064Kg", 0x12345, 0x12000, 0x13000},
        {"@D/0x08000000/64*064Kg", 0x12345, 0x12000, 0x13000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout1);
        Velmar210Config config;
        config.layout1 = c.layout1;
        Velmar210Device device(config);
        // Zeros make the erased range stand out as 0xFF. The fill stops at 0x3F0000, below the
        // identity block at 0x3FB000.
        device.StoreMemory(1, 0, Bytes(0x3F0000, 0x00));
        Host host{device};
        ASSERT_EQ(host.SetAlt(1), UsbError::None);
        EXPECT_EQ(host.Run(0, Host::Command(kDfuseErase, c.eraseAt)).bStatus, kOk);
        const Bytes memory = device.ReadMemory(1, 0, 0x3F0000);
        // Looks at the last byte before the range, its first and last bytes, and the first byte
        // after it, which catches a sector that is too large, too small or shifted.
        for (std::uint32_t a : {c.erasedFrom - 1, c.erasedFrom, c.erasedTo - 1, c.erasedTo}) {
            // The 128 KiB sector ends at 0x400000, past the part that was read back, so its upper
            // edge is not compared.
            if (a >= memory.size())
                continue;
            const bool erased = a >= c.erasedFrom && a < c.erasedTo;
            EXPECT_EQ(memory[a], erased ? 0xFF : 0x00) << std::hex << a;
        }
    }

    // A sector the layout does not let be erased or written refuses both.
    Velmar210Config config;
    // 1019 pages of 4 KiB end at 0x3FB000, so the one page marked "a" (readable, but not erasable
    // or writable) is the identity block. With the 4 pages after it the layout makes 1024 pages,
    // the full 4 MiB, and is taken as the geometry.
    config.layout1 = "@D/0x00000000/1019*004Kg,1*004Ka,4*004Kg";
    Velmar210Device device(config);
    const Bytes identity = device.ReadMemory(1, 0x3FB000, 20);
    Host host{device};
    ASSERT_EQ(host.SetAlt(1), UsbError::None);
    EXPECT_EQ(host.Run(0, Host::Command(kDfuseErase, 0x3FB000)).bStatus,
              static_cast<std::uint8_t>(DfuStatus::ErrTarget));
    // The refused erase left the device in dfuERROR, where the next download would stall. Setting
    // the pointer to the protected page is allowed; the data block is what gets refused.
    ASSERT_EQ(host.Out(DfuRequest::ClrStatus, 0), UsbError::None);
    ASSERT_EQ(host.Run(0, Host::Command(kDfuseSetAddress, 0x3FB000)).bStatus, kOk);
    EXPECT_EQ(host.Run(2, Bytes(16, 0)).bStatus, static_cast<std::uint8_t>(DfuStatus::ErrTarget));
    EXPECT_EQ(device.ReadMemory(1, 0x3FB000, 20), identity);
}

// Each script: alternate setting, a DfuSe command or data block, and the status and
// state the device ends in.
TEST(Velmar210Device, RefusesWhatTheLayoutForbids) {
    struct Case {
        const char* what;
        std::uint16_t alt;
        std::uint32_t address;
        bool erase;
        DfuStatus status;
    };
    // A place the layout has but protects gives ErrTarget, a place outside it ErrAddress. The
    // straddling block starts 1024 bytes before the end, so half of its 2048 bytes would fit, yet
    // the whole block is refused.
    const Case cases[] = {
        {"write firmware", 0, 0x08000000, false, DfuStatus::ErrTarget},
        {"erase firmware", 0, 0x08004000, true, DfuStatus::ErrTarget},
        {"write past data memory", 1, 0x00400000, false, DfuStatus::ErrAddress},
        {"write straddling the end", 1, 0x003FFC00, false, DfuStatus::ErrAddress},
        {"erase outside", 1, 0x10000000, true, DfuStatus::ErrAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Velmar210Device device;
        Host host{device};
        ASSERT_EQ(host.SetAlt(c.alt), UsbError::None);
        DfuStatusReply end;
        if (c.erase) {
            end = host.Run(0, Host::Command(kDfuseErase, c.address));
        } else {
            // Set Address succeeds even for an address outside the memory; the range is checked
            // when data arrives.
            ASSERT_EQ(host.Run(0, Host::Command(kDfuseSetAddress, c.address)).bStatus, kOk);
            end = host.Run(2, Bytes(2048, 0));
        }
        EXPECT_EQ(end.bStatus, static_cast<std::uint8_t>(c.status));
        EXPECT_EQ(end.bState, kError);
        // Only CLRSTATUS leaves dfuERROR.
        EXPECT_EQ(host.Out(DfuRequest::Abort, 0), UsbError::Stall);
        EXPECT_EQ(host.Out(DfuRequest::ClrStatus, 0), UsbError::None);
        EXPECT_EQ(host.Status().bState, static_cast<std::uint8_t>(DfuState::DfuIdle));
    }
    Velmar210Device device;
    EXPECT_EQ(device.ReadMemory(0, 0x08000000, 4), Velmar210Device().ReadMemory(0, 0x08000000, 4));
}

TEST(Velmar210Device, RequestsOutsideTheirStatesStall) {
    struct Case {
        const char* what;
        std::function<void(Host&)> setUp;
        std::function<UsbError(Host&)> request;
    };
    // Block 0 carries commands and data starts at 2, which leaves block 1 without a use. A
    // zero-length download asks the device to leave DFU mode and is taken after a download, not in
    // dfuIDLE. The upload case first runs a Set Address, which ends in dfuDNLOAD-IDLE.
    const Case cases[] = {
        {"detach in DFU mode", [](Host&) {}, [](Host& h) { return h.Out(DfuRequest::Detach, 0); }},
        {"zero-length download in dfuIDLE", [](Host&) {},
         [](Host& h) { return h.Out(DfuRequest::Dnload, 2); }},
        {"upload after a download without abort",
         [](Host& h) { h.Run(0, Host::Command(kDfuseSetAddress, 0)); },
         [](Host& h) {
             Bytes b(2048);
             return h.In(DfuRequest::Upload, 2, &b);
         }},
        {"block 1", [](Host&) {}, [](Host& h) { return h.Out(DfuRequest::Dnload, 1, Bytes(4)); }},
        {"unknown command", [](Host&) {},
         [](Host& h) { return h.Out(DfuRequest::Dnload, 0, Bytes{0x55}); }},
        {"block longer than wTransferSize", [](Host&) {},
         [](Host& h) { return h.Out(DfuRequest::Dnload, 2, Bytes(2049)); }},
        {"clear status without an error", [](Host&) {},
         [](Host& h) { return h.Out(DfuRequest::ClrStatus, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Velmar210Device device;
        Host host{device};
        host.SetAlt(1);
        c.setUp(host);
        EXPECT_EQ(c.request(host), UsbError::Stall);
        // A stall also moves the device to dfuERROR. That holds for CLRSTATUS too when there was
        // no error to clear.
        DfuStatusReply s = host.Status();
        EXPECT_EQ(s.bState, kError);
        EXPECT_EQ(s.bStatus, static_cast<std::uint8_t>(DfuStatus::ErrStalledPkt));
    }
}

TEST(Velmar210Device, UploadReadsBlocksFromThePointerAndEndsOnAShortFrame) {
    Velmar210Device device;
    Bytes pattern(3000);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<std::uint8_t>(i * 13);
    // The pattern ends exactly at 0x3FF000. Block 3 starts 2048 bytes after the pointer, so its
    // first 952 bytes are the rest of the pattern (3000 - 2048).
    device.StoreMemory(1, 0x3FF000 - 1000, pattern);
    Host host{device};
    host.SetAlt(1);
    EXPECT_EQ(host.Run(0, Host::Command(kDfuseSetAddress, 0x3FF000 - 1000)).bStatus, kOk);
    // Set Address leaves the device in dfuDNLOAD-IDLE, where an upload stalls; ABORT returns it to
    // dfuIDLE and keeps the pointer.
    EXPECT_EQ(host.Out(DfuRequest::Abort, 0), UsbError::None);
    Bytes block(2048);
    ASSERT_EQ(host.In(DfuRequest::Upload, 3, &block), UsbError::None);
    ASSERT_EQ(block.size(), 2048u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 952),
              Bytes(pattern.begin() + 2048, pattern.end()));
    EXPECT_EQ(host.Status().bState, static_cast<std::uint8_t>(DfuState::UploadIdle));

    // The last block of the memory comes back short and ends the upload.
    EXPECT_EQ(host.Out(DfuRequest::Abort, 0), UsbError::None);
    // From 0x3FFC00 there are 1024 bytes to the end at 0x400000, half of what the host asks for.
    EXPECT_EQ(host.Run(0, Host::Command(kDfuseSetAddress, 0x3FFC00)).bStatus, kOk);
    EXPECT_EQ(host.Out(DfuRequest::Abort, 0), UsbError::None);
    Bytes last(2048);
    ASSERT_EQ(host.In(DfuRequest::Upload, 2, &last), UsbError::None);
    EXPECT_EQ(last.size(), 1024u);
    EXPECT_EQ(host.Status().bState, static_cast<std::uint8_t>(DfuState::DfuIdle));

    // No ABORT is needed, since the short frame already brought the device back to dfuIDLE. Block
    // 0 returns the list of supported commands and ignores the pointer.
    Bytes commands(2048);
    ASSERT_EQ(host.In(DfuRequest::Upload, 0, &commands), UsbError::None);
    EXPECT_EQ(commands, (Bytes{0x00, 0x21, 0x41, 0x92}));
}

TEST(Velmar210Device, LeavingDfuModeManifestsAndResets) {
    Velmar210Device device;
    Host host{device};
    host.SetAlt(1);
    host.Run(0, Host::Command(kDfuseSetAddress, 0));
    // A download without data, sent in dfuDNLOAD-IDLE, is the request to leave. The GETSTATUS that
    // follows triggers it: its reply still arrives, and the device is off the bus right after.
    EXPECT_EQ(host.Out(DfuRequest::Dnload, 2), UsbError::None);
    EXPECT_EQ(host.Status().bState, static_cast<std::uint8_t>(DfuState::Manifest));
    EXPECT_FALSE(device.IsPlugged());
    EXPECT_EQ(host.Out(DfuRequest::Abort, 0), UsbError::Gone);
    device.Plug();
    EXPECT_EQ(host.Out(DfuRequest::Abort, 0), UsbError::Gone);  // an old connection stays gone
    Host again{device};
    EXPECT_EQ(again.Status().bState, static_cast<std::uint8_t>(DfuState::DfuIdle));
}

TEST(Velmar210Device, PollTimeoutsAreThoseConfigured) {
    Velmar210Config config;
    config.pollTimeoutMs = 5;
    config.erasePollTimeoutMs = 0x012345;  // all three bytes on the wire
    Velmar210Device device(config);
    Host host{device};
    host.SetAlt(1);
    // Sent with Out because Run drops the first status reply, and that is the one with the poll
    // time-out.
    host.Out(DfuRequest::Dnload, 0, Host::Command(kDfuseErase, 0));
    EXPECT_EQ(host.Status().bwPollTimeout, 0x012345u);
    // The second poll finishes the erase; without it the device would still be busy when the next
    // block is sent.
    host.Status();
    host.Out(DfuRequest::Dnload, 2, Bytes(8));
    EXPECT_EQ(host.Status().bwPollTimeout, 5u);
}

TEST(Velmar210Device, MemoryFileStartsFreshAndKeepsContentsAcrossInstances) {
    const test::TempDir dir;
    const std::string path = dir.File("memory.bin");
    Velmar210Config config;
    config.memoryFile = path;
    {
        Velmar210Device device(config);
        // The constructor creates the file at its full size, before a single request is made.
        EXPECT_EQ(std::filesystem::file_size(path), 4u * 1024 * 1024);
        Host host{device};
        host.SetAlt(1);
        host.Run(0, Host::Command(kDfuseSetAddress, 0x2000));
        host.Run(2, Bytes{1, 2, 3});
    }
    {
        // The serial read back below is still the default one that the first instance wrote.
        config.serial = "ignored!";  // an existing file is not re-initialised
        Velmar210Device device(config);
        EXPECT_EQ(device.ReadMemory(1, 0x2000, 4), (Bytes{1, 2, 3, 0xFF}));
        EXPECT_EQ(device.ReadMemory(1, 0x3FB000, 8),
                  (Bytes{'1', '2', '3', '4', '5', '6', '7', '8'}));
    }
    // A file that does not have the size of the memory makes the constructor throw; it is neither
    // extended nor filled anew.
    std::filesystem::resize_file(path, 1000);
    EXPECT_THROW(Velmar210Device{config}, std::runtime_error);
}

TEST(Velmar210Device, InjectedFaults) {
    Velmar210Device device;
    Host host{device};
    host.SetAlt(1);
    Velmar210Faults faults;
    faults.timeoutRequest = static_cast<std::uint8_t>(DfuRequest::GetState);
    // The byte at this address comes back with all its bits inverted. It is the second one of the
    // serial, so the neighbours show that no other byte is touched.
    faults.corruptReadAt = 0x3FB001;
    device.SetFaults(faults);
    Bytes state(1);
    EXPECT_EQ(host.In(DfuRequest::GetState, 0, &state), UsbError::Timeout);
    host.Run(0, Host::Command(kDfuseSetAddress, 0x3FB000));
    host.Out(DfuRequest::Abort, 0);
    Bytes id(4);
    ASSERT_EQ(host.In(DfuRequest::Upload, 2, &id), UsbError::None);
    EXPECT_EQ(id, (Bytes{'1', '2' ^ 0xFF, '3', '4'}));

    // Starting from an empty set drops the faults of the step before, which would otherwise stay
    // active.
    faults = {};
    faults.stallRequest = static_cast<std::uint8_t>(DfuRequest::GetStatus);
    // One GETSTATUS passes, the second stalls and the third is answered again, so the fault fires
    // once. The stall leaves dfuERROR behind, which the CLRSTATUS further down clears.
    faults.stallAfter = 1;
    device.SetFaults(faults);
    EXPECT_EQ(host.Out(DfuRequest::Abort, 0), UsbError::None);
    host.Status();
    Bytes reply(6);
    EXPECT_EQ(host.In(DfuRequest::GetStatus, 0, &reply), UsbError::Stall);
    EXPECT_EQ(host.Status().bStatus, static_cast<std::uint8_t>(DfuStatus::ErrStalledPkt));

    faults = {};
    // The first block of 64 bytes stays below 100 and is completed by its two polls. The second
    // would bring the total to 128, so the device vanishes during that DNLOAD and the request
    // itself returns Gone.
    faults.unplugAtByte = 100;
    device.SetFaults(faults);
    host.Out(DfuRequest::ClrStatus, 0);
    host.Run(0, Host::Command(kDfuseSetAddress, 0));
    EXPECT_EQ(host.Out(DfuRequest::Dnload, 2, Bytes(64)), UsbError::None);
    host.Status();
    host.Status();
    EXPECT_EQ(host.Out(DfuRequest::Dnload, 3, Bytes(64)), UsbError::Gone);
    EXPECT_FALSE(device.IsPlugged());
}

// What the device answers GET_DESCRIPTOR with, byte for byte.
TEST(Velmar210Device, DescriptorsAreTheDumpsAUsbHostExpects) {
    Velmar210Config config;
    config.vendorId = 0x1234;
    config.productId = 0x5678;
    config.transferSize = 1024;
    const Velmar210Device device(config);
    const Bytes deviceDump = {18,   0x01, 0x00, 0x02, 0,    0, 0, 64, 0x34,
                              0x12, 0x78, 0x56, 0x00, 0x02, 1, 2, 3,  1};
    EXPECT_EQ(device.DeviceDescriptor(), deviceDump);
    // The total length of 36 is four descriptors of 9 bytes. The transfer size of 1024 shows up
    // low byte first as 0x00, 4, and both alternates share the one functional descriptor at the
    // end.
    const Bytes configDump = {9, 0x02, 36,   0,    1,    1,    0, 0x80, 50,     // configuration
                              9, 0x04, 0,    0,    0,    0xFE, 1, 2,    4,      // alternate 0
                              9, 0x04, 0,    1,    0,    0xFE, 1, 2,    5,      // alternate 1
                              9, 0x21, 0x0B, 0xFF, 0x00, 0x00, 4, 0x1A, 0x01};  // DFU functional
    EXPECT_EQ(device.ConfigDescriptor(), configDump);
    EXPECT_EQ(device.StringDescriptor(0), (Bytes{4, 0x03, 0x09, 0x04}));
}

TEST(Velmar210Device, PollTimeOutsBeyondTheStatusReplysTwentyFourBitsAreRefused) {
    Velmar210Config config;
    // One more than 0xFFFFFF, the largest value three bytes hold. The constructor and
    // SetPollTimeouts both refuse it, while the largest value itself is accepted.
    config.erasePollTimeoutMs = 0x1000000;
    EXPECT_THROW(Velmar210Device{config}, std::invalid_argument);
    Velmar210Device device;
    EXPECT_THROW(device.SetPollTimeouts(0x1000000, 0), std::invalid_argument);
    EXPECT_NO_THROW(device.SetPollTimeouts(0xFFFFFF, 0xFFFFFF));
}

}  // namespace
}  // namespace velmar

namespace velmar {
namespace {

// The ways of real bootloaders the device can show: busy by time whatever the
// poll time-out, GETSTATUS stalls while busy that leave it busy, no Get
// Commands list (block 0 reads memory), a DFU 1.0 descriptor, no product string.
TEST(Velmar210Device, ShowsTheWaysOfRealBootloaders) {
    // The device reads this variable through the clock lambda, so the test moves time by hand and
    // never sleeps. The lambda holds a reference, so the variable has to outlive the device.
    std::chrono::milliseconds now{0};
    Velmar210Config config;
    config.eraseMs = 100;
    config.clock = [&] { return now; };
    Velmar210Device device(config);
    Velmar210Faults faults;
    faults.stallWhileBusy = 2;
    device.SetFaults(faults);
    Host host{device};
    host.SetAlt(1);
    ASSERT_EQ(host.Out(DfuRequest::Dnload, 0, Host::Command(kDfuseErase, 0)), UsbError::None);
    EXPECT_EQ(host.Status().bState, static_cast<std::uint8_t>(DfuState::DnBusy));
    Bytes reply(6);
    for (int stall = 0; stall < 2; ++stall)
        EXPECT_EQ(host.In(DfuRequest::GetStatus, 0, &reply), UsbError::Stall);
    // Read directly, because a GETSTATUS could change what is being checked. An ordinary stall
    // would have led to dfuERROR; these leave the erase running.
    EXPECT_EQ(device.State(), DfuState::DnBusy);
    // The time is still 0, so the erase goes on however often the host polls. The reply announces
    // a wait of 0 ms although 100 ms remain, so a host must go by the state and not by the
    // time-out.
    const DfuStatusReply busy = host.Status();
    EXPECT_EQ(busy.bState, static_cast<std::uint8_t>(DfuState::DnBusy));
    EXPECT_EQ(busy.bwPollTimeout, 0u);
    now = std::chrono::milliseconds(100);
    EXPECT_EQ(host.Status().bState, kDnloadIdle);
    EXPECT_EQ(device.Stats().busyStalls, 2u);

    // No command list: block 0 reads the memory at the pointer.
    Velmar210Config simple;
    simple.getCommands = false;
    simple.dfu10Descriptor = true;
    simple.product.reset();
    Velmar210Device bare(simple);
    Host plain{bare};
    plain.SetAlt(1);
    ASSERT_EQ(plain.Run(0, Host::Command(kDfuseSetAddress, 0x003FB000)).bState, kDnloadIdle);
    ASSERT_EQ(plain.Out(DfuRequest::Abort, 0), UsbError::None);
    Bytes block(16);
    // The device of the upload test answers block 0 with its command list; with getCommands off
    // the same request returns the identity block the pointer was set to.
    ASSERT_EQ(plain.In(DfuRequest::Upload, 0, &block), UsbError::None);
    EXPECT_EQ(block, bare.ReadMemory(1, 0x003FB000, 16));

    const Bytes configBytes = bare.ConfigDescriptor();
    // The DFU 1.0 functional descriptor has no version field and is 7 bytes long, not 9, which
    // makes 9 + 18 + 7 = 34. The total length in bytes 2 and 3 must shrink with it.
    EXPECT_EQ(configBytes.size(), 9u + 2 * 9 + 7);
    EXPECT_EQ(configBytes[2] | configBytes[3] << 8, static_cast<int>(configBytes.size()));
    const auto interfaces = ParseDfuInterfaces(configBytes);
    ASSERT_EQ(interfaces.size(), 1u);
    ASSERT_TRUE(interfaces[0].functional);
    // With no version field to read, the parser has to report 1.0 by itself.
    EXPECT_EQ(interfaces[0].functional->bcdDFUVersion, DfuFunctionalDescriptor::kVersion10);
    EXPECT_EQ(interfaces[0].functional->wTransferSize, 2048);
    const Bytes deviceDescriptor = bare.DeviceDescriptor();
    EXPECT_EQ(deviceDescriptor[15], 0) << "iProduct names no string";
}

}  // namespace
}  // namespace velmar
