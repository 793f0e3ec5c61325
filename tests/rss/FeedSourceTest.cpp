/*
 * Checks the defaults of CFeedSource and CTaskItem and how a CFeedSource copies. A copy gets its
 * own string fields but shares the same CTaskItem through m_pTaskItem. The task is freed only when
 * the last record that refers to it is gone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "config/feeds/FeedSource.h"

using bvRSSFramework::CFeedSource;

TEST(FeedSource, NewRecordIsEmptyWithoutSchedule) {
  CFeedSource f;
  EXPECT_EQ(f.m_Link, "");
  EXPECT_EQ(f.m_Status, "");
  EXPECT_EQ(f.m_bProcessed + f.m_bChanged + f.m_RefreshRate, 0);
  EXPECT_EQ(f.m_Schedule.m_RefreshRateText, "");
  EXPECT_EQ(f.m_pTaskItem, nullptr);

  // The constructor argument gives the number of weekday slots, here seven, all zero.
  CTaskItem task(7);
  EXPECT_EQ(task.m_Weekdays, std::vector<int>(7, 0));
  EXPECT_EQ(task.m_NextRun + task.m_Step + task.m_StartTime + task.m_EndTime, 0);
  EXPECT_EQ(task.m_Caption, "");
  EXPECT_EQ(task.m_bBusy, 0);
}

TEST(FeedSource, CopiesShareTheScheduleAndOwnTheirFields) {
  // A weak_ptr watches the task's lifetime without keeping it alive.
  std::weak_ptr<CTaskItem> watch;
  {
    std::vector<CFeedSource> feeds(1);
    feeds[0].m_Link = "https://example.com/feed";
    feeds[0].m_LastCheck = "old";
    feeds[0].m_Schedule.m_RefreshRateText = "2";
    feeds[0].m_pTaskItem = std::make_shared<CTaskItem>(7);
    watch = feeds[0].m_pTaskItem;

    // The RSS pass replaces a processed record by an updated copy.
    CFeedSource updated = feeds[0];
    updated.m_LastCheck = "new";
    updated.m_bProcessed = 1;
    EXPECT_EQ(feeds[0].m_LastCheck, "old");
    // Copying duplicates the pointer and not the task, so both records refer to one object.
    EXPECT_EQ(updated.m_pTaskItem, feeds[0].m_pTaskItem);
    EXPECT_EQ(updated.m_Schedule.m_RefreshRateText, "2");
    feeds[0].m_pTaskItem->m_bBusy = 1;
    // A change made through one record is seen through the other.
    EXPECT_EQ(updated.m_pTaskItem->m_bBusy, 1);

    feeds[0] = updated;
    EXPECT_EQ(feeds[0].m_LastCheck, "new");
    EXPECT_FALSE(watch.expired());
    feeds.clear();
    EXPECT_FALSE(watch.expired());  // the copy still holds it
  }
  EXPECT_TRUE(watch.expired());  // freed once, with the last record
}
