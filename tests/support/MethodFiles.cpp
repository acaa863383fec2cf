/*
 * Writes sealed method data files into a test's folder and points the data file search there.
 * WriteSixSealedFiles takes its names from ModelFileNames and fills gaps from
 * DefaultMethodContent; an array index is the meter kind less 5 throughout.
 */
#include "tests/support/MethodFiles.h"

#include <fstream>

#include "devices/MethodDataSeal.h"
#include "system/FileServices.h"

namespace testing_support {

const char* const ModelFileNames[6] = {"VDK3md",   "VDK11md",  "VDKOMXmd",
                                       "VUXA20md", "VUXA50md", "VUXA300MD"};

std::string WriteSealedFile(const std::filesystem::path& dir, const std::string& name,
                            const std::string& content) {
  std::string path = (dir / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string sealed = seal::Sealed(path, content);
  out.write(sealed.data(), static_cast<std::streamsize>(sealed.size()));
  return path;
}

std::string DefaultMethodContent(int kind) {
  // Kind 7 gives index 2, VDKOMXmd; a kind outside 5 to 10 is named UNKNOWN rather than read past
  // the array.
  int index = kind - 5;
  std::string model = index >= 0 && index < 6 ? ModelFileNames[index] : "UNKNOWN";
  return "%!?PRF_BEGIN\r\nMETH 101 " + model + " TEST 0-10 mg/l 500nm\r\n%!?PRF_STORE\r\n";
}

void WriteSixSealedFiles(const std::filesystem::path& dir, const std::string& extension,
                         const std::vector<std::string>& contents) {
  for (int k = 0; k < 6; ++k) {
    // An empty string counts as not given, so contents of {"", text} change the second file alone.
    const bool given = k < static_cast<int>(contents.size()) && !contents[k].empty();
    WriteSealedFile(dir, std::string(ModelFileNames[k]) + "." + extension,
                    given ? contents[k] : DefaultMethodContent(k + 5));
  }
}

void UseDataDirectory(const std::filesystem::path& dir) {
  std::string folder = dir.string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  const char* argv[] = {"quendral", folder.c_str()};
  platform::SetCommandLine(2, argv);
}

}  // namespace testing_support
