/*
 * Puts the state of the method data files into words: FailureLines returns it as lines of text,
 * TraceDataFiles writes it to the trace. Both choose the data folder once at their start and then
 * walk the models from FirstModelKind to LastModelKind, so one model's bad file does not hide the
 * next one's. FolderProblem and FaultLine word the single findings for FailureLines, and an empty
 * string from either means there is nothing to report.
 */
#include "main/StartupReport.h"

#include <sys/stat.h>

#include <cerrno>

#include "system/SystemError.h"
#include "system/Trace.h"

namespace startup_report {

namespace {

std::string ShownFolder(const std::string& folder) {
  return folder.empty() ? std::string("the current folder") : folder;
}

}  // namespace

std::string FolderProblem(const std::string& folder) {
  if (folder.empty()) return std::string();
  // Closing slashes go before stat: "notes.txt/" would fail with ENOTDIR and be said not to exist,
  // while "notes.txt" is found and reported as not a folder. A lone "/" is kept, being the root.
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? std::string() : folder + " is not a folder.";
  }
  // Other errors, such as EACCES, do not tell whether the folder exists, so nothing is claimed.
  return errno == ENOENT || errno == ENOTDIR ? folder + " does not exist." : std::string();
}

std::string FaultLine(MeterKind kind, const DataFileDiagnosis& diagnosis) {
  char name[MeterNameSize];
  const std::string model = std::string(MeterNameOf(kind, name)) + ": ";
  // The list may be empty, as when no file matched, so the first name is taken only if there is
  // one.
  const std::string file =
      diagnosis.files.empty() ? std::string() : FileNameOf(diagnosis.files[0].c_str());
  switch (diagnosis.fault) {
    case DataFileFault::None:
      return std::string();
    case DataFileFault::NoFile:
      return model + "no file " + DataFileOf(kind)->Pattern;
    case DataFileFault::SeveralFiles: {
      std::string line = model + std::to_string(diagnosis.files.size()) + " files, ";
      for (std::size_t i = 0; i < diagnosis.files.size(); ++i) {
        // Three files read "a, b and c": at i = 1 the separator is a comma, at i = 2, the last, it
        // is " and ".
        if (i > 0) line += i + 1 == diagnosis.files.size() ? " and " : ", ";
        line += FileNameOf(diagnosis.files[i].c_str());
      }
      return line + "; only one may be there";
    }
    case DataFileFault::PathTooLong:
      return model + file + ": its path is too long";
    case DataFileFault::Unreadable:
      return model + file + " cannot be read (" + platform::ErrorName(diagnosis.error) + ")";
    case DataFileFault::TooLarge:
      return model + file + " is larger than 1 MiB";
    case DataFileFault::CheckBytes:
      return model + file + ": check bytes wrong (damaged or renamed)";
    case DataFileFault::NoLine:
      return model + file + " cannot be sent: it has no line";
    case DataFileFault::NulInLine:
      return model + file + " cannot be sent: a 0 byte inside a line";
  }
  // Reached by a fault value that no case names; FailureLines then leaves the model out, as for
  // None.
  return std::string();
}

std::vector<std::string> FailureLines() {
  std::vector<std::string> lines;
  // One choice of the folder for every line, as for locating.
  const DataFolderChoice choice = ChooseDataFolder();
  for (MeterKind kind = FirstModelKind; kind <= LastModelKind; ++kind) {
    const std::string line = FaultLine(kind, DiagnoseDataFile(kind, choice.folder));
    if (!line.empty()) lines.push_back(line);
  }
  // Parts the models' lines from the account of the folders; it is added even when no model had a
  // fault.
  lines.push_back("");
  if (choice.fromArgument) {
    lines.push_back("Looked in " + ShownFolder(choice.folder) + " (the argument's folder).");
    if (const std::string problem = FolderProblem(choice.folder); !problem.empty()) {
      lines.push_back(problem);
    }
  } else if (choice.found) {
    lines.push_back("Looked in " + ShownFolder(choice.folder) + ".");
  } else {
    lines.push_back("No folder holds a method data file.");
  }
  lines.push_back(std::string(choice.fromArgument ? "Without an argument the" : "The") +
                  " files are taken from the first of these folders that holds one:");
  for (const DataFolderLook& look : DataFolderOrder())
    lines.push_back(ShownFolder(look.folder) + " (" + look.what + ")");
  return lines;
}

void TraceDataFiles(std::uint8_t code) {
  // Leaves before any folder is chosen or candidate looked up, so a run without a trace is spared
  // that work.
  if (!platform::TraceEnabled()) return;
  const DataFolderChoice choice = ChooseDataFolder();
  const auto shownFolder = [](const std::string& folder) {
    return folder.empty() ? std::string("(current folder)") : folder;
  };
  for (const DataFolderLook& look : choice.looked) {
    if (look.passedOver.empty()) continue;
    platform::Trace(0, "method data folder " + shownFolder(look.folder) + " (" + look.what +
                           ") passed over: " + look.passedOver);
  }
  const std::string shown = shownFolder(choice.folder);
  platform::Trace(0, "method data folder: " + shown +
                         (choice.fromArgument || choice.found
                              ? std::string()
                              : " (no folder of the search order holds a method data file)"));
  // Locating and loading stop at the first model that fails, so what each model has in the
  // folder is looked up here afresh; after a failed check it is not known here which file
  // failed it.
  for (MeterKind kind = FirstModelKind; kind <= LastModelKind; ++kind) {
    const DataFile* file = DataFileOf(kind);
    const std::vector<std::string> candidates = DataFileCandidates(kind, choice.folder);
    std::string event = std::string("method data ") + file->Pattern + ": ";
    // The number of candidates is judged before code, so even with code 0 a file removed since
    // loading shows as none located.
    if (candidates.empty()) {
      event += "none located";
    } else if (candidates.size() > 1) {
      event += std::to_string(candidates.size()) + " files, where exactly one may be: ";
      for (std::size_t i = 0; i < candidates.size(); ++i)
        event += (i == 0 ? "" : ", ") + candidates[i];
    } else if (code != 0) {
      event += candidates.front();
    } else {
      // Path, version and line count come from the DataFile object, which nothing here loads. They
      // are used only with code 0, since after a failure a model's object may not have been
      // filled.
      event += std::string(file->Path) + ", version " + std::to_string(file->Version()) + ", " +
               std::to_string(file->LineCount()) + " lines";
    }
    platform::Trace(0, event);
  }
  // Code 1 alone adds advice on where to put the files: the chosen folder if one was found, else
  // each folder of the search order in turn.
  if (code == 1) {
    std::string into = shown;
    if (!choice.found) {
      into = "the first folder of the search order:";
      for (const DataFolderLook& look : DataFolderOrder()) into += " " + shownFolder(look.folder);
    }
    platform::Trace(0, "method data: put one file per model (e.g. VDK3md.012) into " + into +
                           ", or start the program with their folder as its one argument");
  }
}

}  // namespace startup_report
