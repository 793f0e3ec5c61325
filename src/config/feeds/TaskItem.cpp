/*
 * The constructor fills m_Weekdays with `weekdays` zeros, and leaves it empty when that count is
 * zero or negative.
 */
#include "config/feeds/TaskItem.h"

CTaskItem::CTaskItem(int weekdays)
    : m_Weekdays(weekdays > 0 ? static_cast<size_t>(weekdays) : 0, 0) {}

CTaskItem::~CTaskItem() = default;
