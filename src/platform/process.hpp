#pragma once
// Process-wide settings a long-running server wants from the system.
namespace sendarbor::platform {

// Raises the soft limit on open files to the hard limit, as servers that
// hold many connections do; failures leave the limit as it is. Where the
// system sets no such limit (Windows) there is nothing to raise.
void RaiseOpenFilesLimit();

// A peer that goes away, or a file-size limit set for the process, must give
// a write error to the request at hand, not end the process: the signals
// that would end it (SIGPIPE, SIGXFSZ) are ignored where the system has them.
void KeepRunningOnWriteFailures();

// Hands memory that is free inside the allocator's pools back to the
// system, after a burst of connections has ended.
void ReleaseFreeMemory();

// Has the allocator give every large block (512 KiB or more) pages of its
// own, returned to the system when the block is freed, so that a large
// buffer used once (a listing's records) is not kept by the process. Call at
// start, before other threads run. Where the allocator already does so
// (Windows) there is nothing to set.
void KeepLargeBlocksApart();

}  // namespace sendarbor::platform
