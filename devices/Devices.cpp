#include "devices/Devices.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "system/FileServices.h"
#include "system/SystemError.h"

namespace {

struct CatalogueEntry {
  MeterKind kind;
  const char* identification;  // what the "MAID\r" reply begins with
  const char* meterId;
  const char* name;
};

constexpr const char* NoModelId = "Photo???";
constexpr const char* UnknownName = "Unknown device";
constexpr const char* UnknownCommand = "Unknown Command\r";

// In the order identification tries them: every model before any generic text, and the longest
// generic text first, as "Photometer I" begins "Photometer II" and "Photometer III".
constexpr CatalogueEntry Catalogue[] = {
    {MeterVdk3, "VDK3", "VDK3", "Varidon K3"},
    {MeterVdk11, "VDK11", "VDK11", "Varidon K11"},
    {MeterVdkOmx, "VDKOMX", "VDKOMX", "Varidon Omrex"},
    {MeterVuxa20, "VUXA20", "VUXA20", "VUXA 20"},
    {MeterVuxa50, "VUXA50", "VUXA50", "VUXA 50"},
    {MeterVuxa300, "VUXA300", "VUXA300", "VUXA 300"},
    {MeterPhotometerIII, "Photometer III", NoModelId, "Photometer III"},
    {MeterPhotometerII, "Photometer II", NoModelId, "Photometer II"},
    {MeterPhotometerI, "Photometer I", NoModelId, "Photometer I"},
};

const CatalogueEntry* EntryOf(MeterKind kind) {
  for (const CatalogueEntry& entry : Catalogue)
    if (entry.kind == kind) return &entry;
  return nullptr;
}

// Constructed in kind order 5 to 10 when the program is loaded, destroyed in reverse order
// after the program entry has returned.
DataFile dataFiles[] = {
    DataFile("VDK3md.*"),   DataFile("VDK11md.*"),  DataFile("VDKOMXmd.*"),
    DataFile("VUXA20md.*"), DataFile("VUXA50md.*"), DataFile("VUXA300MD.*"),
};

// Copies text into a path field; false (field untouched) when it does not fit with its 0 byte.
bool StoreInField(char (&field)[DataFilePathSize], const std::string& text) {
  if (text.size() >= DataFilePathSize) return false;
  std::memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

// A base folder made ready for a file name to follow: with a '/' at its end, or empty for the
// current folder.
std::string SearchFolderOf(std::string folder) {
#ifdef _WIN32
  // There a '\\', and the colon of a drive ("C:" is that drive's current folder), end a folder
  // as '/' does.
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\' && folder.back() != ':')
    folder += '/';
#else
  if (!folder.empty() && folder.back() != '/') folder += '/';
#endif
  return folder;
}

// What keeps the bytes of a file from being sent, in the order loading finds it: the check bytes,
// then the lines.
DataFileFault ContentFault(const char* path, const char* bytes, std::size_t size) {
  if (CheckRegister(path, bytes, size) != 0) return DataFileFault::CheckBytes;
  const std::int32_t lines = CountLinePairs(bytes, size);
  if (lines <= 0) return DataFileFault::NoLine;
  if (!LinesSendable(bytes, size, lines)) return DataFileFault::NulInLine;
  return DataFileFault::None;
}

bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Leading white space, an optional sign and the longest run of digits, the way strtol reads a
// decimal number, but held at the ends of the 32-bit range instead of running over.
std::int32_t ReadDecimal(const char* text) {
  while (IsSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  std::int64_t value = 0;
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > limit) value = limit;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

const char* FileNameOf(const char* path) {
#ifdef _WIN32
  // There either separator ends a folder, and so does the colon after a drive letter.
  const char* slash = nullptr;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') slash = p;
#else
  const char* slash = std::strrchr(path, '/');
#endif
  return slash ? slash + 1 : path;
}

std::uint16_t CheckRegister(const char* path, const char* content, std::size_t size) {
  const char* name = FileNameOf(path);
  const char* dot = std::strrchr(name, '.');
  const char* nameEnd = dot ? dot : name + std::strlen(name);
  std::uint16_t reg = 0;
  for (const char* p = name; p < nameEnd; ++p)
    reg = Crc16Update(reg, static_cast<std::uint8_t>(UpperAscii(*p)));
  for (const char* p = nameEnd; *p; ++p) reg = Crc16Update(reg, static_cast<std::uint8_t>(*p));
  for (std::size_t i = 0; i < size; ++i)
    reg = Crc16Update(reg, static_cast<std::uint8_t>(content[i]));
  return reg;
}

namespace {

bool IsLineEnd(const char* bytes, std::size_t i) {
  return bytes[i] == '\r' && bytes[i + 1] == '\n';
}

}  // namespace

MeterKind IdentifyMeter(const char* reply) {
  if (!reply) return MeterUnknown;
  for (const CatalogueEntry& entry : Catalogue)
    if (std::strncmp(reply, entry.identification, std::strlen(entry.identification)) == 0)
      return entry.kind;
  return MeterUnknown;
}

const char* MeterIdOf(MeterKind kind) {
  const CatalogueEntry* entry = EntryOf(kind);
  return entry ? entry->meterId : NoModelId;
}

char* MeterNameOf(MeterKind kind, char* buffer) {
  const CatalogueEntry* entry = EntryOf(kind);
  std::strcpy(buffer, entry ? entry->name : UnknownName);
  return buffer;
}

std::uint16_t Crc16Update(std::uint16_t reg, std::uint8_t byte) {
  for (int bit = 7; bit >= 0; --bit) {
    bool carry = (reg & 0x8000) != 0;
    reg = static_cast<std::uint16_t>((reg << 1) | ((byte >> bit) & 1));
    if (carry) reg ^= 0x1021;
  }
  return reg;
}

#ifdef _WIN32
const char* const DataFolderOrderText =
    "With no argument, the method data files are taken from the first of these folders that\n"
    "holds at least one method data file:\n"
    "  1. the program's own folder\n"
    "  2. %LOCALAPPDATA%\\Quendral\\\n"
    "  3. %PROGRAMDATA%\\Quendral\\\n"
    "The folder taken must hold exactly one sound file per model; the others are not looked in.\n";
#else
const char* const DataFolderOrderText =
    "With no argument, the method data files are taken from the first of these folders that\n"
    "holds at least one method data file:\n"
    "  1. the program's own folder\n"
    "  2. $XDG_DATA_HOME/quendral/ (by default ~/.local/share/quendral/)\n"
    "  3. quendral/ in each folder of $XDG_DATA_DIRS (by default /usr/local/share/, then\n"
    "     /usr/share/)\n"
    "The folder taken must hold exactly one sound file per model; the others are not looked in.\n";
#endif

namespace {

// A folder with exactly one '/' at its end.
std::string WithSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/' && folder[folder.size() - 2] == '/')
    folder.pop_back();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

bool IsAbsolute(const char* path) {
#ifdef _WIN32
  // "C:\...", "C:/..." or a share's "\\server\...".
  if (!path) return false;
  const bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  return drive || (path[0] == '\\' && path[1] == '\\') || (path[0] == '/' && path[1] == '/');
#else
  return path && path[0] == '/';
#endif
}

// Why a folder does not serve: empty when it holds at least one file that one of the six
// patterns matches.
std::string WhyNoMethodData(const std::string& folder) {
  platform::DirectorySearch search(folder, "*");
  std::string name;
  while (search.Next(name)) {
    for (const DataFile& file : dataFiles)
      if (platform::WildcardMatch(file.Pattern, name.c_str())) return std::string();
  }
  switch (search.Error()) {
    case 0:
      return "holds no method data file";
    case ENOENT:
      return "does not exist";
    case ENOTDIR:
      return "is not a folder";
    default:
      return "cannot be read (" + platform::ErrorName(search.Error()) + ")";
  }
}

}  // namespace

std::vector<DataFolderLook> DataFolderOrder() {
  std::vector<DataFolderLook> order;
  const std::string own = platform::ProgramDirectory();
  order.push_back({own.empty() ? own : WithSlash(own), "the program's own folder", ""});

#ifdef _WIN32
  // The user's own data folder, then the one of every user of the machine; a variable that is
  // unset or does not name a folder from a drive's or a share's root is passed over.
  for (const char* variable : {"LOCALAPPDATA", "PROGRAMDATA"}) {
    const char* value = std::getenv(variable);
    if (!IsAbsolute(value)) continue;
    std::string folder = value;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    order.push_back({WithSlash(folder) + "Quendral/", std::string("from %") + variable + "%", ""});
  }
  return order;
#endif

  // Relative paths in these variables are not valid there and are ignored, as the XDG base
  // directory rules have it; so is a variable set but empty.
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (IsAbsolute(dataHome)) {
    order.push_back({WithSlash(dataHome) + "quendral/", "from $XDG_DATA_HOME", ""});
  } else {
    const std::string home = platform::HomeDirectory();
    if (!home.empty()) {
      order.push_back(
          {WithSlash(home) + ".local/share/quendral/", "default of $XDG_DATA_HOME", ""});
    }
  }

  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::vector<std::string> dirs;
  if (dataDirs) {
    std::string list = dataDirs;
    std::size_t begin = 0;
    while (begin <= list.size()) {
      std::size_t end = list.find(':', begin);
      if (end == std::string::npos) end = list.size();
      const std::string entry = list.substr(begin, end - begin);
      if (IsAbsolute(entry.c_str())) dirs.push_back(entry);
      begin = end + 1;
    }
  }
  const bool dirsSet = !dirs.empty();
  if (!dirsSet) dirs = {"/usr/local/share/", "/usr/share/"};
  for (const std::string& dir : dirs) {
    order.push_back({WithSlash(dir) + "quendral/",
                     dirsSet ? "from $XDG_DATA_DIRS" : "default of $XDG_DATA_DIRS", ""});
  }
  return order;
}

DataFolderChoice ChooseDataFolder() {
  DataFolderChoice choice;
  std::vector<std::string> arguments = platform::CommandLineArguments();
  if (arguments.size() == 1) {
    // Either separator ends the folder part, but every other '\\' stays as given: on this
    // system it is an ordinary character of a file or folder name.
    const std::string& path = arguments[0];
    const std::size_t cut = path.find_last_of("/\\");
    choice.folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    choice.fromArgument = true;
    choice.found = true;
    return choice;
  }
  for (DataFolderLook& look : DataFolderOrder()) {
    look.passedOver = WhyNoMethodData(look.folder);
    choice.looked.push_back(look);
    if (look.passedOver.empty()) {
      choice.folder = look.folder;
      choice.found = true;
      return choice;
    }
  }
  choice.folder = platform::ProgramDirectory();
  return choice;
}

std::string DataBaseDirectory() {
  return ChooseDataFolder().folder;
}

DataFileDiagnosis DiagnoseDataFile(MeterKind kind) {
  return DiagnoseDataFile(kind, DataBaseDirectory());
}

DataFileDiagnosis DiagnoseDataFile(MeterKind kind, const std::string& baseFolder) {
  DataFileDiagnosis diagnosis;
  const DataFile* file = DataFileOf(kind);
  if (!file) return diagnosis;
  const std::string folder = SearchFolderOf(baseFolder);
  diagnosis.files = DataFileCandidates(kind, folder);
  if (diagnosis.files.empty()) {
    diagnosis.fault = DataFileFault::NoFile;
    return diagnosis;
  }
  if (diagnosis.files.size() > 1) {
    diagnosis.fault = DataFileFault::SeveralFiles;
    return diagnosis;
  }
  const std::string& path = diagnosis.files.front();
  // The limits Locate has: the search pattern and the found path each fit in a path field.
  if (folder.size() + std::strlen(file->Pattern) >= DataFilePathSize ||
      path.size() >= DataFilePathSize) {
    diagnosis.fault = DataFileFault::PathTooLong;
    return diagnosis;
  }
  // Read as Load reads it: a file above the size limit is not read at all.
  platform::ReadOnlyFile opened;
  if (!opened.Open(path.c_str())) {
    diagnosis.fault = DataFileFault::Unreadable;
    diagnosis.error = opened.Error();
    return diagnosis;
  }
  const std::int64_t length = opened.Length();
  if (length > DataFileSizeLimit) {
    diagnosis.fault = DataFileFault::TooLarge;
    return diagnosis;
  }
  std::string bytes(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length < 0 || !opened.ReadExactly(bytes.data(), bytes.size())) {
    diagnosis.fault = DataFileFault::Unreadable;
    diagnosis.error = opened.Error();
    return diagnosis;
  }
  diagnosis.fault = ContentFault(path.c_str(), bytes.data(), bytes.size());
  return diagnosis;
}

std::int32_t VersionOfPath(const char* path) {
  const char* dot = std::strrchr(FileNameOf(path), '.');
  return dot ? ReadDecimal(dot + 1) : 0;
}

std::int32_t CountLinePairs(const char* bytes, std::size_t size) {
  std::int32_t count = 0;
  for (std::size_t i = 0; i + 1 < size; ++i)
    if (IsLineEnd(bytes, i)) ++count;
  return count;
}

// Whether every line can go to the meter whole. A line is sent as text up to its first 0 byte,
// so a NUL inside a line would send only its first part, without the CR the meter waits for, and
// the next command would be glued onto that fragment at the meter. A file without any line has
// nothing a download could send. Bytes after the last CR LF belong to no line (the check bytes
// among them may well be 0) and do not matter.
bool LinesSendable(const char* bytes, std::size_t size, std::int32_t lines) {
  if (lines <= 0) return false;
  std::size_t lastLineEnd = size - 2;
  while (!IsLineEnd(bytes, lastLineEnd)) --lastLineEnd;
  return std::memchr(bytes, '\0', lastLineEnd) == nullptr;
}

DataFile::DataFile(const char* pattern) : Pattern{}, Path{} {
  std::strncpy(Pattern, pattern, DataFilePathSize - 1);
}

bool DataFile::Locate() {
  return Locate(DataBaseDirectory());
}

bool DataFile::Locate(const std::string& baseFolder) {
  const std::string directory = SearchFolderOf(baseFolder);
  // The whole search pattern has to fit in a path field, as the found path will.
  if (directory.size() + std::strlen(Pattern) >= DataFilePathSize) return false;

  platform::DirectorySearch search(directory, Pattern);
  std::string name;
  if (!search.Next(name)) return false;
  if (!StoreInField(Path, directory + name)) return false;
  // Two versions of one model side by side leave it open which to send: none counts as found.
  return !search.Next(name);
}

bool DataFile::Load() {
  LineStarts.reset();
  Content.reset();
  Size = 0;
  Count = 0;

  platform::ReadOnlyFile file;
  if (!file.Open(Path)) return false;
  std::int64_t length = file.Length();
  if (length < 0 || length > DataFileSizeLimit) return false;

  // An empty file still gets a buffer, so Content is set after every Load that read a file.
  Content.reset(new (std::nothrow) char[static_cast<std::size_t>(length)]);
  if (!Content) return false;
  Size = static_cast<std::int32_t>(length);
  if (!file.ReadExactly(Content.get(), static_cast<std::size_t>(Size))) return false;

  // The checks run over the file as read, before any LF is overwritten.
  if (ContentFault(Path, Content.get(), static_cast<std::size_t>(Size)) != DataFileFault::None)
    return false;

  const std::int32_t lines = CountLinePairs(Content.get(), static_cast<std::size_t>(Size));
  LineStarts.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(lines)]);
  if (!LineStarts) return false;
  Count = lines;

  if (Count >= 1) LineStarts[0] = 0;
  std::int32_t pair = 0;
  for (std::int32_t i = 0; i + 1 < Size; ++i) {
    if (!IsLineEnd(Content.get(), static_cast<std::size_t>(i))) continue;
    Content[i + 1] = '\0';
    ++pair;
    if (pair < Count) LineStarts[pair] = i + 2;
  }
  return true;
}

std::int32_t DataFile::Version() const {
  return VersionOfPath(Path);
}

const char* DataFile::Line(std::int32_t index) const {
  if (index < 0 || index >= Count) return UnknownCommand;
  return Content.get() + LineStarts[index];
}

bool DataFile::ReplyAccepted(std::int32_t index, const char* reply) const {
  if (index <= 0) return true;
  if (index >= Count - 1) return true;
  return reply && reply[0] == '0';
}

DataFile* DataFileOf(MeterKind kind) {
  if (kind < FirstModelKind || kind > LastModelKind) return nullptr;
  return &dataFiles[kind - FirstModelKind];
}

bool LocateDataFiles() {
  // One folder for all six, chosen once.
  const std::string folder = DataBaseDirectory();
  for (MeterKind kind = FirstModelKind; kind <= LastModelKind; ++kind)
    if (!DataFileOf(kind)->Locate(folder)) return false;
  return true;
}

std::vector<std::string> DataFileCandidates(MeterKind kind) {
  return DataFileCandidates(kind, DataBaseDirectory());
}

std::vector<std::string> DataFileCandidates(MeterKind kind, const std::string& baseFolder) {
  std::vector<std::string> paths;
  const DataFile* file = DataFileOf(kind);
  if (!file) return paths;
  const std::string directory = SearchFolderOf(baseFolder);
  platform::DirectorySearch search(directory, file->Pattern);
  std::string name;
  while (search.Next(name)) paths.push_back(directory + name);
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool LoadDataFiles() {
  for (MeterKind kind = FirstModelKind; kind <= LastModelKind; ++kind)
    if (!DataFileOf(kind)->Load()) return false;
  return true;
}

std::int32_t DataVersion(MeterKind kind) {
  const DataFile* file = DataFileOf(kind);
  return file ? file->Version() : 0;
}

std::int32_t CommandCount(MeterKind kind) {
  const DataFile* file = DataFileOf(kind);
  return file ? file->LineCount() : 0;
}

const char* CommandLine(MeterKind kind, std::int32_t index) {
  const DataFile* file = DataFileOf(kind);
  return file ? file->Line(index) : UnknownCommand;
}

bool ReplyAccepted(MeterKind kind, std::int32_t index, const char* reply) {
  const DataFile* file = DataFileOf(kind);
  return file && file->ReplyAccepted(index, reply);
}
