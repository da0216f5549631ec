// A hostile device: the host's DFU code (memory layouts, then an identity read,
// an erase and upgrade, and an upload, each on its operation thread) against a
// USB backend whose every answer comes from the fuzzer's input.
//
// Input, read in order:
//   u16 n, n bytes: the configuration descriptor with everything after it
//     (interfaces, alternate settings, the DFU functional descriptor);
//   per alternate setting of the DFU interface found there: u8 n, n bytes of
//     its string descriptor (the memory layout);
//   then per control transfer or alternate-setting change one outcome byte,
//     taken modulo 5: answered, stalled, timed out, device gone, I/O error; an
//     answered device-to-host transfer continues with u16 n and n bytes (cut to
//     what the host asked for).
// All numbers little-endian. When the input runs out, the device is gone.
//
// With VELMAR_FUZZ_RECORD=FILE the program instead runs the same host code
// against the emulated Velmar210 and writes what it answered in this form to
// FILE: the seed of the corpus.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "platform/dfu/dfu_files.h"
#include "platform/dfu/dfu_operation.h"
#include "platform/dfu/dfu_poll_wait.h"
#include "platform/dfu/dfu_protocol.h"
#include "platform/usb/emulated/emulated_backend.h"
#include "platform/usb/usb_backend.h"
#include "platform/usb/usb_descriptors.h"
#include "platform/usb/emulated/velmar210_device.h"

namespace {

using velmar::UsbError;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kPath = "fuzz:hostile:1";
constexpr UsbError kOutcomes[] = {UsbError::None, UsbError::Stall, UsbError::Timeout,
                                  UsbError::Gone, UsbError::Io};

// The fuzzer's input, read from the front by whichever thread talks to the
// device (one at a time: the host waits for each operation to end).
class Script {
public:
    explicit Script(std::span<const std::uint8_t> input) : input_(input) {}
    bool Empty() const { return pos_ >= input_.size(); }
    std::uint8_t Byte() { return Empty() ? 0 : input_[pos_++]; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
    std::span<const std::uint8_t> Take(std::size_t count) {
        count = std::min(count, input_.size() - pos_);
        auto taken = input_.subspan(pos_, count);
        pos_ += count;
        return taken;
    }
    UsbError Outcome() { return Empty() ? UsbError::Gone : kOutcomes[Byte() % 5]; }

private:
    std::span<const std::uint8_t> input_;
    std::size_t pos_ = 0;
};

// The same form, written.
class Recording {
public:
    void Byte(std::uint8_t value) { bytes_.push_back(value); }
    void U16(std::size_t value) {
        Byte(static_cast<std::uint8_t>(value));
        Byte(static_cast<std::uint8_t>(value >> 8));
    }
    void Block(std::span<const std::uint8_t> data, bool wide) {
        wide ? U16(data.size()) : Byte(static_cast<std::uint8_t>(data.size()));
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }
    void Outcome(UsbError error) {
        for (std::uint8_t i = 0; i < 5; ++i)
            if (kOutcomes[i] == error)
                Byte(i);
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

std::optional<velmar::DfuInterfaceInfo> DescribeFromScript(Script& script) {
    const auto config = script.Take(script.U16());
    auto interfaces = velmar::ParseDfuInterfaces(config);
    if (interfaces.empty() || !interfaces.front().functional)
        return std::nullopt;
    velmar::DfuInterfaceInfo info;
    info.path = kPath;
    info.description = "hostile";
    info.interfaceNumber = interfaces.front().interfaceNumber;
    info.functional = *interfaces.front().functional;
    for (const auto& alternate : interfaces.front().alternates) {
        const auto name = velmar::DecodeStringDescriptor(script.Take(script.Byte()));
        info.alternates.push_back({alternate.alternate, name.value_or("")});
    }
    return info;
}

class ScriptedDevice : public velmar::UsbDevice {
public:
    ScriptedDevice(Script& script, const velmar::DfuInterfaceInfo& info)
        : script_(script), info_(info) {}
    const velmar::DfuInterfaceInfo& Info() const override { return info_; }
    UsbError ControlIn(const velmar::UsbSetup&, std::span<std::uint8_t> data, std::size_t* received,
                       velmar::UsbTimeout) override {
        *received = 0;
        if (const UsbError e = script_.Outcome(); e != UsbError::None)
            return e;
        const std::size_t wanted = script_.U16();
        const auto answer = script_.Take(std::min(wanted, data.size()));
        std::copy(answer.begin(), answer.end(), data.begin());
        *received = answer.size();
        return UsbError::None;
    }
    UsbError ControlOut(const velmar::UsbSetup&, std::span<const std::uint8_t>,
                        velmar::UsbTimeout) override {
        return script_.Outcome();
    }
    UsbError SetAltSetting(std::uint8_t) override { return script_.Outcome(); }

private:
    Script& script_;
    const velmar::DfuInterfaceInfo& info_;
};

class ScriptedBackend : public velmar::UsbBackend {
public:
    explicit ScriptedBackend(std::span<const std::uint8_t> input)
        : script_(input), info_(DescribeFromScript(script_)) {}
    bool Present() const { return info_.has_value(); }
    std::vector<velmar::DfuInterfaceInfo> Enumerate() override {
        return info_ ? std::vector{*info_} : std::vector<velmar::DfuInterfaceInfo>{};
    }
    UsbError Open(std::string_view path, std::unique_ptr<velmar::UsbDevice>* device) override {
        if (!info_ || !velmar::SameDevicePath(path, kPath))
            return UsbError::NoDevice;
        *device = std::make_unique<ScriptedDevice>(script_, *info_);
        return UsbError::None;
    }

private:
    Script script_;
    std::optional<velmar::DfuInterfaceInfo> info_;
};

// The emulated device behind a recorder of its answers.
class RecordedDevice : public velmar::UsbDevice {
public:
    RecordedDevice(std::unique_ptr<velmar::UsbDevice> inner, Recording& out)
        : inner_(std::move(inner)), out_(out) {}
    const velmar::DfuInterfaceInfo& Info() const override { return inner_->Info(); }
    UsbError ControlIn(const velmar::UsbSetup& setup, std::span<std::uint8_t> data,
                       std::size_t* received, velmar::UsbTimeout timeout) override {
        const UsbError e = inner_->ControlIn(setup, data, received, timeout);
        out_.Outcome(e);
        if (e == UsbError::None)
            out_.Block(data.first(*received), true);
        return e;
    }
    UsbError ControlOut(const velmar::UsbSetup& setup, std::span<const std::uint8_t> data,
                        velmar::UsbTimeout timeout) override {
        const UsbError e = inner_->ControlOut(setup, data, timeout);
        out_.Outcome(e);
        return e;
    }
    UsbError SetAltSetting(std::uint8_t alternate) override {
        const UsbError e = inner_->SetAltSetting(alternate);
        out_.Outcome(e);
        return e;
    }

private:
    std::unique_ptr<velmar::UsbDevice> inner_;
    Recording& out_;
};

class RecordingBackend : public velmar::UsbBackend {
public:
    RecordingBackend() : device_(std::make_shared<velmar::Velmar210Device>()) {
        emulated_.Add(device_);
        const Bytes config = device_->ConfigDescriptor();
        out_.Block(config, true);
        const auto interfaces = velmar::ParseDfuInterfaces(config);
        for (const auto& alternate : interfaces.front().alternates)
            out_.Block(device_->StringDescriptor(alternate.iInterface).value_or(Bytes{}), false);
    }
    std::vector<velmar::DfuInterfaceInfo> Enumerate() override {
        auto found = emulated_.Enumerate();
        for (auto& info : found)
            info.path = kPath;
        return found;
    }
    UsbError Open(std::string_view, std::unique_ptr<velmar::UsbDevice>* device) override {
        std::unique_ptr<velmar::UsbDevice> inner;
        const UsbError e = emulated_.Open(emulated_.Enumerate().front().path, &inner);
        if (e == UsbError::None)
            *device = std::make_unique<RecordedDevice>(std::move(inner), out_);
        return e;
    }
    const Bytes& recorded() const { return out_.bytes(); }

private:
    std::shared_ptr<velmar::Velmar210Device> device_;
    velmar::EmulatedUsbBackend emulated_;
    Recording out_;
};

// Filters a copy of `image` for the operation, runs it to its end and releases
// everything it made.
void RunOperation(DfuHandle image, const DfuMapping& target, std::uint32_t operation) {
    DfuHandle copy = 0;
    STDFUFILES_DuplicateImage(image, &copy);
    if (STDFUFILES_FilterImageForOperation(copy, &target, operation, false) == STDFU_NOERROR) {
        DfuOperationContext context;
        context.operation = operation;
        context.image = copy;
        context.devicePath = kPath;
        DfuHandle handle = 0;
        if (STDFUPRT_LaunchOperation(&context, &handle) == STDFU_NOERROR) {
            velmar::WaitForDfuOperation(handle);
            STDFUPRT_StopOperation(handle, &context);
        }
    }
    STDFUFILES_DestroyImage(&copy);
}

DfuHandle MakeImage(std::uint8_t alternate, std::uint32_t address, std::size_t size) {
    DfuHandle image = 0;
    STDFUFILES_CreateImage(&image, alternate);
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    STDFUFILES_SetImageElement(image, 0, true,
                               {address, static_cast<std::uint32_t>(size), data.data()});
    return image;
}

// What an update does with a device: read the memory layouts, the identity
// block, then erase and program one sector and read it back.
void RunHost() {
    DfuMapping* mapping = nullptr;
    std::uint32_t count = 0;
    if (STDFUPRT_CreateMappingFromDevice(kPath, &mapping, &count) != STDFU_NOERROR)
        return;
    if (count >= 2) {
        const DfuMapping& target = mapping[1];
        DfuHandle identity = MakeImage(target.alternate, 0x003FB000, 20);
        RunOperation(identity, target, OPERATION_UPLOAD);
        STDFUFILES_DestroyImage(&identity);
        DfuHandle sector = MakeImage(target.alternate, 0, 4096);
        RunOperation(sector, target, OPERATION_ERASE);
        RunOperation(sector, target, OPERATION_UPGRADE);
        RunOperation(sector, target, OPERATION_UPLOAD);
        STDFUFILES_DestroyImage(&sector);
    }
    STDFUPRT_DestroyMapping(&mapping);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The device's poll timeouts are honoured by count, never by sleeping.
    velmar::SetDfuPollSleeper(
        [](std::chrono::milliseconds, std::stop_token stop) { return !stop.stop_requested(); });
    if (const char* file = std::getenv("VELMAR_FUZZ_RECORD")) {
        RecordingBackend backend;
        velmar::SetUsbBackend(&backend);
        RunHost();
        velmar::SetUsbBackend(nullptr);
        const Bytes& bytes = backend.recorded();
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        std::fprintf(stderr, "recorded %zu bytes of answers into %s\n", bytes.size(), file);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ScriptedBackend backend({data, size});
    if (!backend.Present())
        return 0;
    velmar::SetUsbBackend(&backend);
    RunHost();
    velmar::SetUsbBackend(nullptr);
    return 0;
}
