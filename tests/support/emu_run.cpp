#include "support/emu_run.h"

#include <fstream>
#include <sstream>

#include <unistd.h>

namespace velmar::test {

std::string Dist(const std::string& program) {
    return "'" + std::string(VELMAR_DIST_DIR) + "/" + program + "'";
}

CommandRun RunShell(const std::string& commandLine, int seconds) {
    // timeout(1) ends a hung command, and whatever it left, with SIGTERM and
    // then SIGKILL; the launcher passes SIGTERM on to its command.
    return RunCommand("timeout -k 5 " + std::to_string(seconds) + " " + commandLine);
}

CommandRun EmuRun(const std::string& options, const std::string& command, int seconds) {
    return RunShell(Dist("velmar-emu-run") + " " + options + " -- " + command, seconds);
}

const std::string& EmulationUnavailable() {
    static const std::string reason = [] {
        if (::access((std::string(VELMAR_DIST_DIR) + "/velmar-emu-run").c_str(), X_OK) != 0)
            return std::string("velmar-emu-run was not built (umockdev missing)");
        // Only a testbed that cannot be made skips the tests (the launcher's
        // status 125 with umockdev's reason); any other failure is a fault
        // the tests must show.
        const CommandRun probe = EmuRun("", "true", 30);
        if (probe.exit == 125 && probe.out.find("umockdev") != std::string::npos)
            return "the umockdev testbed does not work here: " + probe.out;
        return std::string();
    }();
    return reason;
}

void MakeDfuseFile(const TempDir& dir, const std::string& name, std::uint32_t address,
                   const std::vector<std::uint8_t>& payload) {
    const std::string raw = dir.File(name + ".payload");
    WriteAll(raw, payload);
    const CommandRun make = RunShell(Dist("velmar-dfu") + " file-make --alt 1 " +
                                     std::to_string(address) + ":" + raw + " -o " + dir.File(name));
    ASSERT_EQ(make.exit, 0) << make.out;
}

bool UpdaterBuilt() {
    return ::access((std::string(VELMAR_DIST_DIR) + "/DFUpdate_corvane").c_str(), X_OK) == 0;
}

const std::vector<std::uint8_t>& Reference() {
    static const std::vector<std::uint8_t> memory = [] {
        TempDir dir;
        const CommandRun run = RunShell(
            Dist("DFUpdate_corvane") + " --console --once --emulate=" + dir.File("ref.bin"), 120);
        EXPECT_EQ(run.exit, 0) << run.out;
        return ReadAll(dir.File("ref.bin"));
    }();
    return memory;
}

long long StatFigure(const std::string& statsFile, const std::string& name) {
    std::ifstream in(statsFile);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string key;
        long long value = -1;
        if (fields >> key >> value && key == name)
            return value;
    }
    return -1;
}

}  // namespace velmar::test
