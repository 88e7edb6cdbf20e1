#pragma once
// New lines spoken wherever the focus is. A screen reader presents text
// inserted into the object that has the focus, and the transcript rarely has
// it: the person types in the input line. So each new line is also said as a
// notification, the way a desktop tells of something that happened beside
// what one is doing: a small object of the notification role, inside one of
// the status bar role (so that it is read without its role's name), takes
// the text as its name and tells it is showing.
//
// A flood is not queued up (SpokenLines.h): the lines of a burst are said
// together, at most every Gap, only the newest MaxLines of them, the newest
// last. Nothing of it costs anything while no screen reader listens, nor
// while the window is not the active one.

#include "SpokenLines.h"

#include <QPointer>
#include <QString>

#include <chrono>

class QTimer;
class QWidget;

namespace richedit {

class Speaker final {
public:
  static constexpr std::chrono::milliseconds Gap = SpokenLines<QString>::Gap;
  static constexpr std::size_t MaxLines = SpokenLines<QString>::MaxLines;
  static constexpr qsizetype MaxLength = SpokenLines<QString>::MaxLength;

  explicit Speaker(QWidget& view) : FView(view) {}
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;
  ~Speaker();

  // A new line, as shown.
  void Line(const QString& text);

  // The object that says the lines (made with the first), for tests.
  QWidget* Notice() const { return FNotice; }

private:
  void Speak();

  QWidget& FView;
  QPointer<QWidget> FBar;
  QPointer<QWidget> FNotice;
  QTimer* FTimer = nullptr;
  SpokenLines<QString> FWaiting;
};

// Lets Qt give the speaker's objects their roles; the speaker calls it.
void InstallSpeechAccessibility();

} // namespace richedit
