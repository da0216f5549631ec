// The three transfers of an update, all through target 1 and a DfuSe file built
// for the purpose: the identity read, the database package and the date.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "dbpackage/camera_list_check.h"
#include "dbpackage/package_builder.h"
#include "devicelink/database_file_names.h"
#include "devicelink/device_memory.h"
#include "devicelink/gpsl.h"
#include "devicelink/update_events.h"
#include "platform/clock.h"
#include "platform/dfu/file_bytes.h"
#include "platform/hex_text.h"
#include "platform/velmar210_identity.h"

namespace {

using velmar::Velmar210Identity;
using velmar::device_memory::kDateAddress;
using velmar::device_memory::kDateLength;
using velmar::device_memory::kPackageAddress;
using velmar::device_memory::kTarget;

// The package must end before the date block: a longer one would be cut into by
// the date's sector erase, and from the identity block on it would overwrite the
// device's identity.
constexpr std::uint64_t kPackageRoom = velmar::device_memory::kPackageArea.size;

// Writes a small transfer file as a private working file; false (with the
// reason on the progress bar) when it cannot be written.
bool WriteSmallFile(CGPSL& link, const std::string& path, std::string_view content) {
    const bool written =
        velmar::WriteFileBytes(
            path, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}) == 0;
    if (!written) {
        link.ShowError("Unable to write " + path);
        g_operationFailed.store(1);
    }
    return written;
}

void BuildDfuFile(CGPSL& link, const std::string& binPath, std::uint32_t address,
                  const std::string& dfuPath) {
    link.AddFile(binPath, address);
    link.BuildImage(kTarget);
    link.WriteDfuFile(dfuPath);
}

}  // namespace

int CGPSL::ReadIdentity() {
    const std::string base = WorkPath("connectTest");
    const std::string binPath = base + ".bin";
    const std::string dfuPath = base + ".dfu";
    // The file's content only gives the identity element its length.
    if (WriteSmallFile(*this, binPath, std::string(Velmar210Identity::kSize, '0'))) {
        BuildDfuFile(*this, binPath, Velmar210Identity::kAddress, dfuPath);
        StartUpload(dfuPath);
    }
    std::remove(binPath.c_str());
    std::remove(dfuPath.c_str());
    return g_operationFailed.load() != 0 ? -1 : 0;
}

bool CheckDevice(std::string_view /*deviceName*/) {
    // Every present device is updated; whether its identity could be read is
    // told by g_operationFailed.
    g_gpsl.ReadIdentity();
    return true;
}

namespace {

// The date block's transfer file: `content` at the date block. `eraseOnly`
// erases the block's sectors and writes nothing.
void TransferDateBlock(CGPSL& link, std::string_view content, bool eraseOnly) {
    const std::string base = link.WorkPath("Date");
    const std::string binPath = base + ".bin";
    const std::string dfuPath = base + ".dfu";
    if (WriteSmallFile(link, binPath, content)) {
        BuildDfuFile(link, binPath, kDateAddress, dfuPath);
        if (eraseOnly)
            link.StartErase(base);
        else
            link.StartUpgrade(base);
    }
    std::remove(binPath.c_str());
    std::remove(dfuPath.c_str());
}

}  // namespace

void CGPSL::WriteDate() {
    const velmar::CalendarDate today = velmar::CurrentClock().Today();
    // "dd.mm.yy" and a CR LF line end: 10 bytes.
    char date[16];
    std::snprintf(date, sizeof date, "%02d.%02d.%02d\r\n", today.day % 100, today.month % 100,
                  today.year % 100);
    // The upgrade erases the block's sectors before it writes.
    TransferDateBlock(*this, date, false);
}

void CGPSL::ClearDate() {
    // An erase alone: the block reads as on a device that was never updated.
    // The file's content only gives the element its length.
    TransferDateBlock(*this, std::string(kDateLength, '\xFF'), true);
}

void CGPSL::VerifyPackage(std::string_view basePath) {
    const std::string binPath = std::string(basePath) + ".bin";
    const std::string dfuPath = WorkPath("Verify.dfu");
    velmar::FileBytes package = velmar::ReadFileBytes(binPath, kPackageRoom);
    if (package.error != 0) {
        ShowError("Unable to read " + binPath + " for verification");
        m_failureCause.Set("cannot read " + binPath + ": " + std::strerror(package.error));
        g_operationFailed.store(1);
        return;
    }
    // The package itself describes the range to read back.
    BuildDfuFile(*this, binPath, kPackageAddress, dfuPath);
    m_readBack.clear();
    m_readingBack = true;
    StartUpload(dfuPath);
    m_readingBack = false;
    std::remove(dfuPath.c_str());
    if (g_operationFailed.load() != 0)
        return;
    const std::vector<std::uint8_t>& expected = package.bytes;
    const auto [wrote, read] =
        std::mismatch(expected.begin(), expected.end(), m_readBack.begin(), m_readBack.end());
    if (wrote == expected.end() && read == m_readBack.end())
        return;
    char text[64];
    std::snprintf(text, sizeof text, "Verification failed at 0x%08X",
                  static_cast<unsigned>(kPackageAddress + (wrote - expected.begin())));
    m_failureCause.Set(text);
    ShowError(text);
    g_operationFailed.store(1);
}

std::string CGPSL::PrepareDatabase(std::string_view basePath) {
    const velmar::PackageBuildResult build = velmar::BuildUpdatePackage(
        WorkPath(velmar::kDecryptedStem) + ".bin", velmar::PackageFilePath(WorkPath("")));
    if (build.result != velmar::kPackageSuccess) {
        m_failureCause.Set(build.detail);
        return std::string(build.result);
    }
    m_notice.Set(build.notice);
    const std::string base(basePath);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(base + ".bin", error);
    if (!error && size > kPackageRoom) {
        std::remove((base + ".bin").c_str());
        m_failureCause.Set("the package of " + std::to_string(size) +
                           " bytes would reach the date block at " + velmar::HexText(kDateAddress));
        return std::string(velmar::kPackageTooLarge);
    }
    BuildDfuFile(*this, base + ".bin", kPackageAddress, base + ".dfu");
    return base;
}
