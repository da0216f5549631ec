#pragma once
// The registry of arrivals: the one place that answers which Velmar210s are
// here for an update, which of them has had it, which waits, and which came
// back after the device being updated left.
//
// An arrival is one plug-in of one device (its path and arrival number, as
// discovery lists it). Each arrival is updated once: it ends either with its
// update (complete or failed) or without one (another program kept it, it
// left before its identity was read); either way it is not taken again, and
// the same device plugged in again is a new arrival, updated again. Whether an
// interface can be taken at all is ReadyForUpdate's one answer
// (device_qualification.h).
//
// The registry keeps only the ended arrivals; what is present comes from
// discovery, passed in by the caller, so that every question here is a plain
// function of a list and the decisions are a table in the unit tests.
#include <compare>
#include <cstdint>
#include <map>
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

// How an arrival ended.
enum class ArrivalEnd {
    Updated,     // it had its update (complete or failed)
    NotUpdated,  // it ended without one (held by another program, left too early)
};

class ArrivalRegistry {
public:
    // The arrival `key` has ended as `end`; it is not taken again.
    void End(ArrivalKey key, ArrivalEnd end = ArrivalEnd::Updated);
    // Whether the arrival of `info` has ended.
    bool Ended(const DfuInterfaceInfo& info) const;
    // How `key` ended; Updated also for an arrival not ended (asked only of ended ones).
    bool EndedWithoutUpdate(const ArrivalKey& key) const;

    // The interfaces whose arrival has not ended yet.
    std::vector<DfuInterfaceInfo> NotEnded(std::vector<DfuInterfaceInfo> interfaces) const;
    // How many present Velmar210s ready for their update wait for it,
    // `current` (the device being updated) left out.
    unsigned Waiting(std::span<const DfuInterfaceInfo> interfaces, const ArrivalKey& current) const;

    // Whether `key` is still among `interfaces`.
    static bool Present(std::span<const DfuInterfaceInfo> interfaces, const ArrivalKey& key);
    // The Velmar210s ready for their update that are not among `before` (the
    // arrivals present when the device being updated was held): every device
    // that came back since it left, in discovery's order, none left out.
    static std::vector<ArrivalKey> Returned(std::span<const DfuInterfaceInfo> interfaces,
                                            std::span<const ArrivalKey> before);
    // Whether a DFU interface that is not among `before` is still being
    // identified (its strings not yet read): a device that has come back, or
    // may have, whose identification is under way.
    static bool ReturnBeingIdentified(std::span<const DfuInterfaceInfo> interfaces,
                                      std::span<const ArrivalKey> before);
    // The keys of `interfaces`, for a later Returned.
    static std::vector<ArrivalKey> KeysOf(std::span<const DfuInterfaceInfo> interfaces);

private:
    // Never pruned: a key costs a few bytes per update, and a device missing
    // from one enumeration must not be updated a second time.
    std::map<ArrivalKey, ArrivalEnd> ended_;
};

}  // namespace velmar
