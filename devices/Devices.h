#pragma once
// The meter catalogue and the method data files.
//
// The catalogue ties each MeterKind to the text a meter of that kind begins its "MAID\r" reply
// with, to the meter ID written into a meter, and to its display name. Kinds 5 to 10 are the six
// models with a method data file; 2 to 4 report only a generic identity; 1 matches nothing.
//
// A method data file holds one meter command per line, each line closed by CR LF, and ends with
// two check bytes: CRC-16/XMODEM of the upper-cased base name, the extension (with its dot, as
// named) and the content, most significant byte first. The version is the leading number of the
// extension.
//
// Threads: everything here belongs to the user-interface thread. The six DataFile objects are
// located and loaded at start-up, before any search window exists, and only read afterwards.
// The catalogue look-ups and Crc16Update touch no state and may be called from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using MeterKind = std::uint8_t;

constexpr MeterKind MeterUnknown = 1;
constexpr MeterKind MeterPhotometerI = 2;
constexpr MeterKind MeterPhotometerII = 3;
constexpr MeterKind MeterPhotometerIII = 4;
constexpr MeterKind MeterVdk3 = 5;
constexpr MeterKind MeterVdk11 = 6;
constexpr MeterKind MeterVdkOmx = 7;
constexpr MeterKind MeterVuxa20 = 8;
constexpr MeterKind MeterVuxa50 = 9;
constexpr MeterKind MeterVuxa300 = 10;
constexpr MeterKind FirstModelKind = MeterVdk3;
constexpr MeterKind LastModelKind = MeterVuxa300;

// The kind whose identification text the reply begins with (letter case counts); 1 when none.
// A null reply gives 1.
MeterKind IdentifyMeter(const char* reply);

// The meter ID written into a meter of this kind; "Photo???" for every kind without a model.
const char* MeterIdOf(MeterKind kind);

// Copies the display name, 0-terminated, into buffer (at least MeterNameSize bytes) and returns
// buffer; "Unknown device" for 1 and for every value outside 1 to 10.
constexpr std::size_t MeterNameSize = 15;
char* MeterNameOf(MeterKind kind, char* buffer);

// One step of the file check, bit by bit: each data bit enters at the low end of the register.
// Only whether the register ends at 0 after a whole file is ever asked.
std::uint16_t Crc16Update(std::uint16_t reg, std::uint8_t byte);

constexpr std::size_t DataFilePathSize = 260;

// The longest method data file that is read: no real one is more than a few hundred KB, so a
// longer file is taken for corrupt before a byte of it is read, as it would otherwise cost its
// length in memory and seconds of reading before the check could refuse it.
constexpr std::int64_t DataFileSizeLimit = std::int64_t{1} << 20;  // 1 MiB

// One model's method data file held in memory.
class DataFile {
 public:
  explicit DataFile(const char* pattern);
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Finds the one file matching Pattern in the base directory and sets Path. False when none
  // matches, when more than one does, and when the joined path would not fit in Path.
  bool Locate();
  // The same in the base folder given (as DataBaseDirectory gives it).
  bool Locate(const std::string& baseFolder);
  // Reads the file at Path, checks it and splits it into lines. Buffers of an earlier Load are
  // released first. False for a file longer than DataFileSizeLimit, without reading it. False
  // also for a sound file that cannot be sent: one without any CR LF pair,
  // or one with a 0 byte inside a line (before the CR LF of the last line).
  bool Load();
  // The leading decimal number of Path's extension, worked out afresh; 0 when there is none.
  std::int32_t Version() const;
  std::int32_t LineCount() const { return Count; }
  // The line with its closing CR, 0-terminated, in place in Content; "Unknown Command\r" for an
  // index outside 0 .. Count-1.
  const char* Line(std::int32_t index) const;
  // The first and the last line take any reply; every line between needs one beginning with '0'.
  bool ReplyAccepted(std::int32_t index, const char* reply) const;

  char Pattern[DataFilePathSize];
  char Path[DataFilePathSize];
  std::int32_t Size = 0;
  std::unique_ptr<char[]> Content;
  std::int32_t Count = 0;
  std::unique_ptr<std::int32_t[]> LineStarts;  // declared after Content: released before it
};

// The object of a model kind (5 to 10); nullptr for every other value.
DataFile* DataFileOf(MeterKind kind);

// Locate / Load on kinds 5 to 10 in order, stopping at the first that fails.
bool LocateDataFiles();
bool LoadDataFiles();

// Every file in the base directory that matches the model's pattern, as full paths in name order;
// empty for a kind without a file. Locate needs exactly one: this tells, for the trace, what it
// found instead, also for the models that locating did not get to.
std::vector<std::string> DataFileCandidates(MeterKind kind);
std::vector<std::string> DataFileCandidates(MeterKind kind, const std::string& baseFolder);

// By kind; meant for kinds 5 to 10 only. Any other value gives version 0, no lines,
// "Unknown Command\r" and no reply accepted.
std::int32_t DataVersion(MeterKind kind);
std::int32_t CommandCount(MeterKind kind);
const char* CommandLine(MeterKind kind, std::int32_t index);
bool ReplyAccepted(MeterKind kind, std::int32_t index, const char* reply);

// Pieces of the file format shared with the sealing code.

// The folder the data files are searched in: with exactly one command-line argument, its part
// up to and including the last '/' or '\' (empty = the current folder), with every character
// before that kept as given; otherwise the first folder of the search order below that holds at
// least one method data file, and the program's own folder when none does. A folder part that
// ends with '\' names a folder of that name here, and files in it are joined with '/'.
std::string DataBaseDirectory();

// The search order without an argument, in the words the usage text, the manual page, the
// README and the main window use.
extern const char* const DataFolderOrderText;

// One folder of the search order, as it is on this system now.
struct DataFolderLook {
  std::string folder;  // ends with '/'; empty for the current folder
  std::string what;    // which entry of the order it is: "the program's own folder", "from
                       // $XDG_DATA_HOME", "default of $XDG_DATA_DIRS", ...
  // Why it was passed over ("holds no method data file", "does not exist"); empty for the one
  // taken, and for the folders after it, which are not looked at.
  std::string passedOver;
};

// How the folder was chosen: the argument's folder, or the search order with every folder looked
// at (the one taken last). `found` is false when no folder of the order holds a method data file;
// `folder` is then the program's own folder.
struct DataFolderChoice {
  std::string folder;
  bool fromArgument = false;
  bool found = false;
  std::vector<DataFolderLook> looked;
};
DataFolderChoice ChooseDataFolder();

// Every folder of the search order, in order, whether or not it exists; none is looked at.
std::vector<DataFolderLook> DataFolderOrder();

// What is wrong with one model's file in the base directory, found out afresh without touching
// the model's DataFile object.
enum class DataFileFault { None, NoFile, SeveralFiles, PathTooLong, Unreadable, TooLarge,
                           CheckBytes, NoLine, NulInLine };
struct DataFileDiagnosis {
  DataFileFault fault = DataFileFault::None;
  std::vector<std::string> files;  // the matching files' full paths, in name order
  int error = 0;                   // errno for Unreadable
};
DataFileDiagnosis DiagnoseDataFile(MeterKind kind);
// The same in the base folder given (as DataBaseDirectory gives it).
DataFileDiagnosis DiagnoseDataFile(MeterKind kind, const std::string& baseFolder);

// The final component of a path. Paths here are always joined with '/'; a '\\' is an ordinary
// character of a name.
const char* FileNameOf(const char* path);

// The data version named by a path: the number read from the extension of its final component.
std::int32_t VersionOfPath(const char* path);

// The number of CR LF pairs in size bytes.
std::int32_t CountLinePairs(const char* bytes, std::size_t size);

// The check: the register after the check stream of a file named by path (the final component
// of path: its base name upper-cased, its extension with the dot as named) followed by size
// bytes of content, CRC step by CRC step. The whole of a sound file, check bytes included,
// leaves 0. One definition for the loader and the sealing code.
std::uint16_t CheckRegister(const char* path, const char* content, std::size_t size);

// Whether every line of size bytes holding `lines` CR LF pairs (CountLinePairs) can go to a meter
// whole: there is at least one line, and no 0 byte comes before the last line's CR LF.
bool LinesSendable(const char* bytes, std::size_t size, std::int32_t lines);
