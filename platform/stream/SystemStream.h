#pragma once
// The plain TCP stream of the system the program is built for, under one
// name for the code that makes one.
#ifdef _WIN32
#include "WinsockStream.h"
namespace stream {
using SystemStream = WinsockStream;
}
#else
#include "PosixStream.h"
namespace stream {
using SystemStream = PosixStream;
}
#endif
