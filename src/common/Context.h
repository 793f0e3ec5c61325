#pragma once
#include <string>

class CUtil;

// Log file chosen by a log call. The log-zip report (3) goes to the receive
// log, the SMTP client's warnings (5) to the send log.
enum LogKind { LOG_RECEIVE = 0, LOG_SEND = 1, LOG_ZIP = 3, LOG_RSS = 4, LOG_WARNING = 5 };

// What a class below the engine takes from the program around it in place
// of reaching for the application object: where its log lines go, the data
// folder, the program's version and the computer's name. The application
// object (CAppCore) is one and the engine hands it down through
// constructors; a test passes its own and needs no application object.
class CContext {
 public:
  virtual ~CContext() = default;

  // The log writers of CAppCore (LogKind); they never fail their caller.
  virtual void WriteOldLogEntry(int kind, const std::string& text, int unused = 1) = 0;
  virtual void WriteDebugLog(const std::string& text) {}

  // Ends in '/', or empty.
  virtual std::string DataFolder() const { return std::string(); }
  virtual std::string Version() const { return std::string(); }
  // The computer's name as greetings and mail headers give it. A connection
  // that finds it empty looks it up and stores it here.
  virtual std::string ComputerName() const { return std::string(); }
  virtual void SetComputerName(const std::string& name) {}
  // The DNS domain of the computer, which a greeting may append.
  virtual std::string DomainName() const { return std::string(); }
  // The utility object: validators, error texts, unique ids.
  virtual const CUtil& Util() const = 0;
};
