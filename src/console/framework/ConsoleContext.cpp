/*
 * Forwards every context call to the context held by the master configuration it wraps, and adds
 * only a trace. WriteOldLogEntry writes the entry to the program's logs and, when a trace is set,
 * also passes it a copy masked by MaskSecretsInText. Debug lines never reach the trace.
 */
#include "console/framework/ConsoleContext.h"

#include "common/SecretMask.h"
#include "config/MasterConfig.h"

CConsoleContext::CConsoleContext(CMasterConfig& config) : m_Config(config) {}

void CConsoleContext::WriteOldLogEntry(int kind, const std::string& text, int unused) {
  m_Config.Context().WriteOldLogEntry(kind, text, unused);
  // The logs get the text as given; only the trace's copy is masked.
  if (m_trace) m_trace(MaskSecretsInText(text));
}

void CConsoleContext::WriteDebugLog(const std::string& text) {
  m_Config.Context().WriteDebugLog(text);
}
std::string CConsoleContext::DataFolder() const { return m_Config.Context().DataFolder(); }
std::string CConsoleContext::Version() const { return m_Config.Context().Version(); }
std::string CConsoleContext::ComputerName() const { return m_Config.Context().ComputerName(); }
void CConsoleContext::SetComputerName(const std::string& name) {
  m_Config.Context().SetComputerName(name);
}
std::string CConsoleContext::DomainName() const { return m_Config.Context().DomainName(); }
const CUtil& CConsoleContext::Util() const { return m_Config.Context().Util(); }
