#include "devicelink/device_qualification.h"

#include "platform/dfu/memory_layout.h"
#include "platform/hex_text.h"
#include "platform/velmar210_memory.h"

namespace velmar {
namespace {

using device_memory::Area;
using device_memory::kDateBlock;
using device_memory::kIdentityBlock;
using device_memory::kPackageArea;

constexpr std::uint8_t kUsable = kSectorReadable | kSectorErasable | kSectorWriteable;

std::uint64_t End(std::span<const DfuMappingSector> sectors) {
    return std::uint64_t{sectors.back().address} + sectors.back().size;
}

bool Overlap(std::span<const DfuMappingSector> sectors, const Area& area) {
    return sectors.front().address < area.End() && area.address < End(sectors);
}

}  // namespace

Status Velmar210LayoutProblem(const DfuMapping& target1) {
    const auto package = SectorsCovering(target1, kPackageArea.address, kPackageArea.size, kUsable);
    if (!package)
        return Failure(package.error().message).Within("package area");
    const auto date = SectorsCovering(target1, kDateBlock.address, kDateBlock.size, kUsable);
    if (!date)
        return Failure(date.error().message).Within("date block");
    const auto identity =
        SectorsCovering(target1, kIdentityBlock.address, kIdentityBlock.size, kSectorReadable);
    if (!identity)
        return Failure(identity.error().message).Within("identity block");
    // The package's sectors then end where the date's begin.
    if (End(package.value()) > kDateBlock.address)
        return Failure("the sector at " + HexText(package->back().address) +
                       " holds both package area and date block");
    if (Overlap(date.value(), kIdentityBlock))
        return Failure("the date block's sectors (" + HexText(date->front().address) + " to " +
                       HexText(static_cast<std::uint32_t>(End(date.value()) - 1)) +
                       ") hold the identity block");
    return std::nullopt;
}

bool IsVelmar210(const DfuInterfaceInfo& info) {
    for (const DfuAltSetting& alternate : info.alternates) {
        if (alternate.alternate != device_memory::kTarget)
            continue;
        DfuOutcome<DfuMapping> mapping = ParseMemoryLayout(alternate.name, alternate.alternate);
        return mapping && !Velmar210LayoutProblem(mapping.value());
    }
    return false;
}

namespace {
// Opened with every string read: what its layout says can be trusted.
bool Opened(const DfuInterfaceInfo& info) {
    return info.openFailure == UsbError::None && info.openError.empty();
}
}  // namespace

bool ReadyForUpdate(const DfuInterfaceInfo& info) {
    return Opened(info) && IsVelmar210(info);
}

bool BeingIdentified(const DfuInterfaceInfo& info) {
    return info.openFailure == UsbError::Timeout;
}

DeviceChoice ChooseVelmar210(std::span<const DfuInterfaceInfo> interfaces) {
    // One ready for its update goes before one that is not, and one that gave
    // its product string before one that did not.
    auto rank = [](const DfuInterfaceInfo& info) {
        return ReadyForUpdate(info) ? (info.description ? 2 : 1) : 0;
    };
    DeviceChoice choice;
    int chosenRank = -1;
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        // A device that could not be opened shows no layout: it is neither chosen
        // nor called foreign (the status says why it cannot be opened instead).
        if (!Opened(interfaces[i]))
            continue;
        if (!IsVelmar210(interfaces[i])) {
            choice.foreignPresent = true;
            continue;
        }
        if (const int r = rank(interfaces[i]); r > chosenRank) {
            choice.chosen = i;
            choice.ready = r > 0;
            chosenRank = r;
        }
    }
    return choice;
}

std::string MissingDescription(const DfuInterfaceInfo& info) {
    if (info.description)
        return {};
    return "the device gave no product string: it was taken by its DFU interface, memory "
           "layout and identity block";
}

}  // namespace velmar
