/*
 * Translates POSIX errno and getaddrinfo codes into Windows-style error numbers, gives the Windows
 * text for each, and keeps a per-thread last error. ErrnoToWinError and GaiToWinError produce
 * codes that WinErrorMessage and FormatWinError turn back into text. An errno with no Windows
 * counterpart travels inside the code with bit 0x20000000 set and is described by strerror.
 * SetLastWinError and GetLastWinError store and read one value per thread.
 */
#include "platform/WinError.h"

#include <netdb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

// The socket flag picks the socket-family code where one errno has both a file and a socket
// meaning: ENOENT becomes host-not-found for a socket and file-not-found otherwise, and EPIPE
// becomes a connection reset for a socket. Errnos with only a network meaning map to socket codes
// whatever the flag.
unsigned ErrnoToWinError(int err, bool socket) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return socket ? kWsaHostNotFound : kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    // An operation on a folder where a file was needed reports access denied rather than a
    // not-found code.
    case EISDIR: return kErrorAccessDenied;
    case EROFS: return kErrorWriteProtect;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case EACCES:
    case EPERM: return socket ? kWsaEacces : kErrorAccessDenied;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EEXIST: return kErrorAlreadyExists;
    case EINVAL: return socket ? kWsaEinval : kErrorInvalidParameter;
    case ENOSPC: return kErrorDiskFull;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EMFILE:
    case ENFILE: return socket ? kWsaEmfile : kErrorTooManyOpenFiles;
    case EBADF: return socket ? kWsaEbadf : kErrorInvalidHandle;
    case EPIPE: return socket ? kWsaEconnreset : kErrorBrokenPipe;
    case EINTR: return kWsaEintr;
    case EFAULT: return kWsaEfault;
    // EAGAIN maps to would-block regardless of the socket flag, the same for a file descriptor as
    // for a socket.
    case EAGAIN: return kWsaEwouldblock;
    case EINPROGRESS: return kWsaEinprogress;
    case EALREADY: return kWsaEalready;
    case ENOTSOCK: return kWsaEnotsock;
    case EMSGSIZE: return kWsaEmsgsize;
    case EAFNOSUPPORT: return kWsaEafnosupport;
    case EADDRINUSE: return kWsaEaddrinuse;
    case EADDRNOTAVAIL: return kWsaEaddrnotavail;
    case ENETDOWN: return kWsaEnetdown;
    case ENETUNREACH: return kWsaEnetunreach;
    case ENETRESET: return kWsaEnetreset;
    case ECONNABORTED: return kWsaEconnaborted;
    case ECONNRESET: return kWsaEconnreset;
    case ENOBUFS: return kWsaEnobufs;
    case EISCONN: return kWsaEisconn;
    case ENOTCONN: return kWsaEnotconn;
    case ESHUTDOWN: return kWsaEshutdown;
    case ETIMEDOUT: return kWsaEtimedout;
    case ECONNREFUSED: return kWsaEconnrefused;
    case EHOSTDOWN: return kWsaEhostdown;
    case EHOSTUNREACH: return kWsaEhostunreach;
    // EIO is reported as a write fault whether the failing call read or wrote.
    case EIO: return kErrorWriteFault;
    // An unmapped errno keeps its value in the low bits: errno 40 becomes 0x20000028, which
    // WinErrorMessage reads back from the low 16 bits.
    default: return 0x20000000u | static_cast<unsigned>(err);  // customer bit: raw errno
  }
}

// Only EAI_SYSTEM consults errno, so this must run before anything else can change errno after the
// failed lookup. EAI_NODATA is mapped only where the platform defines it, and any code this switch
// does not know answers no-recovery.
unsigned GaiToWinError(int gai) {
  switch (gai) {
    case 0: return kErrorSuccess;
    case EAI_NONAME: return kWsaHostNotFound;
#ifdef EAI_NODATA
    case EAI_NODATA: return kWsaNoData;
#endif
    case EAI_AGAIN: return kWsaTryAgain;
    case EAI_FAIL: return kWsaNoRecovery;
    case EAI_MEMORY: return kErrorNotEnoughMemory;
    case EAI_FAMILY: return kWsaEafnosupport;
    // EAI_SYSTEM goes through the socket branch of ErrnoToWinError, so an ENOENT here reports
    // host-not-found.
    case EAI_SYSTEM: return ErrnoToWinError(errno, true);
    default: return kWsaNoRecovery;
  }
}

std::string WinErrorMessage(unsigned code) {
  switch (code) {
    case kErrorSuccess: return "The operation completed successfully.";
    case kErrorFileNotFound: return "The system cannot find the file specified.";
    case kErrorPathNotFound: return "The system cannot find the path specified.";
    case kErrorTooManyOpenFiles: return "The system cannot open the file.";
    case kErrorAccessDenied: return "Access is denied.";
    case kErrorInvalidHandle: return "The handle is invalid.";
    case kErrorNotEnoughMemory: return "Not enough storage is available to process this command.";
    case kErrorWriteProtect: return "The media is write protected.";
    case kErrorFilenameExcedRange: return "The filename or extension is too long.";
    case kErrorWriteFault: return "The system cannot write to the specified device.";
    case kErrorReadFault: return "The system cannot read from the specified device.";
    case kErrorHandleEof: return "Reached the end of the file.";
    case kErrorBadNetResp: return "The specified server cannot perform the requested operation.";
    case kErrorFileExists: return "The file exists.";
    case kErrorInvalidParameter: return "The parameter is incorrect.";
    case kErrorBrokenPipe: return "The pipe has been ended.";
    case kErrorDiskFull: return "There is not enough space on the disk.";
    case kErrorDirNotEmpty: return "The directory is not empty.";
    case kErrorAlreadyExists: return "Cannot create a file when that file already exists.";
    case kErrorConnectionRefused: return "The remote computer refused the network connection.";
    case kErrorTimeout: return "This operation returned because the timeout period expired.";
    // These socket messages keep the Windows wording, so the EINTR text names
    // WSACancelBlockingCall even though the code came from an errno.
    case kWsaEintr:
      return "A blocking operation was interrupted by a call to WSACancelBlockingCall.";
    case kWsaEbadf: return "The file handle supplied is not valid.";
    case kWsaEacces:
      return "An attempt was made to access a socket in a way forbidden by its access permissions.";
    case kWsaEfault:
      return "The system detected an invalid pointer address in attempting to use a pointer "
             "argument in a call.";
    case kWsaEinval: return "An invalid argument was supplied.";
    case kWsaEmfile: return "Too many open sockets.";
    case kWsaEwouldblock:
      return "A non-blocking socket operation could not be completed immediately.";
    case kWsaEinprogress: return "A blocking operation is currently executing.";
    case kWsaEalready:
      return "An operation was attempted on a non-blocking socket that already had an operation in "
             "progress.";
    case kWsaEnotsock: return "An operation was attempted on something that is not a socket.";
    case kWsaEmsgsize:
      return "A message sent on a datagram socket was larger than the internal message buffer or "
             "some other network limit, or the buffer used to receive a datagram into was smaller "
             "than the datagram itself.";
    case kWsaEafnosupport: return "An address incompatible with the requested protocol was used.";
    case kWsaEaddrinuse:
      return "Only one usage of each socket address (protocol/network address/port) is normally "
             "permitted.";
    case kWsaEaddrnotavail: return "The requested address is not valid in its context.";
    case kWsaEnetdown: return "A socket operation encountered a dead network.";
    case kWsaEnetunreach: return "A socket operation was attempted to an unreachable network.";
    case kWsaEnetreset:
      return "The connection has been broken due to keep-alive activity detecting a failure while "
             "the operation was in progress.";
    case kWsaEconnaborted:
      return "An established connection was aborted by the software in your host machine.";
    case kWsaEconnreset: return "An existing connection was forcibly closed by the remote host.";
    case kWsaEnobufs:
      return "An operation on a socket could not be performed because the system lacked sufficient "
             "buffer space or because a queue was full.";
    case kWsaEisconn: return "A connect request was made on an already connected socket.";
    case kWsaEnotconn:
      return "A request to send or receive data was disallowed because the socket is not connected "
             "and (when sending on a datagram socket using a sendto call) no address was supplied.";
    case kWsaEshutdown:
      return "A request to send or receive data was disallowed because the socket had already been "
             "shut down in that direction with a previous shutdown call.";
    case kWsaEtimedout:
      return "A connection attempt failed because the connected party did not properly respond "
             "after a period of time, or established connection failed because connected host has "
             "failed to respond.";
    case kWsaEconnrefused:
      return "No connection could be made because the target machine actively refused it.";
    case kWsaEhostdown: return "A socket operation failed because the destination host was down.";
    case kWsaEhostunreach: return "A socket operation was attempted to an unreachable host.";
    case kWsaNotInitialised:
      return "Either the application has not called WSAStartup, or WSAStartup failed.";
    case kWsaHostNotFound: return "No such host is known.";
    case kWsaTryAgain:
      return "This is usually a temporary error during hostname resolution and means that the "
             "local server did not receive a response from an authoritative server.";
    case kWsaNoRecovery: return "A non-recoverable error occurred during a database lookup.";
    case kWsaNoData:
      return "The requested name is valid, but no data of the requested type was found.";
    default:
      // A code with bit 0x20000000 set is taken as a raw errno: 0x20000028 gives strerror(40). Any
      // other code not listed answers "Unknown error".
      if (code & 0x20000000u) return std::strerror(static_cast<int>(code & 0xFFFFu));
      return "Unknown error";
  }
}

// Prefixes the decimal code and " :" to the message: 0x20000028 gives "536870952 :" followed by
// strerror(40). Thirty-two bytes hold any unsigned value of at most ten digits plus the separator.
std::string FormatWinError(unsigned code) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u :", code);
  return buf + WinErrorMessage(code);
}

namespace {
// thread_local, so each thread sees only the code it set itself; a thread that never set one reads
// 0.
thread_local unsigned t_lastError = 0;
}

unsigned GetLastWinError() { return t_lastError; }
// Overwrites the calling thread's code only; GetLastWinError on another thread is unaffected.
void SetLastWinError(unsigned code) { t_lastError = code; }

}  // namespace platform
