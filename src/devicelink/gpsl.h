#pragma once
// CGPSL, the update link object: the device connection state and the values the
// subsystems share (paths, status text, language and region texts, identity).
// There is one instance, g_gpsl, for the whole run.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devicelink/arrival_registry.h"
#include "devicelink/dfu_library.h"
#include "platform/failure.h"

// A string that two threads use: the worker and the timer assign it, the view
// copies it for drawing. The lock is held only for one assignment or one copy.
class SharedText {
public:
    SharedText() = default;
    SharedText(const SharedText& other) : text_(other.Get()) {}
    SharedText& operator=(const SharedText& other) {
        if (this != &other)
            Set(other.Get());
        return *this;
    }
    void Set(std::string text) {
        std::lock_guard lock(mutex_);
        text_.swap(text);
    }
    std::string Get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    // Sets `text` only while the text is still `expected`, in one step: a
    // thread that replaces what another may have changed meanwhile (a timer's
    // routine text over the worker's result) never overwrites the change.
    bool ReplaceIf(std::string_view expected, std::string text) {
        std::lock_guard lock(mutex_);
        if (text_ != expected)
            return false;
        text_.swap(text);
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// The failure of the update under way, kept by its kind, as two threads use
// it: like SharedText, one lock for one assignment or one copy. Empty while
// nothing failed.
class SharedFailure {
public:
    SharedFailure() = default;
    SharedFailure(const SharedFailure& other) : failure_(other.Last()) {}
    SharedFailure& operator=(const SharedFailure& other) {
        if (this != &other)
            Set(other.Last());
        return *this;
    }
    void Set(velmar::Status failure) {
        std::lock_guard lock(mutex_);
        failure_.swap(failure);
    }
    // A cause in words alone (velmar::FailureCode::Other); an empty text clears it.
    void Set(std::string text) {
        Set(text.empty() ? velmar::Status() : velmar::Status(velmar::Failure(std::move(text))));
    }
    void Clear() { Set(velmar::Status()); }
    velmar::Status Last() const {
        std::lock_guard lock(mutex_);
        return failure_;
    }
    std::string Get() const {
        std::lock_guard lock(mutex_);
        return failure_ ? failure_->Text() : std::string();
    }
    // The kind of the failure kept; Other when there is none.
    velmar::FailureCode Code() const {
        std::lock_guard lock(mutex_);
        return failure_ ? failure_->Code() : velmar::FailureCode::Other;
    }

private:
    mutable std::mutex mutex_;
    velmar::Status failure_;
};

class CGPSL {
public:
    // Derives the program folder and the working folder from the executable's path.
    CGPSL();
    // The same from a given program path (Windows, POSIX or a bare file name).
    explicit CGPSL(std::string_view programPath);
    virtual ~CGPSL();
    CGPSL(const CGPSL&) = default;
    CGPSL& operator=(const CGPSL&) = default;

    // Device discovery. Passes over the arrivals that have ended.
    bool FindDevice(std::string_view deviceName);
    // How many connected Velmar210s, the device at m_devicePath left out, wait
    // for their update; from a fresh look at the devices.
    unsigned WaitingDevices();
    // Whether the arrival FindDevice chose last (m_devicePath, m_deviceArrival)
    // is still present: in discovery's last list, or, with `freshLook`, in one
    // made now.
    bool DevicePresent(bool freshLook = false);
    // The wait after an update is over: the device updated last has left, or
    // another Velmar210 waits for its update.
    bool UpdatedDeviceLeftOrAnotherWaits();
    // The USB serial number string of the arrival FindDevice chose, as
    // discovery read it ("" when it has none or has gone): the device's name
    // before its identity was read.
    std::string ChosenUsbSerial();

    // Progress texts and status report.
    void ShowError(std::string_view text);
    void ShowMessage(std::string_view text);
    // The device link's one way to fail: keeps `cause` for the update log and
    // the console (m_failureCause), marks the operation failed
    // (g_operationFailed) and shows `caption` in red on the bar; an empty
    // caption leaves the bar as it is (a stop, a device that left).
    void Fail(const velmar::Failure& cause, std::string_view caption);
    // Shows the report of a failed DFU operation (the bar and a message box)
    // and fails with its cause, within `during`, or, when that is empty,
    // within what the operation was doing (OperationText).
    void ReportStatus(const DfuOperationContext& context, std::string_view during = {});
    // What the DFU operation of `context` was doing, for the cause of its
    // failure: "writing the database package at 0x00000000 (4122 bytes)",
    // then the request it had reached ("Download Request, block 7"). Empty
    // for a context of no operation.
    std::string OperationText(const DfuOperationContext& context) const;

    // DFU operations; all block the calling (worker) thread until the operation ended.
    void StartUpgrade(std::string_view basePath);
    // Erases the sectors that the image of basePath + ".dfu" covers and writes nothing.
    void StartErase(std::string_view basePath);
    // Writes the image of basePath + ".dfu" into sectors that are erased
    // already, erasing nothing.
    void StartWrite(std::string_view basePath);
    void StartUpload(std::string_view dfuFilePath);

    // DfuSe images from files.
    void AddFile(std::string_view path, std::uint32_t address);
    void BuildImage(std::uint8_t alternate);
    // 0 when the file was written, else the error number of the failed write.
    int WriteDfuFile(std::string_view path);

    // A file of the private working folder: m_workDir + "/" + name. Every file an
    // update writes lies there, so the program folder may be read-only.
    std::string WorkPath(std::string_view name) const;

    // The three transfers of an update, through files in the working folder,
    // which the worker has prepared.
    int ReadIdentity();
    // Writes the date into the date block that ClearDate erased.
    void WriteDate();
    // Erases the date block's sector, leaving the block as on a new device: the
    // first step of programming, so that an update stopped before its end is
    // recognisable.
    void ClearDate();
    // Reads the package range back and compares it with the package that
    // PrepareDatabase read; a difference fails the operation ("Verification
    // failed at 0x%08X").
    void VerifyPackage(std::string_view basePath);
    // Builds the package and, before anything changes the device, every file
    // and buffer the programming needs: the DfuSe files of the package, of its
    // read-back, of the cleared and of the new date, and room for the
    // read-back. Any of them missing fails here (velmar::kTransferFileError,
    // with the file and what is wrong with it).
    struct PreparedDatabase {
        // basePath when everything was made, else one of the velmar::kPackage...
        // results, kPackageTooLarge or kTransferFileError.
        std::string result;
        velmar::Status failure;  // what failed, when something did
    };
    PreparedDatabase PrepareDatabase(std::string_view basePath);

    DfuHandle m_operation = 0;
    DfuHandle m_image = 0;
    std::int32_t m_target = 0;
    std::int32_t m_language = 0;
    SharedText m_status;
    std::string m_queryLanguage;
    std::string m_queryRegions;
    std::int32_t m_downloadSizeKb = 0;
    std::string m_serial;
    std::string m_model;
    std::int32_t m_animation = 0;
    std::string m_baseDir;
    std::string m_workDir;
    std::uint32_t m_workDirExisted = 0;
    std::vector<std::string> m_files;
    std::string m_devicePath;
    // The arrival number of the interface FindDevice chose (with m_devicePath,
    // one plug-in of one device).
    std::uint64_t m_deviceArrival = 0;
    // The arrivals that have ended in this run (with their update or
    // without one): each is taken once. The worker ends them; FindDevice,
    // WaitingDevices and the console read it.
    velmar::ArrivalRegistry m_arrivals;
    DfuMapping* m_mapping = nullptr;
    std::uint32_t m_skipBlank = 0;
    std::uint32_t m_alternateCount = 0;
    std::vector<DfuHandle> m_images;

    // Where the settings file is written, ending in a separator: the program
    // folder, or the user's configuration folder when the program is installed.
    std::string m_settingsDir;
    // True when the last FindDevice saw DFU devices, none of them a Velmar210.
    // Written and read like m_devicePath, by whichever thread calls FindDevice.
    bool m_foreignDevice = false;
    // True when the last FindDevice saw a DFU device whose strings are still
    // being read (slow to answer), and no Velmar210. Kept like m_foreignDevice.
    bool m_deviceBeingRead = false;
    // While VerifyPackage reads back: the upload's data goes to m_readBack
    // instead of the identity. Written by the worker before the upload starts.
    bool m_readingBack = false;
    std::vector<std::uint8_t> m_readBack;
    // Why the last update failed, precisely (what, where, which values), and
    // of which kind; the message boxes keep their own lines. Empty while
    // nothing failed.
    SharedFailure m_failureCause;
    // What the DFU operation under way works on, for OperationText: the
    // regions of its image ("the date block at 0x003E0000 (10 bytes)"), or
    // its DfuSe file until the image was read from it.
    SharedText m_operationTarget;
    // What the last update passed over without failing (a trailer line).
    SharedText m_notice;
    // The date block as the identity read found it (before the update), and
    // what it says (velmar::PreviousDatabaseText), empty until it was read.
    std::vector<std::uint8_t> m_dateBlock;
    SharedText m_previousDatabase;
    // The result of the last device's update and which device it was for,
    // with how many connected devices still wait (velmar::DeviceResultText);
    // shown under the status until the next result, or until no device waits.
    SharedText m_resultNote;
    // The package as PrepareDatabase read it, compared with the read-back.
    std::vector<std::uint8_t> m_expectedPackage;
};

namespace velmar {
// What PrepareDatabase answers for a package that does not fit below the date block.
inline constexpr std::string_view kPackageTooLarge = "DB PACKAGE TOO LARGE";
// What PrepareDatabase answers when a file or buffer of the programming cannot be made.
inline constexpr std::string_view kTransferFileError = "TRANSFER FILE ERROR";
}  // namespace velmar

// The program's update link object.
extern CGPSL g_gpsl;

namespace velmar {

// The name of the private working folder.
inline constexpr std::string_view kWorkDirName = "uqlxslpow47pzr4e6y";

// The working folder as the updater forms it on Windows, at the root of the
// program's drive: "C:\Programs\app.exe" gives "C:\uqlxslpow47pzr4e6y", a path
// without a drive "\uqlxslpow47pzr4e6y". Here the folder lies in the private
// runtime folder instead (CGPSL's constructors).
std::string WindowsWorkDir(std::string_view programPath);

// Replaces g_gpsl with a fresh instance (for tests), first releasing the images
// that its m_images still holds.
void ResetGpsl();
void ResetGpsl(std::string_view programPath);

}  // namespace velmar

// Reads the device's identity into g_gpsl; always true.
bool CheckDevice(std::string_view deviceName);
