#pragma once
// Runs a piece of a test as a user without root: any thread, but it forks, so call it where no
// other thread of the test holds a lock that the piece needs.

#include <functional>
#include <string>

namespace testing_support {

// Runs `say` in a child process that is user and group nobody (65534) with no supplementary
// groups, and gives the text it made. Empty when the child could not become nobody, when `say`
// returned false (nothing to say), or when the text could not be handed back.
std::string TextAsNobody(const std::function<bool(std::string& text)>& say);

}  // namespace testing_support
