#pragma once

// The identifier record. Windows defines GUID in <objbase.h>; elsewhere we
// declare it with the same fields and layout, so that the code reading it
// is the same everywhere.

#ifdef _WIN32

#include <objbase.h>

#else

#include <cstdint>

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  unsigned char Data4[8];
};

#endif
