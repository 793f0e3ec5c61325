#pragma once
// Lines of mail text: the one place that knows where a line ends.
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace mailformat {

constexpr size_t npos = std::string_view::npos;

// Which bytes end a line. RFC 5322 lines end with CR LF; mail files written
// by other programs hold bare LFs too.
enum class LineEnds {
  kCrLf,      // only CR LF ends a line; a bare LF is text
  kLfOrCrLf,  // every LF ends a line; a CR right before it belongs to the line end
};

// One line of a buffer: its content is text[begin, end), without the line
// end; the next line starts at `next`. The last line may lack a line end:
// then `terminated` is false and `next` is the size of the text.
struct Line {
  size_t begin = 0;
  size_t end = 0;
  size_t next = 0;
  bool terminated = false;

  bool empty() const { return begin == end; }
  std::string_view In(std::string_view text) const { return text.substr(begin, end - begin); }
};

// The line that starts at `pos` (at most the size of the text).
inline Line LineAt(std::string_view text, size_t pos, LineEnds ends) {
  Line line;
  line.begin = pos;
  line.end = line.next = text.size();
  if (pos >= text.size()) return line;
  if (ends == LineEnds::kCrLf) {
    const size_t crlf = text.find("\r\n", pos);
    if (crlf == npos) return line;
    line.end = crlf;
    line.next = crlf + 2;
  } else {
    const void* p = std::memchr(text.data() + pos, '\n', text.size() - pos);
    if (!p) return line;
    const size_t lf = static_cast<size_t>(static_cast<const char*>(p) - text.data());
    line.end = lf > pos && text[lf - 1] == '\r' ? lf - 1 : lf;
    line.next = lf + 1;
  }
  line.terminated = true;
  return line;
}

// Where the line end just before `lineStart` begins (an LF, or a CR LF),
// never before `floor`: the end of the text of the line before.
inline size_t LineEndBefore(std::string_view text, size_t lineStart, size_t floor) {
  size_t end = lineStart;
  if (end > floor && text[end - 1] == '\n') --end;
  if (end > floor && text[end - 1] == '\r') --end;
  return end < floor ? floor : end;
}

// A line as a stream reader gives it, without its line end: a trailing LF,
// then a trailing CR.
inline std::string_view WithoutLineEnd(std::string_view line) {
  size_t n = line.size();
  if (n && line[n - 1] == '\n') --n;
  if (n && line[n - 1] == '\r') --n;
  return line.substr(0, n);
}

// A line that begins with a blank or a tab continues the header field
// before it (RFC 5322 2.2.3).
inline bool IsFoldCharacter(char c) { return c == ' ' || c == '\t'; }
inline bool ContinuesField(std::string_view line) {
  return !line.empty() && IsFoldCharacter(line[0]);
}

// Whole lines, each with its line end (LF), from a stream read in blocks;
// the last line may lack it. A line is never cut: it grows until its LF.
class LineReader {
 public:
  // Reads up to `size` bytes into `buffer`: the count, 0 at the end, or -1
  // with errno set. A read that fails with EINTR is repeated.
  using Source = std::function<long(char* buffer, size_t size)>;

  explicit LineReader(Source source) : source_(std::move(source)) {}

  // The next line into `line`; false when the stream has ended.
  bool Next(std::string& line);
  // The errno of a failed read (the stream then counts as ended), else 0.
  int failed() const { return failed_; }

 private:
  static constexpr size_t kBlock = 1 << 16;

  Source source_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  int failed_ = 0;
};

}  // namespace mailformat
