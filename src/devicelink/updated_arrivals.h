#pragma once
// Which arrivals of a Velmar210 have had their update in this run. An arrival
// (one plug-in of one device: its path and arrival number) is updated once,
// whatever the result; the same device plugged in again is a new arrival and is
// updated again. With several devices connected, those whose arrival has not
// had its update yet wait for it, one after the other.
#include <compare>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usb/usb_backend.h"

namespace velmar {

struct ArrivalKey {
    std::string path;  // upper-cased, as discovery stores device paths
    std::uint64_t arrival = 0;
    auto operator<=>(const ArrivalKey&) const = default;
};

ArrivalKey KeyOf(std::string_view path, std::uint64_t arrival);
ArrivalKey KeyOf(const DfuInterfaceInfo& info);

class UpdatedArrivals {
public:
    void Add(ArrivalKey key) { keys_.insert(std::move(key)); }
    bool Contains(const DfuInterfaceInfo& info) const;
    // The interfaces whose arrival has not had its update yet.
    std::vector<DfuInterfaceInfo> NotUpdated(std::vector<DfuInterfaceInfo> interfaces) const;
    // How many present Velmar210s (that this user may open) wait for their
    // update, `current` (the device being updated) left out.
    unsigned Waiting(std::span<const DfuInterfaceInfo> interfaces, const ArrivalKey& current) const;
    // Whether `key` is still among `interfaces`.
    static bool Present(std::span<const DfuInterfaceInfo> interfaces, const ArrivalKey& key);

private:
    // Never pruned: a key costs a few bytes per update, and a device missing
    // from one enumeration must not be updated a second time.
    std::set<ArrivalKey> keys_;
};

}  // namespace velmar
