#include "QtEventLoop.h"

#include "Ansi.h"
#include "Application.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cstring>

namespace {

// A call from the loop: counted while it runs, what escapes it reported.
void deliver(const std::shared_ptr<int>& running, const std::function<void()>& call) {
  const std::shared_ptr<int> count = running; // the loop may go during the call
  ++*count;
  TApplication::Guard(call);
  --*count;
}

// Deletes a Qt object now, or once the loop turns if one of this loop's calls
// is running (it may be the one emitting); the application owns it meanwhile,
// so that it is freed even if no loop runs again.
template <typename T>
void dispose(std::unique_ptr<T>& object, const std::shared_ptr<int>& running) {
  if (!object)
    return;
  QObject::disconnect(object.get(), nullptr, nullptr, nullptr);
  if (*running == 0) {
    object.reset();
    return;
  }
  T* raw = object.release();
  raw->setParent(QCoreApplication::instance());
  raw->deleteLater();
}

class NotifierWatch final : public client::EventLoop::Watch {
public:
  NotifierWatch(stream::Handle handle, std::function<void(client::Readiness)> ready,
                std::shared_ptr<int> shared)
      : running(std::move(shared)),
        read(std::make_unique<QSocketNotifier>(handle, QSocketNotifier::Read)),
        write(std::make_unique<QSocketNotifier>(handle, QSocketNotifier::Write)) {
    for (QSocketNotifier* n : {read.get(), write.get()}) {
      n->setEnabled(false);
      const client::Readiness readiness =
          n == read.get() ? client::Readiness::Read : client::Readiness::Write;
      QObject::connect(n, &QSocketNotifier::activated, n, [c = running, ready, readiness] {
        deliver(c, [&ready, readiness] { ready(readiness); });
      });
    }
  }
  ~NotifierWatch() override {
    read->setEnabled(false);
    write->setEnabled(false);
    dispose(read, running);
    dispose(write, running);
  }
  NotifierWatch(const NotifierWatch&) = delete;
  NotifierWatch& operator=(const NotifierWatch&) = delete;

  void Enable(bool forRead, bool forWrite) override {
    read->setEnabled(forRead);
    write->setEnabled(forWrite);
  }

private:
  std::shared_ptr<int> running;
  std::unique_ptr<QSocketNotifier> read;
  std::unique_ptr<QSocketNotifier> write;
};

class SingleShot final : public client::EventLoop::Timer {
public:
  SingleShot(std::function<void()> fire, std::shared_ptr<int> shared)
      : running(std::move(shared)), timer(std::make_unique<QTimer>()) {
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(),
                     [c = running, fire = std::move(fire)] { deliver(c, fire); });
  }
  ~SingleShot() override {
    timer->stop();
    dispose(timer, running);
  }
  SingleShot(const SingleShot&) = delete;
  SingleShot& operator=(const SingleShot&) = delete;

  void Start(int milliseconds) override { timer->start(milliseconds); }
  void Stop() override { timer->stop(); }
  bool Active() const override { return timer->isActive(); }

private:
  std::shared_ptr<int> running;
  std::unique_ptr<QTimer> timer;
};

std::vector<stream::Address> addressesOf(const QHostInfo& info) {
  std::vector<stream::Address> addresses;
  if (info.error() != QHostInfo::NoError)
    return addresses;
  for (const QHostAddress& a : info.addresses()) {
    bool isV4 = false;
    const std::uint32_t v4 = a.toIPv4Address(&isV4);
    if (isV4) {
      addresses.push_back(stream::Address::V4(v4));
    } else if (a.protocol() == QAbstractSocket::IPv6Protocol) {
      const Q_IPV6ADDR v6 = a.toIPv6Address();
      std::array<unsigned char, 16> bytes{};
      std::memcpy(bytes.data(), v6.c, 16);
      // The resolver may name the interface of a scoped address by name.
      const auto scope = stream::Address::ScopeIndex(ansi::FromQString(a.scopeId()));
      addresses.push_back(stream::Address::V6(bytes, scope.value_or(0)));
    }
  }
  return addresses;
}

} // namespace

QtEventLoop::QtEventLoop() = default;
QtEventLoop::~QtEventLoop() = default;

std::unique_ptr<client::EventLoop::Watch>
QtEventLoop::WatchHandle(stream::Handle handle, std::function<void(client::Readiness)> ready) {
  return std::make_unique<NotifierWatch>(handle, std::move(ready), running);
}

std::unique_ptr<client::EventLoop::Timer> QtEventLoop::NewTimer(std::function<void()> fire) {
  return std::make_unique<SingleShot>(std::move(fire), running);
}

void QtEventLoop::Resolve(const std::string& name,
                          std::function<void(std::vector<stream::Address>)> answer) {
  // A lookup is never aborted, and it answers to an object of its own that
  // lives until the answer comes: Qt frees the callback only once it ran, not
  // when the lookup is aborted or its receiver is destroyed first.
  auto* receiver = new QObject(QCoreApplication::instance());
  QHostInfo::lookupHost(ansi::ToQString(name), receiver,
                        [c = running, receiver, answer = std::move(answer)](const QHostInfo& info) {
                          receiver->deleteLater();
                          const std::vector<stream::Address> found = addressesOf(info);
                          deliver(c, [&answer, &found] { answer(found); });
                        });
}

void QtEventLoop::Post(std::function<void()> call) {
  QTimer::singleShot(0, &context, [c = running, call = std::move(call)] { deliver(c, call); });
}

void QtEventLoop::Report(const std::function<void()>& call) {
  TApplication::Guard(call);
}
