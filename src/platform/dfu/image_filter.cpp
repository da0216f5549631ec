#include "platform/dfu/image_filter.h"

#include <algorithm>

#include "platform/dfu/dfu_files.h"
#include "platform/dfu/memory_layout.h"

namespace velmar {
namespace {

struct Need {
    std::uint8_t bit;
    const char* name;
};

// The sectors that element `rank` covers, each carrying `need`; or why not.
DfuOutcome<std::vector<const DfuMappingSector*>> CoveringSectors(const DfuseElement& element,
                                                                 std::size_t rank,
                                                                 const DfuMapping& mapping,
                                                                 Need need) {
    std::vector<const DfuMappingSector*> sectors;
    const std::uint64_t end = std::uint64_t{element.address} + element.size;
    for (std::uint64_t at = element.address; at < end;) {
        const DfuMappingSector* sector =
            at > UINT32_MAX ? nullptr : FindSector(mapping, static_cast<std::uint32_t>(at));
        if (!sector)
            return Fail(STDFUFILES_ERROR_OUTSIDE_MAPPING,
                        "element %zu (0x%08X, %u bytes): no sector of \"%s\" holds 0x%08llX", rank,
                        element.address, element.size, mapping.name.c_str(),
                        static_cast<unsigned long long>(at));
        if (!(sector->type & need.bit))
            return Fail(STDFUFILES_ERROR_SECTOR_ACCESS,
                        "element %zu (0x%08X, %u bytes): sector 0x%08X of \"%s\" is not %s", rank,
                        element.address, element.size, sector->address, mapping.name.c_str(),
                        need.name);
        sectors.push_back(sector);
        at = std::uint64_t{sector->address} + sector->size;
    }
    return sectors;
}

}  // namespace

DfuOutcome<DfuseImage> FilterImage(const DfuseImage& image, const DfuMapping& mapping,
                                   std::uint32_t operation) {
    Need need{};
    switch (operation) {
        case OPERATION_UPLOAD:
            need = {kSectorReadable, "readable"};
            break;
        case OPERATION_ERASE:
            need = {kSectorErasable, "erasable"};
            break;
        case OPERATION_UPGRADE:
            need = {kSectorWriteable, "writeable"};
            break;
        default:
            return Fail(STDFUFILES_ERROR_BAD_OPERATION,
                        "operation %u cannot be filtered (upload 2, erase 3, upgrade 4)",
                        operation);
    }
    if (image.alternate != mapping.alternate)
        return Fail(STDFUFILES_ERROR_WRONG_TARGET, "image of alternate %u, mapping of alternate %u",
                    image.alternate, mapping.alternate);

    std::vector<const DfuMappingSector*> touched;
    for (std::size_t rank = 0; rank < image.elements.size(); ++rank) {
        auto sectors = CoveringSectors(image.elements[rank], rank, mapping, need);
        if (!sectors)
            return sectors.error();
        touched.insert(touched.end(), sectors->begin(), sectors->end());
    }

    if (operation == OPERATION_ERASE) {
        // Sectors are sorted by address in the mapping, so pointer order is address order.
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        DfuseImage plan{image.alternate, image.name, {}};
        for (const DfuMappingSector* sector : touched)
            plan.elements.push_back({sector->address, sector->size, {}});
        return plan;
    }

    if (operation == OPERATION_UPGRADE) {
        std::vector<const DfuseElement*> byAddress;
        for (const DfuseElement& element : image.elements)
            if (element.size != 0)
                byAddress.push_back(&element);
        std::sort(byAddress.begin(), byAddress.end(),
                  [](auto* a, auto* b) { return a->address < b->address; });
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
