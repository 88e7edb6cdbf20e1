#include "Queue.h"

#include "Application.h"

#include <QMetaObject>

void QueueCall(TObject* context, std::function<void()> call) {
  // A queued invocation is a posted event: it keeps its place behind the
  // events posted before it and dies with its receiver.
  QMetaObject::invokeMethod(
      context, [call = std::move(call)] { TApplication::Guard(call); }, Qt::QueuedConnection);
}
