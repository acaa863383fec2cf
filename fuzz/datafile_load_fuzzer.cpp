// Method data files as they may be found on a user's disk: any name a model's pattern takes, any
// content, sealed or not. Locating and loading must never read or write out of bounds, and a
// loaded file's lines must be terminated texts inside its content.
//
// Input: a flags byte, a name-length byte, that many bytes of the file name's extension, then the
// content. Flag bit 0 seals the content so that loading gets past the check and splits the lines;
// bits 1-2 vary the letter case of the base name.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "devices/Devices.h"
#include "devices/MethodDataSeal.h"
#include "system/FileServices.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/quendral-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) std::abort();
    return std::string(made);
  }();
  return folder;
}

std::string Extension(const std::uint8_t* bytes, std::size_t length) {
  std::string extension;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = static_cast<char>(bytes[i]);
    // A file name cannot hold these; anything else is fair.
    extension += (c == '/' || c == '\0') ? '_' : c;
  }
  return extension;
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const std::size_t nameLength = std::min<std::size_t>(data[1] % 48, size - 2);
  const std::string extension = Extension(data + 2, nameLength);
  std::string content(reinterpret_cast<const char*>(data + 2 + nameLength), size - 2 - nameLength);

  static const char* const kBaseNames[] = {"VDK3md", "vdk3md", "VDK3MD", "Vdk3Md"};
  const std::string path = Folder() + "/" + kBaseNames[(flags >> 1) & 3] + "." + extension;
  if (flags & 1) content = seal::Sealed(path, content);
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return 0;
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
  }

  const std::string argument = Folder() + "/";
  const char* argv[] = {"quendral", argument.c_str()};
  platform::SetCommandLine(2, argv);

  DataFile file("VDK3md.*");
  if (file.Locate()) {
    (void)file.Version();
    if (file.Load()) {
      Check(file.LineCount() >= 0 && file.LineCount() <= file.Size / 2);
      for (std::int32_t i = -1; i <= file.LineCount(); ++i) {
        const char* line = file.Line(i);
        const std::size_t length = std::strlen(line);
        const char* begin = file.Content.get();
        const char* end = begin + file.Size;
        if (i < 0 || i >= file.LineCount()) {
          Check(std::strcmp(line, "Unknown Command\r") == 0);
        } else {
          // A line is handed out in place: it starts inside the content, and a loaded file has
          // no NUL inside a line, so its text runs to the 0 over its LF and ends with its CR.
          Check(line >= begin && line + length < end);
          Check(length >= 1 && line[length - 1] == '\r');
        }
        (void)file.ReplyAccepted(i, line);
      }
    }
  }
  ::unlink(path.c_str());
  return 0;
}
