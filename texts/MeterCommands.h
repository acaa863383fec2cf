#pragma once
// The texts the program sends to a meter. Each command ends with CR and carries no LF.
// Plain C++; any thread may call the functions.

#include <cstddef>

constexpr const char* CommandHallo = "Hallo\r";
constexpr const char* CommandMaid = "MAID\r";
constexpr const char* CommandCloc = "CLOC\r";
constexpr const char* CommandPrfEnde = "%!?PRF_ENDE\r";

// Room for either meter-ID command with any ID of the catalogue.
constexpr std::size_t CommandBufferSize = 64;

// Form "%!?SET_MAID <id>\r" and "MAID <id>\r" into buffer, which has size bytes. False, with the
// buffer left as the empty text (when size allows even that), when the command does not fit or
// meterId is missing. Nothing is written beyond size bytes.
bool FormSetMaidCommand(const char* meterId, char* buffer, std::size_t size);
bool FormMaidIdCommand(const char* meterId, char* buffer, std::size_t size);
