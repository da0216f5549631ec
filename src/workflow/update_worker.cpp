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

// How long a device that another program holds is waited for, at least,
// before its plug-in ends without an update.
constexpr unsigned kHeldWaitMs = 15'000;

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
        g_gpsl.m_failureCause.Set(cause);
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
        g_gpsl.m_failureCause.Clear();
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
        // This arrival has its update now, whatever comes of it; one that
        // ends without it says so below.
        arrival_ = velmar::KeyOf(g_gpsl.m_devicePath, g_gpsl.m_deviceArrival);
        g_gpsl.m_arrivals.End(arrival_);
        record_.Begin();
        // Until its identity is read the device is known by its USB serial
        // number: a result, a log line or a device that comes back is told
        // by it.
        usbSerial_ = g_gpsl.ChosenUsbSerial();
        g_gpsl.m_serial = usbSerial_;
        g_gpsl.m_model.clear();
        g_gpsl.m_dateBlock.clear();
        identityRead_ = false;
        returnWaitEnded_ = false;
        clearingDate_ = false;
        writingDate_ = false;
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
        if (const std::optional<Refusal> refused = HoldWhenFree(); refused) {
            // Another program kept it, or it left first: this plug-in ends
            // without its update, and says so.
            g_gpsl.m_arrivals.End(arrival_, velmar::ArrivalEnd::NotUpdated);
            record_.SetDevice(usbSerial_, {});
            Fail(refused->cause, refused->shown);
            return Next(Failed);
        }
        g_showProgress.store(0);
        record_.Step("identity");
        const bool accepted = CheckDevice(velmar::kDeviceName);
        CheckStop();
        g_showProgress.store(1);
        // Unplugged while its identity was read: only the same device (by its
        // USB serial number, when it has one) coming back goes on; another
        // one has an update of its own.
        if (IdentityFailed() && FailedFor(velmar::FailureCode::DeviceGone) &&
            !AwaitReturn(usbSerial_)) {
            g_gpsl.m_arrivals.End(arrival_, velmar::ArrivalEnd::NotUpdated);
            record_.SetDevice(usbSerial_, {});
            return Next(Failed);
        }
        record_.SetDevice(g_gpsl.m_serial, g_gpsl.m_model);
        const std::optional<velmar::DfuInterfaceInfo> held =
            velmar::PresentDfuInterface(g_gpsl.m_devicePath, std::chrono::milliseconds(0));
        deviceNotice_ = held ? velmar::MissingDescription(*held) : std::string();
        record_.SetNotice(deviceNotice_);
        if (!accepted)
            return Next(WaitRemoval);
        if (IdentityFailed())
            return Next(Failed);  // the identity read has shown what went wrong
        identityRead_ = true;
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
                const std::string standing = velmar::WhatStandsAt(output);
                if (!standing.empty())
                    text += " (" + output + ": " + standing + ")";
                Fail(velmar::Failure(standing.empty() ? velmar::FailureCode::Database
                                                      : velmar::FailureCode::HostFile,
                                     text)
                         .Within(DecryptingText()),
                     text);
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
        if (hold_.Departed() && !AwaitReturn(g_gpsl.m_serial))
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
                    if (!AwaitReturn(g_gpsl.m_serial))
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
        clearingDate_ = true;
        g_gpsl.ClearDate();
        g_showProgress.store(1);
        if (!ProgramStepDone())
            return StepFailure();
        clearingDate_ = false;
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
            NoteDeparture();
            // The date was written before the device left: it is complete.
            if (FailedFor(velmar::FailureCode::DeviceGone) && g_upgradeWritten.load() != 0)
                return Programmed::Complete;
            return StepFailure();
        }
        return Programmed::Complete;
    }

    // A failed step: the device left (and is waited for), or the update fails.
    Programmed StepFailure() const {
        NoteDeparture();
        return FailedFor(velmar::FailureCode::DeviceGone) ? Programmed::DeviceLeft
                                                          : Programmed::Failed;
    }

    // Whether the identity read (or the read-back) just run failed.
    static bool IdentityFailed() { return g_operationFailed.load() != 0; }
    // Whether the failure kept is of `code`.
    static bool FailedFor(velmar::FailureCode code) { return g_gpsl.m_failureCause.Code() == code; }
    // A step that failed while its device left is a departure, whatever the
    // request answered before the backend learned of it: the failure kept
    // takes that kind, and the decisions below test the kind alone.
    void NoteDeparture() const {
        if (!hold_.Departed() || FailedFor(velmar::FailureCode::DeviceGone))
            return;
        const std::string text = g_gpsl.m_failureCause.Get();
        g_gpsl.m_failureCause.Set(velmar::Failure(
            velmar::FailureCode::DeviceGone,
            text.empty() ? "the Velmar210 was disconnected during the update" : text));
    }

    // Holds the device FindDevice chose. Another program may hold it for a
    // moment (desktop firmware services open every DFU device as it arrives
    // to read its status): the claim is tried again after a growing pause,
    // kHeldWaitMs in all at least, the status saying why. Nothing when it is
    // held, or when the claim failed otherwise (the identity read then says
    // why); else what ends this plug-in: held too long, or gone meanwhile.
    struct Refusal {
        std::string shown;
        velmar::Failure cause;
    };
    std::optional<Refusal> HoldWhenFree() {
        constexpr unsigned kFirstPauseMs = 100;
        constexpr unsigned kLongestPauseMs = 2000;
        unsigned pauseMs = kFirstPauseMs;
        unsigned waitedMs = 0;
        bool told = false;
        for (;;) {
            hold_ = velmar::DeviceHold(g_gpsl.m_devicePath);
            heldAmong_ = PresentArrivalKeys();
            if (hold_.Error() != velmar::UsbError::Busy) {
                if (told)
                    SetStatus(velmar::kStringConnect);
                return std::nullopt;
            }
            if (waitedMs >= kHeldWaitMs) {
                const std::string shown =
                    BusyText() + " It was waited for " + std::to_string(waitedMs / 1000) +
                    " seconds: close the program that holds it, then plug the Velmar210 in "
                    "again.";
                return Refusal{shown, velmar::Failure(velmar::FailureCode::Busy, shown)
                                          .Within("claiming the Velmar210 for its update")};
            }
            if (!told) {
                g_gpsl.m_status.Set(LoadedOr(
                    velmar::kStringHeldByAnother,
                    "Another program is using the Velmar210. Waiting for it to let go..."));
                view_.Invalidate();
                told = true;
            }
            WaitForTimer(velmar::kYieldTimer, pauseMs);
            view_.KillTimer(velmar::kYieldTimer);
            CheckStop();
            waitedMs += pauseMs;
            pauseMs = std::min(2 * pauseMs, kLongestPauseMs);
            if (!g_gpsl.DevicePresent(true)) {
                const std::string shown =
                    "The Velmar210 was unplugged while another program held it; it was not "
                    "updated.";
                return Refusal{shown, velmar::Failure(velmar::FailureCode::DeviceGone, shown)
                                          .Within("claiming the Velmar210 for its update")};
            }
        }
    }

    // The held device left. Waits (status 109) for a Velmar210 to come back,
    // holds it and reads its identity. Only a device with `serial` (any, when
    // it is empty) goes on: every arrival that came back is looked at, not
    // only the first, and one of another serial is let go to an update of its
    // own. The wait counts from the device's return, not from the end of its
    // identification. True when the update can go on with the device now held;
    // the date block it read is then in returnedDateBlock_.
    // `serial` is a copy: the identity reads here overwrite g_gpsl.m_serial.
    bool AwaitReturn(std::string serial) {
        const std::string model = g_gpsl.m_model;
        const std::vector<std::uint8_t> dateBlock = g_gpsl.m_dateBlock;
        const std::string heldPath = g_gpsl.m_devicePath;
        const std::uint64_t heldArrival = g_gpsl.m_deviceArrival;
        const std::string wasDoing = g_gpsl.m_failureCause.Get();
        // The arrivals that are not the device coming back: those present
        // when it was held (a list made before its departure was seen may
        // still show it), then each one looked at here.
        std::vector<velmar::ArrivalKey> looked = heldAmong_;
        std::string other;  // a Velmar210 of another serial that came back
        unsigned looksLeft = ReturnWaitLooks();
        auto restore = [&] {
            g_gpsl.m_serial = serial;
            g_gpsl.m_model = model;
            g_gpsl.m_dateBlock = dateBlock;
            // This update's device stays the one that left.
            g_gpsl.m_devicePath = heldPath;
            g_gpsl.m_deviceArrival = heldArrival;
        };
        hold_ = {};  // its handle closes once no operation uses it
        record_.Step("reconnect");
        // "Downloading data" would otherwise cover the request to connect.
        view_.KillTimer(velmar::kDownloadingTimer);
        SetStatus(velmar::kStringReconnect);
        view_.Invalidate();
        returnWaitEnded_ = false;
        for (;;) {
            const std::optional<velmar::ArrivalKey> back =
                WaitForReturn(looked, looksLeft, other.empty());
            if (!back) {
                restore();
                returnWaitEnded_ = true;
                if (!other.empty()) {
                    FailWithin({}, "Another Velmar210 (serial " + other +
                                       ") was connected in place of the one being updated "
                                       "(serial " +
                                       serial + "); it was not changed.");
                    return false;
                }
                // What the device was doing when it left comes after the box's words.
                const std::string shown =
                    "The Velmar210 was unplugged during the update and did not come back "
                    "within " +
                    std::to_string(g_returnWaitSeconds.load()) + " seconds.";
                Fail(velmar::Failure(velmar::FailureCode::DeviceGone, shown).Noting(wasDoing),
                     shown);
                return false;
            }
            looked.push_back(*back);
            g_gpsl.m_devicePath = back->path;
            g_gpsl.m_deviceArrival = back->arrival;
            SetStatus(velmar::kStringReconnect);
            if (const std::optional<Refusal> refused = HoldWhenFree(); refused) {
                if (refused->cause.Is(velmar::FailureCode::DeviceGone))
                    continue;  // gone again before it could be held
                restore();
                Fail(refused->cause, refused->shown);
                return false;
            }
            if (!hold_.Held())
                continue;  // gone again before it could be held
            record_.Step("identity");
            g_showProgress.store(0);
            CheckDevice(velmar::kDeviceName);
            CheckStop();
            g_showProgress.store(1);
            if (IdentityFailed()) {
                NoteDeparture();
                if (FailedFor(velmar::FailureCode::DeviceGone))
                    continue;
                return false;  // the identity read has shown what went wrong
            }
            if (!serial.empty() && g_gpsl.m_serial != serial) {
                // Not the device being updated: let go, it has an update of
                // its own. The device itself may be among those that came
                // back with it.
                other = g_gpsl.m_serial;
                hold_ = {};
                restore();
                SetStatus(velmar::kStringReconnect);
                continue;
            }
            // The arrival that came back has its update in this one.
            arrival_ = *back;
            g_gpsl.m_arrivals.End(arrival_);
            returnedDateBlock_ = g_gpsl.m_dateBlock;
            if (identityRead_)
                g_gpsl.m_dateBlock = dateBlock;  // what the device held before the update
            g_gpsl.m_failureCause.Clear();
            SetStatus(velmar::kStringPleaseWait);
            view_.Invalidate();
            return true;
        }
    }

    static std::vector<velmar::ArrivalKey> PresentArrivalKeys() {
        return velmar::ArrivalRegistry::KeysOf(velmar::PresentDfuInterfaces());
    }

    // Waits for a Velmar210 that is not among `looked`, looking every
    // kReturnLookMs, `looksLeft` looks at most (it counts them down); a device
    // that came back in time and is still being identified then is waited
    // for until its identification ends. Without `patient` it only takes one
    // that is there now or being identified. The arrival, or nothing.
    std::optional<velmar::ArrivalKey> WaitForReturn(std::span<const velmar::ArrivalKey> looked,
                                                    unsigned& looksLeft, bool patient) {
        constexpr unsigned kIdentifyingLooks = 120'000 / kReturnLookMs;
        unsigned identifyingLooks = 0;
        for (;;) {
            const std::vector<velmar::DfuInterfaceInfo> present =
                patient ? velmar::PresentDfuInterfaces()
                        : velmar::FreshDfuInterfaces(velmar::kFreshLookWait);
            if (const std::vector<velmar::ArrivalKey> back =
                    velmar::ArrivalRegistry::Returned(present, looked);
                !back.empty())
                return back.front();
            // A device whose strings come slowly is not listed until its first
            // look has ended: an enumeration still under way may be its return.
            const bool identifying =
                velmar::ArrivalRegistry::ReturnBeingIdentified(present, looked) ||
                velmar::DiscoveryUnderWayFor() >= velmar::kSlowDiscovery;
            if (!patient && !identifying)
                return std::nullopt;
            if (looksLeft > 0) {
                --looksLeft;
            } else if (identifying && identifyingLooks < kIdentifyingLooks) {
                ++identifyingLooks;
            } else {
                return std::nullopt;
            }
            // Looked for at every tick of the yield timer (which only wakes
            // the worker), so that the wait can end when the device does not
            // come back.
            WaitForTimer(velmar::kYieldTimer, kReturnLookMs);
            view_.KillTimer(velmar::kYieldTimer);
        }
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
    enum class Held { Complete, Incomplete, Unchanged, Unknown };
    Held ReadBackCommitRecord() {
        // The read-back keeps what the failure showed: its cause, its caption,
        // the identity and what the device held before.
        const std::string caption = velmar::CurrentProgressBar().GetWindowText();
        const velmar::Status cause = g_gpsl.m_failureCause.Last();
        const std::vector<std::uint8_t> before = g_gpsl.m_dateBlock;
        const std::string serial = g_gpsl.m_serial;
        const std::string model = g_gpsl.m_model;
        std::optional<std::vector<std::uint8_t>> read;
        // A device that has left is not asked (discovery's last list may
        // still show it) but waited for, as for any replug, and read when it
        // is back: the message follows what its memory holds.
        bool left = FailedFor(velmar::FailureCode::DeviceGone) || !g_gpsl.DevicePresent(true);
        if (!left) {
            g_showProgress.store(0);
            g_gpsl.ReadIdentity();
            g_showProgress.store(1);
            if (!IdentityFailed() && g_gpsl.m_serial == serial) {
                read = g_gpsl.m_dateBlock;
            } else if (IdentityFailed()) {
                NoteDeparture();
                left = FailedFor(velmar::FailureCode::DeviceGone);
            }
        }
        if (left && !read && !returnWaitEnded_ && AwaitReturn(serial))
            read = returnedDateBlock_;
        g_gpsl.m_dateBlock = before;
        g_gpsl.m_serial = serial;
        g_gpsl.m_model = model;
        g_gpsl.m_failureCause.Set(cause);
        const std::string date = read ? velmar::DatabaseDateOf(*read) : std::string();
        // The date is written last, after the package was read back intact:
        // once it stands, the device is complete.
        if (read && writingDate_ && !date.empty()) {
            record_.SetNotice("the date's write reported a failure (" +
                              (cause ? cause->Text() : std::string()) +
                              "), but the date block read back holds " + date);
            return Held::Complete;
        }
        g_gpsl.ShowError(caption);
        // The date's erase is the commit's first request: a date block that
        // reads as it did before it was not erased, and nothing else was touched.
        if (read && clearingDate_ && *read == before)
            return Held::Unchanged;
        return read ? Held::Incomplete : Held::Unknown;
    }

    // The failure changed nothing: the device still holds its database.
    void ReportUnchanged() {
        const std::string text = LoadedOr(velmar::kStringUnchanged,
                                          "The Velmar210 was not changed: it still holds the "
                                          "database it had.");
        g_gpsl.m_status.Set(LoadedOr(velmar::kStringFailed, "Update Failed.") + "\n" + text);
        view_.Invalidate();
    }

    UpdateState DoFailed() {
        bool unchanged = false;
        if (g_deviceIncomplete.load() != 0) {
            switch (ReadBackCommitRecord()) {
                case Held::Complete: {
                    g_deviceIncomplete.store(0);
                    velmar::ProgressBar& bar = velmar::CurrentProgressBar();
                    bar.SetBarColor(velmar::kGreen);
                    bar.SetTextColor(velmar::kGreen);
                    bar.SetPos(100);
                    return Next(Complete);
                }
                case Held::Unchanged:
                    g_deviceIncomplete.store(0);
                    unchanged = true;
                    break;
                case Held::Incomplete:
                case Held::Unknown:
                    break;
            }
        }
        EndUpdate();
        SetStatus(velmar::kStringFailed);
        // The precise cause when the device link or the worker kept one, else
        // the bar's red caption.
        const velmar::Status kept = g_gpsl.m_failureCause.Last();
        velmar::Failure cause =
            kept ? *kept : velmar::Failure(velmar::CurrentProgressBar().GetWindowText());
        const bool incomplete = g_deviceIncomplete.exchange(0) != 0;
        if (incomplete) {
            ReportIncomplete();
            cause.Noting(g_gpsl.m_failureCause.Get());
        } else if (unchanged) {
            ReportUnchanged();
            cause.Noting("the Velmar210 still holds the database it had");
        }
        const bool heldByAnother = cause.Is(velmar::FailureCode::Busy);
        record_.SetCause(cause.Text());
        record_.Finish("failed", logPath_);
        CleanupWorkFiles(workFolderUsable_);
        if (heldByAnother)
            velmar::NoteHeldByAnother(g_gpsl.m_serial);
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
        // The result before the note: whoever reads the note and then the
        // result (the window) finds the result that note belongs to.
        velmar::PublishDeviceResult(completed, waiting, text);
        g_gpsl.m_resultNote.Set(std::move(text));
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
    bool clearingDate_ = false;     // the date's erase, the commit's first step, is under way
    bool identityRead_ = false;     // the update's device is known by its identity
    bool returnWaitEnded_ = false;  // the last wait for the device's return gave up
    velmar::DeviceHold hold_;       // the device's interface, claimed while it is updated
    // The arrivals present when hold_ was taken, the held one among them.
    std::vector<velmar::ArrivalKey> heldAmong_;
    velmar::ArrivalKey arrival_;  // the arrival being updated
    std::string usbSerial_;       // its USB serial number string, as discovery read it
    // The date block as the identity read of a device that came back found it.
    std::vector<std::uint8_t> returnedDateBlock_;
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
    g_gpsl.m_arrivals = {};
    ForgetHeldByAnother();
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
