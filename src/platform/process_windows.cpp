#include "platform/process.hpp"

#include <malloc.h>

namespace sendarbor::platform {

// Windows sets no per-process limit on open handles or sockets that a
// program could raise.
void RaiseOpenFilesLimit() {}

// Windows has neither SIGPIPE nor SIGXFSZ: a failed write is always an error
// of that write.
void KeepRunningOnWriteFailures() {}

// The Windows heap hands large blocks back to the system by itself.
void KeepLargeBlocksApart() {}

void ReleaseFreeMemory() { ::_heapmin(); }

}  // namespace sendarbor::platform
