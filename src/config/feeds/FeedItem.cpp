/*
 * Defines the virtual destructor of CFeedItem out of line, as defaulted.
 */
#include "config/feeds/FeedItem.h"

namespace bvRSSFramework {

CFeedItem::~CFeedItem() = default;

}  // namespace bvRSSFramework
