#pragma once
// The one way bytes of the program's own become text in a window. Any thread (a pure function);
// the windows call it in the UI thread.
//
// The system spells paths and device names in UTF-8 (`/dev/serial/by-id/usb-zähler-if00`); the
// method data's lines are bytes in a single-byte character set. Bytes that are valid UTF-8 are
// read as UTF-8, which plain ASCII is too; any other sequence is read as Latin-1, which gives
// every byte a character, so a meter line with odd bytes still shows in full, byte for byte.

#include <QString>
#include <string_view>

namespace platform {

QString ShownText(std::string_view bytes);

}  // namespace platform
