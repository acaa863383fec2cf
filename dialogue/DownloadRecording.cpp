#include "dialogue/DownloadRecording.h"

#include <cstdio>

#include "platform/RecordFile.h"

namespace {

std::string FileName(const char* path) {
  const std::string text = path ? path : "";
  const std::size_t slash = text.find_last_of("/\\");
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The file's two check bytes, the last two it holds, in hex.
std::string CheckBytes(const DataFile* file) {
  if (!file || !file->Content || file->Size < 2) return {};
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X",
                static_cast<unsigned char>(file->Content[file->Size - 2]),
                static_cast<unsigned char>(file->Content[file->Size - 1]));
  return text;
}

}  // namespace

DownloadRecording::~DownloadRecording() {
  if (!pending_) return;
  record_.result += "; meter ID not written (program ended)";
  Submit();
}

void DownloadRecording::NoteClosedFromOutside() {
  closedFromOutside_ = true;
}

void DownloadRecording::NoteProgramEnding() {
  programEnding_ = true;
}

std::string DownloadRecording::ClosingWords() const {
  if (!closedFromOutside_) return "cancelled";
  return programEnding_ ? "program ended" : "window closed";
}

void DownloadRecording::LinesEnded(const DownloadFacts& facts, const std::string& result,
                                   double seconds) {
  download_record::DownloadRecord& r = record_;
  r = {};
  r.port = facts.port;
  if (facts.mapping) {
    const platform::PortMapping& mapping = *facts.mapping;
    r.device = mapping.device;
    r.resolved = mapping.resolved;
    if (mapping.known && mapping.found.usb) r.serialNumber = mapping.found.serialNumber;
  }
  r.identification = facts.identification;
  char name[MeterNameSize];
  r.model = MeterNameOf(facts.kind, name);
  r.modelChosen = facts.manualChoice;
  const DataFile* file = DataFileOf(facts.kind);
  r.file = FileName(file ? file->Path : nullptr);
  r.version = DataVersion(facts.kind);
  r.checkBytes = CheckBytes(file);
  r.linesTaken = facts.lineIndex;
  r.linesInFile = CommandCount(facts.kind);
  r.seconds = seconds;
  r.result = result;
  pending_ = facts.manualChoice && facts.lineIndex == r.linesInFile;
  if (!pending_) Submit();
}

void DownloadRecording::Closing(const DownloadFacts& facts) {
  if (!pending_) return;
  if (facts.idWritten) {
    record_.meterId = MeterIdOf(facts.kind);
    record_.result += ", meter ID written";
  } else {
    record_.result += "; meter ID not written (" + ClosingWords() +
                      (facts.deviceGone ? ", the device had gone away" : "") + ")";
  }
  Submit();
}

std::string DownloadRecording::CheckBytesOf(MeterKind kind) {
  return CheckBytes(DataFileOf(kind));
}

std::string DownloadRecording::FileNameOf(MeterKind kind) {
  const DataFile* file = DataFileOf(kind);
  return FileName(file ? file->Path : nullptr);
}

void DownloadRecording::Submit() {
  pending_ = false;
  const platform::RecordTarget target = platform::RecordTargetNow();
  if (!target.on) return;
  record_.ended = platform::LocalTimeIso8601();
  platform::RecordWriter::Instance().Submit(
      target, download_record::HeaderLine(), [record = record_]() mutable {
        record.user = platform::LoginName();
        record.host = platform::HostName();
        return download_record::RecordLine(record);
      });
}
