#pragma once

#include <cstddef>

// The operating system's reason for a failure: an errno value on POSIX,
// a Win32 error code or an HRESULT on Windows. Zero means success.
using SystemError = unsigned long;

// The most text std::cout holds before it is written out; no line and no
// usage text is longer.
inline constexpr std::size_t kOutputBufferSize = 512;

// Makes a write that a limit refuses come back as an error rather than
// end the process unannounced: on POSIX a file-size limit (ulimit -f)
// would otherwise kill it with SIGXFSZ in the middle of a line. SIGPIPE
// keeps its default. Call before the first write.
void PrepareStandardOutputWrites();

// Writes the whole of data to standard output, as text: on Windows each
// line feed leaves as carriage return and line feed. Returns the reason
// the first failed write gave, captured at once. A write that takes no
// byte of a non-empty buffer is a failure too, never a reason to retry.
SystemError WriteStandardOutput(const char* data, std::size_t size);

// Closes standard output once everything has been written, and returns
// what the close reports: some file systems (NFS, quotas) tell of a lost
// write only then.
SystemError CloseStandardOutput();

// Writes "tessera: <what>: <the system's text for error>" as one line on
// standard error, in one write, in a form the reader's terminal shows.
void ReportSystemError(const char* what, SystemError error);
