/*
 * Answers questions about listed interfaces by comparing keys made of path and arrival number. The
 * object stores only ended arrivals, which End adds and Ended, NotEnded and Waiting consult. The
 * static functions ignore that state and compare two moments instead: KeysOf records who is
 * present, and Returned and ReturnBeingIdentified later look for keys missing from that record.
 */
#include "devicelink/arrival_registry.h"

#include <algorithm>
#include <cctype>

#include "devicelink/device_qualification.h"

namespace velmar {

// Upper-casing makes paths that differ only in case give one key; every comparison here relies on
// keys built this way.
ArrivalKey KeyOf(std::string_view path, std::uint64_t arrival) {
    ArrivalKey key{std::string(path), arrival};
    std::transform(key.path.begin(), key.path.end(), key.path.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return key;
}

ArrivalKey KeyOf(const DfuInterfaceInfo& info) {
    return KeyOf(info.path, info.arrival);
}

void ArrivalRegistry::End(ArrivalKey key, ArrivalEnd end) {
    // Ending the same key again replaces how it ended.
    ended_.insert_or_assign(std::move(key), end);
}

bool ArrivalRegistry::Ended(const DfuInterfaceInfo& info) const {
    return ended_.contains(KeyOf(info));
}

bool ArrivalRegistry::EndedWithoutUpdate(const ArrivalKey& key) const {
    const auto it = ended_.find(key);
    // An arrival that has not ended gives false, just like an updated one.
    return it != ended_.end() && it->second == ArrivalEnd::NotUpdated;
}

std::vector<DfuInterfaceInfo> ArrivalRegistry::NotEnded(
    std::vector<DfuInterfaceInfo> interfaces) const {
    std::erase_if(interfaces, [this](const DfuInterfaceInfo& info) { return Ended(info); });
    return interfaces;
}

unsigned ArrivalRegistry::Waiting(std::span<const DfuInterfaceInfo> interfaces,
                                  const ArrivalKey& current) const {
    return static_cast<unsigned>(
        std::ranges::count_if(interfaces, [&](const DfuInterfaceInfo& info) {
            return ReadyForUpdate(info) && !Ended(info) && KeyOf(info) != current;
        }));
}

bool ArrivalRegistry::Present(std::span<const DfuInterfaceInfo> interfaces, const ArrivalKey& key) {
    return std::ranges::any_of(interfaces,
                               [&](const DfuInterfaceInfo& info) { return KeyOf(info) == key; });
}

std::vector<ArrivalKey> ArrivalRegistry::Returned(std::span<const DfuInterfaceInfo> interfaces,
                                                  std::span<const ArrivalKey> before) {
    std::vector<ArrivalKey> back;
    // A device plugged in again on the same path has a new arrival number: with (A, 1) in before,
    // (A, 2) counts as returned and (A, 1) does not.
    for (const DfuInterfaceInfo& info : interfaces)
        if (ReadyForUpdate(info) && std::ranges::find(before, KeyOf(info)) == before.end())
            back.push_back(KeyOf(info));
    return back;
}

bool ArrivalRegistry::ReturnBeingIdentified(std::span<const DfuInterfaceInfo> interfaces,
                                            std::span<const ArrivalKey> before) {
    return std::ranges::any_of(interfaces, [&](const DfuInterfaceInfo& info) {
        return BeingIdentified(info) && std::ranges::find(before, KeyOf(info)) == before.end();
    });
}

// Takes interfaces that are not ready too, so one that becomes ready later under the same key is
// not mistaken for a returned device.
std::vector<ArrivalKey> ArrivalRegistry::KeysOf(std::span<const DfuInterfaceInfo> interfaces) {
    std::vector<ArrivalKey> keys;
    for (const DfuInterfaceInfo& info : interfaces)
        keys.push_back(KeyOf(info));
    return keys;
}

}  // namespace velmar
