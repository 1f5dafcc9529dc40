// A generator that always fails, linked in place of the real one so that
// tests can see how the command handles it.

#include <cerrno>

#include "identifier/guid_platform.h"

#ifdef _WIN32

namespace {

HRESULT WINAPI FailingCoCreateGuid(GUID*) { return CO_E_FAILEDTOGETSECCTX; }

}  // namespace

// <objbase.h> declares CoCreateGuid as imported from ole32, so callers
// jump through its import slot. Filling that slot ourselves replaces the
// DLL's function without touching the code that calls it.
extern "C" HRESULT(WINAPI* const failing_slot)(GUID*) __asm__("__imp__CoCreateGuid@4");
extern "C" HRESULT(WINAPI* const failing_slot)(GUID*) = FailingCoCreateGuid;

const char* GuidErrorText(HRESULT) { return "Unable to obtain server's security context"; }

#else

HRESULT CoCreateGuid(GUID*) { return static_cast<HRESULT>(0x80070000u | EIO); }

const char* GuidErrorText(HRESULT) { return "Input/output error"; }

#endif
