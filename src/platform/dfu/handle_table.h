#pragma once
// The objects the DFU libraries hand out by number (images, files, running
// operations), kept in one shape: handles count up from 1 and name no other
// live object of the table, of whatever kind, so a stale handle, or one of
// the wrong kind, finds nothing. Not locked: its owner guards it.
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>

#include "platform/dfu/dfu_types.h"

namespace velmar {

template <typename... Kinds>
class HandleTable {
public:
    template <typename T>
    DfuHandle Add(T object) {
        do {
            ++next_;
        } while (next_ == 0 || objects_.contains(next_));
        objects_.emplace(next_, Object(std::in_place_type<T>, std::move(object)));
        return next_;
    }

    // The live object `handle` names, when it is a T.
    template <typename T>
    T* Find(DfuHandle handle) {
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : std::get_if<T>(&it->second);
    }

    // Removes the T that `handle` names and hands it over.
    template <typename T>
    std::optional<T> Take(DfuHandle handle) {
        T* found = Find<T>(handle);
        if (found == nullptr)
            return std::nullopt;
        std::optional<T> taken(std::move(*found));
        objects_.erase(handle);
        return taken;
    }

    template <typename T>
    std::size_t Count() const {
        std::size_t count = 0;
        for (const auto& entry : objects_)
            count += std::holds_alternative<T>(entry.second) ? 1 : 0;
        return count;
    }

    // Calls `visit` with every live T.
    template <typename T, typename Visit>
    void ForEach(Visit&& visit) const {
        for (const auto& entry : objects_)
            if (const T* object = std::get_if<T>(&entry.second))
                visit(*object);
    }

private:
    using Object = std::variant<Kinds...>;
    std::unordered_map<DfuHandle, Object> objects_;
    DfuHandle next_ = 0;
};

}  // namespace velmar
