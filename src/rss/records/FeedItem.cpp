/*
 * Defines CFeedItem's defaulted destructor out of line.
 */
#include "rss/records/FeedItem.h"

namespace bvRSSFramework {

CFeedItem::~CFeedItem() = default;

}  // namespace bvRSSFramework
