#pragma once
// Process-wide settings a long-running server wants from the system.
namespace sendarbor::platform {

// Raises the soft limit on open files to the hard limit, as servers that
// hold many connections do; failures leave the limit as it is.
void RaiseOpenFilesLimit();

// Makes the memory allocator hand large blocks (read buffers, rendered
// pages) straight back to the system when they are freed, so that the
// memory of a burst of connections does not stay with the process.
void ReturnLargeBlocks();

// Hands memory that is free inside the allocator's pools back to the
// system, after a burst of connections has ended.
void ReleaseFreeMemory();

}  // namespace sendarbor::platform
