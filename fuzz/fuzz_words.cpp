// The word functions against their rescanning versions, on any bytes and any
// separator. The input is read as:
//   byte 0      the separator
//   byte 1      low 3 bits: length of Find; next 4 bits: length of Repl
//   bytes 2, 3  signed offsets for CopyRange's From and To
//   byte 4      a signed word number for GetWord
//   the rest    the text S; Find and Repl are cut from its start, so that S
//               usually holds Find
// Any difference aborts with the case described.
#include "RescanningWords.h"
#include "WordUnit.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using rescan::Describe;

void Expect(bool holds, const std::string& what) {
  if (holds)
    return;
  std::fprintf(stderr, "fuzz_words: %s\n", what.c_str());
  std::abort();
}

// Positions around the interesting ones, and the extremes of int.
int Position(std::int8_t offset, int length, bool fromEnd) {
  if (offset == INT8_MIN)
    return INT_MIN;
  if (offset == INT8_MAX)
    return INT_MAX;
  return offset + (fromEnd ? length : 1);
}

void CheckSplitting(const std::string& s, int n, int from, int to) {
  const std::string where = Describe({s}) + "separator " + std::to_string(Separator);
  Expect(TrimSep(s) == rescan::ref::TrimSep(s), "TrimSep of " + where);
  const int count = rescan::ref::WordCount(s);
  Expect(WordCount(s) == count, "WordCount of " + where);
  const std::vector<std::string> words = Words(s);
  Expect(static_cast<int>(words.size()) == count, "Words of " + where);
  // Every word against the fast GetWord; the rescanning one costs a rescan
  // per word, so it sees a few numbers, or all of them in a short text.
  for (int i = 1; i <= count; ++i)
    Expect(GetWord(i, s) == words[static_cast<std::size_t>(i - 1)],
           "GetWord " + std::to_string(i) + " against Words of " + where);
  const auto checkWord = [&](int i) {
    Expect(GetWord(i, s) == rescan::ref::GetWord(i, s),
           "GetWord " + std::to_string(i) + " of " + where);
  };
  for (const int i : {n, -1, 0, 1, count, count + 1, INT_MIN, INT_MAX})
    checkWord(i);
  if (count <= 32)
    for (int i = 2; i < count; ++i)
      checkWord(i);
  Expect(CopyRange(s, from, to) == rescan::ref::CopyRange(s, from, to),
         "CopyRange " + std::to_string(from) + " to " + std::to_string(to) + " of " + where);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5)
    return 0;
  const char separator = static_cast<char>(data[0]);
  const std::size_t findLength = data[1] & 7u;
  const std::size_t replLength = (data[1] >> 3) & 15u;
  const auto fromOffset = static_cast<std::int8_t>(data[2]);
  const auto toOffset = static_cast<std::int8_t>(data[3]);
  const int n = static_cast<std::int8_t>(data[4]);
  const std::string s(reinterpret_cast<const char*>(data) + 5, size - 5);
  const int length = static_cast<int>(s.size());

  Separator = separator;
  CheckSplitting(s, n, Position(fromOffset, length, (data[1] & 0x80u) != 0),
                 Position(toOffset, length, (data[1] & 0x80u) == 0));
  Separator = ' ';

  const std::string find = s.substr(0, findLength);
  const std::string repl = s.substr(std::min(s.size(), findLength), replLength);
  const std::string failure = rescan::CheckReplace(s, find, repl);
  Expect(failure.empty(), "ReplaceAll: " + failure);
  return 0;
}
