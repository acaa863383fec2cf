/*
 * Builds one line of JSON as plain text. JsonString quotes a value and first tests whether the
 * whole of it is UTF-8, as that decides how its high bytes are written. JsonObject starts with an
 * open brace, and its setters add a comma where needed, a quoted name and a value; Done returns a
 * copy with the closing brace and leaves the object open.
 */
#include "terminal/Json.h"

#include <cstdio>

namespace terminal {

namespace {

// The length of the UTF-8 sequence at i (1 to 4), 0 when none begins there.
std::size_t Utf8Length(const std::string& bytes, std::size_t i) {
  const auto at = [&bytes](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = at(i);
  std::size_t length = 0;
  std::uint32_t value = 0;
  if (lead < 0x80) return 1;
  // C0 and C1 are left out, since they could only begin overlong forms of characters below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > bytes.size()) return 0;
  // Each following byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
  for (std::size_t k = 1; k < length; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (at(i + k) & 0x3F);
  }
  // No overlong form, no surrogate, nothing beyond U+10FFFF.
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  return length;
}

bool IsUtf8(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = Utf8Length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string JsonString(const std::string& bytes) {
  const bool utf8 = IsUtf8(bytes);
  std::string json = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        json += "\\\"";
        continue;
      case '\\':
        json += "\\\\";
        continue;
      case '\n':
        json += "\\n";
        continue;
      case '\r':
        json += "\\r";
        continue;
      case '\t':
        json += "\\t";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

void JsonObject::Name(const char* name) {
  // The opening brace alone has size 1, so the first field gets no comma.
  if (text_.size() > 1) text_ += ",";
  text_ += JsonString(name) + ":";
}

JsonObject& JsonObject::Text(const char* name, const std::string& value) {
  Name(name);
  text_ += JsonString(value);
  return *this;
}

JsonObject& JsonObject::Number(const char* name, std::int64_t value) {
  Name(name);
  text_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::Real(const char* name, double value) {
  Name(name);
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  text_ += text;
  return *this;
}

JsonObject& JsonObject::Flag(const char* name, bool value) {
  Name(name);
  text_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::Null(const char* name) {
  Name(name);
  text_ += "null";
  return *this;
}

// The json text goes in as it is, without quotes or escapes, so it must be a complete JSON value.
JsonObject& JsonObject::Raw(const char* name, const std::string& json) {
  Name(name);
  text_ += json;
  return *this;
}

}  // namespace terminal
