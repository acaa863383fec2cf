// The download record's file: its fields escaped, its lines appended whole under a lock also by
// two programs at once, where it lives, and the table that --history prints.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "main/CommandLine.h"
#include "packaging/Version.h"
#include "record/DownloadRecord.h"
#include "record/PreparedRecords.h"
#include "record/RecordFile.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace {

using download_record::DownloadRecord;
using download_record::EscapeField;
using testing_support::EnvironmentVariable;

// Follows a download record from a single field up to the finished file: its fields are escaped
// and joined with tabs, the environment decides the target, an append adds the line, and
// HistoryTable lays the lines out for reading. Two further ways into the file are tested: a line
// prepared ahead and completed from noted progress, and a writer that takes lines into a queue and
// is drained. Both keep state for the whole process, so their tests withdraw or reset it at the
// end. Files are made in a TempDir and compared as full text or line by line.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives a record that depends on n alone: the minute ends in n % 10, the port runs through 1 to 4,
// and an odd n means a chosen model with a meter ID. Sample(3) has minute 03, port 4, a chosen
// model and 3 lines taken; Sample(2) has port 3, no chosen model and an empty meter ID.
DownloadRecord Sample(int n) {
  DownloadRecord r;
  r.ended = "2026-12-24T10:0" + std::to_string(n % 10) + ":00+01:00";
  r.user = "alice";
  r.host = "bench2";
  r.port = 1 + n % 4;
  r.device = "/dev/serial/by-id/usb-FTDI_FT232R_A5-if00-port0";
  r.resolved = "/dev/ttyUSB0";
  r.serialNumber = "A5";
  r.identification = "VUXA50 V3.10>\r\n";
  r.model = "VUXA 50";
  r.modelChosen = n % 2 == 1;
  r.file = "VUXA50md.015";
  r.version = 15;
  r.checkBytes = "1A2B";
  r.linesTaken = n;
  r.linesInFile = 78;
  r.seconds = 12.25;
  r.result = "done";
  r.meterId = r.modelChosen ? "VUXA50" : "";
  return r;
}

TEST(DownloadRecordField, EscapesWhatWouldBreakALineOrTheEncoding) {
  struct Case {
    std::string bytes, field;
  };
  // Valid characters of two, three and four bytes pass unchanged, while a malformed sequence is
  // escaped byte by byte. In \xc3\x28 only the first byte is escaped, since \x28 is a plain
  // bracket. The backslash is doubled so that a typed backslash and t stay different from an
  // escaped tab.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\tb", "a\\tb"},
      {"cr\r lf\n", "cr\\r lf\\n"},
      {std::string("nul\0end", 7), "nul\\0end"},
      {"back\\slash", "back\\\\slash"},
      {"\x01\x1b\x7f", "\\x01\\x1B\\x7F"},
      {"Z\xc3\xa4hler \xe2\x82\xac \xf0\x9f\x98\x80", "Z\xc3\xa4hler \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xff", "\\xFF"},
      {"\x80 stray", "\\x80 stray"},
      {"\xc0\xaf overlong", "\\xC0\\xAF overlong"},
      {"\xe0\x80\xaf overlong", "\\xE0\\x80\\xAF overlong"},
      {"\xed\xa0\x80 surrogate", "\\xED\\xA0\\x80 surrogate"},
      {"\xf4\x90\x80\x80 too high", "\\xF4\\x90\\x80\\x80 too high"},
      {"cut \xe2\x82", "cut \\xE2\\x82"},
      {"\xc3\x28", "\\xC3("},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeField(c.bytes), c.field) << c.field;
}

// Puts the separators into the fields themselves, so the line keeps its shape only if the fields
// are escaped before they are joined.
TEST(DownloadRecordLine, HasOneFieldPerColumnAndNoTabOrBreakInside) {
  DownloadRecord r = Sample(3);
  // The length of 5 keeps the zero byte and the x behind it.
  r.identification = std::string("\t\r\n\0x", 5);
  r.result = "line 2\trefused";
  const std::string line = download_record::RecordLine(r);
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\r'), 0);
  // The closing newline is cut off first, or it would stay attached to the last field.
  const std::vector<std::string> fields =
      download_record::SplitLine(line.substr(0, line.size() - 1));
  EXPECT_EQ(download_record::SplitLine(download_record::HeaderLine()).size(), fields.size());
  // Fatal, because the fixed indexes up to 18 below would read past the end of a shorter vector.
  ASSERT_EQ(fields.size(), download_record::FieldNames().size());
  EXPECT_EQ(fields[3], "COM4");
  EXPECT_EQ(fields[7], "\\t\\r\\n\\0x");
  EXPECT_EQ(fields[9], "yes");
  EXPECT_EQ(fields[15], "12.2");  // one decimal (12.25 rounds to even)
  EXPECT_EQ(fields[16], "line 2\\trefused");
  EXPECT_EQ(fields[17], "VUXA50");
  // The program's version with its date as --version says it, beside the package's.
  EXPECT_EQ(fields[18], quendral_version::VersionLine("Quendral"));
  // An even n leaves meterId empty, and the line then says none instead of holding an empty field.
  EXPECT_EQ(download_record::SplitLine(download_record::RecordLine(Sample(2)))[17], "none");
}

// Builds a file of five records and checks how many rows a limit keeps, and that cells line up
// with their headings by character rather than by byte.
TEST(DownloadRecordTable, LastRecordsNewestLastInAlignedColumns) {
  std::string file = download_record::HeaderLine();
  for (int n = 1; n <= 5; ++n) {
    DownloadRecord r = Sample(n);
    if (n == 4) r.resolved = "/dev/z\xc3\xa4hler";  // two bytes, one column
    file += download_record::RecordLine(r);
  }
  // A limit of 0 means no limit: one heading line and five records make 6 lines.
  const std::vector<std::string> all = LinesOf(download_record::HistoryTable(file, 0));
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0].rfind("Ended", 0), 0u);
  // The limit counts records, not lines, so 2 gives 3 lines: the heading, then records 4 and 5,
  // which are all[4] and all[5] because the heading takes index 0.
  const std::vector<std::string> last = LinesOf(download_record::HistoryTable(file, 2));
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[1], all[4]);
  EXPECT_EQ(last[2], all[5]);
  EXPECT_EQ(LinesOf(download_record::HistoryTable(file, 20)).size(), 6u);
  // Every column starts at the same place on every line, counted in characters.
  for (const char* heading : {"Port", "Device", "Model", "Lines", "Result", "ID written"}) {
    // The byte offset serves as a column number, which holds as long as the heading line has only
    // single-byte characters. Ended is left out of the list: it starts at column 0, where the
    // check of the byte before would have nothing to read.
    const std::size_t at = all[0].find(heading);
    ASSERT_NE(at, std::string::npos) << heading;
    for (std::size_t i = 1; i < all.size(); ++i) {
      std::size_t bytes = 0, columns = 0;
      while (columns < at && bytes < all[i].size()) {
        // A UTF-8 continuation byte has the form 10xxxxxx, so masking with 0xC0 gives 0x80 and it
        // adds no column. In record 4 the two bytes C3 A4 count as one, and from there on bytes
        // runs one ahead of columns.
        columns += (static_cast<unsigned char>(all[i][bytes]) & 0xC0) != 0x80;
        ++bytes;
        // Passes over the rest of the character, so the walk stops at the start of the next one.
        while (bytes < all[i].size() && (static_cast<unsigned char>(all[i][bytes]) & 0xC0) == 0x80)
          ++bytes;
      }
      // A space just before the column and none at it prove that the cell starts exactly there.
      EXPECT_EQ(all[i][bytes - 1], ' ') << heading << " on line " << i << ": " << all[i];
      EXPECT_NE(all[i][bytes], ' ') << heading << " on line " << i << ": " << all[i];
    }
  }
  // Row numbers equal n, so row 1 has a chosen model, row 2 has not, and row 5 has taken 5 of 78
  // lines.
  EXPECT_NE(all[1].find("VUXA 50 (chosen)"), std::string::npos) << all[1];
  EXPECT_EQ(all[2].find("(chosen)"), std::string::npos) << all[2];
  EXPECT_NE(all[5].find("5/78"), std::string::npos) << all[5];
  EXPECT_NE(all[4].find("/dev/z\xc3\xa4hler"), std::string::npos) << all[4];
}

TEST(DownloadRecordTable, ColumnsAreFoundByTheHeaderAndAnEmptyFileHasNoTable) {
  // Another version's file: columns in another order, one more that this one does not know.
  const std::string file =
      "result\tport\textra\tended\tmodel\n"
      "done\tCOM3\t?\t2026-12-24T10:00:00+00:00\tVUXA 20\n";
  const std::vector<std::string> table = LinesOf(download_record::HistoryTable(file, 0));
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[1].rfind("2026-12-24T10:00:00+00:00", 0), 0u) << table[1];
  EXPECT_NE(table[1].find("COM3"), std::string::npos);
  EXPECT_NE(table[1].find("VUXA 20"), std::string::npos);
  // The result is the file's first column but comes after the port here: the header only says
  // where to find a value, and the table keeps its own order.
  EXPECT_LT(table[1].find("COM3"), table[1].find("done"));
  EXPECT_EQ(table[1].find('?'), std::string::npos);
  // Without a header the columns are this version's.
  const std::string bare = download_record::RecordLine(Sample(7));
  // If the first line were taken for a header whatever it held, the only record of the bare file
  // would vanish.
  EXPECT_EQ(LinesOf(download_record::HistoryTable(bare, 0)),
            LinesOf(download_record::HistoryTable(download_record::HeaderLine() + bare, 0)));
  EXPECT_EQ(download_record::HistoryTable("", 0), "");
  // A header without records gives the same empty text as an empty file, not a heading standing
  // alone.
  EXPECT_EQ(download_record::HistoryTable(download_record::HeaderLine(), 5), "");
}

// Goes through the order of precedence: QUENDRAL_RECORD first, then XDG_STATE_HOME, then HOME. Set
// but empty turns the record off while unset falls through to the next, which is why the cases
// hold optionals. A relative state folder is passed over in favour of the one under HOME.
TEST(RecordTarget, TheVariableNamesTheFileOrTurnsItOffElseTheStateFolder) {
  struct Case {
    std::optional<std::string> record;  // nullopt: unset
    std::optional<std::string> state;
    const char* home;
    bool on;
    const char* path;
    // True in the cases whose path is derived from a state or home folder, false where the
    // variable names the file or turns the record off.
    bool makeFolders;
  };
  const Case cases[] = {
      {"/srv/lab/downloads.tsv", "/s", "/h", true, "/srv/lab/downloads.tsv", false},
      {"", "/s", "/h", false, "", false},
      {std::nullopt, "/s", "/h", true, "/s/quendral/downloads.tsv", true},
      {std::nullopt, std::nullopt, "/h", true, "/h/.local/state/quendral/downloads.tsv", true},
      {std::nullopt, "relative", "/h", true, "/h/.local/state/quendral/downloads.tsv", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const EnvironmentVariable record("QUENDRAL_RECORD", c.record);
    const EnvironmentVariable state("XDG_STATE_HOME", c.state);
    const EnvironmentVariable home("HOME", c.home);
    // The environment is read at each call, not once per run, so five cases in one process can
    // give five answers.
    const download_record::RecordTarget target = download_record::RecordTargetNow();
    EXPECT_EQ(target.on, c.on);
    if (c.on) {
      EXPECT_EQ(target.path, c.path);
    }
    EXPECT_EQ(target.makeFolders, c.makeFolders);
  }
}

// Appends twice to a path whose folders do not exist: the first call makes folders, file and
// header, and the second must add its line alone.
TEST(RecordFile, ANewFileGetsItsHeaderAndOwnerOnlyModesWithItsFolders) {
  testing_support::TempDir dir;
  const std::string path = dir / "state/quendral/downloads.tsv";
  const download_record::RecordTarget target{true, path, true};
  const mode_t saved = ::umask(0);  // the modes are the program's, not the umask's
  std::string error;
  // Both outcomes are stored and asserted later, so a failure cannot leave the test while the
  // umask, which belongs to the whole process, is still 0.
  const bool first = download_record::AppendRecordLine(target, "H\n", "one\n", error);
  const bool second = download_record::AppendRecordLine(target, "H\n", "two\n", error);
  ::umask(saved);
  ASSERT_TRUE(first && second) << error;
  EXPECT_EQ(testing_support::FileText(path), "H\none\ntwo\n");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // Masking with 0777 drops the file type bits that st_mode also carries.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  for (const char* folder : {"state", "state/quendral"}) {
    ASSERT_EQ(::stat((dir / folder).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
  }
  // A named file's folder is never made.
  const download_record::RecordTarget named{true, dir / "missing/downloads.tsv", false};
  EXPECT_FALSE(download_record::AppendRecordLine(named, "H\n", "x\n", error));
  EXPECT_EQ(error, "cannot open the download record " + named.path +
                       ": No such file or directory (ENOENT)");
}

// Without the added newline the two lines would merge into "torn hanext" and the new record would
// be lost with the old one. The fragment itself stays in the file, and no second header is
// written.
TEST(RecordFile, ATornLastLineIsClosedBeforeTheNextRecord) {
  testing_support::TempDir dir;
  const std::string path = dir / "downloads.tsv";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the append opens the file.
  std::ofstream(path) << "H\nwhole\ntorn ha";
  std::string error;
  ASSERT_TRUE(download_record::AppendRecordLine({true, path, false}, "H\n", "next\n", error))
      << error;
  EXPECT_EQ(testing_support::FileText(path), "H\nwhole\ntorn ha\nnext\n");
}

TEST(RecordFile, WhatIsNoFileIsRefusedWithThePathAndTheReason) {
  testing_support::TempDir dir;
  std::string error;
  EXPECT_FALSE(
      download_record::AppendRecordLine({true, dir.Path().string(), false}, "H\n", "x\n", error));
  // Only the start is compared, which leaves the system's own reason after the colon open.
  EXPECT_EQ(error.rfind("cannot open the download record " + dir.Path().string() + ": ", 0), 0u)
      << error;
  // The folder fails with "cannot open", this device and the FIFO below with "cannot write": the
  // file type is a check apart from opening.
  EXPECT_FALSE(download_record::AppendRecordLine({true, "/dev/null", false}, "H\n", "x\n", error));
  EXPECT_EQ(error, "cannot write the download record /dev/null: not a regular file");
  // A FIFO nobody writes to is refused at once, by the writer and by --history's reader.
  const std::string fifo = dir / "downloads.tsv";
  // An ordinary open of a FIFO waits for its other end, so without the refusal this test would
  // hang rather than fail.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(download_record::AppendRecordLine({true, fifo, false}, "H\n", "x\n", error));
  EXPECT_EQ(error, "cannot write the download record " + fifo + ": not a regular file");
  std::string content;
  int readError = 0;
  EXPECT_FALSE(download_record::ReadRecordFile(fifo, content, &readError));
  EXPECT_EQ(readError, EINVAL);
}

// The line prepared ahead for an end that runs none of the window's code: written once, whole,
// in the record's columns and its time format, into a file made new (header, folders) or after
// a torn line; what it says of the ending follows the stage the download had reached.
TEST(PreparedRecord, TheLineWrittenAtACrashReadsAsEveryOtherRecord) {
  testing_support::TempDir dir;
  const std::string path = dir / "state/quendral/downloads.tsv";
  DownloadRecord fields;
  fields.port = 2;
  // The tab shows whether the prepared columns carry the escaped text; a raw one would add a field
  // and shift all that follow.
  fields.device = "/dev/serial/by-id/usb-FTDI_X\tA1";
  fields.resolved = "/dev/ttyUSB0";
  fields.identification = "0 VUXA 50 V3.10>\r\n";
  fields.model = "VUXA 50";
  fields.modelChosen = true;
  fields.file = "VUXA50md.015";
  fields.version = 15;
  fields.checkBytes = "1A2B";
  // The ordinary line for the same fields is the model: the prepared parts are cut from it, and
  // the written line is later compared with it column by column.
  const std::string line = download_record::RecordLine(fields);
  std::vector<std::string> columns = download_record::SplitLine(line.substr(0, line.size() - 1));
  std::string joined;
  // Columns 3 to 12, from the port to the check bytes, are known beforehand and go in as one
  // piece. The time, user and host before them and the lines, seconds, result and meter ID after
  // them, 13 to 17, are supplied separately.
  for (std::size_t i = 3; i <= 12; ++i) joined += (i > 3 ? "\t" : "") + columns[i];
  std::string trailer;
  // Each column brings its tab in front, so the trailer can follow the meter ID directly.
  for (std::size_t i = 18; i < columns.size(); ++i) trailer += "\t" + columns[i];
  download_record::PreparedRecord prepared{
      path, true, download_record::HeaderLine(), joined, 78, "VUXA50", trailer};
  // User and host are set apart from the prepared record, already joined by the tab between their
  // columns.
  download_record::SetRecordWho("alice\tbench2");

  struct Case {
    const char* name;
    std::function<void()> stage;
    const char* words;
    std::string result;
    std::string meterId;
  };
  const Case cases[] = {
      {"in the lines", [] { download_record::NoteRecordLines(2, 6); },
       "program crashed (signal 11)", "program crashed (signal 11) at line 7", "none"},
      {"meter ID not written yet",
       [] {
         download_record::NoteRecordLines(2, 78);
         download_record::NoteRecordLinesEnded(2, 41.26);
       },
       "display lost", "done; meter ID not written (display lost)", "none"},
      {"meter ID written",
       [] {
         download_record::NoteRecordLines(2, 78);
         download_record::NoteRecordLinesEnded(2, 41.26);
         download_record::NoteRecordIdWritten(2, true);
       },
       "display lost", "done, meter ID written", "VUXA50"},
  };
  std::size_t lines = 1;  // the header
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(download_record::PrepareRecord(2, prepared));
    c.stage();
    // The time is stamped during the write, so it is read before and after, and either reading is
    // accepted because the clock may tick in between.
    const std::string before = download_record::LocalTimeIso8601();
    EXPECT_EQ(download_record::WritePreparedRecords(c.words), 1);
    const std::string after = download_record::LocalTimeIso8601();
    // Writing uses up the prepared line, which is why each pass of the loop prepares it again.
    EXPECT_FALSE(download_record::RecordPrepared(2));
    EXPECT_EQ(download_record::WritePreparedRecords(c.words), 0) << "written twice";
    ++lines;
    std::istringstream file(testing_support::FileText(path));
    std::vector<std::string> all;
    for (std::string text; std::getline(file, text);) all.push_back(text);
    ASSERT_EQ(all.size(), lines);
    EXPECT_EQ(all.front() + "\n", download_record::HeaderLine());
    const std::vector<std::string> got = download_record::SplitLine(all.back());
    ASSERT_EQ(got.size(), download_record::FieldNames().size()) << all.back();
    EXPECT_TRUE(got[0] == before || got[0] == after) << got[0] << " between " << before << " and " << after;
    EXPECT_EQ(got[1], "alice");
    EXPECT_EQ(got[2], "bench2");
    for (std::size_t i = 3; i <= 12; ++i) EXPECT_EQ(got[i], columns[i]) << i;
    EXPECT_EQ(got[14], "78");
    EXPECT_EQ(got[16], c.result);
    EXPECT_EQ(got[17], c.meterId);
    EXPECT_EQ(got[18], columns[18]);
    if (c.result.rfind("done", 0) == 0) {
      EXPECT_EQ(got[13], "78");
      // The noted 41.26 seconds are rounded to one decimal.
      EXPECT_EQ(got[15], "41.3");
    } else {
      EXPECT_EQ(got[13], "6");
      // The end of the lines was never noted in this case, so there is no duration to write and
      // the column holds 0.0.
      EXPECT_EQ(got[15], "0.0");
    }
  }
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // --history reads it as any other record.
  EXPECT_NE(download_record::HistoryTable(testing_support::FileText(path), 1)
                .find("done, meter ID written"),
            std::string::npos);

  // After a torn line, on a line of its own; withdrawn, nothing.
  std::ofstream(path, std::ios::app) << "torn ha";
  ASSERT_TRUE(download_record::PrepareRecord(2, prepared));
  EXPECT_EQ(download_record::WritePreparedRecords("display lost"), 1);
  const std::string text = testing_support::FileText(path);
  EXPECT_NE(text.find("torn ha\n"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  ASSERT_TRUE(download_record::PrepareRecord(2, prepared));
  // Withdrawing empties the slot without writing, so the next call counts 0 and the file stays as
  // it was, byte for byte.
  download_record::WithdrawRecord(2);
  EXPECT_EQ(download_record::WritePreparedRecords("display lost"), 0);
  EXPECT_EQ(testing_support::FileText(path), text);
}

// Two programs append to one file at once: every line arrives whole, once, and the header once.
TEST(RecordFile, TwoProgramsAppendingAtOnceNeitherMixNorLoseLines) {
  testing_support::TempDir dir;
  const std::string path = dir / "downloads.tsv";
  constexpr int PerProgram = 300;
  // Long lines: more than a pipe's or a page's worth would tear first if the lock did not hold.
  const std::string padding(5000, 'p');
  std::vector<pid_t> programs;
  // The file does not exist yet, so the two children also race to create it and to write its
  // header.
  for (const char name : {'a', 'b'}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit status alone, since a test failure recorded in its memory
    // would not reach the parent. It leaves by _exit, which skips the exit handlers and buffered
    // output copied from the parent.
    if (pid == 0) {
      std::string error;
      for (int i = 0; i < PerProgram; ++i) {
        const std::string line = std::string(1, name) + std::to_string(i) + "\t" + padding + "\n";
        if (!download_record::AppendRecordLine({true, path, false}, "header\n", line, error))
          ::_exit(1);
      }
      ::_exit(0);
    }
    programs.push_back(pid);
  }
  for (const pid_t pid : programs) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child ended by a signal fails here too, not only one that returned 1.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> lines = LinesOf(testing_support::FileText(path));
  // One header and 2 times 300 lines make 601.
  ASSERT_EQ(lines.size(), 1u + 2 * PerProgram);
  EXPECT_EQ(lines[0], "header");
  std::set<std::string> seen;
  int lastOf[2] = {-1, -1};
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = download_record::SplitLine(lines[i]);
    ASSERT_EQ(fields.size(), 2u) << "line " << i;
    ASSERT_EQ(fields[1], padding) << "line " << i;
    const int program = fields[0][0] == 'a' ? 0 : 1;
    const int n = std::stoi(fields[0].substr(1));
    // Order is required within each program only; how the two interleave is left open. Starting
    // from -1 makes 0 the first number expected.
    EXPECT_EQ(n, lastOf[program] + 1) << "each program's lines in its order";
    lastOf[program] = n;
    seen.insert(fields[0]);
  }
  // The set drops duplicates, so 600 entries mean that no line came twice.
  EXPECT_EQ(seen.size(), 2u * PerProgram);
}

TEST(RecordWriter, WritesInOrderOffTheCallersThreadAndSaysAFailureOnce) {
  testing_support::TempDir dir;
  const std::string path = dir / "downloads.tsv";
  download_record::RecordWriter& writer = download_record::RecordWriter::Instance();
  for (int i = 0; i < 50; ++i) {
    // The text comes from a function that may be called after the loop has moved on, so i is
    // captured by value; a reference would dangle.
    writer.Submit({true, path, false}, "H\n", [i] { return std::to_string(i) + "\n"; });
  }
  // Until Drain returns, lines may still be waiting, so the file must not be read earlier.
  writer.Drain();
  std::string expected = "H\n";
  for (int i = 0; i < 50; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(testing_support::FileText(path), expected);

  // The writer is one instance for the whole run and remembers that a failure was reported; one
  // from an earlier test would keep this test's report from coming.
  writer.ForgetFailureForTesting();
  std::vector<std::string> reports;
  writer.SetFailureReport([&reports](const std::string& words) { reports.push_back(words); });
  const std::string nowhere = dir / "no/such/folder.tsv";
  for (int i = 0; i < 3; ++i) writer.Submit({true, nowhere, false}, "H\n", [] { return "x\n"; });
  writer.Drain();
  // The report refers to a local vector, so it is removed before the first fatal check can end the
  // test.
  writer.SetFailureReport({});
  // Three submits fail for the same reason, yet one report arrives.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "cannot open the download record " + nowhere +
                            ": No such file or directory (ENOENT)");
  writer.ForgetFailureForTesting();
}

// A file not made yet and a record switched off are ordinary answers and return true; a path that
// cannot be read as a record returns false, with the program's name before the message.
TEST(History, SaysWhenThereIsNoRecordOrItIsOff) {
  testing_support::TempDir dir;
  const std::string path = dir / "downloads.tsv";
  std::string text;
  {
    const EnvironmentVariable record("QUENDRAL_RECORD", path);
    EXPECT_TRUE(command_line::HistoryText(20, text));
    EXPECT_EQ(text, "No download recorded yet in " + path + ".\n");
  }
  {
    const EnvironmentVariable record("QUENDRAL_RECORD", "");
    EXPECT_TRUE(command_line::HistoryText(20, text));
    EXPECT_EQ(text, "The download record is off (QUENDRAL_RECORD is set but empty).\n");
  }
  {
    // A folder stands at this path, so something exists there and the answer cannot be that
    // nothing is recorded yet.
    const EnvironmentVariable record("QUENDRAL_RECORD", dir.Path().string());
    EXPECT_FALSE(command_line::HistoryText(20, text));
    EXPECT_EQ(text.rfind("quendral: cannot read the download record " + dir.Path().string(), 0),
              0u)
        << text;
  }
}

}  // namespace
