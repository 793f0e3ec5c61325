// The masking of secrets in every text that leaves the program: an input is
// any text. Masking a masked text changes nothing, and a password written
// in one of the forms the mask covers is masked whatever text stands
// before and after it (the first and second half of the input).
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "common/SecretMask.h"
#include "common/StrUtil.h"

namespace {

const char kSecret[] = "Zq7SecretZq7";

// Each form holds kSecret in place of its "%s".
const char* const kForms[] = {
    "https://user:%s@feeds.example/rss",
    "https://user:Hash#%s@feeds.example:8080/rss",
    "http://user:two words %s@feeds.example/rss?to=a@b.example",
    "https://%s@feeds.example/",
    "https://feeds.example/rss?x=1&token=%s&y=2",
    "https://feeds.example/rss?API_KEY=%s#top",
    "user:%s@proxy.example:3128",
    "Driver={x};UID=u;PWD=%s;Port=1",
    "\nPassword: %s\n",
    "{\"user\": \"bob\", \"password\": \"%s\"}",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzz::Text(data, size);
  const std::string masked = MaskSecretsInText(text);
  if (MaskSecretsInText(masked) != masked)
    fuzz::Fail("masking the masked text changes it:\n" + masked + "\n" + MaskSecretsInText(masked));
  if (text.find(kSecret) != std::string::npos) return 0;
  const std::string before = text.substr(0, text.size() / 2) + " ";
  const std::string after = " " + text.substr(text.size() / 2);
  for (const char* form : kForms) {
    const std::string withSecret = before + Format(form, kSecret) + after;
    const std::string result = MaskSecretsInText(withSecret);
    if (result.find(kSecret) != std::string::npos)
      fuzz::Fail("the password stays in:\n" + withSecret + "\n->\n" + result);
  }
  return 0;
}
