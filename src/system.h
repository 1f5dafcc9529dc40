#pragma once

#include <cstddef>

// The operating system's reason for a failure: an errno value on POSIX,
// a Win32 error code or an HRESULT on Windows. Zero means success.
using SystemError = unsigned long;

// Writes the whole of data to standard output, as text: on Windows each
// line feed leaves as carriage return and line feed. Returns the reason
// the first failed write gave, captured at once.
SystemError WriteStandardOutput(const char* data, std::size_t size);

// The system's own description of error, as one line without a final
// full stop.
const char* SystemErrorText(SystemError error);
