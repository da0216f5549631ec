#include "devicelink/device_qualification.h"

#include "devicelink/device_memory.h"
#include "platform/dfu/memory_layout.h"
#include "platform/velmar210_identity.h"

namespace velmar {
namespace {

constexpr std::uint8_t kUsable = kSectorReadable | kSectorErasable | kSectorWriteable;
// Everything from the package's start to the end of the identity block.
constexpr std::uint64_t kNeededEnd =
    std::uint64_t{Velmar210Identity::kAddress} + Velmar210Identity::kSize;

bool LayoutIsUsable(const DfuMapping& mapping) {
    std::uint64_t covered = device_memory::kPackageAddress;
    if (mapping.sectors.empty() || mapping.sectors.front().address != covered)
        return false;
    // Sorted by address: each sector must continue where the last one ended.
    for (const DfuMappingSector& sector : mapping.sectors) {
        if (covered >= kNeededEnd)
            break;
        if (sector.address != covered || (sector.type & kUsable) != kUsable)
            return false;
        covered += sector.size;
    }
    return covered >= kNeededEnd;
}

}  // namespace

bool IsVelmar210(const DfuInterfaceInfo& info) {
    for (const DfuAltSetting& alternate : info.alternates) {
        if (alternate.alternate != device_memory::kTarget)
            continue;
        DfuOutcome<DfuMapping> mapping = ParseMemoryLayout(alternate.name, alternate.alternate);
        return mapping && LayoutIsUsable(mapping.value());
    }
    return false;
}

DeviceChoice ChooseVelmar210(std::span<const DfuInterfaceInfo> interfaces) {
    DeviceChoice choice;
    bool chosenReadable = false;
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        // A device that could not be opened shows no layout: it is neither chosen
        // nor called foreign (the status says why it cannot be opened instead).
        if (interfaces[i].openFailure != UsbError::None || !interfaces[i].openError.empty())
            continue;
        if (!IsVelmar210(interfaces[i])) {
            choice.foreignPresent = true;
            continue;
        }
        // One with a readable description goes before one without.
        const bool readable = interfaces[i].description.has_value();
        if (!choice.chosen || (readable && !chosenReadable)) {
            choice.chosen = i;
            chosenReadable = readable;
        }
    }
    return choice;
}

}  // namespace velmar
