/*
 * Tells which connected interfaces still need an update by turning each into a key and looking it
 * up in a set. The path is upper-cased first, so the same path in another letter case gives the
 * same key. The arrival number keeps two plug-ins on one path apart.
 */
#include "devicelink/updated_arrivals.h"

#include <algorithm>
#include <cctype>

#include "devicelink/device_qualification.h"

namespace velmar {

ArrivalKey KeyOf(std::string_view path, std::uint64_t arrival) {
    ArrivalKey key{std::string(path), arrival};
    std::transform(key.path.begin(), key.path.end(), key.path.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return key;
}

ArrivalKey KeyOf(const DfuInterfaceInfo& info) {
    return KeyOf(info.path, info.arrival);
}

bool UpdatedArrivals::Contains(const DfuInterfaceInfo& info) const {
    return keys_.contains(KeyOf(info));
}

std::vector<DfuInterfaceInfo> UpdatedArrivals::NotUpdated(
    std::vector<DfuInterfaceInfo> interfaces) const {
    // The list came in by value, so erasing leaves the caller's own list whole and keeps the order
    // of the rest.
    std::erase_if(interfaces, [this](const DfuInterfaceInfo& info) { return Contains(info); });
    return interfaces;
}

unsigned UpdatedArrivals::Waiting(std::span<const DfuInterfaceInfo> interfaces,
                                  const ArrivalKey& current) const {
    unsigned waiting = 0;
    for (const DfuInterfaceInfo& info : interfaces) {
        const bool usable =
            info.openFailure == UsbError::None && info.openError.empty() && IsVelmar210(info);
        // With three usable devices, one already updated and one equal to current, the answer is
        // 1.
        if (usable && !Contains(info) && KeyOf(info) != current)
            ++waiting;
    }
    return waiting;
}

bool UpdatedArrivals::Present(std::span<const DfuInterfaceInfo> interfaces, const ArrivalKey& key) {
    return std::any_of(interfaces.begin(), interfaces.end(),
                       [&](const DfuInterfaceInfo& info) { return KeyOf(info) == key; });
}

}  // namespace velmar
