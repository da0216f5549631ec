#pragma once
// The resource-module port: strings by number from the current resource module,
// the program's own English table or a loaded language pack. While a language
// pack is current, strings are looked up in it alone.
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

class ResourceModule {
public:
    virtual ~ResourceModule() = default;
    // The string with this number (UTF-8), or nothing when the module lacks it.
    virtual std::optional<std::string> LoadString(unsigned id) const = 0;
};

// A module whose strings are held in memory.
class StringTableModule : public ResourceModule {
public:
    StringTableModule() = default;
    explicit StringTableModule(std::map<unsigned, std::string> strings)
        : strings_(std::move(strings)) {}
    std::optional<std::string> LoadString(unsigned id) const override;

private:
    std::map<unsigned, std::string> strings_;
};

// The process-wide current module, read from any thread. Until a front end
// installs one, an empty module stands in (every lookup finds nothing); passing
// nullptr restores it, and the answer is the module replaced (nullptr: the empty
// one). A module must outlive its time as the current one and any lookup that
// may still be running on it.
ResourceModule& CurrentResourceModule();
ResourceModule* SetResourceModule(ResourceModule* module);

// Replaces `target` with string `id` of the current module; leaves it unchanged
// (and answers false) when the module lacks that string.
bool LoadResourceString(unsigned id, std::string& target);

// String `id` of the current module (else `fallback`) with each "%s" replaced
// by the next of `values`, in turn. The search goes on after what was put in,
// so that a "%s" inside a value (a device's own text) stays as it is.
std::string FilledResourceString(unsigned id, std::string fallback,
                                 std::initializer_list<std::string_view> values);

}  // namespace velmar
