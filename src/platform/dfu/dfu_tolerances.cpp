/*
 * Keeps the process-wide tolerances behind a mutex. Current() hands out a copy, so a DfuRequests
 * already built keeps its values when SetDfuTolerances replaces them.
 */
#include "platform/dfu/dfu_tolerances.h"

#include <limits>
#include <mutex>

namespace velmar {
namespace {

std::mutex g_mutex;
DfuTolerances g_tolerances;

}  // namespace

DfuTolerances DfuTolerances::Current() {
    std::lock_guard lock(g_mutex);
    return g_tolerances;
}

DfuTolerances DfuTolerances::Strict() {
    // Fields not set below, the time limits among them, keep their defaults.
    DfuTolerances strict;
    strict.hostMaxTransfer = std::numeric_limits<std::size_t>::max();
    strict.pollFloor = std::chrono::milliseconds(0);
    strict.busyStalls = 0;
    strict.commandListOptional = false;
    return strict;
}

void SetDfuTolerances(const DfuTolerances& tolerances) {
    std::lock_guard lock(g_mutex);
    g_tolerances = tolerances;
}

}  // namespace velmar
