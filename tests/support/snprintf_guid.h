#pragma once

// The oracle for FormatGuid: what the C library's formatter writes for the
// same record, with the format and the argument types of the registry form.

#include <cstdio>

#include "identifier/format_guid.h"

inline void FormatWithSnprintf(const GUID& guid, char (&text)[kGuidTextBufferSize]) {
  std::snprintf(text, kGuidTextBufferSize, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(guid.Data1), static_cast<unsigned>(guid.Data2),
                static_cast<unsigned>(guid.Data3), static_cast<unsigned>(guid.Data4[0]),
                static_cast<unsigned>(guid.Data4[1]), static_cast<unsigned>(guid.Data4[2]),
                static_cast<unsigned>(guid.Data4[3]), static_cast<unsigned>(guid.Data4[4]),
                static_cast<unsigned>(guid.Data4[5]), static_cast<unsigned>(guid.Data4[6]),
                static_cast<unsigned>(guid.Data4[7]));
}
