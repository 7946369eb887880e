// The operating system, as the few rules that differ between systems name
// it: the browser opener, how environment names compare, and how long a
// piped key may take to arrive.
#pragma once

namespace tavrin {

enum class OS { kLinux, kMacOS, kWindows, kOtherUnix };

// The system this program was built for.
inline constexpr OS kRunningOS =
#if defined(_WIN32)
    OS::kWindows;
#elif defined(__APPLE__)
    OS::kMacOS;
#elif defined(__linux__)
    OS::kLinux;
#else
    OS::kOtherUnix;
#endif

}  // namespace tavrin
