// Host time of programming 4 MiB (256 KiB in quick mode) into the emulated Velmar210 with zero poll
// timeouts: what the updater itself spends per 2048-byte block (request
// wrappers, context updates, the operation thread, the device model). Goal:
// under 20 us per block, so that a real full-speed device, at about 1 ms per
// control transfer, is the only limit.
//
// The second case sets the address pointer before every block, as simpler hosts
// do, to show what one Set Address per contiguous run saves.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/dfu/dfu_files.h"
#include "platform/dfu/dfu_operation.h"
#include "platform/dfu/dfu_protocol.h"
#include "platform/dfu/dfu_requests.h"
#include "platform/usb/emulated/emulated_backend.h"
#include "quick_mode.h"

namespace {

using namespace velmar;

const std::uint32_t kImageSize = velmar::bench::QuickOr(256u, 4096u) * 1024;
constexpr std::uint32_t kBlock = 2048;
const std::uint32_t kBlocks = kImageSize / kBlock;
constexpr double kGoalMicrosPerBlock = 20.0;

struct Bench {
    Bench() {
        path = backend.Add(device);
        SetUsbBackend(&backend);
        payload.resize(kImageSize);
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
        STDFUFILES_CreateImage(&image, 1);
        STDFUFILES_SetImageElement(image, 0, true, {0, kImageSize, payload.data()});
    }
    ~Bench() {
        STDFUFILES_DestroyImage(&image);
        SetUsbBackend(nullptr);
    }
    void Erase() { device->StoreMemory(1, 0, std::vector<std::uint8_t>(kImageSize, 0xFF)); }

    std::shared_ptr<Velmar210Device> device = std::make_shared<Velmar210Device>();
    EmulatedUsbBackend backend;
    std::string path;
    std::vector<std::uint8_t> payload;
    DfuHandle image = 0;
};

Bench& Shared() {
    static Bench bench;
    return bench;
}

// Times `upgrade` writing the 4 MiB image into an erased device, and counts the
// control transfers it takes per block.
template <typename Upgrade>
void TimeUpgrades(benchmark::State& state, Upgrade upgrade) {
    Bench& b = Shared();
    std::uint64_t transfers = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.Erase();
        const std::uint64_t before = b.device->Stats().controlTransfers;
        state.ResumeTiming();
        upgrade(b);
        transfers += b.device->Stats().controlTransfers - before;
    }
    state.counters["transfers_per_block"] =
        static_cast<double>(transfers) / state.iterations() / kBlocks;
    state.SetBytesProcessed(state.iterations() * std::int64_t{kImageSize});
}

void BM_Upgrade4MiB(benchmark::State& state) {
    TimeUpgrades(state, [&](Bench& b) {
        DfuOperationContext context;
        context.operation = OPERATION_UPGRADE;
        context.image = b.image;
        context.devicePath = b.path;
        DfuHandle handle = 0;
        STDFUPRT_LaunchOperation(&context, &handle);
        WaitForDfuOperation(handle);
        STDFUPRT_StopOperation(handle, &context);
        if (context.percent != 100 || context.errorCode != STDFU_NOERROR)
            state.SkipWithError(context.errorText.c_str());
    });
}
BENCHMARK(BM_Upgrade4MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply([](benchmark::internal::Benchmark* b) {
        if (velmar::bench::QuickMode())
            b->Iterations(1);
        else
            b->MinTime(2.0);
    });

// The same blocks with a Set Address before each, on the calling thread.
void BM_Upgrade4MiBAddressPerBlock(benchmark::State& state) {
    TimeUpgrades(state, [](Bench& b) {
        std::unique_ptr<UsbDevice> device;
        CurrentUsbBackend().Open(b.path, &device);
        DfuOperationContext start;
        OperationContextCell cell(start);
        DfuRequests requests(*device, cell, {});
        requests.SelectAlternate(1);
        requests.EnterIdle();
        for (std::uint32_t block = 0; block < kBlocks; ++block) {
            requests.SetAddress(block * kBlock);
            requests.Download(2, std::span(b.payload).subspan(block * kBlock, kBlock));
            requests.WaitForDownload("writing", block * kBlock, DfuStep::Write);
        }
        requests.Abort();
    });
}
BENCHMARK(BM_Upgrade4MiBAddressPerBlock)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(velmar::bench::OnceWhenQuick);

// Prints the per-block figure and its ratio to the goal after the usual table.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0)
                continue;
            const double totalMs = run.real_accumulated_time / run.iterations * 1e3;
            const double perBlockUs = totalMs * 1e3 / kBlocks;
            std::printf(
                "%s: %u KiB in %.1f ms host time, %.2f us per %u-byte block; goal < %.0f us, "
                "ratio %.2f (%s)\n",
                run.benchmark_name().c_str(), kImageSize / 1024, totalMs, perBlockUs, kBlock,
                kGoalMicrosPerBlock, perBlockUs / kGoalMicrosPerBlock,
                perBlockUs < kGoalMicrosPerBlock ? "met" : "NOT met");
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
