#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/ConfigContext.h"
#include "transport/mailbox/FetchedMail.h"
#include "transport/net/SSLSocket.h"
#include "transport/net/WSocket.h"

namespace bvEmailFramework {

// One POP3 or IMAP client session (protocol chosen at Connect: 1 POP3,
// 2 IMAP), plain or TLS from the first byte. Operations return true or
// false; failures go to the receive log, the last reply and the last
// Connect failure can be read back.
//
// Replies are read through one buffered reader: POP3 lines and dot-terminated
// bodies (un-stuffed as they arrive), IMAP lines with {n} literals read by
// their exact length. Every wait for data has the connection's time-out;
// a reply broken off by a time-out or a lost connection leaves the session
// out of step, so every later read fails at once.
//
// One thread uses an object at a time, except disConnect, which another
// thread may call to break off a session that is blocked in a read.
class CPop3Connection {
 public:
  // `context` takes the log lines and gives the settings.
  explicit CPop3Connection(CConfigContext& context);
  virtual ~CPop3Connection();
  CPop3Connection(const CPop3Connection&) = delete;
  CPop3Connection& operator=(const CPop3Connection&) = delete;

  CConfigContext& Context() const { return m_Context; }

  // --- Session settings ---
  void SetTimeout(int nMilliseconds) { m_nTimeoutMs = nMilliseconds > 0 ? nMilliseconds : 1; }
  void SetSSLMode(int nMode) { m_nSSLMode = nMode; }
  // TLS is used when m_bUseSSL is set and the SSL mode is 1.
  int m_bUseSSL = 0;
  // Proxy and local bind; nothing in the system changes the defaults.
  int m_nProxyKind = 0;  // 0 direct, 1 SOCKS4, 2 SOCKS5, 3 HTTP CONNECT
  std::string m_sProxyHost;
  int m_nProxyPort = 1080;
  std::string m_sLocalBindAddress;
  std::string m_sProxyUser;
  std::string m_sProxyPassword;
  std::string m_sProxyUserAgent;

  bool IsPOP3Connected() const { return m_bPOP3Connected.load(); }
  bool IsIMAPConnected() const { return m_bIMAPConnected.load(); }
  std::string GetLastCommandResponse() const { return m_sLastCommandResponse; }
  std::string GetLastErrorText() const { return m_sLastError; }
  // True once a reply was broken off (time-out, lost connection, a reply
  // too long, a failed send): the session is out of step and every later
  // command fails. The reason of the first break, or empty.
  bool IsSessionBroken() const { return m_bInputBroken; }
  std::string GetBreakReason() const { return m_sBreakReason; }
  // Why the last Connect got no session, for the administrator: the
  // socket's error (refused, name not found, time-out), the TLS failure, the
  // reply that broke off or the greeting that refused; empty after success.
  std::string GetConnectFailure() const { return m_sConnectFailure; }

  // --- Session ---
  // Connects, reads the greeting and logs in (POP3 USER/PASS, or IMAP login
  // and "select inbox"). A user name or password holding CR, LF or NUL is
  // refused before anything is sent.
  bool Connect(const std::string& sHost, const std::string& sUser, const std::string& sPassword,
               int nPort, int nProtocol);
  // Connects and reads only the greeting; the caller logs in itself.
  bool Connect(const std::string& sHost, int nPort, int nProtocol);
  // QUIT, or expunge and logout, reading the replies; then closes. True
  // when the server took the QUIT or the expunge: only then are the
  // messages marked deleted gone. A server applies the deletions before it
  // answers, which takes long in a large mailbox: after a deletion of the
  // session that reply is awaited kClosingReplyMs at least.
  bool DisConnect(int nProtocol);
  static constexpr int kClosingReplyMs = 10 * 60 * 1000;
  // Sends the closing commands without reading replies and stops the
  // socket; safe to call from another thread while this one is blocked in a
  // read (that read then fails). Always false.
  bool disConnect();
  // Only stops the socket, as disConnect does, sending and logging nothing.
  void Abort() { m_Socket.Abort(); }

  // --- Commands and replies (also used by the console's connection test) ---
  // Sends a command, logged whole or, masked, with its secret replaced by
  // "****" ("PASS ****", "a001 login user ****"). A command with CR, LF or
  // NUL before its final CR LF is refused.
  enum class LogMode { Whole, Masked };
  bool Send(const char* pszCommand, int nLength, LogMode mode = LogMode::Whole);
  bool Send(const std::string& sCommand, LogMode mode = LogMode::Whole) {
    return Send(sCommand.data(), static_cast<int>(sCommand.size()), mode);
  }
  // Reads one POP3 status line; true when it begins with "+OK".
  bool ReadCommandResponse();
  // Reads IMAP responses up to the one that begins with `sTag`; the text
  // after the tag, lower case and trimmed, or empty on failure. An empty tag
  // gives the first line read.
  std::string ReadImapTaggedResponse(const std::string& sTag);
  // The same; `sData` receives the untagged responses before it, lower case.
  std::string ReadImapTaggedResponseWithData(const std::string& sTag, std::string& sData);
  // "a001", "a002", ... "a999", "a1000": never reset.
  std::string NextImapTag();
  // The IMAP login with user name and password as quoted strings, or as
  // literals when they hold bytes a quoted string cannot carry (D13); one
  // that holds CR, LF or NUL is refused before anything is sent. The reply
  // is the caller's to read.
  bool SendImapLogin(const std::string& sTag, const std::string& sUser,
                     const std::string& sPassword);
  // That login as the logs and the console show it: "a001 login "user" ****".
  static std::string ImapLoginShown(const std::string& sTag, const std::string& sUser);

  // --- POP3 ---
  bool Statistics(int& nCount, long long& nSize);
  bool ListMessageSizes();
  bool GetMessageSize(int nMsg, unsigned int& nSize);
  bool ListUniqueIds();
  // The UIDL id of message nMsg with every byte other than 0-9, A-Z, a-z
  // replaced by its code in hexadecimal (taken as a signed byte).
  bool GetUniqueId(int nMsg, std::string& sId);
  // The UIDL id of message nMsg as the server listed it, byte for byte.
  bool GetUniqueIdAsListed(int nMsg, std::string& sId);
  // Number of the first message whose id (as listed) equals sId, or -1.
  int FindUniqueId(const std::string& sId);
  bool Retrieve(int nMsg, CFetchedMail& mail);
  bool GetMessageHeader(int nMsg, CFetchedMail& mail);
  bool GetMessageHeader(int nMsg, CFetchedMail& mail, unsigned int nSize);
  bool Delete(int nMsg);
  bool Reset();
  bool Noop();

  // --- IMAP ---
  // The UIDVALIDITY the server gave when the login selected the inbox; 0
  // when it gave none.
  unsigned long long GetUidValidity() const { return m_nUidValidity; }
  // The SELECT was answered [READ-ONLY]: no message can be deleted.
  bool IsMailboxReadOnly() const { return m_bImapReadOnly; }
  // Fetches the UID of every message of the selected folder.
  bool StatisticsIMAP(int& nCount);
  // True when the server answered that fetch with OK, or the mailbox was
  // selected empty, and the fetch gave a UID for at least as many messages
  // as the SELECT reported: every message's UID was listed.
  bool UidListComplete() const { return m_bImapUidsComplete; }
  bool GetUniqueIdIMAP(int nMsg, std::string& sId);
  // RFC822.SIZE of the message, or the configured default when the server
  // gives none.
  bool GetMessageSizeIMAP(int nMsg, int& nSize);
  bool RetrieveIMAP(int nMsg, CFetchedMail& mail, int nSize);
  bool GetMessageHeaderIMAP(int nMsg, CFetchedMail& mail, int nSize);
  // Flags the message \Deleted by its UID; removed by the expunge at disconnect.
  bool DeleteIMAP(int nMsg);

  // Bounds of what a server can make this object hold.
  static constexpr size_t kMaxLineBytes = 1u << 20;        // one status or untagged line
  static constexpr size_t kMaxListBytes = 64u << 20;       // a LIST/UIDL reply, untagged data
  static constexpr size_t kMaxMessageBytes = 1024u << 20;  // one message
  static constexpr size_t kMaxReserveBytes = 64u << 20;    // room reserved from a server's number

 protected:
  virtual bool ReadStatResponse(int& nCount, long long& nSize);
  virtual bool ReadListResponse(int nCount);
  virtual bool ReadUIDLResponse(int nCount);
  virtual bool ReadRetrieveResponse(CFetchedMail& mail, size_t nSizeHint);
  virtual bool ReadImapFetchResponse(const std::string& sTag, CFetchedMail& mail);

 private:
  // Transport.
  bool UsingSSL() const { return m_bUseSSL && m_nSSLMode == 1; }
  bool OpenTransport(const std::string& sHost, int nPort, bool bStoreError);
  void CloseTransport();
  bool RawSend(const char* pData, size_t nLength);
  void Log(const std::string& text, int nKind = 0);
  void Fail(const std::string& text, bool bStoreError, int nTimes = 1);
  std::string SocketErrorText(int nError) const;
  // The greeting failed: why, for GetConnectFailure.
  void GreetingRefused();

  // Reply reader.
  bool FillInput();
  void BreakInput(const std::string& reason);
  bool ReadLine(std::string& line, size_t nMaxBytes = kMaxLineBytes);
  bool ReadExactly(std::string& out, size_t nBytes, size_t nMaxBytes);
  bool ReadDotTerminated(std::string& out, size_t nMaxBytes);
  // Status line, and for a "+OK" the dot-terminated body.
  bool ReadMultiLine(std::string& status, std::string& body, size_t nReserve, size_t nMaxBytes);
  // One IMAP response line with its literals; the first literal goes to
  // `literal` when it is given, the others are inlined.
  bool ReadImapLine(std::string& line, std::string* literal);
  // Reads up to the response tagged `sTag`; untagged lines go to `onUntagged`.
  bool ReadImapUntilTagged(const std::string& sTag, std::string& tagged,
                           const std::function<bool(std::string&, std::string*)>& onUntagged,
                           bool bWantLiteral);

  // Login dialogues.
  bool LoginPop3(const std::string& sUser, const std::string& sPassword, bool bStoreError);
  bool LoginImap(const std::string& sUser, const std::string& sPassword, bool bStoreError);
  bool ReadImapGreeting();
  bool ImapMessageInRange(int nMsg) const;

  void ClearListState();
  // The message count that sizes the LIST and UIDL replies: a STAT once per
  // session, then its count.
  bool CountForLists(int& nCount);

  CConfigContext& m_Context;
  CWSocket m_Socket;
  CSSLSocket m_SSLSocket;  // declared after m_Socket: it must go first

  int m_nStatCount = 0;
  bool m_bListDone = false;
  bool m_bStatDone = false;
  bool m_bUIDLDone = false;
  int m_nListedCount = 0;  // messages the loaded lists cover
  // Listed entries in the server's order, the first for each message number
  // only, and where each message number's entry is.
  std::vector<unsigned int> m_aMsgSizes;
  std::unordered_map<int, size_t> m_sizeIndex;
  std::vector<std::string> m_aUIDs;
  std::vector<int> m_aUIDNumbers;  // message number of each id entry
  std::unordered_map<int, size_t> m_uidIndex;
  std::vector<int> m_aImapUID;  // entry n-1: UID of message n
  unsigned long long m_nUidValidity = 0;
  bool m_bImapUidsComplete = false;
  bool m_bImapReadOnly = false;
  long long m_nImapExists = -1;  // as the SELECT reported it

  std::atomic<bool> m_bPOP3Connected{false};
  std::atomic<bool> m_bIMAPConnected{false};
  std::atomic<int> m_nImapTag{0};
  std::string m_sLastCommandResponse;
  std::string m_sLastError;
  int m_nTimeoutMs = 5000;
  int m_nSSLMode = 0;
  // A message of this session was marked deleted.
  bool m_bDeletionAsked = false;

  // Bytes received and not yet taken by a reader.
  std::vector<char> m_inBuf;
  size_t m_inPos = 0;
  size_t m_inEnd = 0;
  bool m_bInputBroken = false;
  std::string m_sBreakReason;
  std::string m_sConnectFailure;
  // Held around each socket call, so disConnect on another thread never
  // sends in the middle of this thread's send or TLS read.
  std::timed_mutex m_ioLock;
};

}  // namespace bvEmailFramework
