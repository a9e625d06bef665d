#pragma once
// Process-wide settings a long-running server wants from the system.
namespace sendarbor::platform {

// Raises the soft limit on open files to the hard limit, as servers that
// hold many connections do; failures leave the limit as it is.
void RaiseOpenFilesLimit();

// Hands memory that is free inside the allocator's pools back to the
// system, after a burst of connections has ended.
void ReleaseFreeMemory();

}  // namespace sendarbor::platform
