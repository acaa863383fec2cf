#pragma once
// Method data files for tests: sealed with their check bytes the way delivered files are, and
// the data file search pointed at a test's folder. Plain C++; the test's own thread.

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// Writes `name` into dir with `content` followed by its two check bytes; returns the path.
std::string WriteSealedFile(const std::filesystem::path& dir, const std::string& name,
                            const std::string& content);

// The name part of each model's file, kinds 5 to 10 in order: VDK3md ... VUXA300MD.
extern const char* const ModelFileNames[6];

// The small default content of a model's file: three lines, each ending CR LF, the middle one
// naming the model.
std::string DefaultMethodContent(int kind);

// The six model files VDK3md.<ext> ... VUXA300MD.<ext>, each sealed; contents[k] (k = kind-5) is
// the content of that model's file (a missing or empty entry -> DefaultMethodContent).
void WriteSixSealedFiles(const std::filesystem::path& dir, const std::string& extension = "012",
                         const std::vector<std::string>& contents = {});

// Points the data file search at dir (sets the command line to one argument "dir/").
void UseDataDirectory(const std::filesystem::path& dir);

}  // namespace testing_support
