#include "app/unfinished_stop.h"

#include "devicelink/update_events.h"
#include "workflow/working_files.h"

namespace velmar {
namespace {

// The states in which the working folder has passed this update's checks.
bool PastTheFolderChecks(UpdateState state) {
    return state == Package || state == Program || state == Complete;
}

}  // namespace

std::string UnfinishedStopState(UpdateState atStop, bool deviceIncomplete) {
    if (deviceIncomplete)
        return "the Velmar210's memory was changed and its date not seen written: it holds an "
               "incomplete database and must be updated again";
    switch (atStop) {
        case Program:
            return "the Velmar210 was being programmed: it may hold an incomplete database and "
                   "must then be updated again";
        case Complete:
            // Stored when an upgrade ends; the package's leaves the device
            // incomplete (above), so this is the date's.
            return "the Velmar210's update had completed";
        case Connect:
        case Package:
            return "nothing that changes the Velmar210's memory had been sent";
        case Reset:
        case Failed:
        case WaitRemoval:
            break;
    }
    return "no update was under way";
}

std::string AbandonStop(UpdateState atStop) {
    std::string text = UnfinishedStopState(atStop, g_deviceIncomplete.load() != 0);
    if (PastTheFolderChecks(atStop)) {
        CleanupWorkFiles(true);
        text += "; the working files were removed";
    }
    return text;
}

}  // namespace velmar
