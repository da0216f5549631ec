// What the table of tolerances costs, in process against the emulated
// Velmar210 (no USB stack in between, so that the protocol's own share shows):
//  - BM_ToleranceCost: an update's DFU work (erase, program and read back a
//    package-sized image) on a plain device, with the strict reading and with
//    each tolerance alone and all of them; the counters ratio_* are the
//    tolerant times over the strict one, each the fastest of its runs, taken
//    in turn (goal <= 1.02 each); requests_ratio_all the same for the
//    control transfers the device saw (1 when the table asks nothing more);
//  - BM_ZeroPollErase: erases that keep the device busy 1 s each while it asks
//    for a poll time-out of 0; ratio_to_busy is the host's time over the
//    device's own busy time (goal <= 1.05).
// Quick mode: a 64 KiB image (4 MiB otherwise) and 50 ms erases, once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dfu/dfu_files.h"
#include "platform/dfu/dfu_image_store.h"
#include "platform/dfu/dfu_operation.h"
#include "platform/dfu/dfu_protocol.h"
#include "platform/dfu/dfu_tolerances.h"
#include "platform/dfu/image_filter.h"
#include "platform/dfu/memory_layout.h"
#include "platform/usb/emulated/emulated_backend.h"
#include "quick_mode.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::uint32_t kImageSize = velmar::bench::QuickOr(64u, 4096u) * 1024;
const std::uint32_t kEraseMs = velmar::bench::QuickOr(50u, 1000u);
constexpr std::uint32_t kErasedSectors = 2;

// An emulated device installed as the USB backend for the benchmark's life.
class Bench {
public:
    explicit Bench(velmar::Velmar210Config config = {})
        : device_(std::make_shared<velmar::Velmar210Device>(std::move(config))),
          path_(backend_.Add(device_)),
          previous_(velmar::SetUsbBackend(&backend_)) {}
    ~Bench() {
        velmar::SetUsbBackend(previous_);
        for (DfuHandle& image : images_)
            STDFUFILES_DestroyImage(&image);
    }

    DfuHandle Image(std::uint32_t size) {
        std::vector<std::uint8_t> data(size);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
        DfuHandle image = 0;
        STDFUFILES_CreateImage(&image, 1);
        STDFUFILES_SetImageElement(image, 0, true, {0, size, data.data()});
        images_.push_back(image);
        return image;
    }

    // Runs one operation to its end; throws when it fails.
    void Run(std::uint32_t operation, DfuHandle image) {
        DfuOperationContext context;
        context.operation = operation;
        context.image = image;
        context.devicePath = path_;
        DfuHandle handle = 0;
        if (STDFUPRT_LaunchOperation(&context, &handle) != STDFU_NOERROR)
            throw std::runtime_error("the operation did not start");
        velmar::WaitForDfuOperation(handle);
        DfuOperationContext end;
        STDFUPRT_StopOperation(handle, &end);
        if (end.errorCode != STDFU_NOERROR)
            throw std::runtime_error(end.errorText);
    }

    std::uint64_t ControlTransfers() const { return device_->Stats().controlTransfers; }

    // The image filtered for an erase on the device's layout.
    DfuHandle ForErase(DfuHandle image) {
        DfuHandle copy = 0;
        STDFUFILES_DuplicateImage(image, &copy);
        images_.push_back(copy);
        DfuMapping* mapping = nullptr;
        std::uint32_t count = 0;
        STDFUPRT_CreateMappingFromDevice(path_, &mapping, &count);
        STDFUFILES_FilterImageForOperation(copy, &mapping[1], OPERATION_ERASE, false);
        STDFUPRT_DestroyMapping(&mapping);
        return copy;
    }

private:
    velmar::EmulatedUsbBackend backend_;
    std::shared_ptr<velmar::Velmar210Device> device_;
    std::string path_;
    velmar::UsbBackend* previous_;
    std::vector<DfuHandle> images_;
};

// Seconds of one erase, program and read-back with `tolerances`; the control
// transfers it took in *requests.
double UpdateSeconds(const velmar::DfuTolerances& tolerances, std::uint64_t* requests = nullptr) {
    velmar::SetDfuTolerances(tolerances);
    Bench bench;
    const DfuHandle image = bench.Image(kImageSize);
    const DfuHandle erase = bench.ForErase(image);
    const DfuHandle readBack = bench.Image(kImageSize);
    const auto start = Clock::now();
    bench.Run(OPERATION_ERASE, erase);
    bench.Run(OPERATION_UPGRADE, image);
    bench.Run(OPERATION_UPLOAD, readBack);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (requests)
        *requests = bench.ControlTransfers();
    return seconds;
}

void BM_ToleranceCost(benchmark::State& state) {
    using Tolerances = velmar::DfuTolerances;
    const Tolerances strict = Tolerances::Strict();
    const Tolerances all;
    auto only = [&](const std::function<void(Tolerances&)>& change) {
        Tolerances t = strict;
        change(t);
        return t;
    };
    const std::pair<const char*, Tolerances> variants[] = {
        {"ratio_transfer", only([&](Tolerances& t) { t.hostMaxTransfer = all.hostMaxTransfer; })},
        {"ratio_poll_floor", only([&](Tolerances& t) { t.pollFloor = all.pollFloor; })},
        {"ratio_busy_stalls", only([&](Tolerances& t) { t.busyStalls = all.busyStalls; })},
        {"ratio_command_list",
         only([&](Tolerances& t) { t.commandListOptional = all.commandListOptional; })},
        {"ratio_all", all},
    };
    // The fastest run of each: the machine's other work only ever adds.
    double strictSeconds = 1e9;
    std::vector<double> seconds(std::size(variants), 1e9);
    std::uint64_t strictRequests = 0;
    std::uint64_t allRequests = 0;
    try {
        for (auto _ : state) {
            // Interleaved, so that a slow moment of the machine hits all alike.
            strictSeconds = std::min(strictSeconds, UpdateSeconds(strict, &strictRequests));
            for (std::size_t i = 0; i < std::size(variants); ++i)
                seconds[i] = std::min(seconds[i], UpdateSeconds(variants[i].second));
        }
    } catch (const std::exception& e) {
        velmar::SetDfuTolerances({});
        state.SkipWithError(e.what());
        return;
    }
    UpdateSeconds(all, &allRequests);
    velmar::SetDfuTolerances({});
    state.counters["strict_ms"] = strictSeconds * 1000;
    state.counters["requests_ratio_all"] =
        static_cast<double>(allRequests) / static_cast<double>(strictRequests);
    for (std::size_t i = 0; i < std::size(variants); ++i)
        state.counters[variants[i].first] = seconds[i] / strictSeconds;
}
BENCHMARK(BM_ToleranceCost)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(velmar::bench::QuickOr(1, 40));

void BM_ZeroPollErase(benchmark::State& state) {
    velmar::Velmar210Config config;
    config.eraseMs = kEraseMs;  // poll time-outs stay 0
    Bench bench(config);
    const DfuHandle erase = bench.ForErase(bench.Image(kErasedSectors * 4096));
    double seconds = 0;
    try {
        for (auto _ : state) {
            const auto start = Clock::now();
            bench.Run(OPERATION_ERASE, erase);
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const double busy = static_cast<double>(state.iterations()) * kErasedSectors * kEraseMs / 1000;
    state.counters["device_busy_s"] = busy;
    state.counters["ratio_to_busy"] = seconds / busy;
}
BENCHMARK(BM_ZeroPollErase)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(velmar::bench::QuickOr(1, 3));

}  // namespace
BENCHMARK_MAIN();
