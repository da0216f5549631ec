#pragma once
// Which DFU operation threads are still working. An operation counts from its
// launch until its thread has nothing more to do (done, failed or stopped),
// including while it sleeps through a poll wait the device asked for. A loop on
// virtual time moves its clock on only while no operation works, so that a
// slow machine can never make an operation look slow in virtual time.
#include <cstddef>
#include <functional>

namespace velmar {

std::size_t WorkingDfuOperations();
// Called on an operation's thread each time one stops working; an empty
// function removes it.
void SetDfuActivityListener(std::function<void()> listener);

// For the operation threads themselves.
void BeginDfuWork();
void EndDfuWork();
// Calls the listener as the end of an operation does, for a caller that may
// have kept the listener's answer to an end from seeing it (it held the lock
// the poll needs while the operation ended).
void NotifyDfuActivityListener();

}  // namespace velmar
