// A generator that always fails, linked in place of the real one so that
// tests can see how the command handles it.

#include "identifier/generate_guid.h"

#ifdef _WIN32
SystemError GenerateGuid(GUID&) { return static_cast<SystemError>(CO_E_FAILEDTOGETSECCTX); }
#else
#include <cerrno>
SystemError GenerateGuid(GUID&) { return EIO; }
#endif
