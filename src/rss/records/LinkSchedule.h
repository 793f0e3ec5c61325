#pragma once
#include <string>

#include "rss/records/FeedSource.h"

namespace bvRSSFramework {

// The refresh schedule of a link just read from the RSS links file, whose
// m_Schedule.m_RefreshRateText and m_CurrentCheck hold the stored values:
// hangs a fresh CTaskItem on the link, decodes the refresh code into
// m_RefreshRate, recomputes m_CurrentCheck ("%d:%d:%d", day of month, hour
// and minute of the next run, from the current time of platform::Clock),
// sets m_DestAddress and clears m_bProcessed and m_bChanged.
//
// A RefreshRate other than "1", "2" or "3" counts as 3 (hourly, in 59-minute
// steps). A CurrentCheck whose hour or minute cannot be read, or lies outside
// 0-23 / 0-59, leaves the preset start (00:05, or 00:59 for code 3).
void SetupLinkSchedule(CFeedSource& feed, const std::string& destAddress);

}  // namespace bvRSSFramework
