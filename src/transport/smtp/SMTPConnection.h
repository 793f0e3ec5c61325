#pragma once
#include <cstdint>
#include <string>

#include "config/SMTPConfig.h"
#include "transport/mime/SMTPMessage.h"
#include "transport/net/SSLSocket.h"
#include "transport/net/WSocket.h"
#include "transport/smtp/NTLMClientAuth.h"
#include "transport/smtp/SMTPDataStream.h"
#include "transport/smtp/SMTPException.h"

namespace bvEmailFramework {

// HMAC-MD5 and MD5 for CRAM-MD5.
class CMD5 {
 public:
  virtual ~CMD5() = default;
  bool HMAC(const void* data, size_t dataLength, const void* key, size_t keyLength,
            unsigned char digest[16]) const;
  bool Hash(const void* data, size_t dataLength, unsigned char digest[16]) const;
};

std::string DigestToHex(const unsigned char digest[16], bool upperCase);
void SecureZeroBuffer(void* buffer, size_t length);
// Overwrites the text's bytes with zeros and leaves it empty.
void WipeString(std::string& text);

// One SMTP client session: greeting, EHLO/HELO, authentication, mail
// transactions and QUIT, plain or with TLS from the first byte. Every
// command and reply is traced into the send log; authentication data only
// as "<auth data, N bytes>".
class CSMTPConnection : public CNTLMClientAuth {
 public:
  // `context` takes the trace and gives the names the greeting uses.
  explicit CSMTPConnection(CContext& context);
  ~CSMTPConnection() override;

  CContext& Context() const { return m_Context; }

  void SetTimeout(int milliseconds) { m_nReplyTimeoutMs = milliseconds > 0 ? milliseconds : 1; }
  // The reply to the end of the data may come only after the server has
  // scanned the mail: it is awaited at least 10 minutes (RFC 5321,
  // 4.5.3.2.6), every other reply for the time set above. Without the scan
  // wait (the program's own warnings, which a stuck scanner must not hold
  // as long again) it is awaited as any other reply.
  static constexpr int kDataEndReplyMs = 10 * 60 * 1000;
  void SetScanWait(bool wait) { m_bScanWait = wait; }
  int DataEndTimeoutMs() const {
    return m_bScanWait && m_nReplyTimeoutMs < kDataEndReplyMs ? kDataEndReplyMs : m_nReplyTimeoutMs;
  }
  void SetHeloName(const std::string& name);
  std::string GetHeloName() const { return m_sHeloName; }

  // Opens the session; true when the server accepted EHLO/HELO and, for a
  // method other than 0, the authentication.
  bool Connect(const std::string& host, int authMethod, const std::string& user,
               const std::string& password, int port = 25, bool ssl = false);
  // QUIT when graceful and connected, unless a reply did not come in time
  // (the server would not answer it either), the server ended the session
  // (ServerClosing), a send failed or the connection was never made; always
  // closes. True only for 221.
  bool Disconnect(bool graceful = true);
  bool IsConnected() const { return m_bIsConnected != 0; }
  // Safe from another thread: a connect or read under way fails at once, and
  // so does every later one of this object.
  void Abort() { m_Socket.Abort(); }
  std::string GetLastCommandResponse() const { return m_sLastCommandResponse; }
  int GetLastCommandResponseCode() const { return m_nLastCommandResponseCode; }
  // The server answered 421 in this session, or ended it without a reply
  // (while a reply was awaited or while the program was sending): it is
  // closing, and took nothing of a transaction it had not answered with its
  // final 250.
  bool ServerClosing() const { return m_bServerClosing; }
  // A reply of this session did not come in time.
  bool ReplyTimedOut() const { return m_bReplyTimedOut; }
  // After that: the command left unanswered and the time-out, as in
  // "RCPT TO:<a@b.example> got no reply: no reply from the server within
  // 60 s"; empty before.
  std::string NoReplyFailure() const { return m_sNoReply; }

  // Sends bytes; unless quiet, traces them first. False with the thread's
  // last error set when the socket fails, and the last reply text (code 0,
  // or that of a reply the server sent before it stopped reading) naming
  // why. After a failed send nothing more is sent: every later send fails
  // at once with the first reason. After a reply that did not come in time
  // neither: every later send fails at once with NoReplyFailure().
  bool Send(const char* data, int length, bool quiet = false);
  bool Send(const std::string& data, bool quiet = false) {
    return Send(data.data(), static_cast<int>(data.size()), quiet);
  }
  // Reads one complete reply; true when its code is the expected one.
  virtual bool ReadCommandResponse2(int expectedCode);
  virtual bool ReadCommandResponse1(int expectedCode1, int expectedCode2);
  virtual void Log(const std::string& text, int level);
  virtual std::string GetOpenSSLErrors();

  // Mail transaction.
  // The MAIL FROM command, or an empty text when the sender or the envelope
  // id cannot be put into a command.
  virtual std::string FormMailFromCommand(const std::string& sender, int notify, int returnFull,
                                          std::string& envelopeId);
  // RCPT TO and its reply; true for 250 or 251. Refuses an address that is
  // not a single address.
  bool SendRCPTForRecipient(int notify, const CSMTPAddress& recipient);
  // MAIL, RCPT, DATA, the composed mail and its end; true for the final 250.
  // CSMTPException of an unreadable attachment passes through.
  bool SendMessage(CSMTPMessage& message);
  bool SendBodyPart(const CSMTPBodyPart& part, bool root);
  virtual bool OnSendProgress(int sentSoFar, long long total) { return true; }
  std::string CreateEnvelopeID() const;

  // Streaming the text of a mail after DATA was answered 354: every line
  // that begins with "." is stuffed (also across blocks), bare CR and LF
  // become CRLF, and EndData sends the final CRLF "." CRLF, so no content
  // can end the data early; the next reply read is awaited for
  // DataEndTimeoutMs. Blocks are sent without trace.
  void BeginData() { m_DataStream.Reset(); }
  bool SendData(const char* data, size_t length);
  bool SendData(const std::string& data) { return SendData(data.data(), data.size()); }
  bool EndData();

  // A command address: a single address without blanks, brackets, list
  // separators or control characters.
  static bool IsValidCommandAddress(const std::string& address);

  int m_bUseSSL = 0;
  int m_bAppendDomainToHelo = 1;
  int m_nProxyKind = 0;
  std::string m_sProxyHost;
  int m_nProxyPort = 1080;
  std::string m_sLocalBindAddress;
  std::string m_sProxyUser;
  std::string m_sProxyPassword;
  std::string m_sProxyUserAgent;

 protected:
  int32_t NTLMAuthPhase1(const unsigned char* token, size_t length) override;
  int32_t NTLMAuthPhase2(unsigned char* buffer, size_t size, size_t& length) override;
  int32_t NTLMAuthPhase3(const unsigned char* token, size_t length) override;

  virtual int ChooseAuthMethod(const std::string& mechanisms);
  virtual bool AuthLogin(std::string user, std::string password);
  virtual bool AuthPlain(std::string user, std::string password);
  bool CramLogin(std::string user, std::string password);
  bool ConnectESMTP(const std::string& heloName, const std::string& user,
                    const std::string& password, int method);
  bool ConnectSMTP(const std::string& heloName);

  void CreateClientSocket();
  // False (with the reason as the last reply text) when the connection
  // could not be made.
  bool _Connect(const std::string& host, int port);
  // The steps of Connect. OpenTransport binds and connects, directly or
  // through the proxy; false (logged, socket closed) when that failed, else
  // `connected` tells whether a direct connection was made.
  bool OpenTransport(const std::string& host, int port, bool& connected);
  // Throws CWSocketException or CSMTPException when the connection fails.
  bool ConnectDirectOrByProxy(const std::string& host, int port);
  void ChooseHeloName();
  // Logs the last reply as unexpected at `step`; always false.
  bool LogUnexpectedReply(const char* step, const char* separator);
  // -1 on a failure, with its text in `error` where given.
  int Receive(char* buffer, int size, std::string* error = nullptr);
  bool IsReadable(int timeoutMs);
  // `alreadySent`: only a reply the server has already sent, not awaited.
  bool ReadResponse(bool alreadySent = false);
  // After a failed send, the last reply text says why (`error`, the
  // connection's error): a server that ended the session (closed or reset)
  // with no reply to read makes it a closing one; a reply it sent before it
  // stopped reading is read.
  void NoteSendFailure(const std::string& error);
  void CloseSocket();
  // Sends authentication data, traced only by its length.
  bool SendAuthData(const std::string& prefix, std::string data);

  CContext& m_Context;
  CSSLContext m_SSLContext;
  CSSLSocket m_SSLSocket;
  CWSocket m_Socket;
  int m_bIsConnected = 0;
  // The connection was made: there is a session for a QUIT to end.
  bool m_bConnectionMade = false;
  std::string m_sLastCommandResponse;
  // What the server sent past the last reply read.
  std::string m_sUnread;
  std::string m_sHeloName;
  int m_nReplyTimeoutMs = 60000;
  int m_nLastCommandResponseCode = 0;  // 0 while no whole reply was read
  // A reply did not come in time: the session is out of step (a late reply
  // would be read as the next command's), and the server is not waiting
  // for a QUIT.
  bool m_bReplyTimedOut = false;
  // The command whose reply is awaited, and the failure once it timed out.
  std::string m_sAwaited;
  std::string m_sNoReply;
  // The end of the data was sent and its reply is the next one.
  bool m_bAwaitingDataEnd = false;
  bool m_bServerClosing = false;
  // A send of this session failed, for this reason; nothing more is sent.
  bool m_bSendFailed = false;
  std::string m_sSendFailure;
  bool m_bScanWait = true;
  // While set, the text of 334 replies stays out of the trace.
  bool m_bInAuth = false;
  // NTLM can be offered to method 5 (mechanism present, user configured).
  bool m_bNTLMUsable = false;
  CSMTPDotStuffer m_DataStream;
};

}  // namespace bvEmailFramework
