#pragma once
// Making and checking the two check bytes that close a method data file.
//
// The check stream of a file is its base name (the final path component before its last dot)
// with a-z turned into A-Z, its extension from that dot on exactly as named, and its content.
// The check bytes are the CRC-16/XMODEM of that stream (polynomial 0x1021, initial value 0, no
// reflection, no final XOR), most significant byte first; a sealed file's whole stream, check
// bytes included, has CRC 0. The check thus ties the file to its model and version: renaming it
// to another extension breaks it, another letter case in the base name does not.
//
// The check itself is the loader's (CheckRegister in Devices.h); this unit adds making the check
// bytes and saying what a check found. Used by the quendral-seal tool and by the tests to make
// their fixtures. No state; any thread.

#include <array>
#include <cstdint>
#include <string>

namespace seal {

// The two check bytes for content stored under the file name of path.
std::array<char, 2> CheckBytes(const std::string& path, const std::string& content);

// content followed by its check bytes.
std::string Sealed(const std::string& path, const std::string& content);

enum class CheckState {
  Valid,        // the whole stream has CRC 0
  Unreadable,   // the file could not be read (error holds errno, 0 = shorter than its length)
  TooShort,     // fewer than two bytes: no room for check bytes, and the stream does not pass
  CheckFailed,  // stored and expected check bytes differ
  Unsendable,   // the check bytes are right, but the program refuses the file all the same: it
                // holds no line (no CR LF pair), or a 0 byte inside a line, so no download
                // could send it whole
};

struct CheckResult {
  CheckState state = CheckState::Unreadable;
  int error = 0;
  std::uint16_t stored = 0;    // the file's last two bytes, MSB first (when it has two)
  std::uint16_t expected = 0;  // what they would have to be for the content before them
  std::int32_t lines = 0;      // CR LF pairs in the whole file, as a load would count them
  std::int32_t version = 0;    // the data version its name gives
};

// Checks bytes as the whole of a file named by path.
CheckResult CheckContent(const std::string& path, const std::string& bytes);

// Reads the file at path and checks it.
CheckResult CheckFile(const std::string& path);

// One line saying what a check found, e.g. "OK VDK3md.012: 14 lines, version 12" or
// "FAIL VDK3md.012: check bytes 0x1A2B, expected 0x3C4D".
std::string DescribeCheck(const std::string& path, const CheckResult& result);

enum class SealState {
  Sealed,         // check bytes appended
  AlreadySealed,  // the file passes already; nothing written (force seals it again)
  Unreadable,     // error holds errno
  WriteFailed,    // error holds errno; the file may have been left partly appended
};

struct SealResult {
  SealState state = SealState::Unreadable;
  int error = 0;
};

// Appends the check bytes for the file's current name and content.
SealResult SealFile(const std::string& path, bool force);

}  // namespace seal
