/*
 * Carries out one DFU operation on a worker thread that DfuOperation owns and joins. The worker
 * opens the device, branches on the operation code and talks to the device through a DfuRequests
 * object. Erase, upgrade and upload first check the image against the sectors of its alternate
 * setting, then select that setting, bring the device to idle and move data. Progress and results
 * go into the shared context cell. Errors travel as exceptions up to RunDfuOperation, which turns
 * them into a code and text there, so the helpers return no status.
 */
#include "platform/dfu/dfu_operation.h"

#include <algorithm>
#include <map>
#include <memory>

#include "platform/dfu/dfu_activity.h"
#include "platform/dfu/dfu_image_store.h"
#include "platform/dfu/memory_layout.h"
#include "platform/hex_text.h"
#include "platform/usb/device_hold.h"

namespace velmar {
namespace {

// Percent of a known amount of work; 100 is left to the end of the operation.
class Progress {
public:
    // The total must not be 0, since Advance divides by it. Erase and Upgrade return before this
    // point when there is no work, and Upload passes 1 instead.
    Progress(OperationContextCell& context, std::uint64_t total)
        : context_(context), total_(total) {}
    void Advance(std::uint64_t amount) {
        done_ += amount;
        // With 3 pages to erase this gives 33, 66 and then 99 rather than 100. The product is 64
        // bits wide, so byte counts of large images do not overflow it.
        const auto percent =
            static_cast<std::uint8_t>(std::min<std::uint64_t>(99, done_ * 100 / total_));
        // The context is updated only when the whole percent changes, not for each block.
        if (percent != shown_) {
            shown_ = percent;
            context_.Update([&](DfuOperationContext& c) { c.percent = percent; });
        }
    }

private:
    OperationContextCell& context_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    std::uint8_t shown_ = 0;
};

// The name of an alternate setting is its memory-layout string, parsed afresh at each call. An
// unknown setting or a refused string ends the operation through Fail, which has to throw, as no
// value is returned after it.
DfuMapping TargetLayout(const DfuInterfaceInfo& info, std::uint8_t alternate) {
    for (const DfuAltSetting& alt : info.alternates) {
        if (alt.alternate != alternate)
            continue;
        auto mapping = ParseMemoryLayout(alt.name, alternate);
        if (!mapping)
            DfuRequests::Fail(STDFUPRT_ERROR_BAD_PARAMETER,
                              "memory layout of alternate setting " + std::to_string(alternate) +
                                  " refused: " + mapping.error().message);
        return std::move(mapping).value();
    }
    DfuRequests::Fail(STDFUPRT_ERROR_BAD_PARAMETER,
                      "the device has no alternate setting " + std::to_string(alternate));
}

// The sectors that [address, address + size) touches, after checking that they
// all carry `access`. Refuses before anything is sent.
std::span<const DfuMappingSector> CoveredSectors(const DfuMapping& mapping, std::uint32_t address,
                                                 std::uint32_t size, std::uint8_t access) {
    // The span owns no sectors, so callers keep the mapping in a local variable while they read
    // the result.
    auto sectors = SectorsCovering(mapping, address, size, access);
    if (!sectors)
        DfuRequests::Fail(STDFUPRT_ERROR_BAD_PARAMETER,
                          sectors.error().message + " (alternate setting " +
                              std::to_string(mapping.alternate) + ")");
    return sectors.value();
}

// Refuses before the first change when the device's Get Commands list lacks a
// command needed. A device without a list is taken at its layout's word, which
// the caller has checked already.
void RequireCommands(DfuRequests& requests, std::initializer_list<std::uint8_t> needed) {
    // No list and an empty list differ: without a list every command is let through, while an
    // empty list refuses the first one needed.
    const std::optional<std::vector<std::uint8_t>> supported = requests.SupportedCommands();
    if (!supported)
        return;
    for (std::uint8_t command : needed)
        if (std::find(supported->begin(), supported->end(), command) == supported->end())
            DfuRequests::Fail(
                STDFUPRT_ERROR_UNSUPPORTED,
                "the device does not support the DfuSe command " + HexText(command, 2));
}

void Erase(DfuRequests& requests, const DfuInterfaceInfo& info, const DfuseImage& image,
           OperationContextCell& context) {
    const DfuMapping mapping = TargetLayout(info, image.alternate);
    // Each sector that the image touches, erased once, in address order.
    std::vector<std::uint32_t> pages;
    // Two elements in one sector push its address twice. With 0x800-byte sectors from 0x08000000,
    // elements at 0x08000000 (0x900 bytes) and 0x08000900 (0x100 bytes) give 0x08000000,
    // 0x08000800 and 0x08000800 again. The sort puts equal addresses side by side, which
    // std::unique needs to drop the repeat.
    for (const DfuseElement& e : image.elements)
        for (const DfuMappingSector& s :
             CoveredSectors(mapping, e.address, e.size, kSectorErasable))
            pages.push_back(s.address);
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());

    // An element outside the layout or in a sector that cannot be erased has already thrown above,
    // so a refused image leaves every sector as it was.
    requests.SelectAlternate(image.alternate);
    requests.EnterIdle();
    if (pages.empty())
        return;
    RequireCommands(requests, {kDfuseErase});
    Progress progress(context, pages.size());
    for (std::uint32_t page : pages) {
        requests.ErasePage(page);
        progress.Advance(1);
    }
    requests.Abort();
}

// Elements that follow each other without a gap, written after a single Set
// Address. Blocks are read straight out of the elements; only a block that
// straddles two elements is put together in a buffer.
class Run {
public:
    // A run stores pointers to the elements, so the image must outlive it and its element vector
    // must not change meanwhile.
    explicit Run(const DfuseElement& first) : address_(first.address) { Append(first); }
    std::uint32_t Address() const { return address_; }
    std::uint64_t Size() const { return size_; }
    // The sum is 64 bits wide, so a run that reaches the top of the address space ends at
    // 0x100000000 instead of wrapping to 0.
    std::uint64_t End() const { return address_ + size_; }
    void Append(const DfuseElement& e) {
        pieces_.push_back(&e);
        size_ += e.size;
    }

    // The bytes [offset, offset + length) of the run.
    std::span<const std::uint8_t> Bytes(std::uint64_t offset, std::size_t length) {
        // The piece index only moves forward, so calls must come with rising offsets, and offset +
        // length must stay within Size(). For pieces of 0x300 and 0x500 bytes, offset 0x400 steps
        // to the second piece, whose start is 0x300, and lands 0x100 bytes into it.
        while (offset >= pieceStart_ + pieces_[piece_]->size) {
            pieceStart_ += pieces_[piece_]->size;
            ++piece_;
        }
        const DfuseElement* e = pieces_[piece_];
        const std::uint64_t inPiece = offset - pieceStart_;
        if (e->HasData() && inPiece + length <= e->size)
            return std::span(e->data).subspan(inPiece, length);
        // Reached for a block that crosses into another piece and for an element without data.
        // With pieces of 0x300 and 0x500 bytes, a block of 0x400 at offset 0 takes 0x300 bytes
        // from the first and 0x100 from the second.
        staging_.resize(length);
        std::size_t filled = 0;
        for (std::size_t k = piece_; filled < length; ++k) {
            const DfuseElement* p = pieces_[k];
            const std::uint64_t from = k == piece_ ? inPiece : 0;
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(p->size - from, length - filled));
            if (p->HasData())
                std::copy_n(p->data.begin() + from, n, staging_.begin() + filled);
            else
                std::fill_n(staging_.begin() + filled, n, 0xFF);  // an element without data
            filled += n;
        }
        // This view is valid only until the next call, which may overwrite the buffer; Upgrade
        // sends the bytes before it asks for more.
        return staging_;
    }

private:
    std::uint32_t address_;
    std::uint64_t size_ = 0;
    std::vector<const DfuseElement*> pieces_;
    std::size_t piece_ = 0;
    std::uint64_t pieceStart_ = 0;
    std::vector<std::uint8_t> staging_;
};

// Walks `size` bytes from `address` in transfers of `transfer` bytes, numbered
// the DfuSe way: block 2 is the address last set. Block numbers are 16 bits, so
// a region longer than that sets its address again and starts over; with
// `addressEachBlock` every transfer does (blocks smaller than the device's own).
// `setAddress(address)` runs before the first transfer and at each new start,
// `move(block, offset, length, address)` moves one transfer.
template <class SetAddress, class Move>
void ForEachBlock(std::uint32_t address, std::uint64_t size, std::size_t transfer,
                  bool addressEachBlock, SetAddress setAddress, Move move) {
    // Setting an address for every block makes block 2 the only number used. Otherwise blocks 2 to
    // 0xFFFF share one address: 65534 transfers, or 134213632 bytes at 2048 bytes each.
    const std::uint32_t lastBlock = addressEachBlock ? kDfuseFirstDataBlock : 0xFFFF;
    // Starting one past the last block forces setAddress before the first transfer. The counter is
    // 32 bits wide so that it can hold 0x10000, which a 16-bit one would wrap to 0.
    std::uint32_t block = lastBlock + 1;
    // A size of 0 makes no call at all, not even setAddress. The transfer size must not be 0, or
    // the offset would never advance.
    for (std::uint64_t offset = 0; offset < size; offset += transfer, ++block) {
        const auto at = static_cast<std::uint32_t>(address + offset);
        if (block > lastBlock) {
            setAddress(at);
            block = kDfuseFirstDataBlock;
        }
        // Only the last transfer can be short: 5000 bytes in transfers of 2048 go as 2048, 2048
        // and 904.
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(transfer, size - offset));
        move(static_cast<std::uint16_t>(block), offset, length, at);
    }
}

// Groups the elements by address, whatever their order in the image. Elements at 0x08000000 (0x100
// bytes), 0x08000100 (0x80 bytes) and 0x08000400 give two runs, the first 0x180 bytes long. Empty
// elements are left out, so every run has at least one byte.
std::vector<Run> ContiguousRuns(const DfuseImage& image) {
    std::vector<const DfuseElement*> sorted;
    for (const DfuseElement& e : image.elements)
        if (e.size > 0)
            sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](auto* a, auto* b) { return a->address < b->address; });
    std::vector<Run> runs;
    for (const DfuseElement* e : sorted) {
        // Comparing with the last run is enough: the elements are sorted and earlier overlaps have
        // thrown, so no earlier run ends beyond it.
        if (!runs.empty() && e->address < runs.back().End())
            DfuRequests::Fail(STDFUPRT_ERROR_BAD_PARAMETER,
                              "image elements overlap at " + HexText(e->address));
        if (!runs.empty() && e->address == runs.back().End())
            runs.back().Append(*e);
        else
            runs.emplace_back(*e);
    }
    return runs;
}

void Upgrade(DfuRequests& requests, const DfuInterfaceInfo& info, const DfuseImage& image,
             OperationContextCell& context) {
    const DfuMapping mapping = TargetLayout(info, image.alternate);
    // Called for its check alone; the sectors it returns are not needed here.
    for (const DfuseElement& e : image.elements)
        CoveredSectors(mapping, e.address, e.size, kSectorWriteable);
    // Built before the device is switched over, so that overlapping elements are refused before
    // anything is written.
    std::vector<Run> runs = ContiguousRuns(image);
    std::uint64_t total = 0;
    for (const Run& run : runs)
        total += run.Size();

    requests.SelectAlternate(image.alternate);
    requests.EnterIdle();
    if (runs.empty())
        return;
    RequireCommands(requests, {kDfuseSetAddress});
    Progress progress(context, total);
    for (Run& run : runs) {
        ForEachBlock(
            run.Address(), run.Size(), requests.TransferSize(), requests.AddressEachBlock(),
            [&](std::uint32_t address) { requests.SetAddress(address); },
            [&](std::uint16_t block, std::uint64_t offset, std::size_t length,
                std::uint32_t address) {
                requests.Download(block, run.Bytes(offset, length));
                // Each block is waited for before the next is sent, and progress counts it only
                // after the device has accepted it.
                requests.WaitForDownload("writing the block at", address, DfuStep::Write);
                progress.Advance(length);
            });
    }
    // Set after the last block has been waited for but before the abort, so a failure in the abort
    // still leaves the record that all data was written.
    context.Update([](DfuOperationContext& c) { c.allWritten = true; });
    requests.Abort();
}

// The image is taken by value: the data is read into this copy, and the stored image changes only
// at the end. A failed or stopped upload leaves the stored one untouched.
void Upload(DfuRequests& requests, const DfuInterfaceInfo& info, DfuseImage image, DfuHandle handle,
            OperationContextCell& context) {
    const DfuMapping mapping = TargetLayout(info, image.alternate);
    std::uint64_t total = 0;
    for (const DfuseElement& e : image.elements) {
        CoveredSectors(mapping, e.address, e.size, kSectorReadable);
        total += e.size;
    }
    requests.SelectAlternate(image.alternate);
    requests.EnterIdle();
    if (total > 0)
        RequireCommands(requests, {kDfuseSetAddress});
    Progress progress(context, total ? total : 1);
    for (DfuseElement& e : image.elements) {
        // The buffer gets its full size first, because each transfer is received straight into its
        // own part of it.
        e.data.assign(e.size, 0);
        ForEachBlock(
            e.address, e.size, requests.TransferSize(), requests.AddressEachBlock(),
            [&](std::uint32_t address) {
                // Starting over, the device stands in dfuUPLOAD-IDLE, which
                // takes no command: back to dfuIDLE first.
                if (address != e.address)
                    requests.Abort();
                requests.SetAddress(address);
                requests.Abort();  // UPLOAD is allowed from dfuIDLE only
            },
            [&](std::uint16_t block, std::uint64_t offset, std::size_t length,
                std::uint32_t address) {
                const std::size_t got = requests.Upload(
                    block, std::span(e.data).subspan(static_cast<std::size_t>(offset), length));
                // A short answer fails the upload, as the rest of the block would otherwise stay
                // zero and pass for memory content.
                if (got != length)
                    DfuRequests::Fail(STDFUPRT_ERROR_UNEXPECTED,
                                      "reading " + HexText(address) + ": the device sent " +
                                          std::to_string(got) + " bytes, expected " +
                                          std::to_string(length));
                progress.Advance(length);
            });
        // Leaves the upload state before the next element, because setAddress skips its leading
        // abort at an element's first address.
        if (e.size > 0)
            requests.EnterIdle();
    }
    if (!ReplaceDfuImage(handle, std::move(image)))
        DfuRequests::Fail(STDFUPRT_ERROR_BAD_PARAMETER,
                          "image " + std::to_string(handle) + " was released during the upload");
}

// Leaves DFU mode: the device runs its firmware from the start address.
void Return(DfuRequests& requests, const DfuInterfaceInfo& info,
            const std::optional<DfuseImage>& image) {
    // The start address is that of the image's first element in list order, not the lowest one.
    // Without elements it is the first sector of the layout, or 0 if there is none. Without an
    // image, alternate setting 0 is used.
    const std::uint8_t alternate = image ? image->alternate : 0;
    const DfuMapping mapping = TargetLayout(info, alternate);
    std::uint32_t start = mapping.sectors.empty() ? 0 : mapping.sectors.front().address;
    if (image && !image->elements.empty())
        start = image->elements.front().address;
    requests.SelectAlternate(alternate);
    requests.EnterIdle();
    requests.SetAddress(start);
    // In DfuSe a download without data, after an address has been set, asks the device to leave
    // DFU mode; the status request that follows sets it going.
    requests.Download(kDfuseFirstDataBlock, {});
    try {
        const DfuStatusReply status = requests.GetStatus();
        const auto state = static_cast<DfuState>(status.bState);
        if (state != DfuState::Manifest && state != DfuState::ManifestSync &&
            state != DfuState::ManifestWaitReset)
            DfuRequests::Fail(STDFUPRT_ERROR_BAD_STATE,
                              "leaving DFU mode: the device stays in " +
                                  std::string(DfuStateName(status.bState)));
    } catch (const DfuFailure& failure) {
        if (!failure.deviceGone)  // a device that resets at once has done what was asked
            throw;
    }
}

void Detach(DfuRequests& requests, const DfuInterfaceInfo& info) {
    // A device already in DFU mode has nothing to detach from.
    if (requests.GetState() == static_cast<std::uint8_t>(DfuState::AppIdle))
        requests.Detach(info.functional.wDetachTimeOut);
}

}  // namespace

// Runs on the worker thread, where an escaping exception would end the program, so failures are
// caught here and stored in the context.
void RunDfuOperation(OperationContextCell& context, const std::optional<DfuseImage>& image,
                     std::stop_token stop) {
    const DfuOperationContext start = context.Get();
    try {
        context.Update([](DfuOperationContext& c) {
            c.currentRequest = dfu_request::kOpenDevice;
            c.currentBlock = 0;
            c.currentLength = 0;
        });
        // Declared inside the try block, so the device is released on every way out, and before a
        // handler records the failure.
        std::unique_ptr<UsbDevice> device;
        if (UsbError e = OpenDfuDevice(start.devicePath, &device); e != UsbError::None)
            throw DfuFailure(STDFUPRT_ERROR_UNEXPECTED,
                             "opening " + start.devicePath + ": " + std::string(UsbErrorText(e)),
                             e == UsbError::NoDevice || e == UsbError::Gone);
        const DfuInterfaceInfo& info = device->Info();
        context.Update(
            [&](DfuOperationContext& c) { c.currentRequest = dfu_request::kGetDfuDescriptor; });
        if (info.functional.wTransferSize == 0)
            DfuRequests::Fail(STDFUPRT_ERROR_BAD_STATE,
                              "the device announces a transfer size of 0");
        DfuRequests requests(*device, context, stop);
        // The size the blocks go in.
        context.Update([&](DfuOperationContext& c) {
            c.transferSize = static_cast<std::uint16_t>(requests.TransferSize());
        });
        // Upload, erase and upgrade dereference the image unchecked, so whoever starts them must
        // supply one. Return can do without, and detach ignores it.
        switch (start.operation) {
            case OPERATION_DETACH:
                Detach(requests, info);
                break;
            case OPERATION_RETURN:
                Return(requests, info, image);
                break;
            case OPERATION_UPLOAD:
                Upload(requests, info, *image, start.image, context);
                break;
            case OPERATION_ERASE:
                Erase(requests, info, *image, context);
                break;
            case OPERATION_UPGRADE:
                Upgrade(requests, info, *image, context);
                break;
            default:
                DfuRequests::Fail(STDFUPRT_ERROR_BAD_PARAMETER,
                                  "unknown operation " + std::to_string(start.operation));
        }
        // A stop that arrives after the last transfer still counts as a stop, so the percentage
        // does not reach 100.
        requests.ThrowIfStopped();
        context.Update([](DfuOperationContext& c) {
            c.currentRequest = dfu_request::kCloseDevice;
            c.percent = 100;
        });
    } catch (const DfuFailure& failure) {
        // Only the code and text are set; the current request, block and percentage keep their
        // last values and show how far the operation got.
        context.Update([&](DfuOperationContext& c) {
            c.errorCode = failure.code;
            c.errorText = failure.what();
        });
    } catch (const DfuStopped&) {
        // Stopped on request: the context stays as it was.
    } catch (const std::exception& e) {
        context.Update([&](DfuOperationContext& c) {
            c.errorCode = STDFUPRT_ERROR_UNEXPECTED;
            c.errorText = e.what();
        });
    }
}

DfuOperation::DfuOperation(DfuOperationContext context, std::optional<DfuseImage> image)
    : context_(std::move(context)), image_(std::move(image)) {
    // Counted from before the thread exists, so that the operation never looks
    // idle between its launch and its first step.
    BeginDfuWork();
    try {
        // The thread works on this object's own members through the captured pointer, so the
        // object must stay in place until the thread is joined.
        thread_ = std::jthread([this](std::stop_token stop) {
            RunDfuOperation(context_, image_, stop);
            // The flag is set before the work count drops, so the operation is already marked
            // finished when it stops being counted. The release order lets a thread that reads the
            // flag with acquire see the final context.
            finished_.store(true, std::memory_order_release);
            finished_.notify_all();
            EndDfuWork();
        });
    } catch (...) {
        // No thread was started, so nothing else would balance the BeginDfuWork call above.
        EndDfuWork();
        throw;
    }
}

// Joining here keeps the context and image alive until the worker has stopped using them.
DfuOperation::~DfuOperation() {
    Stop();
}

// Stopping is cooperative: this blocks until the worker notices the request and returns. A second
// call finds nothing to join and does nothing. It must not be called from the worker itself, which
// cannot join itself.
void DfuOperation::Stop() {
    thread_.request_stop();
    if (thread_.joinable())
        thread_.join();
}

}  // namespace velmar
