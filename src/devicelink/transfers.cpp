// The three transfers of an update, all through target 1 and a DfuSe file built
// for the purpose: the identity read, the database package and the date. Every
// file the programming uses is made and checked before the first request that
// changes the device, so that a host-side failure leaves the device as it was.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "dbpackage/package_builder.h"
#include "dbpackage/update_package.h"
#include "devicelink/database_file_names.h"
#include "devicelink/database_source.h"
#include "devicelink/device_memory.h"
#include "devicelink/gpsl.h"
#include "devicelink/update_events.h"
#include "platform/clock.h"
#include "platform/dfu/dfu_files.h"
#include "platform/dfu/file_bytes.h"
#include "platform/hex_text.h"
#include "platform/private_file.h"
#include "platform/velmar210_identity.h"

namespace {

using velmar::Velmar210Identity;
using velmar::device_memory::kDateAddress;
using velmar::device_memory::kDateLength;
using velmar::device_memory::kPackageAddress;
using velmar::device_memory::kTarget;
using Bytes = std::vector<std::uint8_t>;

// The package must end before the date block: a longer one would be cut into by
// the date's sector erase, and from the identity block on it would overwrite the
// device's identity.
constexpr std::uint64_t kPackageRoom = velmar::device_memory::kPackageArea.size;

using velmar::Failure;
using velmar::Status;

Failure CannotWrite(const std::string& path, int error) {
    return Failure(velmar::FailureCode::HostFile,
                   "cannot write " + path + ": " + velmar::FileProblem(path, error));
}

// One element of a transfer file: the data file at binPath, placed at address.
// With `content`, the data file is written first (and removed again once the
// DfuSe file holds it); without, it exists already.
struct Element {
    std::string binPath;
    std::uint32_t address;
    std::optional<Bytes> content;
};

// Whether the DfuSe file at dfuPath holds one image of target 1 whose
// elements lie at the given addresses with the given sizes.
Status CheckDfuFile(const std::string& dfuPath,
                    const std::vector<std::pair<std::uint32_t, std::uint64_t>>& expected) {
    DfuHandle file = 0;
    std::uint8_t images = 0;
    const DfuResult opened =
        STDFUFILES_OpenExistingDFUFile(dfuPath, &file, nullptr, nullptr, nullptr, &images);
    if (opened != STDFU_NOERROR)
        return Failure(velmar::FailureCode::HostFile,
                       "cannot read back " + dfuPath + ": " + velmar::FileProblem(dfuPath, EIO));
    DfuHandle image = 0;
    const bool read =
        images == 1 && STDFUFILES_ReadImageFromDFUFile(file, 0, &image) == STDFU_NOERROR;
    STDFUFILES_CloseDFUFile(file);
    bool matches = read;
    std::uint32_t count = 0;
    if (matches && STDFUFILES_GetImageNbElement(image, &count) == STDFU_NOERROR &&
        count == expected.size()) {
        for (std::uint32_t rank = 0; rank < count && matches; ++rank) {
            DfuImageElement element;
            matches = STDFUFILES_GetImageElement(image, rank, &element) == STDFU_NOERROR &&
                      element.address == expected[rank].first &&
                      element.dataSize == expected[rank].second;
        }
    } else {
        matches = false;
    }
    if (image != 0)
        STDFUFILES_DestroyImage(&image);
    if (!matches)
        return Failure(dfuPath + " does not hold the image it was made from");
    return std::nullopt;
}

// Makes the DfuSe file dfuPath of target 1 from `elements` and checks it;
// what failed names the file and the cause.
Status MakeTransferFile(CGPSL& link, const std::string& dfuPath,
                        const std::vector<Element>& elements) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> expected;
    Status failure;
    std::vector<std::string> written;
    for (const Element& e : elements) {
        std::uint64_t size = 0;
        if (e.content) {
            if (const int error = velmar::WriteFileBytes(e.binPath, *e.content); error != 0) {
                failure = CannotWrite(e.binPath, error);
                break;
            }
            written.push_back(e.binPath);
            size = e.content->size();
        } else if (const int error = velmar::FileSize(e.binPath, size); error != 0) {
            failure =
                Failure(velmar::FailureCode::HostFile,
                        "cannot read " + e.binPath + ": " + velmar::FileProblem(e.binPath, error));
            break;
        }
        expected.emplace_back(e.address, size);
        link.AddFile(e.binPath, e.address);
    }
    if (!failure) {
        link.BuildImage(kTarget);
        if (const int error = link.WriteDfuFile(dfuPath); error != 0)
            failure = CannotWrite(dfuPath, error);
        else
            failure = CheckDfuFile(dfuPath, expected);
    } else {
        link.m_files.clear();  // what was listed goes with the failed file
    }
    for (const std::string& path : written)
        std::remove(path.c_str());
    return failure;
}

std::string DfuPathOf(const CGPSL& link, std::string_view stem) {
    return link.WorkPath(std::string(stem) + ".dfu");
}

Bytes Today() {
    const velmar::CalendarDate today = velmar::CurrentClock().Today();
    // "dd.mm.yy" and a CR LF line end: 10 bytes.
    char date[16];
    std::snprintf(date, sizeof date, "%02d.%02d.%02d\r\n", today.day % 100, today.month % 100,
                  today.year % 100);
    return Bytes(date, date + kDateLength);
}

}  // namespace

int CGPSL::ReadIdentity() {
    const std::string dfuPath = DfuPathOf(*this, velmar::kIdentityStem);
    // The files' content only gives each element its length: the identity block
    // and, to learn what the device held before, the date block.
    Status why =
        MakeTransferFile(*this, dfuPath,
                         {{WorkPath(std::string(velmar::kIdentityStem) + ".bin"),
                           Velmar210Identity::kAddress, Bytes(Velmar210Identity::kSize, '0')},
                          {WorkPath(std::string(velmar::kIdentityDateStem) + ".bin"), kDateAddress,
                           Bytes(kDateLength, '0')}});
    m_dateBlock.clear();
    if (!why) {
        StartUpload(dfuPath);
        std::remove(dfuPath.c_str());
    } else {
        // Told like a failed operation, so that the worker ends the update;
        // what stands at the name is not ours to remove.
        const std::string shown = why->Text();
        Fail(why->Within("preparing the identity read"), shown);
    }
    return g_operationFailed.load() != 0 ? -1 : 0;
}

bool CheckDevice(std::string_view /*deviceName*/) {
    // Every present device is updated; whether its identity could be read is
    // told by g_operationFailed.
    g_gpsl.ReadIdentity();
    return true;
}

void CGPSL::WriteDate() {
    // ClearDate erased the date's sector at the start of the programming:
    // each sector is erased once in an update.
    StartWrite(WorkPath(velmar::kDateStem));
}

void CGPSL::ClearDate() {
    // An erase alone: the block reads as on a device that was never updated.
    // The prepared file's element only names the block and its length.
    StartErase(WorkPath(velmar::kDateClearStem));
}

void CGPSL::VerifyPackage(std::string_view /*basePath*/) {
    // The package itself describes the range to read back.
    m_readBack.clear();
    m_readingBack = true;
    StartUpload(WorkPath(velmar::kVerifyFile));
    m_readingBack = false;
    if (g_operationFailed.load() != 0)
        return;
    const Bytes& expected = m_expectedPackage;
    const auto [wrote, read] =
        std::mismatch(expected.begin(), expected.end(), m_readBack.begin(), m_readBack.end());
    if (wrote == expected.end() && read == m_readBack.end())
        return;
    char text[64];
    std::snprintf(text, sizeof text, "Verification failed at 0x%08X",
                  static_cast<unsigned>(kPackageAddress + (wrote - expected.begin())));
    Fail(Failure(text).Within("comparing the database package with what the device read back"),
         text);
}

namespace {

// Everything the programming needs from the host, made before it starts.
Status PrepareProgramming(CGPSL& link, const std::string& base) {
    const std::string binPath = base + ".bin";
    velmar::FileBytes package = velmar::ReadFileBytes(binPath, kPackageRoom);
    if (package.error == EFBIG)
        return Failure("the package " + binPath + " would reach the date block at " +
                       velmar::HexText(kDateAddress));
    if (package.error != 0)
        return Failure(
            velmar::FailureCode::HostFile,
            "cannot read " + binPath + ": " + velmar::FileProblem(binPath, package.error));
    try {
        link.m_readBack.clear();
        link.m_readBack.reserve(package.bytes.size());
    } catch (const std::bad_alloc&) {
        return Failure("no memory to read back " + std::to_string(package.bytes.size()) + " bytes");
    }
    link.m_expectedPackage = std::move(package.bytes);

    const Element packageElement{binPath, kPackageAddress, std::nullopt};
    if (Status why = MakeTransferFile(link, base + ".dfu", {packageElement}))
        return std::move(why->Within("preparing the write of the database package"));
    if (Status why = MakeTransferFile(link, link.WorkPath(velmar::kVerifyFile), {packageElement}))
        return std::move(why->Within("preparing the read-back of the database package"));
    if (Status why = MakeTransferFile(link, DfuPathOf(link, velmar::kDateClearStem),
                                      {{link.WorkPath(std::string(velmar::kDateClearStem) + ".bin"),
                                        kDateAddress, Bytes(kDateLength, 0xFF)}}))
        return std::move(why->Within("preparing the erase of the date block"));
    if (Status why = MakeTransferFile(
            link, DfuPathOf(link, velmar::kDateStem),
            {{link.WorkPath(std::string(velmar::kDateStem) + ".bin"), kDateAddress, Today()}}))
        return std::move(why->Within("preparing the write of the date"));
    return std::nullopt;
}

}  // namespace

CGPSL::PreparedDatabase CGPSL::PrepareDatabase(std::string_view basePath) {
    const velmar::PackageBuildResult build = velmar::BuildUpdatePackage(
        WorkPath(velmar::kDecryptedStem) + ".bin", velmar::PackageFilePath(WorkPath("")),
        velmar::DatabaseFile(m_baseDir));
    if (build.result != velmar::kPackageSuccess)
        return {std::string(build.result), Failure(build.detail)};
    m_notice.Set(build.notice);
    const std::string base(basePath);
    std::uint64_t size = 0;
    if (velmar::FileSize(base + ".bin", size) == 0 && size > kPackageRoom) {
        std::remove((base + ".bin").c_str());
        return {std::string(velmar::kPackageTooLarge),
                Failure("the package of " + std::to_string(size) +
                        " bytes would reach the date block at " + velmar::HexText(kDateAddress))};
    }
    if (Status why = PrepareProgramming(*this, base))
        return {std::string(velmar::kTransferFileError), std::move(why)};
    return {base, std::nullopt};
}
