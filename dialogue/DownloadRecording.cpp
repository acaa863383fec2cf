/*
 * Gathers what a search window knows of its download and hands it to the record writer as one
 * record. Follow prepares a line while the download runs, for an end that runs none of this code.
 * LinesEnded then fills record_ and either submits it or leaves it pending; a pending record goes
 * out through RepliesOutOfStep, Closing or the destructor, whichever comes first. Submit clears
 * pending_ and withdraws the prepared line, so the later ones find nothing left to send.
 */
#include "dialogue/DownloadRecording.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <cstdio>

#include "dialogue/SearchForMeter.h"
#include "platform/PreparedRecords.h"
#include "platform/RecordFile.h"
#include "platform/SerialPorts.h"
#include "platform/Trace.h"
#include "serial/CommWin.h"

namespace {

std::string FileName(const char* path) {
  // A null path gives an empty name, as does one ending in a separator; "data/VDK3md.012" gives
  // "VDK3md.012".
  const std::string text = path ? path : "";
  const std::size_t slash = text.find_last_of("/\\");
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The file's two check bytes, the last two it holds, in hex.
std::string CheckBytes(const DataFile* file) {
  // Without two bytes to show, the field stays empty, and Size - 2 below is never reached.
  if (!file || !file->Content || file->Size < 2) return {};
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X",
                static_cast<unsigned char>(file->Content[file->Size - 2]),
                static_cast<unsigned char>(file->Content[file->Size - 1]));
  return text;
}

// The writer says a failure on standard error itself; the trace is the UI thread's, so the
// words go there by the event loop.
void ReportFailuresInTheTrace() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  platform::RecordWriter::Instance().SetFailureReport([](const std::string& words) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    // The words are captured by value because the queued call runs after the writer's callback has
    // returned.
    QMetaObject::invokeMethod(
        application,
        [words] {
          if (platform::TraceEnabled()) platform::Trace(0, words);
        },
        Qt::QueuedConnection);
  });
}

// The login and the host, looked up once on the record writer's thread (a directory server
// may be slow to answer), for the lines prepared ahead.
void LearnWhoOnce() {
  static bool asked = false;
  if (asked) return;
  // Set on asking, not on the answer, so a second download begun during a slow lookup queues no
  // second one.
  asked = true;
  platform::RecordWriter::Instance().Perform([] {
    platform::SetRecordWho(download_record::EscapeField(platform::LoginName()) + "\t" +
                           download_record::EscapeField(platform::HostName()));
  });
}

}  // namespace

DownloadRecording::~DownloadRecording() {
  // With nothing pending, only a prepared line can be left over, and no record is due for it.
  if (!pending_) {
    Withdraw();
    return;
  }
  record_.result += "; meter ID not written (program ended)";
  Submit();
}

void DownloadRecording::Follow(const TSearchForMeterForm& window) {
  // Preparing is tried again at the next call in this state if records were off or PrepareRecord
  // failed. Once prepared, the updates below go on in later states too, where the meter ID gets
  // written.
  if (!prepared_ && window.State() == TSearchForMeterForm::TState::Downloading) Prepare(window);
  if (!prepared_) return;
  platform::NoteRecordLines(window.Port, window.LineIndex);
  platform::NoteRecordIdWritten(window.Port, window.IdWritten());
}

void DownloadRecording::Prepare(const TSearchForMeterForm& window) {
  const platform::RecordTarget target = platform::RecordTargetNow();
  if (!target.on) return;
  LearnWhoOnce();
  Fill(window, record_);
  // The fields from the port to the check bytes, as the record's line has them.
  const std::string line = download_record::RecordLine(record_);
  // The cuts rest on the field order of RecordLine: three fields stand before the port, ten run
  // from the port to the check bytes, and four more stand before the meter ID. A change of columns
  // there must change these counts.
  std::size_t from = 0;
  for (int tab = 0; tab < 3; ++tab) from = line.find('\t', from) + 1;
  std::size_t to = from;
  for (int tab = 0; tab < 10; ++tab) to = line.find('\t', to) + 1;
  platform::PreparedRecord prepared;
  prepared.path = target.path;
  prepared.makeFolders = target.makeFolders;
  prepared.header = download_record::HeaderLine();
  // Position to is just past the tab that ends the check bytes, and the - 1 leaves that tab out:
  // from 40 to 120 takes 79 characters.
  prepared.fields = line.substr(from, to - 1 - from);
  prepared.linesInFile = record_.linesInFile;
  prepared.meterId = download_record::EscapeField(MeterIdOf(window.Kind));
  // What follows the meter ID (the program's version), as the line has it, without its line end.
  std::size_t meterId = to;
  for (int tab = 0; tab < 4; ++tab) meterId = line.find('\t', meterId) + 1;
  const std::size_t trailer = line.find('\t', meterId);
  // The trailer keeps its leading tab and drops the line's last character.
  if (trailer != std::string::npos) prepared.trailer = line.substr(trailer, line.size() - 1 - trailer);
  // Kept so that Withdraw can name the port when no window is at hand, as in the destructor.
  port_ = window.Port;
  prepared_ = platform::PrepareRecord(port_, prepared);
}

void DownloadRecording::Withdraw() {
  if (prepared_) platform::WithdrawRecord(port_);
  prepared_ = false;
}

void DownloadRecording::NoteClosedFromOutside() {
  closedFromOutside_ = true;
}

void DownloadRecording::NoteProgramEnding() {
  programEnding_ = true;
}

std::string DownloadRecording::ClosingWords() const {
  // The program's end counts only together with a close from outside; noted alone, it still reads
  // "cancelled".
  if (!closedFromOutside_) return "cancelled";
  return programEnding_ ? "program ended" : "window closed";
}

void DownloadRecording::Fill(const TSearchForMeterForm& window, download_record::DownloadRecord& r) {
  // Clears the result, seconds and meter ID too, so LinesEnded sets its values after this call.
  r = {};
  r.port = window.Port;
  if (window.Channel) {
    const platform::PortMapping& mapping = window.Channel->Mapping();
    r.device = mapping.device;
    r.resolved = mapping.resolved;
    if (mapping.known && mapping.found.usb) r.serialNumber = mapping.found.serialNumber;
  }
  r.identification = window.Identification();
  char name[MeterNameSize];
  r.model = MeterNameOf(window.Kind, name);
  r.modelChosen = window.ManualChoice;
  const DataFile* file = DataFileOf(window.Kind);
  r.file = FileName(file ? file->Path : nullptr);
  r.version = DataVersion(window.Kind);
  r.checkBytes = CheckBytes(file);
  r.linesTaken = window.LineIndex;
  r.linesInFile = CommandCount(window.Kind);
}

void DownloadRecording::LinesEnded(const TSearchForMeterForm& window, const std::string& result,
                                   double seconds) {
  download_record::DownloadRecord& r = record_;
  Fill(window, r);
  r.seconds = seconds;
  r.result = result;
  // With a model chosen by hand, 14 lines taken of 14 wait for the meter type; 9 of 14 go out now.
  pending_ = window.ManualChoice && window.LineIndex == r.linesInFile;
  if (!pending_) {
    Submit();
    return;
  }
  // Until the meter type has been written or given up, an end that runs none of the window's
  // code still writes the record.
  if (prepared_) platform::NoteRecordLinesEnded(port_, seconds);
}

void DownloadRecording::RepliesOutOfStep(const std::string& failure) {
  if (!pending_) return;
  record_.result += "; " + failure + ": not to be trusted";
  Submit();
}

void DownloadRecording::Closing(const TSearchForMeterForm& window) {
  if (!pending_) return;
  if (window.IdWritten()) {
    // Set only here, so a record whose ID was not written keeps the field empty.
    record_.meterId = MeterIdOf(window.Kind);
    record_.result += ", meter ID written";
  } else {
    record_.result += "; meter ID not written (" + ClosingWords() +
                      (window.Channel && window.Channel->DeviceGone() ? ", the device had gone away"
                                                                      : "") +
                      ")";
  }
  Submit();
}

void DownloadRecording::Submit() {
  pending_ = false;
  // Before the target is looked at, so the prepared line goes even if records have been turned off
  // since.
  Withdraw();
  const platform::RecordTarget target = platform::RecordTargetNow();
  if (!target.on) return;
  ReportFailuresInTheTrace();
  // Stamped here rather than in the job, so a wait in the writer's queue does not shift the end
  // time.
  record_.ended = platform::LocalTimeIso8601();
  // The job holds its own copy of the record, since it may run after this object is gone: the
  // destructor submits too.
  platform::RecordWriter::Instance().Submit(
      target, download_record::HeaderLine(), [record = record_]() mutable {
        record.user = platform::LoginName();
        record.host = platform::HostName();
        return download_record::RecordLine(record);
      });
}
