#pragma once
// The rule that network threads never wait on the disk or on standard
// output. A thread that serves sockets marks itself; in debug builds every
// file-system call of the platform layer and every log write checks the mark
// and stops the program, naming the call, when the rule is broken.
namespace sendarbor::platform {

// Marks the calling thread as a network thread for the rest of its life.
void MarkNetworkThread();

// Whether the calling thread is a network thread.
bool OnNetworkThread();

// Stops the program with a message naming `call` when the calling thread is
// a network thread. Checked in debug builds only; release builds pay nothing.
#ifdef NDEBUG
inline void AssertMayBlock(const char*) {}
#else
void AssertMayBlock(const char* call);
#endif

}  // namespace sendarbor::platform
