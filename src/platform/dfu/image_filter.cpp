/*
 * Checks an image against a device's memory layout for one operation and returns the image to
 * carry out. The operation selects an access bit, and the sectors under each element must all
 * carry it. An upload then gets the image back as it is, an erase gets a new image that lists
 * whole sectors, and an upgrade gets its image back once no two elements overlap. The first
 * element that fails ends the check.
 */
#include "platform/dfu/image_filter.h"

#include <algorithm>

#include "platform/dfu/dfu_files.h"
#include "platform/dfu/memory_layout.h"

namespace velmar {
namespace {

// The sectors that element `rank` covers, each carrying `need`; or why not.
DfuOutcome<std::span<const DfuMappingSector>> CoveringSectors(const DfuseElement& element,
                                                              std::size_t rank,
                                                              const DfuMapping& mapping,
                                                              std::uint8_t need) {
    // The code of the failure is passed on unchanged; only the message gains the element's rank,
    // address and size.
    auto sectors = SectorsCovering(mapping, element.address, element.size, need);
    if (!sectors)
        return Fail(sectors.error().code, "element %zu (0x%08X, %u bytes): %s", rank,
                    element.address, element.size, sectors.error().message.c_str());
    return sectors;
}

}  // namespace

DfuOutcome<DfuseImage> FilterImage(const DfuseImage& image, const DfuMapping& mapping,
                                   std::uint32_t operation) {
    // One bit is asked for per operation, so an upgrade does not demand that its sectors be
    // erasable.
    std::uint8_t need = 0;
    switch (operation) {
        case OPERATION_UPLOAD:
            need = kSectorReadable;
            break;
        case OPERATION_ERASE:
            need = kSectorErasable;
            break;
        case OPERATION_UPGRADE:
            need = kSectorWriteable;
            break;
        default:
            return Fail(STDFUFILES_ERROR_BAD_OPERATION,
                        "operation %u cannot be filtered (upload 2, erase 3, upgrade 4)",
                        operation);
    }
    if (image.alternate != mapping.alternate)
        return Fail(STDFUFILES_ERROR_WRONG_TARGET, "image of alternate %u, mapping of alternate %u",
                    image.alternate, mapping.alternate);

    // These point into mapping.sectors, which stays unchanged during the call.
    std::vector<const DfuMappingSector*> touched;
    for (std::size_t rank = 0; rank < image.elements.size(); ++rank) {
        auto sectors = CoveringSectors(image.elements[rank], rank, mapping, need);
        if (!sectors)
            return sectors.error();
        for (const DfuMappingSector& sector : sectors.value())
            touched.push_back(&sector);
    }

    if (operation == OPERATION_ERASE) {
        // Sectors are sorted by address in the mapping, so pointer order is address order.
        std::sort(touched.begin(), touched.end());
        // unique drops only neighbours that are equal, hence the sort before it. Two elements
        // within one sector list that sector twice, and it must be erased once.
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        DfuseImage plan{image.alternate, image.name, {}};
        // The plan takes the sector's own address and size, so it can reach beyond the elements,
        // and carries no data.
        for (const DfuMappingSector* sector : touched)
            plan.elements.push_back({sector->address, sector->size, {}});
        return plan;
    }

    if (operation == OPERATION_UPGRADE) {
        // Pointers are sorted rather than the elements, so the returned image keeps its order.
        // Empty elements are left out: one lying inside another would be reported as an overlap
        // though it writes nothing.
        std::vector<const DfuseElement*> byAddress;
        for (const DfuseElement& element : image.elements)
            if (element.size != 0)
                byAddress.push_back(&element);
        std::sort(byAddress.begin(), byAddress.end(),
                  [](auto* a, auto* b) { return a->address < b->address; });
        // In address order, comparing neighbours is enough. Elements may touch: 0x100 bytes at
        // 0x08000000 and a next element at 0x08000100 pass.
        for (std::size_t i = 1; i < byAddress.size(); ++i)
            if (std::uint64_t{byAddress[i - 1]->address} + byAddress[i - 1]->size >
                byAddress[i]->address)
                return Fail(STDFUFILES_ERROR_OVERLAP,
                            "elements at 0x%08X and 0x%08X overlap; flash cannot be written twice",
                            byAddress[i - 1]->address, byAddress[i]->address);
    }
    return image;
}

}  // namespace velmar
