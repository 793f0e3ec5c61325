// The reader of the stored times of day (the size window of the receive
// pass and its console page): an input is a stored text. A time it reads
// is in range and reads back the same from the stored form; a text it
// refuses leaves the result untouched.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "common/StrUtil.h"
#include "config/StoredTime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzz::Text(data, size);
  StoredTimeOfDay time{-1, -1, -1};
  if (!ReadStoredTimeOfDay(text, time)) {
    if (time.hour != -1 || time.minute != -1 || time.second != -1)
      fuzz::Fail("a refused time changed the result: " + text);
    return 0;
  }
  if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 ||
      time.second > 59)
    fuzz::Fail(
        Format("\"%s\" read as %d:%d:%d", text.c_str(), time.hour, time.minute, time.second));
  const std::string stored = Format("%02d:%02d:%02d", time.hour, time.minute, time.second);
  StoredTimeOfDay again;
  if (!ReadStoredTimeOfDay(stored, again) || again.hour != time.hour ||
      again.minute != time.minute || again.second != time.second)
    fuzz::Fail("\"" + text + "\" does not read back from " + stored);
  return 0;
}
