#pragma once
// What a carrier of the dialogue (the search window, the terminal's `quendral download`) knows
// of its download for the download record (record/DownloadRecord.h): one record per download that
// began (its first line went out), written when it ends, whatever ended it. A download of a model
// chosen by hand ends only once the meter type has been written or given up, so its record waits
// for the dialogue to close; one that never got to close (the program went first) is written
// when the recording goes.
//
// Plain C++; the thread of the carrier that holds it. Submitting a record returns at once: the
// record writer (RecordFile.h) does the writing on its own thread, and a record that cannot be
// written never changes what the carrier does.

#include <cstdint>
#include <string>

#include "devices/Devices.h"
#include "engine/Dialogue.h"
#include "ports/SerialPorts.h"
#include "record/DownloadRecord.h"

namespace download_record {

// A download's facts as the record takes them, at the moment they are handed over: the
// dialogue's, as the engine hands them over, and what only the carrier's port knows.
struct RecordFacts {
  engine::DownloadFacts dialogue;
  const platform::PortMapping* mapping = nullptr;  // what the port stood for; null: not known
  bool deviceGone = false;                         // the port's device has gone away
};

class DownloadRecording {
 public:
  DownloadRecording() = default;
  ~DownloadRecording();
  DownloadRecording(const DownloadRecording&) = delete;
  DownloadRecording& operator=(const DownloadRecording&) = delete;

  // The dialogue is being closed from outside: the window's close box, the window system, the
  // program's end (a termination signal).
  void NoteClosedFromOutside();
  // It is closed because the program ends.
  void NoteProgramEnding();
  // What ended a download that the window's closing ends: "cancelled" (its Cancel), "window
  // closed" (the close box) or "program ended" (a termination signal).
  std::string ClosingWords() const;
  // The download's lines have ended with result after seconds: the record goes out now, or, when
  // the meter type is to be written next, once the dialogue closes.
  void LinesEnded(const RecordFacts& facts, const std::string& result, double seconds);
  // After the meter type was written, the meter's replies proved out of step (failure says how):
  // a record kept for the meter type goes out now, saying that the download cannot be trusted.
  void RepliesOutOfStep(const std::string& failure);
  // The dialogue closes, in the state it is leaving: a record kept for the meter type goes out,
  // saying whether the ID was written.
  void Closing(const RecordFacts& facts);
  // The dialogue entered a state: once a download is under way (its first line goes out), its
  // line is prepared for an end that runs none of the carrier's code (a crash, the display lost:
  // record/PreparedRecords.h), and kept up to date with the lines taken and the meter ID.
  void Follow(const RecordFacts& facts);

  // The record's words for a model's file: its name and its two check bytes in hex.
  static std::string FileNameOf(MeterKind kind);
  static std::string CheckBytesOf(MeterKind kind);

 private:
  void Fill(const RecordFacts& facts, DownloadRecord& r);
  void Prepare(const RecordFacts& facts);
  void Withdraw();
  void Submit();

  bool closedFromOutside_ = false;
  bool programEnding_ = false;
  bool pending_ = false;   // record_ waits for the meter-type stage to end
  bool prepared_ = false;  // the line is prepared for port_
  int port_ = 0;
  DownloadRecord record_;
};

}  // namespace download_record
