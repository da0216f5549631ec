#include "launch.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "child_process.h"
#include "cli/verbosity.h"
#include "emulated_bus.h"

namespace velmar::emurun {
namespace {

class Session {
public:
    explicit Session(const LaunchOptions& options)
        : options_(options), loop_(g_main_loop_new(nullptr, FALSE), &g_main_loop_unref) {
        for (const Velmar210Config& config : DeviceConfigs(options)) {
            qCDebug(lcDevice, "device with serial %s, memory %s", config.serial.c_str(),
                    config.memoryFile.empty() ? "in memory only" : config.memoryFile.c_str());
            devices_.push_back(std::make_shared<Velmar210Device>(config));
            devices_.back()->SetFaults(options.faults);
            if (options.schedule.startUnplugged)
                devices_.back()->Unplug();
        }
        // Called on umockdev's worker thread: hand the work to the main loop.
        bus_ = std::make_unique<EmulatedBus>(
            devices_, [this] { g_main_context_invoke(nullptr, &Session::OnDeviceLeft, this); },
            options.node);
    }

    ~Session() {
        // From here on a plug signal waits, blocked, until the process ends.
        HoldPlugSignals();
        for (guint source : sources_)
            if (GSource* s = g_main_context_find_source_by_id(nullptr, source))
                g_source_destroy(s);
        bus_.reset();
    }

    int Run() {
        // The signals are caught before the command starts: it may plug the
        // device in at once, and an uncaught SIGUSR2 would end the launcher.
        // They are handled only once the loop runs, with the command started;
        // one that came earlier, held since the launcher's start, then too.
        for (int signal : {SIGUSR1, SIGUSR2, SIGINT, SIGTERM, SIGHUP})
            sources_.push_back(g_unix_signal_add_full(
                G_PRIORITY_DEFAULT, signal, &Session::OnSignal, new SignalData{this, signal},
                [](gpointer d) { delete static_cast<SignalData*>(d); }));
        ReleasePlugSignals();
        const std::vector<std::string> env = CommandEnvironment(CurrentEnvironment());
        child_ = StartCommand(options_.command, env);
        sources_.push_back(g_child_watch_add(child_, &Session::OnChildExit, this));
        const PlugSchedule& s = options_.schedule;
        if (s.plugAfter)
            After(*s.plugAfter, &Session::OnPlugTimer);
        if (s.unplugAfter)
            After(*s.unplugAfter, &Session::OnUnplugTimer);
        g_main_loop_run(loop_.get());
        HoldPlugSignals();
        WriteStats();
        return status_;
    }

private:
    struct SignalData {
        Session* session;
        int signal;
    };

    void After(std::chrono::milliseconds delay, GSourceFunc function) {
        sources_.push_back(g_timeout_add(static_cast<guint>(delay.count()), function, this));
    }

    void Unplug() {
        bus_->Unplug();
        left_ = true;
        ScheduleReplug();
    }

    // Plugs the devices in; after an unplug with --replug-serial, another
    // Velmar210 comes in place of the first (once).
    void Plug() {
        if (left_ && options_.replugSerial && !replaced_) {
            auto other = std::make_shared<Velmar210Device>(ReplugConfig(options_));
            other->SetFaults(options_.faults);
            bus_->Replace(0, other);
            devices_.push_back(std::move(other));
            replaced_ = true;
        }
        bus_->Plug();
    }

    void ScheduleReplug() {
        if (options_.schedule.replugAfter)
            After(*options_.schedule.replugAfter, &Session::OnPlugTimer);
    }

    void WriteStats() const {
        if (options_.statsFile.empty())
            return;
        std::FILE* out =
            options_.statsFile == "-" ? stderr : std::fopen(options_.statsFile.c_str(), "w");
        if (!out) {
            std::fprintf(stderr, "velmar-emu-run: cannot write %s\n", options_.statsFile.c_str());
            return;
        }
        // The bus's totals, then with several devices each device's own figures.
        Velmar210Stats total;
        for (const auto& device : devices_)
            total += device->Stats();
        WriteFigures(out, "", total);
        if (devices_.size() > 1)
            for (std::size_t i = 0; i < devices_.size(); ++i)
                WriteFigures(out, "device-" + std::to_string(i + 1) + "-", devices_[i]->Stats());
        if (out != stderr)
            std::fclose(out);
    }

    static void WriteFigures(std::FILE* out, const std::string& prefix, const Velmar210Stats& s) {
        const std::pair<const char*, std::uint64_t> figures[] = {
            {"control-transfers", s.controlTransfers},
            {"set-address-commands", s.setAddressCommands},
            {"page-erases", s.pageErases},
            {"data-blocks-written", s.dataBlocksWritten},
            {"bytes-over-unerased", s.bytesOverUnerased},
            {"poll-timeout-ms", s.pollTimeoutMs},
            {"string-requests", s.stringRequests},
            {"busy-stalls", s.busyStalls},
        };
        for (const auto& [name, value] : figures)
            std::fprintf(out, "%s%s %llu\n", prefix.c_str(), name,
                         static_cast<unsigned long long>(value));
    }

    static gboolean OnDeviceLeft(gpointer self) {
        auto* s = static_cast<Session*>(self);
        if (s->bus_->DeviceLeft()) {
            s->left_ = true;
            s->ScheduleReplug();
        }
        return G_SOURCE_REMOVE;
    }

    static gboolean OnPlugTimer(gpointer self) {
        static_cast<Session*>(self)->Plug();
        return G_SOURCE_REMOVE;
    }

    static gboolean OnUnplugTimer(gpointer self) {
        static_cast<Session*>(self)->Unplug();
        return G_SOURCE_REMOVE;
    }

    static gboolean OnSignal(gpointer data) {
        auto* d = static_cast<SignalData*>(data);
        Session* s = d->session;
        if (d->signal == SIGUSR1)
            s->Unplug();
        else if (d->signal == SIGUSR2)
            s->Plug();
        else
            ::kill(s->child_, d->signal);  // the command decides how to end
        return G_SOURCE_CONTINUE;
    }

    static void OnChildExit(GPid, gint waitStatus, gpointer self) {
        auto* s = static_cast<Session*>(self);
        s->status_ = ExitStatus(waitStatus);
        g_main_loop_quit(s->loop_.get());
    }

    const LaunchOptions& options_;
    std::vector<std::shared_ptr<Velmar210Device>> devices_;
    // Owned apart from the destructor, which does not run when the bus cannot
    // be made in the constructor.
    std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop_;
    std::unique_ptr<EmulatedBus> bus_;
    std::vector<guint> sources_;
    pid_t child_ = -1;
    int status_ = 1;
    bool left_ = false;      // a device was unplugged or left
    bool replaced_ = false;  // the --replug-serial device is in place
};

}  // namespace

int Launch(const LaunchOptions& options) {
    Session session(options);
    return session.Run();
}

}  // namespace velmar::emurun
