#pragma once
// The words and events by which the update worker, the DFU operation runners and
// the view's timer handler hand an update over between their threads. They live
// here, below the workflow, because the runners of the device link wait on them.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/auto_reset_event.h"

// 1: the timer handler mirrors operation progress and the animation onto the
// progress bar. 0 during the identity read.
extern std::atomic<std::uint32_t> g_showProgress;

// The one event the update worker waits on; an upgrade's runner waits on it too.
extern velmar::AutoResetEvent g_stepEvent;
// Set when the identity upload has ended; the upload runner waits on it.
extern velmar::AutoResetEvent g_identityEvent;

// 1 when the last DFU operation did not reach its end: it could not be started,
// stopped on an error, or read no data. Cleared when a runner starts, written
// before the waiting runner is released.
extern std::atomic<std::uint32_t> g_operationFailed;

// Held by a runner while it fills m_operation and m_image, and by the timer
// handler while it polls them; the handler only tries it, so it never blocks.
extern std::mutex g_operationMutex;

// Ends the update: closes both events, so that every wait returns at once and
// no runner launches a new operation. Taken under g_operationMutex, so a runner
// either launched before the request (and the operation is stopped by whoever
// asked) or sees it and launches nothing.
void RequestStop();
// True once RequestStop was called (until the events are opened again).
bool StopRequested();

// 1 from the moment the device took the update's first request that changes
// its memory (an operation's memoryChanged, seen by whoever polls or stops
// it: NoteMemoryChange) until the date is written: a device left in between
// holds an incomplete database. A request the device refused leaves it 0.
extern std::atomic<std::uint32_t> g_deviceIncomplete;

// 1 once an upgrade has written and seen acknowledged every block of its image
// (its context's allWritten); the worker clears it before the date's upgrade,
// so that a stop that comes after the date was written knows it was.
extern std::atomic<std::uint32_t> g_upgradeWritten;

struct DfuOperationContext;
// What an operation's context says about the device, for whoever polls or
// stops it: sets g_deviceIncomplete when it changed the memory and
// g_upgradeWritten when it is an upgrade that wrote everything.
void NoteMemoryChange(const DfuOperationContext& context);
