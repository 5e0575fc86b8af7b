// The system's handle of an open file, and the process's standard ones.
#pragma once

namespace fibonacci {

#ifdef _WIN32
using NativeHandle = void*;  // HANDLE
#else
using NativeHandle = int;  // file descriptor
#endif

enum class StandardStream { input, output, error };

// The handle of a standard stream of the process, as it is.
NativeHandle standard_handle(StandardStream stream);

}  // namespace fibonacci
