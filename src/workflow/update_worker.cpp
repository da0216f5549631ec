#include "workflow/update_worker.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbpackage/package_builder.h"
#include "devicelink/database_file_names.h"
#include "devicelink/database_source.h"
#include "devicelink/date_block.h"
#include "devicelink/device_qualification.h"
#include "devicelink/gpsl.h"
#include "devicelink/operation_port.h"
#include "devicelink/update_events.h"
#include "platform/config.h"
#include "platform/failure.h"
#include "platform/printable_text.h"
#include "platform/private_file.h"
#include "platform/progress_bar.h"
#include "platform/resource_module.h"
#include "platform/usb/device_hold.h"
#include "platform/usb/device_watch.h"
#include "platform/work_folder.h"
#include "workflow/database_decryption.h"
#include "workflow/database_in_use.h"
#include "workflow/device_results.h"
#include "workflow/update_log.h"
#include "workflow/working_files.h"

namespace velmar {
UpdateCounts g_updateCounts;
}  // namespace velmar

namespace {

using velmar::MessageIcon;

constexpr std::string_view kIncompleteText =
    "The Velmar210 now holds an incomplete database and must be updated again.";

// Thrown out of a wait when the program closes.
struct Stopped {};

std::atomic<std::int64_t> g_returnWaitSeconds{velmar::kDefaultReturnWait.count()};

// How often an update looks for its device coming back: discovery sees an
// arrival at once (hotplug), so a short look costs only a copy of its list
// and the update goes on within this time of the device's return.
constexpr unsigned kReturnLookMs = 100;

// How many looks an update waits for its device to come back (one at least).
unsigned ReturnWaitLooks() {
    const std::int64_t ms = g_returnWaitSeconds.load() * 1000;
    return static_cast<unsigned>(std::max<std::int64_t>(1, ms / kReturnLookMs));
}

void ShowBar(int pos, std::string_view caption) {
    velmar::ProgressBar& bar = velmar::CurrentProgressBar();
    bar.SetPos(pos);
    bar.SetWindowText(caption);
}

std::string LoadedOr(unsigned id, std::string_view fallback) {
    std::string text(fallback);
    velmar::LoadResourceString(id, text);
    return text;
}

// A package step that failed with `result`, `why` saying what failed: the
// box's text, and the cause, in the same words, with `why` after them where
// the box gives only the result code.
struct PackageError {
    std::string shown;
    velmar::Failure cause;
};
PackageError PackageErrorOf(const std::string& result, const std::string& why,
                            const std::string& base) {
    auto quoting = [](std::string text) { return PackageError{text, velmar::Failure(text)}; };
    if (result == velmar::kPackageNotCameraList)
        return quoting("The camera database cannot be used: " + why);
    if (result == velmar::kTransferFileError)
        return quoting("Unable to prepare the update, the Velmar210 was left as it was: " + why);
    if (result == velmar::kPackageOutputError || result == velmar::kPackageWriteError)
        return quoting("Unable to write the database package " + base + ".bin: " + why);
    // The package is a working file: the user's database is named in `why`.
    std::string text = "Unable to build the database package (" + result + ")";
    return {text, velmar::Failure(text).Noting(why)};
}

class Worker {
public:
    explicit Worker(velmar::Window& view) : view_(view) {}

    void Run() {
        Start();
        try {
            UpdateState state = g_updateState.load();
            for (;;)
                state = Step(state);
        } catch (const Stopped&) {
            // Whether the device is left incomplete is known once nothing more
            // can reach it: a date written completely is written.
            velmar::EndRunningOperation();
            if (writingDate_ && g_upgradeWritten.load() != 0)
                g_deviceIncomplete.store(0);
            // The working files go and the log line is written before the
            // device is let go: whatever releasing it does, neither is lost.
            if (filesPending_)
                CleanupWorkFiles(workFolderUsable_);
            const bool incomplete = g_deviceIncomplete.load() != 0;
            if (incomplete)
                ReportIncomplete();
            record_.SetCause(incomplete ? g_gpsl.m_failureCause.Get() : "stop requested");
            record_.Finish("stopped", logPath_);
            hold_ = {};
        }
    }

private:
    void Start() {
        encryptedPath_ = velmar::DatabaseFile(g_gpsl.m_baseDir);
        database_.emplace(encryptedPath_);  // judged at start, just before the worker
        packageBase_ = g_gpsl.WorkPath(velmar::kDatabaseStem);
        logPath_ = velmar::UpdateLogPath();
        try {
            const std::string folder = g_gpsl.m_baseDir.empty() ? "." : g_gpsl.m_baseDir;
            key_ = velmar::ReadDatabaseKey(folder);
        } catch (const std::exception& error) {
            keyError_ = error.what();
        }
    }

    UpdateState Step(UpdateState state) {
        switch (state) {
            case Reset:
                return DoReset();
            case Connect:
                return DoConnect();
            case Package:
                return DoPackage();
            case Program:
                return DoProgram();
            case Complete:
                return DoComplete();
            case Failed:
                return DoFailed();
            case WaitRemoval:
                return DoWaitRemoval();
        }
        return Reset;
    }

    // Each state stores its successor, as the view and the timer handler read it.
    static UpdateState Next(UpdateState next) {
        g_updateState.store(next);
        return next;
    }

    static void CheckStop() {
        if (::StopRequested())
            throw Stopped{};
    }

    // The event is cleared before the timer starts, so that a tick that comes at
    // once is not lost.
    void WaitForTimer(int id, unsigned periodMs) {
        g_stepEvent.Reset();
        view_.SetTimer(id, periodMs);
        if (!g_stepEvent.Wait())
            throw Stopped{};
    }

    // A string the current module lacks leaves the status as it was.
    void SetStatus(unsigned id) {
        if (std::optional<std::string> text = velmar::CurrentResourceModule().LoadString(id))
            g_gpsl.m_status.Set(std::move(*text));
    }

    // The worker's one way to fail an update: `cause` goes to the update log
    // and to m_failureCause (the console's "Cause:" line), `shown` to the
    // message box.
    void Fail(const velmar::Failure& cause, std::string_view shown) {
        record_.SetCause(cause.Text());
        g_gpsl.m_failureCause.Set(cause.Text());
        view_.MessageBox(shown, LoadedOr(velmar::kStringErrorCaption, "Velmar210 Updater Error"),
                         MessageIcon::Error);
    }
    // The box says it all; the cause adds the step's `context` in front.
    void FailWithin(std::string_view context, const std::string& shown) {
        Fail(velmar::Failure(shown).Within(context), shown);
    }

    static std::string BusyText() {
        return "Unable to open the Velmar210: " +
               std::string(velmar::UsbErrorText(velmar::UsbError::Busy)) + ".";
    }

    // The decryption's step, naming the database as the user knows it.
    std::string DecryptingText() const { return "decrypting " + encryptedPath_; }

    UpdateState DoReset() {
        g_updateState.store(Connect);
        g_gpsl.m_failureCause.Set({});
        g_gpsl.m_notice.Set({});
        g_gpsl.m_previousDatabase.Set({});
        ShowBar(0, "0%");
        WaitForTimer(velmar::kYieldTimer, velmar::kYieldPeriodMs);
        view_.KillTimer(velmar::kYieldTimer);
        // The view may have stored WaitRemoval meanwhile.
        return g_updateState.load();
    }

    UpdateState DoConnect() {
        SetStatus(velmar::kStringConnect);
        if (!g_gpsl.FindDevice(velmar::kDeviceName)) {
            // No device waits: the last result is no news any more.
            g_gpsl.m_resultNote.Set({});
            view_.Invalidate();
            WaitForTimer(velmar::kDeviceTimer, velmar::kDevicePeriodMs);
        } else {
            view_.Invalidate();
        }
        // This arrival has its update now, whatever comes of it.
        g_gpsl.m_updatedArrivals.Add(velmar::KeyOf(g_gpsl.m_devicePath, g_gpsl.m_deviceArrival));
        record_.Begin();
        {
            std::string database = velmar::DatabaseSummaryText();
            record_.SetDatabase(database.empty() ? encryptedPath_ : std::move(database));
        }
        // Every working file of the update, the identity read's included, lies
        // in the private working folder.
        try {
            // Without a session's runtime folder, the user's own fallback is
            // made on first use.
            if (std::filesystem::path(g_gpsl.m_workDir).parent_path() ==
                velmar::PrivateRuntimeFolder())
                velmar::PreparePrivateRuntimeFolder();
            const bool existed = velmar::PreparePrivateFolder(g_gpsl.m_workDir);
            g_gpsl.m_workDirExisted = existed ? 1 : 0;
            workFolderUsable_ = true;
        } catch (const std::exception& error) {
            // A folder that is not ours is neither used nor cleaned up.
            g_gpsl.m_workDirExisted = 1;
            workFolderUsable_ = false;
            filesPending_ = true;
            FailWithin("preparing the working folder", error.what());
            return Next(Failed);
        }
        filesPending_ = true;
        // The device stays claimed from its identity read until its date is
        // written: no other program can send it anything in between.
        hold_ = velmar::DeviceHold(g_gpsl.m_devicePath);
        heldAmong_ = PresentArrivals();
        if (hold_.Error() == velmar::UsbError::Busy) {
            FailWithin("claiming the Velmar210 for its update", BusyText());
            return Next(Failed);
        }
        g_showProgress.store(0);
        record_.Step("identity");
        const bool accepted = CheckDevice(velmar::kDeviceName);
        CheckStop();
        g_showProgress.store(1);
        // Unplugged while its identity was read: the device that comes back
        // is read again (no identity is known yet to compare it with).
        if (g_operationFailed.load() != 0 && hold_.Departed() && !AwaitReturn(false))
            return Next(Failed);
        record_.SetDevice(g_gpsl.m_serial, g_gpsl.m_model);
        const std::optional<velmar::DfuInterfaceInfo> held =
            velmar::PresentDfuInterface(g_gpsl.m_devicePath, std::chrono::milliseconds(0));
        deviceNotice_ = held ? velmar::MissingDescription(*held) : std::string();
        record_.SetNotice(deviceNotice_);
        if (!accepted)
            return Next(WaitRemoval);
        if (g_operationFailed.load() != 0)
            return Next(Failed);  // the identity read has shown what went wrong
        record_.SetPreviousDatabase(velmar::DatabaseDateOf(g_gpsl.m_dateBlock).empty()
                                        ? "none"
                                        : velmar::DatabaseDateOf(g_gpsl.m_dateBlock));
        g_gpsl.m_previousDatabase.Set(velmar::PreviousDatabaseText(g_gpsl.m_dateBlock));
        SetStatus(velmar::kStringPleaseWait);
        view_.Invalidate();

        if (!key_) {
            FailWithin(DecryptingText(), "Unable to decrypt the database: " + keyError_);
            return Next(Failed);
        }
        record_.Step("decrypt");
        // The database decrypted is the one judged and named: a file replaced
        // since is judged first, and one replaced while it is read is read again.
        constexpr int kReads = 3;
        for (int read = 1;; ++read) {
            if (const std::string problem = database_->JudgeIfReplaced(g_gpsl.m_baseDir);
                !problem.empty()) {
                FailWithin(DecryptingText(), problem);
                return Next(Failed);
            }
            if (std::string database = velmar::DatabaseSummaryText(); !database.empty())
                record_.SetDatabase(std::move(database));
            try {
                velmar::DecryptDatabase(*key_, encryptedPath_, DecryptedDatabasePath());
            } catch (const std::exception& error) {
                std::string text = std::string("Unable to decrypt the database: ") + error.what();
                // What stands in place of the decrypted list is the cause a user can act on.
                const std::string output = DecryptedDatabasePath();
                if (const std::string problem = velmar::FileProblem(output, 0);
                    problem.find("stands there") != std::string::npos)
                    text += " (" + output + ": " + problem + ")";
                FailWithin(DecryptingText(), text);
                return Next(Failed);
            }
            if (database_->Unchanged())
                break;
            if (read == kReads) {
                FailWithin(DecryptingText(),
                           "The camera database changed while it was read: " + encryptedPath_);
                return Next(Failed);
            }
        }
        CheckStop();  // a stop while decrypting ends the update here
        return Next(Package);
    }

    UpdateState DoPackage() {
        view_.Invalidate();
        view_.SetTimer(velmar::kDownloadingTimer, velmar::kDownloadingPeriodMs);
        view_.SetTimer(velmar::kAnimationTimer, velmar::kAnimationPeriodMs);
        record_.Step("package");
        const CGPSL::PreparedDatabase prepared = g_gpsl.PrepareDatabase(packageBase_);
        const std::string& result = prepared.result;
        const std::string packageNotice = g_gpsl.m_notice.Get();
        record_.SetNotice(deviceNotice_.empty() || packageNotice.empty()
                              ? deviceNotice_ + packageNotice
                              : deviceNotice_ + "; " + packageNotice);
        view_.KillTimer(velmar::kAnimationTimer);
        CheckStop();  // a stop while packaging ends the update before the device
        ShowBar(100, "100%");
        if (result == packageBase_)
            return Next(Program);  // timer 5 goes on into the programming
        ShowBar(0, "0%");
        view_.KillTimer(velmar::kAnimationTimer);
        view_.KillTimer(velmar::kDownloadingTimer);
        // The log keeps the message the user saw, where it says what failed,
        // rather than the package step's result code.
        const std::string why = prepared.failure ? prepared.failure->Text() : std::string();
        if (result == velmar::kPackageInputError) {
            Fail(velmar::Failure(why).Within(result),
                 LoadedOr(velmar::kStringDatabaseError, "Internet error."));
        } else {
            const PackageError error = PackageErrorOf(result, why, packageBase_);
            Fail(error.cause, error.shown);
        }
        return Next(Failed);
    }

    UpdateState DoProgram() {
        // Unplugged while the package was made: the same device must come back.
        if (hold_.Departed() && !AwaitReturn(true))
            return Next(Failed);
        for (;;) {
            switch (ProgramSteps()) {
                case Programmed::Complete:
                    return Next(Complete);
                case Programmed::Failed:
                    return Next(Failed);
                case Programmed::DeviceLeft:
                    // The device may hold anything from an erased date block
                    // to the whole package: the commit starts again from the
                    // date's erase once the same device is back.
                    if (!AwaitReturn(true))
                        return Next(Failed);
                    break;
            }
        }
    }

    enum class Programmed { Complete, Failed, DeviceLeft };

    // One pass of the commit, from the date's erase to the date.
    Programmed ProgramSteps() {
        record_.Step("program");
        CheckStop();
        // The date block is the update's commit record: it is erased before the
        // package's first sector and written only once the package has been
        // read back intact. An update that stops in between leaves an erased
        // date block, as on a device that was never updated.
        writingDate_ = false;
        g_gpsl.ClearDate();
        g_showProgress.store(1);
        if (!ProgramStepDone())
            return StepFailure();
        g_gpsl.StartUpgrade(packageBase_);
        g_showProgress.store(1);
        if (!ProgramStepDone())
            return StepFailure();
        record_.Step("verify");
        g_gpsl.VerifyPackage(packageBase_);
        if (!ProgramStepDone())
            return StepFailure();
        record_.Step("date");
        g_upgradeWritten.store(0);
        writingDate_ = true;
        g_gpsl.WriteDate();
        // The date stands: the device is complete, whatever comes next (a
        // stop that closed the wait just as the date was written included).
        if (g_operationFailed.load() == 0 || g_upgradeWritten.load() != 0)
            g_deviceIncomplete.store(0);
        // writingDate_ stays set: a stop noticed from here on still finds the
        // date's upgrade, once it has ended, in g_upgradeWritten.
        if (!ProgramStepDone()) {
            // The date was written before the device left: it is complete.
            if (hold_.Departed() && g_upgradeWritten.load() != 0)
                return Programmed::Complete;
            return StepFailure();
        }
        return Programmed::Complete;
    }

    // A failed step: the device left (and is waited for), or the update fails.
    Programmed StepFailure() const {
        return hold_.Departed() ? Programmed::DeviceLeft : Programmed::Failed;
    }

    // The held device left during the update. Waits (status 109) for a
    // Velmar210 to arrive, holds it and reads its identity. With
    // `sameSerial`, only the device of the identity read before is taken:
    // another one fails this update and is left to an update of its own. True
    // when the update can go on with the device now held.
    bool AwaitReturn(bool sameSerial) {
        const std::string serial = g_gpsl.m_serial;
        const std::string model = g_gpsl.m_model;
        const std::vector<std::uint8_t> dateBlock = g_gpsl.m_dateBlock;
        for (;;) {
            hold_ = {};  // its handle closes once no operation uses it
            record_.Step("reconnect");
            // "Downloading data" would otherwise cover the request to connect.
            view_.KillTimer(velmar::kDownloadingTimer);
            SetStatus(velmar::kStringReconnect);
            view_.Invalidate();
            std::optional<Arrival> back = WaitForNewArrival(heldAmong_);
            if (!back) {
                // What the device was doing when it left comes after the box's words.
                const std::string shown =
                    "The Velmar210 was unplugged during the update and did not come back "
                    "within " +
                    std::to_string(g_returnWaitSeconds.load()) + " seconds.";
                Fail(velmar::Failure(shown).Noting(g_gpsl.m_failureCause.Get()), shown);
                return false;
            }
            const std::string heldPath = g_gpsl.m_devicePath;
            const std::uint64_t heldArrival = g_gpsl.m_deviceArrival;
            g_gpsl.m_devicePath = back->first;
            g_gpsl.m_deviceArrival = back->second;
            hold_ = velmar::DeviceHold(g_gpsl.m_devicePath);
            heldAmong_ = PresentArrivals();
            if (hold_.Error() == velmar::UsbError::Busy) {
                // Another DFU program took the device while it was away.
                FailWithin("claiming the Velmar210 that came back", BusyText());
                return false;
            }
            if (!hold_.Held())
                continue;  // gone again before it could be held
            record_.Step("identity");
            g_showProgress.store(0);
            CheckDevice(velmar::kDeviceName);
            CheckStop();
            g_showProgress.store(1);
            if (g_operationFailed.load() != 0) {
                if (hold_.Departed())
                    continue;
                return false;  // the identity read has shown what went wrong
            }
            if (sameSerial && g_gpsl.m_serial != serial) {
                const std::string other = g_gpsl.m_serial;
                g_gpsl.m_serial = serial;
                g_gpsl.m_model = model;
                g_gpsl.m_dateBlock = dateBlock;
                hold_ = {};
                // The other device is an update of its own, after this one's
                // end: this update's device stays the one that left.
                g_gpsl.m_devicePath = heldPath;
                g_gpsl.m_deviceArrival = heldArrival;
                FailWithin({}, "Another Velmar210 (serial " + other +
                                   ") was connected in place of the one being updated (serial " +
                                   serial + "); it was not changed.");
                return false;
            }
            if (sameSerial)
                g_gpsl.m_dateBlock = dateBlock;  // what the device held before the update
            // The arrival that came back has its update in this one.
            g_gpsl.m_updatedArrivals.Add(
                velmar::KeyOf(g_gpsl.m_devicePath, g_gpsl.m_deviceArrival));
            g_gpsl.m_failureCause.Set({});
            SetStatus(velmar::kStringPleaseWait);
            view_.Invalidate();
            return true;
        }
    }

    using Arrival = std::pair<std::string, std::uint64_t>;  // path, arrival number

    static std::vector<Arrival> PresentArrivals() {
        std::vector<Arrival> present;
        for (const velmar::DfuInterfaceInfo& info : velmar::PresentDfuInterfaces())
            present.emplace_back(info.path, info.arrival);
        return present;
    }

    // Waits until discovery lists a Velmar210 that is not in `before`, the
    // arrivals present when the device was held: the held one (a list made
    // before its departure was seen may still show it) and devices that were
    // there all along are not the device coming back. Its path (as FindDevice
    // gives it) and arrival.
    std::optional<Arrival> WaitForNewArrival(const std::vector<Arrival>& before) {
        // Looked for at every tick of the yield timer (which only wakes the
        // worker), so that the wait can end when the device does not come back.
        const unsigned looks = ReturnWaitLooks();
        for (unsigned look = 0; look < looks; ++look) {
            WaitForTimer(velmar::kYieldTimer, kReturnLookMs);
            view_.KillTimer(velmar::kYieldTimer);
            for (const velmar::DfuInterfaceInfo& info : velmar::PresentDfuInterfaces()) {
                if (info.arrival == 0 || info.openFailure != velmar::UsbError::None ||
                    !velmar::IsVelmar210(info) ||
                    std::ranges::find(before, Arrival(info.path, info.arrival)) != before.end())
                    continue;
                std::string path = info.path;
                std::ranges::transform(path, path.begin(), [](unsigned char c) {
                    return static_cast<char>(std::toupper(c));
                });
                return Arrival(std::move(path), info.arrival);
            }
        }
        return std::nullopt;
    }

    // After each step of the programming: false when it failed.
    static bool ProgramStepDone() {
        CheckStop();
        return g_operationFailed.load() == 0;
    }

    // A "Downloading data" still pending would otherwise cover the result.
    // The device stays held until WaitRemoval: the log line and the removal
    // of the working files come first.
    void EndUpdate() {
        view_.KillTimer(velmar::kDownloadingTimer);
        filesPending_ = false;
    }

    UpdateState DoComplete() {
        EndUpdate();
        SetStatus(velmar::kStringComplete);
        // The bar's message with the status: a front end that ends with the
        // last device's result shows both.
        g_gpsl.ShowMessage("Upgrade successful !");
        PublishResult(true);
        view_.Invalidate();
        CleanupWorkFiles(workFolderUsable_);
        record_.Finish("complete", logPath_);
        velmar::g_updateCounts.completed.fetch_add(1);
        return Next(WaitRemoval);
    }

    // The device was stopped between the erase of its date block and the
    // date: it must be updated again.
    void ReportIncomplete() {
        const std::string text = LoadedOr(velmar::kStringIncomplete, kIncompleteText);
        g_gpsl.m_failureCause.Set(text);
        g_gpsl.m_status.Set(LoadedOr(velmar::kStringFailed, "Update Failed.") + "\n" + text);
        view_.Invalidate();
    }

    // What the device holds after a failure that changed its memory, as its
    // commit record (the date block) says when read back.
    enum class Held { Complete, Incomplete, Unknown };
    Held ReadBackCommitRecord() {
        // A device that has left is not asked (discovery's last list may
        // still show it).
        if (!g_gpsl.DevicePresent(true))
            return Held::Unknown;
        // The read-back keeps what the failure showed: its cause, its caption,
        // the identity and what the device held before.
        const std::string caption = velmar::CurrentProgressBar().GetWindowText();
        const std::string cause = g_gpsl.m_failureCause.Get();
        const std::vector<std::uint8_t> before = g_gpsl.m_dateBlock;
        const std::string serial = g_gpsl.m_serial;
        const std::string model = g_gpsl.m_model;
        g_showProgress.store(0);
        g_gpsl.ReadIdentity();
        g_showProgress.store(1);
        const bool read = g_operationFailed.load() == 0 && g_gpsl.m_serial == serial;
        const std::string date = velmar::DatabaseDateOf(g_gpsl.m_dateBlock);
        g_gpsl.m_dateBlock = before;
        g_gpsl.m_serial = serial;
        g_gpsl.m_model = model;
        g_gpsl.m_failureCause.Set(cause);
        // The date is written last, after the package was read back intact:
        // once it stands, the device is complete.
        if (read && writingDate_ && !date.empty()) {
            record_.SetNotice("the date's write reported a failure (" + cause +
                              "), but the date block read back holds " + date);
            return Held::Complete;
        }
        g_gpsl.ShowError(caption);
        return read ? Held::Incomplete : Held::Unknown;
    }

    UpdateState DoFailed() {
        if (g_deviceIncomplete.load() != 0 && ReadBackCommitRecord() == Held::Complete) {
            g_deviceIncomplete.store(0);
            velmar::ProgressBar& bar = velmar::CurrentProgressBar();
            bar.SetBarColor(velmar::kGreen);
            bar.SetTextColor(velmar::kGreen);
            bar.SetPos(100);
            return Next(Complete);
        }
        EndUpdate();
        SetStatus(velmar::kStringFailed);
        // The precise cause when the device link or the worker kept one, else
        // the bar's red caption.
        std::string known = g_gpsl.m_failureCause.Get();
        velmar::Failure cause(known.empty() ? velmar::CurrentProgressBar().GetWindowText()
                                            : std::move(known));
        const bool incomplete = g_deviceIncomplete.exchange(0) != 0;
        if (incomplete) {
            ReportIncomplete();
            cause.Noting(g_gpsl.m_failureCause.Get());
        }
        record_.SetCause(cause.Text());
        record_.Finish("failed", logPath_);
        CleanupWorkFiles(workFolderUsable_);
        PublishResult(false);
        view_.Invalidate();
        velmar::g_updateCounts.failed.fetch_add(1);
        return Next(WaitRemoval);
    }

    // Which device the result belongs to and how many connected devices still
    // wait: the window shows it under the status, the console prints it.
    void PublishResult(bool completed) {
        const unsigned waiting = g_gpsl.WaitingDevices();
        std::string text = velmar::DeviceResultText(velmar::PrintableText(g_gpsl.m_serial),
                                                    g_gpsl.m_status.Get(), waiting);
        g_gpsl.m_resultNote.Set(text);
        velmar::PublishDeviceResult(completed, waiting, std::move(text));
    }

    // Until the updated device leaves, or another connected Velmar210 waits
    // for its update: that one is updated next, without unplugging.
    UpdateState DoWaitRemoval() {
        hold_ = {};
        if (!g_gpsl.UpdatedDeviceLeftOrAnotherWaits())
            WaitForTimer(velmar::kRemovalTimer, velmar::kRemovalPeriodMs);
        return Next(Reset);
    }

    velmar::Window& view_;
    std::string encryptedPath_;
    std::optional<velmar::DatabaseInUse> database_;
    std::string packageBase_;
    std::optional<std::string> key_;
    std::string keyError_;
    std::string deviceNotice_;      // what the device did not give (no product string)
    bool filesPending_ = false;     // working files of an unfinished update may exist
    bool writingDate_ = false;      // the date's upgrade was launched in this update
    bool workFolderUsable_ = true;  // the working folder passed its checks
    velmar::UpdateRecord record_;   // the update log's record of the update under way
    std::string logPath_;
    velmar::DeviceHold hold_;  // the device's interface, claimed while it is updated
    // The arrivals present when hold_ was taken, the held one among them.
    std::vector<std::pair<std::string, std::uint64_t>> heldAmong_;
};

}  // namespace

void UpdateWorker(velmar::Window& view) {
    Worker(view).Run();
}

namespace velmar {

void SetDeviceReturnWait(std::chrono::seconds wait) {
    g_returnWaitSeconds.store(wait.count());
}

std::optional<DfuOperationContext> EndRunningOperation() {
    std::lock_guard lock(g_operationMutex);
    std::optional<DfuOperationContext> ended;
    if (g_gpsl.m_operation != 0) {
        DfuOperationContext& context = ended.emplace();
        velmar::CurrentOperationPort().Stop(g_gpsl.m_operation, &context);
        NoteMemoryChange(context);
        if (context.image == g_gpsl.m_image)
            g_gpsl.m_image = 0;  // an upgrade runs on m_image itself
        if (context.image != 0)
            STDFUFILES_DestroyImage(&context.image);
        g_gpsl.m_operation = 0;
    }
    if (g_gpsl.m_image != 0)
        STDFUFILES_DestroyImage(&g_gpsl.m_image);
    g_gpsl.m_image = 0;
    return ended;
}

UpdateWorkerThread::UpdateWorkerThread(Window& view) {
    // Discovery starts looking now, so that its first answer is ready early.
    PresentDfuInterfaces();
    g_stepEvent.Open();
    g_identityEvent.Open();
    g_updateState.store(Reset);
    g_showProgress.store(1);
    g_deviceIncomplete.store(0);
    // A new worker updates every device it finds, those still plugged in
    // after an earlier worker updated them included.
    g_gpsl.m_updatedArrivals = {};
    g_gpsl.m_resultNote.Set({});
    thread_ = std::thread(UpdateWorker, std::ref(view));
}

UpdateWorkerThread::~UpdateWorkerThread() {
    Stop();
}

void UpdateWorkerThread::Stop() {
    if (!thread_.joinable())
        return;
    g_updateState.store(WaitRemoval);
    RequestStop();
    thread_.join();

    EndRunningOperation();
    // The last device's mapping is of no use to anyone now.
    if (g_gpsl.m_mapping != nullptr)
        CurrentOperationPort().DestroyMapping(&g_gpsl.m_mapping);
    g_gpsl.m_mapping = nullptr;
    g_gpsl.m_alternateCount = 0;
}

}  // namespace velmar
