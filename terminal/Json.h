#pragma once
// JSON for `quendral download --json`: one object per line. Plain C++.

#include <cstdint>
#include <string>

namespace terminal {

// `bytes` as a JSON string, quotes included. Text that is UTF-8 stays as it is; in bytes that are
// not, each byte above 0x7F stands for the Latin-1 character of its value (as the windows show
// such a reply). Quotes, backslashes and control characters (a meter's CR, LF, NUL) are escaped.
std::string JsonString(const std::string& bytes);

// One object, built field by field: {"a":1,"b":"x"}.
class JsonObject {
 public:
  JsonObject& Text(const char* name, const std::string& value);
  JsonObject& Number(const char* name, std::int64_t value);
  JsonObject& Real(const char* name, double value);
  JsonObject& Flag(const char* name, bool value);
  JsonObject& Null(const char* name);
  JsonObject& Raw(const char* name, const std::string& json);
  std::string Done() const { return text_ + "}"; }

 private:
  void Name(const char* name);
  std::string text_ = "{";
};

}  // namespace terminal
