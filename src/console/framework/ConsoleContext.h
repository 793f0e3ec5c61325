#pragma once
#include <functional>
#include <string>

#include "config/ConfigContext.h"

// The context the console hands to the transport classes: their log lines
// go to the program's logs as always and, while a trace is set, also to the
// page that runs them. The lines come already masked by the transport
// classes (passwords and AUTH data never appear).
class CConsoleContext : public CConfigContext {
 public:
  explicit CConsoleContext(CMasterConfig& config);

  // Receives each log line; empty stops the trace. Called on the thread
  // that writes the line.
  void SetTrace(std::function<void(const std::string&)> trace) { m_trace = std::move(trace); }

  void WriteOldLogEntry(int kind, const std::string& text, int unused = 1) override;
  void WriteDebugLog(const std::string& text) override;
  std::string DataFolder() const override;
  std::string Version() const override;
  std::string ComputerName() const override;
  void SetComputerName(const std::string& name) override;
  std::string DomainName() const override;
  const CUtil& Util() const override;
  CMasterConfig& Settings() override { return m_Config; }

 private:
  CMasterConfig& m_Config;
  std::function<void(const std::string&)> m_trace;
};
