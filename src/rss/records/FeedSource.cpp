/*
 * Defines CFeedSource's defaulted destructor out of line.
 */
#include "rss/records/FeedSource.h"

namespace bvRSSFramework {

CFeedSource::~CFeedSource() = default;

}  // namespace bvRSSFramework
