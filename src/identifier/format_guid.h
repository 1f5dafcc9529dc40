#pragma once

#include <cstddef>

#include "identifier/guid.h"

inline constexpr std::size_t kGuidTextBufferSize = 64;
inline constexpr std::size_t kGuidTextLength = 38;

// Writes the braced registry form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
// of the record, uppercase, and a terminating NUL into text.
void FormatGuid(const GUID& guid, char (&text)[kGuidTextBufferSize]);
