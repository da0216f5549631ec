#pragma once
// A USB backend in front of another that holds an update at chosen requests:
// the request that matches the next point waits inside the backend, before the
// device sees it, until the test lets it go. The window's thread runs on
// meanwhile, so a test can close the window at a known moment of a real
// update. A stop of the update lets a held request go on, unless the point
// stands for a device that does not answer.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "devicelink/update_events.h"
#include "platform/usb/dfu_class.h"
#include "platform/usb/usb_backend.h"

namespace velmar::test {

// One DFU request as the host sends it: which request, its block number and
// the data of a download.
struct DfuRequestSeen {
    bool in = false;
    DfuRequest request = DfuRequest::GetStatus;
    std::uint16_t block = 0;
    std::span<const std::uint8_t> data;

    bool IsEraseCommand() const {
        return !in && request == DfuRequest::Dnload && block == 0 && data.size() == 5 &&
               data[0] == kDfuseErase;
    }
    bool IsDataBlock(DfuRequest r) const { return request == r && block >= kDfuseFirstDataBlock; }
};

class HeldRequests final : public UsbBackend {
public:
    // Answers true for the request at which the update is to be held.
    using Point = std::function<bool(const DfuRequestSeen&)>;

    explicit HeldRequests(UsbBackend& inner) : inner_(inner) {}
    ~HeldRequests() override { ReleaseAll(); }

    // Points are taken in order: the first request matching the next point is
    // held; requests before it pass. With `stopReleases` false, only the test
    // lets the request go, as a device that does not answer keeps a request.
    void HoldAt(std::string name, Point point, bool stopReleases = true) {
        std::lock_guard lock(mutex_);
        points_.push_back({std::move(name), std::move(point), stopReleases});
    }

    // The point an update is held at now, or empty. Never blocks: the window's
    // thread, which moves the update on, keeps turning while a test polls this.
    std::string HeldAt() {
        std::lock_guard lock(mutex_);
        return held_;
    }

    // Lets the held request go on to the device.
    void Release() {
        std::lock_guard lock(mutex_);
        held_.clear();
        changed_.notify_all();
    }

    // Holds nothing any more, now or later (before the window is torn down).
    void ReleaseAll() {
        std::lock_guard lock(mutex_);
        points_.clear();
        held_.clear();
        open_ = false;
        changed_.notify_all();
    }

    std::vector<DfuInterfaceInfo> Enumerate() override { return inner_.Enumerate(); }
    UsbError Open(std::string_view path, std::unique_ptr<UsbDevice>* device) override {
        std::unique_ptr<UsbDevice> opened;
        const UsbError error = inner_.Open(path, &opened);
        if (error == UsbError::None)
            *device = std::make_unique<Device>(*this, std::move(opened));
        return error;
    }
    bool EnumerationWaitsOnDevices() const override { return inner_.EnumerationWaitsOnDevices(); }
    bool HasHotplug() override { return inner_.HasHotplug(); }
    bool WaitForHotplug(std::chrono::milliseconds timeout) override {
        return inner_.WaitForHotplug(timeout);
    }

private:
    struct NamedPoint {
        std::string name;
        Point point;
        bool stopReleases = true;
    };

    class Device final : public UsbDevice {
    public:
        Device(HeldRequests& owner, std::unique_ptr<UsbDevice> inner)
            : owner_(owner), inner_(std::move(inner)) {}
        const DfuInterfaceInfo& Info() const override { return inner_->Info(); }
        UsbError ControlIn(const UsbSetup& setup, std::span<std::uint8_t> data,
                           std::size_t* received, UsbTimeout timeout) override {
            owner_.Pass(setup, true, {});
            return inner_->ControlIn(setup, data, received, timeout);
        }
        UsbError ControlOut(const UsbSetup& setup, std::span<const std::uint8_t> data,
                            UsbTimeout timeout) override {
            owner_.Pass(setup, false, data);
            return inner_->ControlOut(setup, data, timeout);
        }
        UsbError SetAltSetting(std::uint8_t alternate) override {
            return inner_->SetAltSetting(alternate);
        }

    private:
        HeldRequests& owner_;
        std::unique_ptr<UsbDevice> inner_;
    };

    // Returns when the request may go on to the device.
    void Pass(const UsbSetup& setup, bool in, std::span<const std::uint8_t> data) {
        if (setup.bmRequestType != (in ? kDfuRequestIn : kDfuRequestOut))
            return;
        const DfuRequestSeen seen{in, static_cast<DfuRequest>(setup.bRequest), setup.wValue, data};
        std::unique_lock lock(mutex_);
        if (!open_ || points_.empty() || !points_.front().point(seen))
            return;
        held_ = points_.front().name;
        const bool stopReleases = points_.front().stopReleases;
        points_.pop_front();
        changed_.notify_all();
        // A stop of the update lets the request go on too, as if it had been
        // on its way when the stop came: the stop waits for the operation.
        using namespace std::chrono_literals;
        while (!changed_.wait_for(lock, 5ms, [this] { return held_.empty(); })) {
            if (stopReleases && ::StopRequested()) {
                held_.clear();
                changed_.notify_all();
            }
        }
    }

    UsbBackend& inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<NamedPoint> points_;
    std::string held_;  // the point the update is held at
    bool open_ = true;
};

}  // namespace velmar::test
