/*
 * Reports CoCreateGuid's outcome as a SystemError, keeping the failing HRESULT whole.
 */
#include "identifier/generate_guid.h"

SystemError GenerateGuid(GUID& guid) {
  const HRESULT result = CoCreateGuid(&guid);
  // Any non-negative HRESULT becomes 0.
  return FAILED(result) ? static_cast<SystemError>(result) : 0;
}
