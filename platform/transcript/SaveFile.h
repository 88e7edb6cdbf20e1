#pragma once
// Writing a file whole or not at all: the bytes go to a temporary file beside
// the target, which is renamed over it only once every byte is written, so a
// failed save never leaves half a file (and an older file stays as it was).

#include "Types.h"

#include <QString>

#include <functional>

class QIODevice;

namespace savefile {

// Hands write the file to write into (a failed write there needs no check:
// it makes the whole save fail). Raises Exception with a French message that
// names the file and the reason.
void Save(const QString& fileName, const std::function<void(QIODevice& file)>& write);

} // namespace savefile
