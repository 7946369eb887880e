/*
 * Asks Windows for the computer name; on success `size` holds its length without the NUL.
 */
#include <windows.h>

#include "app/deviceflow.hpp"

namespace tavrin::app {

Result<std::string> SystemHostname() {
  char buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof buf;
  if (!::GetComputerNameA(buf, &size))
    return Fail(Error::FromWin32("GetComputerName", ::GetLastError()));
  return std::string(buf, size);
}

}  // namespace tavrin::app
