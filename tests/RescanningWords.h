#pragma once
// Straightforward versions of the word functions, each rescanning from the
// start at every step as the algorithms are first written down, and the
// acceptance rule of ReplaceAll checked the slow way. The unit test and the
// fuzzer compare the real functions against these.

#include "WordUnit.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rescan {

inline std::string Describe(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    out += '"';
    for (const char c : t)
      out += c == '\r' ? std::string("\\r") : std::string(1, c);
    out += "\" ";
  }
  return out;
}

namespace ref {

inline std::string CopyRange(const std::string& S, int From, int To) {
  const int length = static_cast<int>(S.size());
  if (From < 1 || From > length || To > length || S.empty())
    return {};
  // Counted in a wider type: To may lie anywhere down to INT_MIN.
  const long long count = static_cast<long long>(To) - From + 1;
  if (count <= 0)
    return {};
  return S.substr(static_cast<std::size_t>(From - 1), static_cast<std::size_t>(count));
}

inline std::string TrimSep(const std::string& S) {
  std::string t = S;
  while (!t.empty() && t.front() == Separator)
    t.erase(0, 1);
  while (!t.empty() && t.back() == Separator)
    t.pop_back();
  return t;
}

inline std::string AfterFirstSep(const std::string& T) {
  const auto p = T.find(Separator);
  return p == std::string::npos ? std::string() : TrimSep(T.substr(p + 1));
}

inline int WordCount(const std::string& S) {
  std::string t = TrimSep(S);
  int count = 0;
  while (!t.empty()) {
    t = AfterFirstSep(t);
    ++count;
  }
  return count;
}

inline std::string GetWord(int N, const std::string& S) {
  if (WordCount(S) < N || N <= 0)
    return {};
  std::string t = TrimSep(S);
  for (int i = 1; i < N; ++i)
    t = AfterFirstSep(t);
  t += Separator;
  return TrimSep(t.substr(0, t.find(Separator) + 1));
}

// Empty when the rescanning has not ended after budget replacements.
inline std::optional<std::string> ReplaceAll(const std::string& S, const std::string& Find,
                                             const std::string& Repl, std::size_t budget) {
  std::string t = S;
  if (Find.empty())
    return t;
  std::size_t steps = 0;
  for (auto p = t.find(Find); p != std::string::npos; p = t.find(Find)) {
    if (++steps > budget)
      return std::nullopt;
    t = t.substr(0, p) + Repl + t.substr(p + Find.size());
  }
  return t;
}

} // namespace ref

// The acceptance rule stated in WordUnit.h, checked the slow way.
struct Verdict {
  bool accepted;
  bool endless; // Repl contains Find: once Find occurs, it never ends
};

inline Verdict Judge(const std::string& S, const std::string& Find, const std::string& Repl) {
  const std::size_t m = Find.size(), r = Repl.size();
  if (m == 0 || S.find(Find) == std::string::npos || r < m)
    return {true, false};
  if (Repl.find(Find) != std::string::npos)
    return {false, true};
  bool left = false, right = false;
  for (std::size_t k = 1; k < m; ++k) {
    left = left || Find.compare(m - k, k, Repl, 0, k) == 0;
    right = right || Repl.compare(r - k, k, Find, 0, k) == 0;
  }
  return {!(left && right), false};
}

// Checks one call against the reference and the rule; returns a failure
// description, empty when it holds.
inline std::string CheckReplace(const std::string& S, const std::string& Find,
                                const std::string& Repl) {
  const Verdict verdict = Judge(S, Find, Repl);
  // No accepted pair makes more replacements than S has bytes: shorter Repls
  // shorten the text each time, longer ones consume a byte of S each time.
  const auto answer = ref::ReplaceAll(S, Find, Repl, S.size());
  std::string got;
  try {
    got = ReplaceAll(S, Find, Repl);
  } catch (const std::invalid_argument& e) {
    if (verdict.accepted)
      return "refused an accepted pair " + Describe({S, Find, Repl});
    if (std::string(e.what()).empty())
      return "refused without a message";
    if (verdict.endless && answer)
      return "an endless pair ended " + Describe({S, Find, Repl});
    return {};
  }
  if (!verdict.accepted)
    return "accepted a refused pair " + Describe({S, Find, Repl});
  if (!answer)
    return "accepted a pair that made more replacements than bytes " + Describe({S, Find, Repl});
  if (got != *answer)
    return "got " + Describe({got}) + "expected " + Describe({*answer}) + "for " +
           Describe({S, Find, Repl});
  return {};
}

} // namespace rescan
