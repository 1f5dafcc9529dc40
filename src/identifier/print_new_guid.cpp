#include "identifier/print_new_guid.h"

#include <cstring>
#include <iostream>

#include "identifier/format_guid.h"

HRESULT PrintNewGuid() {
  GUID guid;
  std::memset(&guid, 0, sizeof guid);

  const HRESULT result = CoCreateGuid(&guid);
  if (FAILED(result)) return result;

  char text[kGuidTextBufferSize];
  FormatGuid(guid, text);
  std::cout << text << '\n';
  std::cout.flush();
  return result;
}
