/*
 * Checks what a CGPSL object tells the user through its two output ports, the progress bar and the
 * message box. The fixture puts in-memory versions behind both ports, so a test calls the link and
 * then reads a snapshot of the bar and the list of recorded boxes. ReportStatus gets a
 * DfuOperationContext filled in by hand; the whole report is expected in one box, and only the
 * target and the error line on the bar. Both texts are compared in full, so a change to wording,
 * spacing, line order or number format in the link has to be repeated here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devicelink/gpsl.h"
#include "platform/message_box.h"
#include "platform/progress_bar.h"
#include "support/recording_message_boxes.h"
#include "support/scoped_port.h"

namespace {

using velmar::MemoryProgressBar;

// Member order matters: the bar and the recorder are built before the ports that take their
// addresses, and are destroyed after them. The link comes last, so it is created with both ports
// in place and is gone before they are.
class StatusReport : public ::testing::Test {
protected:
    // The single digit shows the padding: target 1 appears as "01" both in the box and on the bar.
    void SetUp() override { link_.m_target = 1; }

    MemoryProgressBar bar_;
    velmar::test::RecordingMessageBoxes boxes_;
    const velmar::test::ScopedPort<velmar::SetProgressBar> barPort_{&bar_};
    const velmar::test::ScopedPort<velmar::SetMessageBoxPort> boxesPort_{&boxes_};
    CGPSL link_{"C:\\Programs\\Updater\\app.exe"};
};

TEST_F(StatusReport, ShowErrorTurnsTheBarRedAndShowMessageKeepsItsColours) {
    // Text is switched off first, so the later check on showText proves that ShowError itself
    // switches it on.
    bar_.SetShowText(false);
    link_.ShowError("Unable to find data for that target in the dfu file...");
    auto s = bar_.Snapshot();
    EXPECT_EQ(s.text, "Unable to find data for that target in the dfu file...");
    EXPECT_TRUE(s.showText);
    EXPECT_EQ(s.barColor, velmar::kRed);
    EXPECT_EQ(s.textColor, velmar::kRed);
    EXPECT_EQ(s.backColor, velmar::kWhite);
    EXPECT_EQ(s.barTextColor, velmar::kWhite);

    // The bar is still red from ShowError. Green is a colour neither call would set here, so
    // finding it afterwards shows that ShowMessage leaves the bar colour alone.
    bar_.SetBarColor(velmar::kGreen);
    bar_.SetShowText(false);
    link_.ShowMessage("100%");
    s = bar_.Snapshot();
    EXPECT_EQ(s.text, "100%");
    EXPECT_TRUE(s.showText);
    EXPECT_EQ(s.barColor, velmar::kGreen);
    // The recorder was not cleared in between, so this covers both calls: neither ShowError nor
    // ShowMessage opens a box.
    EXPECT_TRUE(boxes_.Boxes().empty());
}

// Each context gives one report; the table holds the lines that differ from
// the defaults, and the whole text is checked.
TEST_F(StatusReport, ReportSpellsOutTheContextLineByLine) {
    // Each string is a complete line with its newline, exactly as it stands in the report. An
    // empty operation means that the report has no such line at all, as for the codes 3, 5 and 7.
    struct Case {
        DfuOperationContext context;
        std::string error, operation, state, status, request;
    };
    // Sets just the fields that choose a wording. The numeric fields get the same values for every
    // row in the loop below.
    auto make = [](DfuResult error, std::uint32_t op, std::uint8_t state, std::uint8_t status,
                   std::uint32_t request) {
        DfuOperationContext c;
        c.errorCode = error;
        c.operation = op;
        c.lastStatus.bState = state;
        c.lastStatus.bStatus = status;
        c.currentRequest = request;
        return c;
    };
    // The rows walk through the named codes and then step just outside them. States 0 to 10 have
    // names, while 11 gives "(Unknown 0x0B)"; statuses 0 to 15 have names, while 16 gives
    // "(Unknown 0x10)". Requests are named from 0x02000000 to 0x16000000 and matched on the full
    // 32 bits, so 0x0D000000 is the download request but 0x0D000001 is unknown. An error code
    // without a wording is printed with eight upper-case hex digits.
    const std::vector<Case> cases = {
        {make(STDFU_NOERROR, 0, 0, 0, 0x02000000), "Error Code: no error (!)\n",
         "Operation: DETACH\n", "DFU State: STATE_IDLE\n", "DFU Status: STATUS_OK\n",
         "Request: Getting Device Descriptor. \n"},
        {make(0x12345001, 1, 1, 1, 0x03000000),
         "Error Code: Unable to launch operation (Thread problem)\n", "Operation: RETURN\n",
         "DFU State: STATE_DETACH\n", "DFU Status: STATUS_errTARGET\n",
         "Request: Getting DFU Descriptor. \n"},
        {make(0x12345007, 2, 2, 2, 0x04000000), "Error Code: DFU already running\n",
         "Operation: UPLOAD\n", "DFU State: STATE_DFU_IDLE\n", "DFU Status: STATUS_errFILE\n",
         "Request: Getting String Descriptor. \n"},
        {make(0x12345008, 3, 3, 3, 0x05000000), "Error Code: Bad parameter\n", "",
         "DFU State: STATE_DFU_DOWNLOAD_SYNC\n", "DFU Status: STATUS_errWRITE\n",
         "Request: Getting amount of configurations. \n"},
        {make(0x12345009, 4, 4, 4, 0x06000000), "Error Code: Bad state machine in firmware\n",
         "Operation: UPGRADE\n", "DFU State: STATE_DFU_DOWNLOAD_BUSY\n",
         "DFU Status: STATUS_errERASE\n", "Request: Getting Configuration Descriptor. \n"},
        {make(0x1234500A, 5, 5, 5, 0x07000000), "Error Code: Unexpected error\n", "",
         "DFU State: STATE_DFU_DOWNLOAD_IDLE\n", "DFU Status: STATUS_errCHECK_ERASE\n",
         "Request: Getting amount of interfaces. \n"},
        {make(0x1234500B, 4, 6, 6, 0x08000000), "Error Code: DFU error\n", "Operation: UPGRADE\n",
         "DFU State: STATE_DFU_MANIFEST_SYNC\n", "DFU Status: STATUS_errPROG\n",
         "Request: Getting amount of alternates. \n"},
        {make(0x1234500C, 4, 7, 7, 0x09000000), "Error Code: Retry error\n", "Operation: UPGRADE\n",
         "DFU State: STATE_DFU_MANIFEST\n", "DFU Status: STATUS_errVERIFY\n",
         "Request: Getting interface Descriptor. \n"},
        {make(0x1234500D, 4, 8, 8, 0x0A000000), "Error Code: Unknown error 0x1234500D. \n",
         "Operation: UPGRADE\n", "DFU State: STATE_DFU_MANIFEST_WAIT_RESET\n",
         "DFU Status: STATUS_errADDRESS\n", "Request: Opening device. \n"},
        {make(0xDEADBEEF, 4, 9, 9, 0x0B000000), "Error Code: Unknown error 0xDEADBEEF. \n",
         "Operation: UPGRADE\n", "DFU State: STATE_DFU_UPLOAD_IDLE\n",
         "DFU Status: STATUS_errNOTDONE\n", "Request: Closing device. \n"},
        {make(0x1234500B, 4, 10, 10, 0x0C000000), "Error Code: DFU error\n", "Operation: UPGRADE\n",
         "DFU State: STATE_DFU_ERROR\n", "DFU Status: STATUS_errFIRMWARE\n",
         "Request: Detach Request. \n"},
        {make(0x1234500B, 4, 11, 11, 0x0D000000), "Error Code: DFU error\n", "Operation: UPGRADE\n",
         "DFU State: (Unknown 0x0B)\n", "DFU Status: STATUS_errVENDOR\n",
         "Request: Download Request. \n"},
        {make(0x1234500B, 4, 0xFF, 12, 0x0E000000), "Error Code: DFU error\n",
         "Operation: UPGRADE\n", "DFU State: (Unknown 0xFF)\n", "DFU Status: STATUS_errUSBR\n",
         "Request: Upload Request. \n"},
        {make(0x1234500B, 4, 2, 13, 0x0F000000), "Error Code: DFU error\n", "Operation: UPGRADE\n",
         "DFU State: STATE_DFU_IDLE\n", "DFU Status: STATUS_errPOR\n",
         "Request: Get Status Request. \n"},
        {make(0x1234500B, 4, 2, 14, 0x10000000), "Error Code: DFU error\n", "Operation: UPGRADE\n",
         "DFU State: STATE_DFU_IDLE\n", "DFU Status: STATUS_errUNKNOWN\n",
         "Request: Clear Status Request. \n"},
        {make(0x1234500B, 4, 2, 15, 0x11000000), "Error Code: DFU error\n", "Operation: UPGRADE\n",
         "DFU State: STATE_DFU_IDLE\n", "DFU Status: STATUS_errSTALLEDPKT\n",
         "Request: Get State Request. \n"},
        {make(0x1234500B, 4, 2, 16, 0x12000000), "Error Code: DFU error\n", "Operation: UPGRADE\n",
         "DFU State: STATE_DFU_IDLE\n", "DFU Status: (Unknown 0x10)\n",
         "Request: Abort Request. \n"},
        {make(0x1234500B, 7, 2, 0, 0x13000000), "Error Code: DFU error\n", "",
         "DFU State: STATE_DFU_IDLE\n", "DFU Status: STATUS_OK\n", "Request: Selecting target. \n"},
        {make(0x1234500B, 4, 2, 0, 0x14000000), "Error Code: DFU error\n", "Operation: UPGRADE\n",
         "DFU State: STATE_DFU_IDLE\n", "DFU Status: STATUS_OK\n",
         "Request: Awaiting UNPLUG EVENT. \n"},
        {make(0x1234500B, 4, 2, 0, 0x15000000), "Error Code: DFU error\n", "Operation: UPGRADE\n",
         "DFU State: STATE_DFU_IDLE\n", "DFU Status: STATUS_OK\n",
         "Request: Awaiting PLUG EVENT. \n"},
        {make(0x1234500B, 4, 2, 0, 0x16000000), "Error Code: DFU error\n", "Operation: UPGRADE\n",
         "DFU State: STATE_DFU_IDLE\n", "DFU Status: STATUS_OK\n",
         "Request: Identifying device after reenumeration. \n"},
        {make(0x1234500B, 4, 2, 0, 0x01000000), "Error Code: DFU error\n", "Operation: UPGRADE\n",
         "DFU State: STATE_DFU_IDLE\n", "DFU Status: STATUS_OK\n",
         "Request: (unknown 0x01000000). \n"},
        {make(0x1234500B, 4, 2, 0, 0x0D000001), "Error Code: DFU error\n", "Operation: UPGRADE\n",
         "DFU State: STATE_DFU_IDLE\n", "DFU Status: STATUS_OK\n",
         "Request: (unknown 0x0D000001). \n"},
        {make(0x1234500B, 4, 2, 0, 0x17000000), "Error Code: DFU error\n", "Operation: UPGRADE\n",
         "DFU State: STATE_DFU_IDLE\n", "DFU Status: STATUS_OK\n",
         "Request: (unknown 0x17000000). \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error + c.state + c.request);
        // The recorder is shared by all rows; without clearing it, the check for exactly one box
        // would fail from the second row on.
        boxes_.Clear();
        DfuOperationContext context = c.context;
        context.transferSize = 2048;
        // Short values that make the padding visible: block and length are printed with four hex
        // digits, 0x1F as 0x001F and 0x800 as 0x0800, while transfer size and percent are plain
        // decimals.
        context.currentBlock = 0x1F;
        context.currentLength = 0x800;
        context.percent = 42;
        link_.ReportStatus(context);
        // This has to stop the test when no box was recorded, because the next check reads the
        // first one.
        ASSERT_EQ(boxes_.Boxes().size(), 1u);
        // The operation line sits between the error and the transfer size; when it is empty, the
        // transfer size follows the error directly.
        EXPECT_EQ(boxes_.Boxes()[0].text, "Target: 01\n" + c.error + c.operation +
                                              "TransferSize: 2048\n" + c.state + c.status +
                                              c.request +
                                              "CurrentNBlock: 0x001F\n"
                                              "CurrentLength: 0x0800\n"
                                              "Percent: 42%\n");
        const auto s = bar_.Snapshot();
        // The bar text keeps the newline that ends the error line.
        EXPECT_EQ(s.text, "Target 01: " + c.error);
        EXPECT_EQ(s.barColor, velmar::kRed);
        EXPECT_TRUE(s.showText);
    }
}

TEST_F(StatusReport, ContextWithOnlyAnErrorCodeStillGivesEveryLine) {
    // Two digits already fill the field, so 12 is printed without padding.
    link_.m_target = 12;
    DfuOperationContext context;
    context.errorCode = 0x12346004;  // a DfuSe file that cannot be opened
    // A code without a wording, so the report goes straight from the error to the transfer size.
    context.operation = 3;
    link_.ReportStatus(context);
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    // Fields left at their defaults are still reported. State 0 and status 0 have names of their
    // own, but request 0 has none and is shown as unknown, with all eight digits.
    EXPECT_EQ(boxes_.Boxes()[0].text,
              "Target: 12\n"
              "Error Code: Unknown error 0x12346004. \n"
              "TransferSize: 0\n"
              "DFU State: STATE_IDLE\n"
              "DFU Status: STATUS_OK\n"
              "Request: (unknown 0x00000000). \n"
              "CurrentNBlock: 0x0000\n"
              "CurrentLength: 0x0000\n"
              "Percent: 0%\n");
    EXPECT_EQ(bar_.Snapshot().text, "Target 12: Error Code: Unknown error 0x12346004. \n");
}

}  // namespace
