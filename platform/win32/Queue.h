#pragma once
// Calls that run later, from the message loop, on the UI thread, once what
// is already waiting there (keys, socket readiness, painting) has had its
// turn. A long piece of work goes on in slices this way without holding the
// window.

#include "Types.h"

#include <functional>
#include <memory>

// Queues call to run once from the loop, after the events queued before it.
// It is dropped if context is destroyed first. A failure that leaves it goes
// to the application's error report, and the loop carries on.
void QueueCall(TObject* context, std::function<void()> call);
// The same, dropped once alive has expired.
void QueueCall(std::weak_ptr<void> alive, std::function<void()> call);

namespace queue {

// Runs the calls queued before this one began; true when any ran. The loop
// calls it whenever no message waits.
bool RunQueued();
bool Waiting();

} // namespace queue
