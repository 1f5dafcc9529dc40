#pragma once

// Exit statuses of the command, as documented in the README.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs one invocation of tessera: the optional count in argv[1] decides
// between identifier lines, the usage text, or nothing at all.
int RunCommand(int argc, char* argv[]);
