#pragma once
#include <string>

#include "common/Context.h"
#include "config/feeds/FeedSource.h"

// The RSS links file "QuorvexTrovanixRss.xml", read and written by
// CMasterConfig::ReadRSSXML and CMasterConfig::SaveRSSXML. This header offers
// what others need of its rules.
namespace rsslinks {

// "<data folder>QuorvexTrovanixRss.xml" of the context's data folder.
std::string FilePath(const CContext& context);

// The element a member's links are stored under: its address (D41; files
// written before used its name; a member without an address still does)
// with every "@" made "___" and every blank removed. The XML layer encodes
// what is still no valid element name.
std::string MemberElementName(const std::string& address);

// Gives a link read from the file its refresh schedule: decodes the
// RefreshRate text (m_Schedule.m_RefreshRateText) into m_RefreshRate, hangs
// a new CTaskItem on the link and rewrites m_CurrentCheck as the next due
// time "%d:%d:%d" (day of month, hour, minute) after the present time.
// A CurrentCheck whose hour or minute is no time of day is logged and the
// link starts at the default start of its refresh code instead, into the
// log of `context`.
void SetUpSchedule(bvRSSFramework::CFeedSource& link, CContext& context);

}  // namespace rsslinks
