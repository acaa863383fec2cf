#pragma once
// The texts the windows show, in one table for every front-end: the Qt windows on Linux and the
// Win32 windows on Windows take their captions, memo lines and box texts from here, so that the
// two show the same words. Texts that the dialogue decides (its boxes) come from engine/Dialogue.
//
// Plain C++, constants and two formatting functions: any thread.

#include <cstdint>
#include <string>

namespace texts {

// Every window of the program and the success box.
constexpr const char* ProgramCaption = "Quendral";
// Error boxes.
constexpr const char* ErrorCaption = "Error";

// The main window.
constexpr const char* SearchMeterButton = "Search meter";
constexpr const char* CancelButton = "Cancel";
constexpr const char* InstructionLines[] = {
    "Switch on your photometer",
    "and connect it to a COM port",
    "on your PC.",
    "",
    "This program automatically recognizes",
    "the connected meter and ",
    "updates its method data.",
    "",
    "Press \"Search meter\" button",
    "to start meter recognition.",
    "",
    "Press \"Cancel\" button",
    "to cancel this program.",
};
constexpr const char* MethodDataHeading = "Method data:";
constexpr const char* DataFileNotFound = "Data file not found";
constexpr const char* DataFileCorrupt = "Data file corrupt";
constexpr const char* UnexpectedError = "Unexpected error";
constexpr const char* NoMeterFound = "No meter found";

// The search window.
constexpr const char* StartButton = "Start";
constexpr const char* SelectMeterButton = "Select meter";
constexpr const char* FoundAtCom = " found at COM ";
constexpr const char* PressStart = "Press \"Start\" button";
constexpr const char* ToDownload = "to download method data";
constexpr const char* PressSelectMeter = "Press \"Select meter\" button";
constexpr const char* ToSelectMeter = "to select meter";
constexpr const char* PressCancel = "Press \"Cancel\" button";
constexpr const char* ToCancelProgram = "to cancel program";
constexpr const char* DownloadingData = "Downloading data...";

// The button of a box with details, which shows them and then hides them again.
constexpr const char* ShowDetailsButton = "Show Details...";
constexpr const char* HideDetailsButton = "Hide Details...";

// The model dialog.
constexpr const char* SelectMeterCaption = "Select meter";
constexpr const char* PhotoMeterGroup = "photo meter";
constexpr const char* OkButton = "OK";
// The six models' radio buttons in kind order 5..10: the catalogue's names, "&" before the letter
// that Alt picks.
constexpr const char* ModelCaptions[] = {"&Varidon K3", "Vari&don K11", "Varidon &Omrex",
                                         "VUXA &20",    "VUXA &50",     "VUXA &300"};

// The last progress line: "<lineNumber> / <count>  (mm:ss)", minutes with at least two digits and
// no upper bound.
std::string FormatProgressLine(std::int32_t lineNumber, std::int32_t count,
                               std::int32_t elapsedSeconds);

// Lines taken before the bar tells the time left: the pace of the first few says little.
constexpr std::int32_t LinesBeforeTimeLeft = 5;

// The bar's text: the lines taken of count, what its fill shows the share of, "75 of 120 taken"
// (the memo's count is the line that is out, one more while a line awaits its reply); from
// LinesBeforeTimeLeft lines taken until the last, followed by the time the lines left take at
// the pace so far (elapsedMs for taken lines), to the nearest second: "75 of 120 taken · 0:41
// left", "5 of 1000 taken · 1:02:05 left". Empty for a count of 0 or less.
std::string FormatBarText(std::int32_t taken, std::int32_t count, std::int64_t elapsedMs);

}  // namespace texts

using texts::FormatProgressLine;
using texts::FormatBarText;
