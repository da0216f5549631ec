// The settings file "Velmar210" as start-up reads it back, and the region
// selection computed from what was read.
#include "app/settings_file.h"
#include "devicelink/gpsl.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool folder = [] {
        velmar::ResetGpsl(velmar::fuzz::Folder() + "DFUpdate_corvane");
        return true;
    }();
    (void)folder;
    velmar::fuzz::WriteFile("Velmar210", data, size);
    g_gpsl.m_queryLanguage.clear();
    g_gpsl.m_queryRegions.clear();
    velmar::ReadSettings(g_gpsl);
    ComputeDownloadSize();
    return 0;
}
