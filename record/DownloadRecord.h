#pragma once
// The download record: one line per download that began, whatever ended it, appended to a
// tab-separated UTF-8 file that a lab keeps as the history of what was done to each meter. This
// part is plain C++: the fields, their escaping, the line, reading lines back and the table that
// `quendral --history` prints. Writing the file (the lock, the flush, the writer thread) lives in
// record/RecordFile.h.
//
// Any thread: nothing here keeps state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace download_record {

// One download, as the record keeps it. Texts are as they came (bytes); the line escapes them.
struct DownloadRecord {
  std::string ended;  // local time with its offset, "2026-12-24T19:30:01+01:00"
  std::string user;   // the login the program ran as
  std::string host;
  std::int32_t port = 0;       // 1..4, written "COM1"
  std::string device;          // what was opened: a by-id link, a variable's path, a node
  std::string resolved;        // the device it resolves to, "/dev/ttyUSB0"
  std::string serialNumber;    // of a USB adapter; empty otherwise
  std::string identification;  // the meter's reply to "MAID\r", as it came
  std::string model;           // the display name of the model whose data was sent
  bool modelChosen = false;    // the user chose the model (a generic or unknown meter)
  std::string file;            // the method data file's name, without its folder
  std::int32_t version = 0;
  std::string checkBytes;  // the file's two check bytes in hex, "1A2B"
  std::int32_t linesTaken = 0;
  std::int32_t linesInFile = 0;
  double seconds = 0;   // from "Start" to the end
  std::string result;   // how it ended, in words: "done", "line 5 refused, then cancelled"
  std::string meterId;  // the ID written into the meter; empty when none was
};

// The column names of the header line, in the order of the fields above, and last "program": the
// version line of the program that wrote the record ("Quendral 1.06 (25. 02. 2000), package
// 1.06-1 of 2026-12-24"), as --version says it.
const std::vector<std::string>& FieldNames();

// A field as the file keeps it: never a tab, CR, LF or NUL, always valid UTF-8. Tab, CR, LF, NUL
// and backslash become \t \r \n \0 \\; every other control byte, DEL and every byte that is not
// part of a valid UTF-8 sequence becomes \xNN. Valid UTF-8 beyond ASCII stays as it is.
std::string EscapeField(std::string_view bytes);

// The header line and a record's line, each ending with "\n".
std::string HeaderLine();
std::string RecordLine(const DownloadRecord& record);

// A line of the file split at its tabs (without its line end).
std::vector<std::string> SplitLine(std::string_view line);

// The table that `quendral --history` prints from the file's whole content: the last `last`
// records (all when last is 0), oldest first, newest last, one line each, the columns aligned.
// The columns are found by the file's header line, so a file written by another version reads
// the same; a file without one is read in the order of FieldNames. Empty when there is no
// record.
std::string HistoryTable(std::string_view content, std::size_t last);

// The width of text as a terminal shows it: one column per UTF-8 character.
std::size_t DisplayWidth(std::string_view text);

}  // namespace download_record
