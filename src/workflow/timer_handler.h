#pragma once
// The view's timer handler: the user-interface half of the update workflow. Any
// front end calls it on its user-interface thread with the number of the timer
// that ticked; it polls the running DFU operation and releases the waiting worker.
#include "platform/window.h"

void OnViewTimer(velmar::Window& view, int timerId);
