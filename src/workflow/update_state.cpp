/*
 * Defines the state word shared between threads.
 */
#include "workflow/update_state.h"

// Constant-initialized, so Reset stands before any dynamic initializer runs.
std::atomic<UpdateState> g_updateState{Reset};
