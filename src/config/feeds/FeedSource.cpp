/*
 * Defines the virtual destructor of CFeedSource out of line, as defaulted.
 */
#include "config/feeds/FeedSource.h"

namespace bvRSSFramework {

CFeedSource::~CFeedSource() = default;

}  // namespace bvRSSFramework
