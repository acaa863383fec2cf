/*
 * Follows one download from its first line to its end and hands its record to the writer. While
 * lines go out, a prepared copy is kept current for an end that runs no code here. When they end,
 * the record is submitted at once or held as pending until the replies fail, the dialogue closes
 * or the object is destroyed. Each of these goes through Submit, which ends the pending state and
 * withdraws the prepared copy.
 */
#include "record/DownloadRecording.h"

#include <cstdio>

#include "record/PreparedRecords.h"
#include "record/RecordFile.h"

namespace download_record {

namespace {

std::string FileName(const char* path) {
  const std::string text = path ? path : "";
  const std::size_t slash = text.find_last_of("/\\");
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The file's two check bytes, the last two it holds, in hex.
std::string CheckBytes(const DataFile* file) {
  // Guards the two reads from the end. A file ending in the bytes 1A 2B gives "1A2B"; one too
  // short gives an empty text.
  if (!file || !file->Content || file->Size < 2) return {};
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X",
                static_cast<unsigned char>(file->Content[file->Size - 2]),
                static_cast<unsigned char>(file->Content[file->Size - 1]));
  return text;
}

// The login and the host, looked up once on the record writer's thread (a directory server
// may be slow to answer), for the lines prepared ahead.
void LearnWhoOnce() {
  static bool asked = false;
  if (asked) return;
  asked = true;
  // User and host are neighbours in the line, so they are stored as one piece, already escaped,
  // with the tab between them. Until this has run, a prepared line shows "?" for both.
  RecordWriter::Instance().Perform(
      [] { SetRecordWho(EscapeField(LoginName()) + "\t" + EscapeField(HostName())); });
}

}  // namespace

DownloadRecording::~DownloadRecording() {
  if (!pending_) {
    Withdraw();
    return;
  }
  record_.result += "; meter ID not written (program ended)";
  Submit();
}

void DownloadRecording::Follow(const RecordFacts& facts) {
  // Tried again at each call during the download for as long as preparing fails or recording is
  // off.
  if (!prepared_ && facts.dialogue.downloading) Prepare(facts);
  if (!prepared_) return;
  NoteRecordLines(facts.dialogue.port, facts.dialogue.lineIndex);
  NoteRecordIdWritten(facts.dialogue.port, facts.dialogue.idWritten);
}

void DownloadRecording::Prepare(const RecordFacts& facts) {
  const RecordTarget target = RecordTargetNow();
  if (!target.on) return;
  LearnWhoOnce();
  Fill(facts, record_);
  // The fields from the port to the check bytes, as the record's line has them.
  const std::string line = RecordLine(record_);
  std::size_t from = 0;
  // Skips ended, user and host, which are still empty here but keep their tabs, so from lands on
  // the port.
  for (int tab = 0; tab < 3; ++tab) from = line.find('\t', from) + 1;
  std::size_t to = from;
  // Ten more fields, port to check_bytes, put to on lines_taken. The tab just before it is left
  // out of the copy, hence to - 1 - from.
  for (int tab = 0; tab < 10; ++tab) to = line.find('\t', to) + 1;
  PreparedRecord prepared;
  prepared.path = target.path;
  prepared.makeFolders = target.makeFolders;
  prepared.header = HeaderLine();
  prepared.fields = line.substr(from, to - 1 - from);
  prepared.linesInFile = record_.linesInFile;
  prepared.meterId = EscapeField(MeterIdOf(facts.dialogue.kind));
  // What follows the meter ID (the program's version), as the line has it, without its line end.
  std::size_t meterId = to;
  for (int tab = 0; tab < 4; ++tab) meterId = line.find('\t', meterId) + 1;
  // The trailer keeps its leading tab, because MakeLine adds it straight after the meter ID.
  const std::size_t trailer = line.find('\t', meterId);
  if (trailer != std::string::npos)
    prepared.trailer = line.substr(trailer, line.size() - 1 - trailer);
  port_ = facts.dialogue.port;
  prepared_ = PrepareRecord(port_, prepared);
}

void DownloadRecording::Withdraw() {
  if (prepared_) WithdrawRecord(port_);
  prepared_ = false;
}

void DownloadRecording::NoteClosedFromOutside() {
  closedFromOutside_ = true;
}

void DownloadRecording::NoteProgramEnding() {
  programEnding_ = true;
}

std::string DownloadRecording::ClosingWords() const {
  // NoteProgramEnding alone changes nothing: it counts only once NoteClosedFromOutside has been
  // called too.
  if (!closedFromOutside_) return "cancelled";
  return programEnding_ ? "program ended" : "window closed";
}

void DownloadRecording::Fill(const RecordFacts& facts, DownloadRecord& r) {
  // Clears the whole record, so seconds, result and meterId must be set after this call.
  r = {};
  r.port = facts.dialogue.port;
  if (facts.mapping) {
    const platform::PortMapping& mapping = *facts.mapping;
    r.device = mapping.device;
    r.resolved = mapping.resolved;
    if (mapping.known && mapping.found.usb) r.serialNumber = mapping.found.serialNumber;
  }
  r.identification = facts.dialogue.identification;
  char name[MeterNameSize];
  r.model = MeterNameOf(facts.dialogue.kind, name);
  r.modelChosen = facts.dialogue.manualChoice;
  r.file = FileNameOf(facts.dialogue.kind);
  r.version = DataVersion(facts.dialogue.kind);
  r.checkBytes = CheckBytesOf(facts.dialogue.kind);
  r.linesTaken = facts.dialogue.lineIndex;
  r.linesInFile = CommandCount(facts.dialogue.kind);
}

std::string DownloadRecording::FileNameOf(MeterKind kind) {
  const DataFile* file = DataFileOf(kind);
  return FileName(file ? file->Path : nullptr);
}

std::string DownloadRecording::CheckBytesOf(MeterKind kind) {
  return CheckBytes(DataFileOf(kind));
}

void DownloadRecording::LinesEnded(const RecordFacts& facts, const std::string& result,
                                   double seconds) {
  DownloadRecord& r = record_;
  Fill(facts, r);
  r.seconds = seconds;
  r.result = result;
  // Waits only if the model was chosen by hand and every line was taken: 40 of 40 waits, 39 of 40
  // is submitted now.
  pending_ = facts.dialogue.manualChoice && facts.dialogue.lineIndex == r.linesInFile;
  if (!pending_) {
    Submit();
    return;
  }
  // Until the meter type has been written or given up, an end that runs none of the carrier's
  // code still writes the record.
  if (prepared_) NoteRecordLinesEnded(port_, seconds);
}

void DownloadRecording::RepliesOutOfStep(const std::string& failure) {
  if (!pending_) return;
  record_.result += "; " + failure + ": not to be trusted";
  Submit();
}

void DownloadRecording::Closing(const RecordFacts& facts) {
  if (!pending_) return;
  if (facts.dialogue.idWritten) {
    record_.meterId = MeterIdOf(facts.dialogue.kind);
    record_.result += ", meter ID written";
  } else {
    // Added to a result of "done", this can give "done; meter ID not written (window closed, the
    // device had gone away)".
    record_.result += "; meter ID not written (" + ClosingWords() +
                      (facts.deviceGone ? ", the device had gone away" : "") + ")";
  }
  Submit();
}

void DownloadRecording::Submit() {
  // Cleared first so that neither Closing nor the destructor submits again; the prepared copy goes
  // next, so that a later crash does not add a second line for this download.
  pending_ = false;
  Withdraw();
  const RecordTarget target = RecordTargetNow();
  if (!target.on) return;
  record_.ended = LocalTimeIso8601();
  // The lambda owns a copy, since record_ may be refilled or gone before the writer runs it. The
  // names are looked up in there because that may be slow.
  RecordWriter::Instance().Submit(target, HeaderLine(), [record = record_]() mutable {
    record.user = LoginName();
    record.host = HostName();
    return RecordLine(record);
  });
}

}  // namespace download_record
