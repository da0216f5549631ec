// One whole update of the shipped sample database against the emulated Velmar210
// with zero poll timeouts, on virtual time (timer periods cost nothing), split
// into its phases. Goals: under 1 s from plug-in to "Download complete.", and the
// host's own work (decrypt, package, DfuSe file) under 150 ms. The same update on
// the real clock shows how long each operation waits for the view's poll once
// it is done. Five rounds, one in quick mode.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dbpackage/package_builder.h"
#include "devicelink/gpsl.h"
#include "devicelink/operation_port.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/progress_bar.h"
#include "platform/resource_module.h"
#include "platform/usb/emulated/emulation.h"
#include "quick_mode.h"
#include "workflow/database_decryption.h"
#include "workflow/timer_loop.h"
#include "workflow/update_worker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kTotalGoalMs = 1000;
constexpr double kHostGoalMs = 150;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The moments that divide an update into its phases.
struct Marks {
    std::mutex mutex;
    Clock::time_point start, identityRead, decrypted, packaged, programmed, complete;
    int pleaseWaitRepaints = 0;
    int eraseLaunches = 0;
    int upgradeStops = 0;
};

// Notes when the programming starts (the first erase: the date block is
// cleared before the package) and when the package's upgrade ends (the second);
// the rest goes to the protocol library.
class MarkingOperations : public velmar::ForwardingOperationPort {
public:
    MarkingOperations(velmar::OperationPort& library, Marks& marks)
        : ForwardingOperationPort(library), marks_(marks) {}
    DfuResult Launch(const DfuOperationContext* context, DfuHandle* operation) override {
        if (context->operation == OPERATION_ERASE) {
            std::lock_guard lock(marks_.mutex);
            if (++marks_.eraseLaunches == 1)
                marks_.packaged = Clock::now();
        }
        return ForwardingOperationPort::Launch(context, operation);
    }
    DfuResult Stop(DfuHandle operation, DfuOperationContext* context) override {
        DfuResult result = ForwardingOperationPort::Stop(operation, context);
        if (context->operation == OPERATION_UPGRADE && context->percent == 100) {
            std::lock_guard lock(marks_.mutex);
            if (++marks_.upgradeStops == 2)
                marks_.programmed = Clock::now();
        }
        return result;
    }

private:
    Marks& marks_;
};

class BenchView : public velmar::TimerLoop {
public:
    explicit BenchView(Marks& marks) : TimerLoop(Time::Virtual), marks_(marks) {}

protected:
    void OnInvalidate() override {
        const std::string status = g_gpsl.m_status.Get();
        std::lock_guard lock(marks_.mutex);
        if (status == "Please Wait....") {
            // The first repaint follows the identity read, the second opens the package step.
            if (++marks_.pleaseWaitRepaints == 1)
                marks_.identityRead = Clock::now();
            else if (marks_.pleaseWaitRepaints == 2)
                marks_.decrypted = Clock::now();
        } else if (status == "Download complete.") {
            marks_.complete = Clock::now();
        }
    }

private:
    Marks& marks_;
};

// CPU time of the calling thread: on a shared, loaded machine the wall clock
// tells more about the neighbours than about this code.
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double ProcessCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A program folder of the benchmark's own with the configuration, and the
// database when asked for, removed with what is in it; no path when it
// cannot be made.
struct ProgramFolder {
    explicit ProgramFolder(bool withDatabase) {
        char pattern[] = "/tmp/velmar-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        path = pattern;
        const fs::path dist = VELMAR_DIST_DIR;
        fs::copy_file(dist / "DFUpdate_corvane.conf", path / "DFUpdate_corvane.conf");
        if (withDatabase)
            fs::copy_file(dist / "Velmar210DB_E.txt", path / "Velmar210DB_E.txt");
    }
    ~ProgramFolder() {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;
    fs::path path;
};

// The status texts, progress bar and date a whole update uses, set for the
// benchmark's scope.
struct UpdatePorts {
    UpdatePorts() {
        velmar::SetResourceModule(&strings);
        velmar::SetProgressBar(&bar);
        velmar::SetClock(&today);
    }
    ~UpdatePorts() {
        velmar::SetClock(nullptr);
        velmar::SetProgressBar(nullptr);
        velmar::SetResourceModule(nullptr);
    }
    UpdatePorts(const UpdatePorts&) = delete;
    UpdatePorts& operator=(const UpdatePorts&) = delete;

    velmar::StringTableModule strings{{{105, "Connect the Velmar210."},
                                       {106, "Please Wait...."},
                                       {111, "Download complete."},
                                       {112, "Update Failed."}}};
    velmar::MemoryProgressBar bar;
    velmar::FixedClock today{{2026, 12, 17}};
};

void BM_WholeUpdate(benchmark::State& state) {
    const ProgramFolder folder(true);
    if (folder.path.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path& program = folder.path;

    const UpdatePorts ports;

    double identity = 0, decrypt = 0, package = 0, programming = 0, date = 0, total = 0;
    double cpu = 0;
    for (auto _ : state) {
        velmar::ResetGpsl((program / "DFUpdate_corvane").string());
        g_gpsl.m_baseDir = program.string() + "/";
        g_gpsl.m_workDir = (program / "work").string();
        Marks marks;
        MarkingOperations operations(velmar::CurrentOperationPort(), marks);
        velmar::SetOperationPort(&operations);
        {
            velmar::EmulationSession emulation;  // plugged in: the update starts at once
            BenchView view(marks);
            const unsigned finished = velmar::g_updateCounts.Finished();
            marks.start = Clock::now();
            cpu -= ProcessCpuMs();
            view.SetTimer(velmar::kPollTimer, velmar::kPollPeriodMs);
            velmar::UpdateWorkerThread worker(view);
            view.RunUntil([&] {
                return velmar::g_updateCounts.Finished() > finished &&
                       view.IsTimerRunning(velmar::kRemovalTimer);
            });
            cpu += ProcessCpuMs();
            for (int id = velmar::kPollTimer; id <= velmar::kRemovalTimer; ++id)
                view.KillTimer(id);
            worker.Stop();
        }
        velmar::SetOperationPort(nullptr);
        if (velmar::g_updateCounts.failed.load() > 0) {
            state.SkipWithError("the update failed");
            break;
        }
        identity += Ms(marks.identityRead - marks.start);
        decrypt += Ms(marks.decrypted - marks.identityRead);
        package += Ms(marks.packaged - marks.decrypted);
        programming += Ms(marks.programmed - marks.packaged);
        date += Ms(marks.complete - marks.programmed);
        total += Ms(marks.complete - marks.start);
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0) {
        state.counters["identity_ms"] = identity / n;
        state.counters["decrypt_ms"] = decrypt / n;
        state.counters["package_ms"] = package / n;
        state.counters["program_ms"] = programming / n;
        state.counters["date_ms"] = date / n;
        state.counters["total_ms"] = total / n;
        state.counters["host_ms"] = (decrypt + package) / n;
        state.counters["total_to_goal"] = total / n / kTotalGoalMs;
        state.counters["cpu_all_threads_ms"] = cpu / n;
        state.counters["host_to_goal"] = (decrypt + package) / n / kHostGoalMs;
        state.counters["peak_rss_MiB"] = PeakRssKiB() / 1024.0;
    }
}
BENCHMARK(BM_WholeUpdate)->Unit(benchmark::kMillisecond)->Iterations(velmar::bench::QuickOr(1, 5));

// The same update on the real clock, as the console updater runs it: how long
// each operation, once done, waits until the view's poll takes it over (its
// stop), and the whole update from the start of the worker to its end. The
// device answers at once (in-process, no poll time-outs), so what is left is
// the updater's own time.
class PollWaitOperations : public velmar::ForwardingOperationPort {
public:
    struct Operation {
        std::uint32_t code = 0;
        DfuHandle handle = 0;
        Clock::time_point done{}, stopped{};
    };

    explicit PollWaitOperations(velmar::OperationPort& library)
        : ForwardingOperationPort(library), library_(library) {}
    ~PollWaitOperations() override { StopWatching(); }

    DfuResult Launch(const DfuOperationContext* context, DfuHandle* operation) override {
        const DfuResult result = ForwardingOperationPort::Launch(context, operation);
        if (result == STDFU_NOERROR)
            Watch(*operation, context->operation);
        return result;
    }
    DfuResult Stop(DfuHandle operation, DfuOperationContext* context) override {
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            for (Operation& o : operations_)
                if (o.handle == operation && o.stopped == Clock::time_point{})
                    o.stopped = now;
        }
        return ForwardingOperationPort::Stop(operation, context);
    }
    void StopWatching() {
        quit_ = true;
        std::vector<std::thread> watchers;
        {
            std::lock_guard lock(mutex_);
            watchers.swap(watchers_);
        }
        for (std::thread& t : watchers)
            t.join();
    }
    std::vector<Operation> Operations() {
        std::lock_guard lock(mutex_);
        return operations_;
    }

private:
    // Notes the moment the operation's status first says it is done or failed,
    // looking every 100 us: what the poll would see at once, without its timer.
    void Watch(DfuHandle handle, std::uint32_t code) {
        std::lock_guard lock(mutex_);
        const std::size_t index = operations_.size();
        operations_.push_back({code, handle});
        watchers_.emplace_back([this, handle, index] {
            while (!quit_) {
                DfuOperationContext context;
                if (library_.GetStatus(handle, &context) != STDFU_NOERROR)
                    return;  // already stopped
                if (context.percent == 100 || context.errorCode != STDFU_NOERROR) {
                    std::lock_guard lock(mutex_);
                    if (operations_[index].stopped == Clock::time_point{})
                        operations_[index].done = Clock::now();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }

    velmar::OperationPort& library_;
    std::mutex mutex_;
    std::vector<Operation> operations_;
    std::vector<std::thread> watchers_;  // launched by the worker and by the view
    std::atomic<bool> quit_{false};
};

const char* OperationName(std::uint32_t code) {
    switch (code) {
        case OPERATION_UPLOAD:
            return "upload";
        case OPERATION_ERASE:
            return "erase";
        case OPERATION_UPGRADE:
            return "upgrade";
        default:
            return "operation";
    }
}

void BM_WholeUpdateRealClock(benchmark::State& state) {
    const ProgramFolder folder(true);
    if (folder.path.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path& program = folder.path;
    const UpdatePorts ports;

    std::vector<double> waits;  // per operation, in the order they ran, summed over rounds
    std::vector<std::uint32_t> codes;
    double total = 0;
    for (auto _ : state) {
        velmar::ResetGpsl((program / "DFUpdate_corvane").string());
        g_gpsl.m_baseDir = program.string() + "/";
        g_gpsl.m_workDir = (program / "work").string();
        PollWaitOperations operations(velmar::CurrentOperationPort());
        velmar::SetOperationPort(&operations);
        Clock::time_point start, end;
        {
            velmar::EmulationSession emulation;
            velmar::TimerLoop view(velmar::TimerLoop::Time::Real);
            const unsigned finished = velmar::g_updateCounts.Finished();
            start = Clock::now();
            view.SetTimer(velmar::kPollTimer, velmar::kPollPeriodMs);
            velmar::UpdateWorkerThread worker(view);
            view.RunUntil([&] { return velmar::g_updateCounts.Finished() > finished; });
            end = Clock::now();
            for (int id = velmar::kPollTimer; id <= velmar::kDownloadingTimer; ++id)
                view.KillTimer(id);
            worker.Stop();
        }
        operations.StopWatching();
        velmar::SetOperationPort(nullptr);
        if (velmar::g_updateCounts.failed.load() > 0) {
            state.SkipWithError("the update failed");
            break;
        }
        const std::vector<PollWaitOperations::Operation> ran = operations.Operations();
        waits.resize(std::max(waits.size(), ran.size()), 0.0);
        codes.resize(waits.size(), 0);
        for (std::size_t i = 0; i < ran.size(); ++i) {
            codes[i] = ran[i].code;
            if (ran[i].done != Clock::time_point{} && ran[i].stopped > ran[i].done)
                waits[i] += Ms(ran[i].stopped - ran[i].done);
        }
        total += Ms(end - start);
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0) {
        double sum = 0;
        for (std::size_t i = 0; i < waits.size(); ++i) {
            char name[48];
            std::snprintf(name, sizeof name, "poll_wait_%zu_%s_ms", i + 1, OperationName(codes[i]));
            // Never 0: a wait too short to see still counts as measured.
            state.counters[name] = std::max(waits[i] / n, 1e-3);
            sum += waits[i] / n;
        }
        state.counters["poll_wait_all_ms"] = std::max(sum, 1e-3);
        state.counters["operations"] = static_cast<double>(waits.size());
        state.counters["total_ms"] = total / n;
    }
}
BENCHMARK(BM_WholeUpdateRealClock)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(velmar::bench::QuickOr(1, 5));

// The host's share alone, step by step: decrypt, package, DfuSe file.
void BM_HostSteps(benchmark::State& state) {
    const ProgramFolder folder(false);
    if (folder.path.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path& program = folder.path;
    velmar::ResetGpsl((program / "DFUpdate_corvane").string());
    g_gpsl.m_baseDir = program.string() + "/";
    g_gpsl.m_workDir = (program / "work").string();
    fs::create_directory(g_gpsl.m_workDir);
    const std::string key = velmar::ReadDatabaseKey(program);
    const std::string base = g_gpsl.WorkPath("Velmar210DB");

    double decrypt = 0, package = 0, dfu = 0, cpuDecrypt = 0, cpuPackage = 0, cpuDfu = 0;
    for (auto _ : state) {
        const double c0 = ThreadCpuMs();
        const auto t0 = Clock::now();
        velmar::DecryptDatabase(key, (fs::path(VELMAR_DIST_DIR) / "Velmar210DB_E.txt").string(),
                                g_gpsl.m_workDir + "/diofoc1hkn7gqx63p4.bin");
        const auto t1 = Clock::now();
        const double c1 = ThreadCpuMs();
        const std::string result =
            BuildDatabasePackage(g_gpsl.WorkPath("diofoc1hkn7gqx63p4"), g_gpsl.WorkPath(""));
        const auto t2 = Clock::now();
        const double c2 = ThreadCpuMs();
        g_gpsl.AddFile(base + ".bin", 0);
        g_gpsl.BuildImage(1);
        g_gpsl.WriteDfuFile(base + ".dfu");
        const auto t3 = Clock::now();
        const double c3 = ThreadCpuMs();
        if (result != "SUCCESS") {
            state.SkipWithError(result.c_str());
            break;
        }
        decrypt += Ms(t1 - t0);
        package += Ms(t2 - t1);
        dfu += Ms(t3 - t2);
        cpuDecrypt += c1 - c0;
        cpuPackage += c2 - c1;
        cpuDfu += c3 - c2;
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0) {
        state.counters["decrypt_ms"] = decrypt / n;
        state.counters["package_ms"] = package / n;
        state.counters["dfu_file_ms"] = dfu / n;
        state.counters["host_ms"] = (decrypt + package + dfu) / n;
        state.counters["host_to_goal"] = (decrypt + package + dfu) / n / kHostGoalMs;
        state.counters["cpu_decrypt_ms"] = cpuDecrypt / n;
        state.counters["cpu_package_ms"] = cpuPackage / n;
        state.counters["cpu_dfu_file_ms"] = cpuDfu / n;
        state.counters["cpu_host_ms"] = (cpuDecrypt + cpuPackage + cpuDfu) / n;
        state.counters["cpu_host_to_goal"] = (cpuDecrypt + cpuPackage + cpuDfu) / n / kHostGoalMs;
    }
}
BENCHMARK(BM_HostSteps)->Unit(benchmark::kMillisecond)->Iterations(velmar::bench::QuickOr(1, 5));

}  // namespace

BENCHMARK_MAIN();
