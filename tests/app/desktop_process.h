#pragma once
// The updater's window as a process of its own, for tests that start it on a
// display, end that display under it, or start it a second time.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>
#include <cstdint>
#include <string>
#include <vector>

#include "devicelink/device_memory.h"
#include "platform/instance_lock.h"
#include "platform/velmar210_identity.h"
#include "support/test_support.h"

namespace velmar::test {

inline QString DistProgram(const char* name) {
    return QStringLiteral(VELMAR_DIST_DIR "/") + QLatin1String(name);
}

// True when nobody holds the updater's instance lock in `runtimeFolder`.
inline bool InstanceLockIsFree(const std::string& runtimeFolder) {
    const std::string path = runtimeFolder + "/" + kInstanceLockName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;  // never taken
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// The device memory kept in an emulated device's file, or nothing yet.
inline std::vector<std::uint8_t> MemoryFile(const std::string& path) {
    return ::access(path.c_str(), R_OK) == 0 ? ReadAll(path) : std::vector<std::uint8_t>();
}

inline bool DateWritten(const std::vector<std::uint8_t>& memory) {
    return memory.size() > device_memory::kDateAddress &&
           memory[device_memory::kDateAddress] != 0xFF;
}

// The package's first block written: the update is in the middle.
inline bool PackageBeingWritten(const std::vector<std::uint8_t>& memory) {
    return !memory.empty() && memory[device_memory::kPackageAddress] != 0xFF &&
           !DateWritten(memory);
}

// What a stop leaves: no date over whatever of the package was written, and
// the identity block as it was.
inline void ExpectMemoryAsAfterAStop(const std::vector<std::uint8_t>& memory) {
    ASSERT_EQ(memory.size(), 4u * 1024 * 1024);
    for (std::uint32_t i = 0; i < device_memory::kDateLength; ++i)
        EXPECT_EQ(memory[device_memory::kDateAddress + i], 0xFF) << "date byte " << i;
    EXPECT_EQ(std::string(memory.begin() + Velmar210Identity::kAddress,
                          memory.begin() + Velmar210Identity::kAddress + 8),
              "12345678")
        << "the identity block";
}

// Waits for a process to end; false when it still runs after `ms`.
inline bool Ends(QProcess& process, int ms) {
    return process.state() == QProcess::NotRunning || process.waitForFinished(ms);
}

}  // namespace velmar::test
