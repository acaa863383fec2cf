#pragma once
// An environment variable set (or unset) for the life of one object, then put back as it was.
// The test's own thread, before any thread of the test that reads the environment starts.

#include <cstdlib>
#include <optional>
#include <string>

namespace testing_support {

class EnvironmentVariable {
 public:
  // value nullopt: the variable is unset.
  EnvironmentVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    Set(value);
  }
  ~EnvironmentVariable() { Set(before_); }
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
#ifdef _WIN32
    // The runtime's environment, which getenv reads; an empty value removes the variable.
    ::_putenv_s(name_, value ? value->c_str() : "");
#else
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
#endif
  }
  const char* name_;
  std::optional<std::string> before_;
};

}  // namespace testing_support
