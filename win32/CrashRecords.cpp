/*
 * Puts the exception's code into a short text on the stack and passes it to the prepared records.
 */
#include "win32/CrashRecords.h"

#include <cstdio>

#include "record/PreparedRecords.h"

namespace win32 {

void SetUpCrashRecords() {
  ::SetUnhandledExceptionFilter(WriteCrashRecords);
}

LONG WINAPI WriteCrashRecords(EXCEPTION_POINTERS* crash) {
  // Code 0 when the exception record is absent.
  const unsigned long code =
      crash && crash->ExceptionRecord ? crash->ExceptionRecord->ExceptionCode : 0;
  // The text needs 39 bytes with its NUL.
  char words[64];
  std::snprintf(words, sizeof words, "program crashed (exception 0x%08lX)", code);
  download_record::WritePreparedRecords(words);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace win32
