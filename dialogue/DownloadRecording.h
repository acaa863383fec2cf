#pragma once
// What a search window knows of its download for the download record (main/DownloadRecord.h):
// one record per download that began (its first line went out), written when it ends, whatever
// ended it. A download of a model chosen by hand ends only once the meter type has been written
// or given up, so its record waits for the window to close; one that the window never got to
// close (the program went first) is written when the window goes.
//
// UI thread only, like the window that holds it. Submitting a record returns at once: the
// platform's record writer does the writing on its own thread, and a record that cannot be
// written never changes what the window does.

#include <string>

#include "main/DownloadRecord.h"

class TSearchForMeterForm;

class DownloadRecording {
 public:
  DownloadRecording() = default;
  ~DownloadRecording();
  DownloadRecording(const DownloadRecording&) = delete;
  DownloadRecording& operator=(const DownloadRecording&) = delete;

  // The window is being closed from outside: its close box, the window system, the program's end.
  void NoteClosedFromOutside();
  // The window is closed because the program ends.
  void NoteProgramEnding();
  // What ended a download that the window's closing ends: "cancelled" (its Cancel), "window
  // closed" (the close box) or "program ended" (a termination signal).
  std::string ClosingWords() const;
  // The download's lines have ended with result after seconds: the record goes out now, or, when
  // the meter type is to be written next, once the window closes.
  void LinesEnded(const TSearchForMeterForm& window, const std::string& result, double seconds);
  // After the meter type was written, the meter's replies proved out of step (failure says how):
  // a record kept for the meter type goes out now, saying that the download cannot be trusted.
  void RepliesOutOfStep(const std::string& failure);
  // The window closes, in the state it is leaving: a record kept for the meter type goes out,
  // saying whether the ID was written.
  void Closing(const TSearchForMeterForm& window);
  // The window entered a state: once a download is under way (its first line goes out), its
  // line is prepared for an end that runs none of the window's code (a crash, the display lost:
  // platform/PreparedRecords.h), and kept up to date with the lines taken and the meter ID.
  void Follow(const TSearchForMeterForm& window);

 private:
  void Fill(const TSearchForMeterForm& window, download_record::DownloadRecord& r);
  void Prepare(const TSearchForMeterForm& window);
  void Withdraw();
  void Submit();

  bool closedFromOutside_ = false;
  bool programEnding_ = false;
  bool pending_ = false;  // record_ waits for the meter-type stage to end
  bool prepared_ = false;  // the line is prepared for port_
  int port_ = 0;
  download_record::DownloadRecord record_;
};
