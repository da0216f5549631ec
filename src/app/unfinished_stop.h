#pragma once
// What a stop leaves when it cannot be waited for to its end (the display went
// away and the device does not answer in time): the state the device may be
// in, in words, and the working files that can still be removed safely.
#include <string>

#include "workflow/update_state.h"

namespace velmar {

// The device's state after a stop that did not end: `atStop` is the state the
// update was in when the stop came, `deviceIncomplete` whether the device has
// taken a change of its memory without its date since (g_deviceIncomplete).
std::string UnfinishedStopState(UpdateState atStop, bool deviceIncomplete);

// Gives up on such a stop: removes the working files of an update that had got
// past its working folder's checks (only then are they known to be its own),
// and returns the device's state, and what was removed, in words.
std::string AbandonStop(UpdateState atStop);

}  // namespace velmar
