// Construction of the update link object and its one global instance.
#include "devicelink/gpsl.h"

#include "platform/paths.h"
#include "platform/program_layout.h"
#include "platform/work_folder.h"

CGPSL g_gpsl;

CGPSL::CGPSL() : CGPSL(velmar::ExecutablePath()) {}

CGPSL::CGPSL(std::string_view programPath) {
    m_files.reserve(10);
    const velmar::ProgramPathParts parts = velmar::SplitProgramPath(programPath);
    m_baseDir = parts.drive + parts.directory;
    m_settingsDir = m_baseDir;
    // An installed program reads its data from ../share/velmar210 and keeps the
    // user's settings in the user's configuration folder.
    if (parts.drive.empty() && !parts.directory.empty() &&
        velmar::IsInstalledLayout(parts.directory)) {
        const velmar::ProgramLayout layout = velmar::LayoutFor(parts.directory);
        m_baseDir = (layout.dataFolder / "").string();
        // Without a home folder the settings stay unwritten beside the read-only data.
        m_settingsDir =
            layout.settingsFolder.empty() ? m_baseDir : (layout.settingsFolder / "").string();
    }
    // Not at the root of a drive as on Windows: in the user's private runtime
    // folder, which the workflow checks before it creates the working folder.
    m_workDir = (velmar::PrivateRuntimeFolder() / velmar::kWorkDirName).string();
}

// Releases the members only: the DFU library is abandoned at exit, as it is
// never told to stop what it runs.
CGPSL::~CGPSL() = default;

std::string CGPSL::WorkPath(std::string_view name) const {
    return m_workDir + "/" + std::string(name);
}

namespace velmar {

std::string WindowsWorkDir(std::string_view programPath) {
    return SplitProgramPath(programPath).drive + "\\" + std::string(kWorkDirName);
}

void ResetGpsl(std::string_view programPath) {
    for (DfuHandle& image : g_gpsl.m_images)
        STDFUFILES_DestroyImage(&image);
    g_gpsl = CGPSL(programPath);
}

void ResetGpsl() {
    ResetGpsl(ExecutablePath());
}

}  // namespace velmar
