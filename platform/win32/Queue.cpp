#include "Win.h"

#include "Application.h"
#include "Component.h"
#include "Queue.h"

#include <deque>
#include <memory>

namespace {

struct Queued {
  bool bound = false; // dropped once context has gone
  std::weak_ptr<void> context;
  std::function<void()> call;
};

std::deque<Queued>& Calls() {
  static std::deque<Queued> calls;
  return calls;
}

// Where no loop of the layer's own runs (a menu or a dialog is open), a
// timer of the system's, which comes only once no other message waits,
// keeps the queue moving.
UINT_PTR queueTimer = 0;

void CALLBACK QueueTick(HWND, UINT, UINT_PTR, DWORD) {
  queue::RunQueued();
}

} // namespace

void QueueCall(TObject* context, std::function<void()> call) {
  auto& calls = Calls();
  if (queueTimer == 0)
    queueTimer = ::SetTimer(nullptr, 0, USER_TIMER_MINIMUM, &QueueTick);
  calls.push_back(
      {context != nullptr, context ? context->Alive() : std::weak_ptr<void>(), std::move(call)});
}

void QueueCall(std::weak_ptr<void> alive, std::function<void()> call) {
  auto& calls = Calls();
  if (queueTimer == 0)
    queueTimer = ::SetTimer(nullptr, 0, USER_TIMER_MINIMUM, &QueueTick);
  calls.push_back({true, std::move(alive), std::move(call)});
}

namespace queue {

bool Waiting() {
  return !Calls().empty();
}

bool RunQueued() {
  auto& calls = Calls();
  // Calls queued by these run on the next turn, after what the system has
  // waiting by then.
  std::size_t count = calls.size();
  bool ran = false;
  while (count-- > 0 && !calls.empty()) {
    Queued next = std::move(calls.front());
    calls.pop_front();
    if (next.bound && next.context.expired())
      continue;
    ran = true;
    TApplication::Guard(next.call);
  }
  if (calls.empty() && queueTimer != 0) {
    ::KillTimer(nullptr, queueTimer);
    queueTimer = 0;
  }
  return ran;
}

} // namespace queue
