#pragma once

// The one place where platforms differ. Windows provides GUID, HRESULT and
// CoCreateGuid in <objbase.h>; elsewhere we declare the same names with the
// same layout, so that the code using them reads the same everywhere.

#ifdef _WIN32

#include <objbase.h>

#else

#include <cstdint>

using HRESULT = std::int32_t;

#define S_OK static_cast<HRESULT>(0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  unsigned char Data4[8];
};

// Fills *guid with a new random (version 4) identifier. On failure the
// record is left as it was and the result is negative.
HRESULT CoCreateGuid(GUID* guid);

#endif

// A short human-readable reason for a failed CoCreateGuid result.
const char* GuidErrorText(HRESULT result);
