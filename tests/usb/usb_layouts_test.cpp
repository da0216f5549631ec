// The USB and DFU layouts against byte dumps: the reader gives the fields, and
// the writer the same bytes again.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/byte_cursor.h"
#include "platform/usb/dfu_class.h"
#include "platform/usb/usb_descriptors.h"

namespace velmar {
namespace {

using Bytes = std::vector<std::uint8_t>;

// EncodeLayout returns an array whose size depends on the layout. As a vector it can be compared
// with a dump of another length, which then fails the test instead of the build.
template <std::size_t N>
Bytes AsBytes(const std::array<std::uint8_t, N>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(UsbLayouts, DescriptorsReadBackFromTheirDumpsAndWriteThemAgain) {
    // Two-byte fields are stored low byte first, so 0x34, 0x12 reads as 0x1234. The three string
    // indexes differ (1, 2, 3), so that a mix-up of neighbouring fields would show.
    const Bytes deviceDump = {18,   0x01, 0x10, 0x02, 0,    0, 0, 64, 0x34,
                              0x12, 0x78, 0x56, 0x00, 0x02, 1, 2, 3,  1};
    const auto d = DecodeLayout<UsbDeviceDescriptor>(deviceDump);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bcdUSB, 0x0210);
    EXPECT_EQ(d->bMaxPacketSize0, 64);
    EXPECT_EQ(d->idVendor, 0x1234);
    EXPECT_EQ(d->idProduct, 0x5678);
    EXPECT_EQ(d->iProduct, 2);
    EXPECT_EQ(d->iSerialNumber, 3);
    EXPECT_EQ(AsBytes(EncodeLayout(*d)), deviceDump);
    // One byte short of 18 gives no descriptor at all, not a partly filled one.
    EXPECT_FALSE(DecodeLayout<UsbDeviceDescriptor>(std::span(deviceDump).first(17)));

    // A self-powered configuration with one DFU alternate setting.
    const Bytes configDump = {9, 0x02, 27,   0,    1,    1,    0, 0xC0, 100,  //
                              9, 0x04, 2,    0,    0,    0xFE, 1, 2,    7,    //
                              9, 0x21, 0x0D, 0x10, 0x27, 0x00, 8, 0x1A, 0x01};
    // One reader passes through all three descriptors. Each read moves it on by nine bytes, so the
    // reads must keep the order of the dump.
    ByteReader in(configDump);
    const auto c = ReadLayout<UsbConfigDescriptor>(in);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->wTotalLength, configDump.size());
    EXPECT_EQ(c->bmAttributes, 0xC0);
    // The unit is 2 mA, so 100 stands for 200 mA. The field is kept raw.
    EXPECT_EQ(c->bMaxPower, 100);
    const auto i = ReadLayout<UsbInterfaceDescriptor>(in);
    ASSERT_TRUE(i);
    EXPECT_TRUE(i->IsDfuMode());
    EXPECT_EQ(i->bInterfaceNumber, 2);
    EXPECT_EQ(i->iInterface, 7);
    // What is left is the functional descriptor. Its decoder takes a span because this descriptor
    // has more than one valid length.
    std::span<const std::uint8_t> rest;
    ASSERT_TRUE(in.ReadBytes(in.remaining(), rest));
    const auto f = DfuFunctionalDescriptor::Decode(rest);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->bmAttributes, 0x0D);
    // 0x10, 0x27 is 0x2710, or 10000 ms.
    EXPECT_EQ(f->wDetachTimeOut, 10000);
    EXPECT_EQ(f->wTransferSize, 2048);
    EXPECT_EQ(f->bcdDFUVersion, 0x011A);
    // The writer appends to this vector, so writing in the order of reading must give the whole
    // dump again.
    Bytes written;
    ByteWriter out(written);
    WriteLayout(out, *c);
    WriteLayout(out, *i);
    WriteLayout(out, *f);
    EXPECT_EQ(written, configDump);

    // Two bytes of header and two for the one language, 0x0409 with its low byte first. The
    // parentheses around the expected bytes keep the macro from splitting them at the commas.
    EXPECT_EQ(EncodeLanguageDescriptor({kUsbLangEnglishUs}), (Bytes{4, 0x03, 0x09, 0x04}));
}

// DFU 1.0 descriptors end before bcdDFUVersion: read as version 1.0, their
// transfer size intact. Shorter ones, or of another type, are no descriptor.
TEST(UsbLayouts, FunctionalDescriptorsOfDfu10AndDfu11) {
    struct Case {
        const char* what;
        Bytes bytes;
        // No value means that Decode must refuse the bytes; the version is then not looked at.
        std::optional<std::uint16_t> transferSize;
        std::uint16_t version;
    };
    // Both bLength and the number of bytes present set a limit. With bLength 9 but seven bytes
    // there is no room for a version, so it reads as 1.0 with size 0x0200, or 512. With bLength 5
    // the seven bytes present do not help. The padded case has only half a version field, which is
    // ignored.
    const Case cases[] = {
        {"DFU 1.1", {9, 0x21, 0x0B, 0xFF, 0x00, 0x00, 0x08, 0x1A, 0x01}, 2048, 0x011A},
        {"DFU 1.0", {7, 0x21, 0x0B, 0xFF, 0x00, 0x00, 0x10}, 4096, 0x0100},
        {"DFU 1.0 with a byte of padding",
         {8, 0x21, 0x0B, 0xFF, 0x00, 0x40, 0x00, 0x00},
         64,
         0x0100},
        {"bLength longer than the bytes", {9, 0x21, 0x0B, 0xFF, 0x00, 0x00, 0x02}, 512, 0x0100},
        {"too short", {6, 0x21, 0x0B, 0xFF, 0x00, 0x00}, std::nullopt, 0},
        {"bLength too short", {5, 0x21, 0x0B, 0xFF, 0x00, 0x00, 0x08}, std::nullopt, 0},
        {"another type", {9, 0x24, 0x0B, 0xFF, 0x00, 0x00, 0x08, 0x1A, 0x01}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto f = DfuFunctionalDescriptor::Decode(c.bytes);
        // Once both sides agree, a decoded descriptor also means an expected size, so reading
        // c.transferSize below is valid.
        ASSERT_EQ(f.has_value(), c.transferSize.has_value());
        if (!f)
            continue;
        EXPECT_EQ(f->wTransferSize, *c.transferSize);
        EXPECT_EQ(f->bcdDFUVersion, c.version);
        EXPECT_EQ(f->bmAttributes, 0x0B);
        EXPECT_EQ(f->wDetachTimeOut, 255);
    }
}

TEST(UsbLayouts, RequestsAndRepliesReadBackWhatWasWritten) {
    // The length is held apart from the other setup fields but goes out as the last two of the
    // eight bytes: 2048 is 0x0800, written 0x00, 0x08.
    const UsbSetupPacket packet{{0xA1, 0x02, 0x1234, 0x0001}, 2048};
    const Bytes packetDump = {0xA1, 0x02, 0x34, 0x12, 0x01, 0x00, 0x00, 0x08};
    EXPECT_EQ(AsBytes(EncodeLayout(packet)), packetDump);
    const auto readPacket = DecodeLayout<UsbSetupPacket>(packetDump);
    ASSERT_TRUE(readPacket);
    EXPECT_EQ(readPacket->setup.bmRequestType, 0xA1);
    EXPECT_EQ(readPacket->setup.wValue, 0x1234);
    EXPECT_EQ(readPacket->setup.wIndex, 1);
    EXPECT_EQ(readPacket->wLength, 2048);

    // The parts of bmRequestType and of GET_DESCRIPTOR's wValue.
    EXPECT_EQ(UsbRequestType::Of(true, UsbRequestType::kClass, UsbRequestType::kToInterface),
              kDfuRequestIn);
    // Bit 7 is the direction, bits 5 and 6 the type and the low five the recipient. A class
    // request to an interface is thus 0x21 out and 0xA1 in.
    EXPECT_EQ(UsbRequestType::Of(false, UsbRequestType::kClass, UsbRequestType::kToInterface),
              kDfuRequestOut);
    EXPECT_TRUE(UsbRequestType::IsIn(kDfuRequestIn));
    EXPECT_EQ(UsbRequestType::Type(kDfuRequestIn), UsbRequestType::kClass);
    EXPECT_EQ(UsbRequestType::Recipient(kDfuRequestIn), UsbRequestType::kToInterface);
    // The descriptor type goes in the high byte and the index in the low one: type 3 and index 5
    // give 0x0305.
    EXPECT_EQ((UsbDescriptorChoice{kUsbDescString, 5}.Value()), 0x0305);
    EXPECT_EQ(UsbDescriptorChoice::Of(0x0305).index, 5);

    DfuStatusReply reply;
    reply.bStatus = 3;
    // The poll timeout has only three bytes on the wire. This value fills all 24 bits and goes out
    // as 0xEF, 0xCD, 0xAB.
    reply.bwPollTimeout = 0xABCDEF;
    reply.bState = 10;
    reply.iString = 0;
    const Bytes replyDump = {3, 0xEF, 0xCD, 0xAB, 10, 0};
    EXPECT_EQ(AsBytes(reply.Encode()), replyDump);
    const auto readReply = DfuStatusReply::Decode(replyDump);
    ASSERT_TRUE(readReply);
    EXPECT_EQ(readReply->bwPollTimeout, 0xABCDEFu);
    EXPECT_EQ(readReply->bState, 10);
    // A reply cut to five of its six bytes is refused.
    EXPECT_FALSE(DfuStatusReply::Decode(std::span(replyDump).first(5)));

    // The command byte is followed by a four-byte address, low byte first: 0x003FB000 becomes
    // 0x00, 0xB0, 0x3F, 0x00.
    const Bytes erasePage = {0x41, 0x00, 0xB0, 0x3F, 0x00};
    EXPECT_EQ(AsBytes(EncodeLayout(DfuseAddressCommand{kDfuseErase, 0x003FB000})), erasePage);
    const auto command = DecodeLayout<DfuseAddressCommand>(erasePage);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->address, 0x003FB000u);
}

}  // namespace
}  // namespace velmar
