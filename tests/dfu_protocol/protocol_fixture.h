#pragma once
// An emulated Velmar210 installed as the USB backend, images built through the
// file library, and operations run to their end, for the protocol tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dfu/dfu_files.h"
#include "platform/dfu/dfu_protocol.h"
#include "platform/dfu/dfuse_format.h"
#include "platform/usb/emulated/emulated_backend.h"
#include "platform/usb/emulated/velmar210_device.h"
#include "support/scoped_port.h"
#include "support/test_support.h"

namespace velmar::testing {

using Bytes = std::vector<std::uint8_t>;

struct ElementSpec {
    std::uint32_t address;
    Bytes data;
};

using test::Pattern;

class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new image handle (released in TearDown).
    DfuHandle MakeImage(std::uint8_t alternate, const std::vector<ElementSpec>& elements);
    DfuseImage ImageContent(DfuHandle image);
    // The image filtered for `operation` on the device's mapping (a new handle).
    DfuHandle Filtered(DfuHandle image, std::uint32_t operation);

    DfuOperationContext ContextFor(std::uint32_t operation, DfuHandle image) const;
    // Launches, waits for the end, stops; returns the final context. The
    // operation's handle is gone afterwards.
    DfuOperationContext Run(std::uint32_t operation, DfuHandle image);

    std::shared_ptr<Velmar210Device> device_ = std::make_shared<Velmar210Device>();
    EmulatedUsbBackend backend_;
    const test::ScopedPort<SetUsbBackend> backendPort_{&backend_};
    std::string path_;
    std::vector<DfuHandle> images_;
    // Every poll wait the operations asked for.
    std::mutex waitsMutex_;
    std::vector<std::chrono::milliseconds> waits_;
    // Virtual time: the poll waits advance it, the busy limits and the
    // device's busy times read it.
    std::atomic<std::int64_t> nowMs_{0};
    std::chrono::milliseconds Now() const { return std::chrono::milliseconds(nowMs_.load()); }
};

}  // namespace velmar::testing
