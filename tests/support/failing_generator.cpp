// A generator that always fails, linked in place of the real one so that
// tests can see how the command handles it.

#include <cerrno>

#include "identifier/guid_platform.h"

HRESULT CoCreateGuid(GUID*) { return static_cast<HRESULT>(0x80070000u | EIO); }

const char* GuidErrorText(HRESULT) { return "Input/output error"; }
