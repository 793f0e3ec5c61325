// Folder and file paths read from the configuration files, as this machine
// uses them (platform/ConfiguredPath.h gives the rule).
#include "common/StrUtil.h"
#include "config/MasterConfig.h"
#include "platform/ConfiguredPath.h"

namespace {

// True only for the two routing actions that copy or move mail into a folder, the only actions
// whose destination is a path.
bool IsFileRouting(int distributionType) {
  return distributionType == DIST_FILESYSTEMCOPY || distributionType == DIST_FILESYSTEMMOVE;
}

}  // namespace

void CMasterConfig::ReportWindowsPath(const std::string& setting, const std::string& value,
                                      const std::string& instead) const {
  const std::string line = Format("%s: the Windows path %s is not used here; %s", setting.c_str(),
                                  value.c_str(), instead.c_str());
  // The set keeps each distinct message, so repeated calls for the same setting and value log it
  // only once.
  if (m_ReportedWindowsPaths.insert(line).second) Log(line);
}

std::string CMasterConfig::LocalPathOf(const char* setting, const std::string& value,
                                       const std::string& fallback,
                                       const std::string& instead) const {
  // A path in Windows form is reported together with the text naming where things go instead, and
  // the fallback is returned, e.g. "archives go to" followed by the data folder plus "Archives".
  if (platform::ClassifyConfiguredPath(value) == platform::ConfiguredPathKind::Windows) {
    ReportWindowsPath(setting, value, instead + " " + fallback);
    return fallback;
  }
  const std::string path = platform::ResolveConfiguredPath(value, Context().DataFolder());
  // A value that resolves to nothing also yields the fallback.
  return path.empty() ? fallback : path;
}

std::string CMasterConfig::DatabaseFilePath() const {
  // A Jet ".mdb" file of a Windows installation cannot be opened by SQLite
  // anyway: its rows are not carried over.
  return LocalPathOf("AccessDatabase", m_AccessDatabase, DefaultDbFile(Context().DataFolder()),
                     "the database is");
}

std::string CMasterConfig::ArchivingFolderPath() const {
  return LocalPathOf("Archiving folder", m_ArchivingFolder, Context().DataFolder() + "Archives",
                     "archives go to");
}

std::string CMasterConfig::LogArchivingFolderPath() const {
  return LocalPathOf("LogArchiving folder", m_LogArchivingFolder,
                     Context().DataFolder() + "Archives", "log archives go to");
}

std::optional<std::string> CMasterConfig::RoutingRuleFolder(size_t index) const {
  if (index >= m_RoutingRules.size()) return std::nullopt;
  const std::string& folder = m_RoutingRules[index].m_Destination;
  // Unlike the other paths, a rule destination has no fallback folder, so a Windows destination
  // leaves the rule without a folder and it is reported as skipped.
  if (platform::ClassifyConfiguredPath(folder) == platform::ConfiguredPathKind::Windows) {
    ReportWindowsPath(Format("RoutingRules Destination of rule %d", static_cast<int>(index)),
                      folder, "the rule is skipped");
    return std::nullopt;
  }
  return platform::ResolveConfiguredPath(folder, Context().DataFolder());
}

// Calls the path getters only for features that are switched on, for their side effect of logging
// Windows paths. The returned paths are discarded.
void CMasterConfig::ReportWindowsPaths() const {
  if (m_UseDatabase && m_DatabaseType != 0) DatabaseFilePath();
  if (m_ArchivingOn) ArchivingFolderPath();
  if (m_LogArchivingOn) LogArchivingFolderPath();
  for (size_t i = 0; i < m_RoutingRules.size(); ++i) {
    const MailRoutingRule& rule = m_RoutingRules[i];
    const int t = FindRoutingTemplateIndex(rule.m_TemplateID);
    // Rules that are inactive, or whose template id matches no template, are not checked.
    if (!rule.m_Active || t < 0) continue;
    const CMailRoutingTemplate& tmpl = m_RoutingTemplates[static_cast<size_t>(t)];
    // Only active templates with a file-routing action have folder destinations to report.
    if (tmpl.m_Active && IsFileRouting(tmpl.m_DistributionType)) RoutingRuleFolder(i);
  }
}
