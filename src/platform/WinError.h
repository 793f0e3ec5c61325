#pragma once
#include <string>

namespace platform {

// Windows error numbers, which the logs and callers expect.
enum WinErrorCode : unsigned {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorWriteProtect = 19,
  kErrorWriteFault = 29,
  kErrorReadFault = 30,
  kErrorHandleEof = 38,
  kErrorBadNetResp = 58,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorDiskFull = 112,
  kErrorDirNotEmpty = 145,
  kErrorAlreadyExists = 183,
  kErrorFilenameExcedRange = 206,
  kErrorConnectionRefused = 1225,
  kErrorTimeout = 1460,
  kWsaEintr = 10004,
  kWsaEbadf = 10009,
  kWsaEacces = 10013,
  kWsaEfault = 10014,
  kWsaEinval = 10022,
  kWsaEmfile = 10024,
  kWsaEwouldblock = 10035,
  kWsaEinprogress = 10036,
  kWsaEalready = 10037,
  kWsaEnotsock = 10038,
  kWsaEmsgsize = 10040,
  kWsaEafnosupport = 10047,
  kWsaEaddrinuse = 10048,
  kWsaEaddrnotavail = 10049,
  kWsaEnetdown = 10050,
  kWsaEnetunreach = 10051,
  kWsaEnetreset = 10052,
  kWsaEconnaborted = 10053,
  kWsaEconnreset = 10054,
  kWsaEnobufs = 10055,
  kWsaEisconn = 10056,
  kWsaEnotconn = 10057,
  kWsaEshutdown = 10058,
  kWsaEtimedout = 10060,
  kWsaEconnrefused = 10061,
  kWsaEhostdown = 10064,
  kWsaEhostunreach = 10065,
  kWsaNotInitialised = 10093,
  kWsaHostNotFound = 11001,
  kWsaTryAgain = 11002,
  kWsaNoRecovery = 11003,
  kWsaNoData = 11004,
};

// Maps an errno value to the Windows number (sockets when `socket` is set).
unsigned ErrnoToWinError(int err, bool socket = false);

// Maps a getaddrinfo() result to the Windows Sockets number.
unsigned GaiToWinError(int gai);

// The system's message text for a Windows number, without trailing blanks.
std::string WinErrorMessage(unsigned code);

// "%u :%s" with the number and its message text.
std::string FormatWinError(unsigned code);

// Last error of the calling thread, as GetLastError/SetLastError.
unsigned GetLastWinError();
void SetLastWinError(unsigned code);

}  // namespace platform
