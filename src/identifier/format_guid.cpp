#include "identifier/format_guid.h"

#include <cstdio>

void FormatGuid(const GUID& guid, char (&text)[kGuidTextBufferSize]) {
  // Each argument is widened as unsigned, so it carries exactly the bits of
  // its field and no sign extension can lengthen a group.
  std::snprintf(text, kGuidTextBufferSize, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(guid.Data1), static_cast<unsigned>(guid.Data2),
                static_cast<unsigned>(guid.Data3), static_cast<unsigned>(guid.Data4[0]),
                static_cast<unsigned>(guid.Data4[1]), static_cast<unsigned>(guid.Data4[2]),
                static_cast<unsigned>(guid.Data4[3]), static_cast<unsigned>(guid.Data4[4]),
                static_cast<unsigned>(guid.Data4[5]), static_cast<unsigned>(guid.Data4[6]),
                static_cast<unsigned>(guid.Data4[7]));
}
