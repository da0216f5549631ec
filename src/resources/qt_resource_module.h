#pragma once
// Resource modules on the Qt resource system: the program's own English module,
// compiled in, and language packs, files registered at run time.
//
// Inside a module, files lie under its root: the string table at
// "strings/table.strtab", pictures under "bitmaps/". A pack is a binary Qt
// resource file with that layout at its top ("/strings/table.strtab").
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resource_module.h"
#include "strings/string_table.h"

namespace velmar {

class QtResourceModule final : public ResourceModule {
public:
    // The program's own module. Throws when the compiled-in table is damaged.
    // Front ends make it current with SetResourceModule(Program().get()).
    static std::shared_ptr<QtResourceModule> Program();
    // Registers the pack file at path; nothing when it is missing, not a resource
    // file or a damaged one. A pack without a string table is a module whose
    // strings are all absent.
    static std::shared_ptr<QtResourceModule> LoadPack(const std::string& path);

    ~QtResourceModule();
    QtResourceModule(const QtResourceModule&) = delete;
    QtResourceModule& operator=(const QtResourceModule&) = delete;

    // String n of this module alone, converted to UTF-8; nothing when absent.
    std::optional<std::string> LoadString(unsigned id) const override { return strings_.Find(id); }
    // A keyed text of this module ("dialog131/caption").
    std::optional<std::string> Text(std::string_view key) const { return strings_.Find(key); }
    // The Qt resource path (":/...") of a file of this module.
    std::string Path(std::string_view relative) const;
    // The pack file, empty for the program's own module.
    const std::string& file() const { return file_; }

private:
    QtResourceModule(std::string root, std::string file);

    std::string root_;
    std::string file_;
    std::vector<std::uint8_t> pack_;  // the registered bytes of a pack
    StringTable strings_;
};

}  // namespace velmar
