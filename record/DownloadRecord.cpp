/*
 * Turns a finished download into one tab-separated line of escaped text, and a file of such lines
 * back into an aligned table. One list of names fixes the field order: the header is made from it,
 * the record line follows it by position, and the table falls back on it when the file has no
 * header. Splitting at tabs works because escaping leaves no raw tab inside a field. Escapes are
 * not undone on reading, so the table shows them as written.
 */
#include "record/DownloadRecord.h"

#include <algorithm>
#include <cstdio>

#include "packaging/Version.h"

namespace download_record {

namespace {

// The length of the valid UTF-8 sequence that starts at text[i], or 0 when none starts there
// (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i) {
  const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0, a second byte below A0 would be an overlong form of a character under U+0800;
    // after ED, one above 9F would be a surrogate. F0 and F4 narrow the range likewise, at U+10000
    // and U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Comes before any look past the lead byte, which could otherwise read beyond the text: E2 82 at
  // the very end asks for 3 bytes, has 2 and gives 0.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

std::string Hex(unsigned char byte) {
  // Backslash, x, two digits and the closing NUL fill the five bytes exactly.
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  return text;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// The columns of the history table: a heading and how a record's fields make its cell.
struct Fields {
  const std::vector<std::string>& names;
  const std::vector<std::string>& values;
  std::string operator[](const char* name) const {
    const auto at = std::find(names.begin(), names.end(), name);
    const auto index = static_cast<std::size_t>(at - names.begin());
    // A name the header lacks and a line with too few fields both give an empty text, so a short
    // line still makes a row.
    return at != names.end() && index < values.size() ? values[index] : std::string();
  }
};

struct Column {
  const char* heading;
  std::string (*cell)(const Fields& fields);
};

const Column TableColumns[] = {
    {"Ended", [](const Fields& f) { return f["ended"]; }},
    {"User", [](const Fields& f) { return f["user"] + "@" + f["host"]; }},
    {"Port", [](const Fields& f) { return f["port"]; }},
    {"Device", [](const Fields& f) { return f["resolved"].empty() ? f["device"] : f["resolved"]; }},
    {"Serial no.", [](const Fields& f) { return f["serial_number"]; }},
    {"Model",
     [](const Fields& f) { return f["model"] + (f["chosen"] == "yes" ? " (chosen)" : ""); }},
    {"File", [](const Fields& f) { return f["file"]; }},
    {"Lines", [](const Fields& f) { return f["lines_taken"] + "/" + f["lines_in_file"]; }},
    {"Took", [](const Fields& f) { return f["seconds"] + " s"; }},
    {"Result", [](const Fields& f) { return f["result"]; }},
    {"ID written", [](const Fields& f) { return f["meter_id"]; }},
};

void AppendCells(std::string& table, const std::vector<std::string>& cells,
                 const std::vector<std::size_t>& widths) {
  std::string line;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    line += cells[c];
    if (c + 1 == cells.size()) break;
    // Needs widths[c] to be no less than the cell's own width, or the unsigned subtraction wraps
    // round. A cell of 4 in a column of 6 gets 4 spaces: 2 to fill it, 2 as the gap.
    line.append(widths[c] - DisplayWidth(cells[c]) + 2, ' ');
  }
  table += line + "\n";
}

}  // namespace

// Other code leans on this order: RecordLine fills its array by position,
// DownloadRecording::Prepare counts tabs to find its parts, and HistoryTable knows a header by the
// first name.
const std::vector<std::string>& FieldNames() {
  static const std::vector<std::string> names = {
      "ended",          "user",    "host",   "port",     "device",  "resolved",    "serial_number",
      "identification", "model",   "chosen", "file",     "version", "check_bytes", "lines_taken",
      "lines_in_file",  "seconds", "result", "meter_id", "program"};
  return names;
}

std::string EscapeField(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x80) {
      const std::size_t length = Utf8SequenceAt(bytes, i);
      if (length == 0) {
        // Only this one byte is used up, so what follows is tried afresh: E2 41 becomes \xE2 and
        // then A.
        text += Hex(byte);
        ++i;
      } else {
        text.append(bytes.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (byte) {
      case '\t':
        text += "\\t";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\0':
        text += "\\0";
        break;
      case '\\':
        // Doubling keeps a backslash followed by t in the input apart from an escaped tab.
        text += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          text += Hex(byte);
        } else {
          text += static_cast<char>(byte);
        }
    }
    ++i;
  }
  return text;
}

std::string HeaderLine() {
  std::string line;
  for (const std::string& name : FieldNames()) line += (line.empty() ? "" : "\t") + name;
  return line + "\n";
}

std::string RecordLine(const DownloadRecord& r) {
  const std::string fields[] = {r.ended,
                                r.user,
                                r.host,
                                "COM" + std::to_string(r.port),
                                r.device,
                                r.resolved,
                                r.serialNumber,
                                r.identification,
                                r.model,
                                r.modelChosen ? "yes" : "no",
                                r.file,
                                std::to_string(r.version),
                                r.checkBytes,
                                std::to_string(r.linesTaken),
                                std::to_string(r.linesInFile),
                                Seconds(r.seconds),
                                r.result,
                                r.meterId.empty() ? std::string("none") : r.meterId,
                                quendral_version::VersionLine("Quendral")};
  // The number must equal that of FieldNames. The compiler checks only this array, so a field
  // added or moved here has to be changed there by hand as well.
  static_assert(std::size(fields) == 19);
  std::string line;
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (i > 0) line += '\t';
    line += EscapeField(fields[i]);
  }
  return line + "\n";
}

// A line with n tabs gives n + 1 fields. Empty ones are kept so that positions hold, and an empty
// line gives one empty field.
std::vector<std::string> SplitLine(std::string_view line) {
  std::vector<std::string> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.emplace_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

std::string HistoryTable(std::string_view content, std::size_t last) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  std::vector<std::string> names = FieldNames();
  std::size_t first = 0;
  // The header is the line that names the time column; a record holds a time there.
  if (!lines.empty()) {
    const std::vector<std::string> heading = SplitLine(lines.front());
    if (std::find(heading.begin(), heading.end(), FieldNames().front()) != heading.end()) {
      names = heading;
      first = 1;
    }
  }
  const std::size_t records = lines.size() - first;
  if (records == 0) return {};
  if (last != 0 && records > last) first = lines.size() - last;

  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> headings;
  for (const Column& column : TableColumns) headings.emplace_back(column.heading);
  rows.push_back(headings);
  for (std::size_t i = first; i < lines.size(); ++i) {
    const std::vector<std::string> values = SplitLine(lines[i]);
    const Fields fields{names, values};
    std::vector<std::string> cells;
    for (const Column& column : TableColumns) cells.push_back(column.cell(fields));
    rows.push_back(std::move(cells));
  }
  std::vector<std::size_t> widths(std::size(TableColumns), 0);
  // The headings are the first row and count too, so each width covers every cell below it, as the
  // subtraction in AppendCells needs.
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c)
      widths[c] = std::max(widths[c], DisplayWidth(row[c]));
  }
  std::string table;
  for (const auto& row : rows) AppendCells(table, row, widths);
  return table;
}

std::size_t DisplayWidth(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Bytes of the form 10xxxxxx continue a character and are left out: C3 A9 is one character and
    // counts 1. Wide characters and combining marks also count 1 each.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace download_record
