#pragma once
// Expected texts written with a token standing for something known only when the test runs (a
// temporary folder's path).

#include <string>

namespace testing_support {

// text with every token in it replaced by `by`; what `by` brings in is not searched again.
inline std::string Replaced(std::string text, const std::string& token, const std::string& by) {
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + by.size()))
    text.replace(at, token.size(), by);
  return text;
}

}  // namespace testing_support
