#pragma once
// The byte string, the colour and the failure, on their own so that the
// parts of the view that need no Qt (the line store, the editing model) can
// be built and tested without it.

#include <cstdint>
#include <stdexcept>
#include <string>

// Forbids copying and moving a class whose identity matters (a component, a
// window): the same on every system, without any toolkit's macro.
#define LANTREL_NO_COPY(Class)                                                                     \
  Class(const Class&) = delete;                                                                    \
  Class& operator=(const Class&) = delete;                                                         \
  Class(Class&&) = delete;                                                                         \
  Class& operator=(Class&&) = delete

// Windows-1252 bytes, length-counted; every byte value is data.
using AnsiString = std::string;

// $00BBGGRR. Values with the top bit set name a system colour of the palette.
using TColor = std::uint32_t;

// The failure raised by the layer and by the program. The message is
// Windows-1252 text, shown by the application's error report.
class Exception : public std::runtime_error {
public:
  explicit Exception(const AnsiString& message) : std::runtime_error(message) {}
  AnsiString Message() const { return what(); }
};
