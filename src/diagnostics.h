#pragma once

// Writes "tessera: <what>: <reason>" as one line on standard error.
void ReportError(const char* what, const char* reason);
