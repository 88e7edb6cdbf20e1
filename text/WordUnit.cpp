#include "WordUnit.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

char Separator = ' ';

std::string CopyRange(const std::string& S, int From, int To) {
  // Compare as sizes: a text longer than INT_MAX must not wrap the length.
  if (From < 1 || To < From || static_cast<std::size_t>(To) > S.size())
    return {};
  return S.substr(static_cast<std::size_t>(From) - 1, static_cast<std::size_t>(To - From) + 1);
}

std::string TrimSep(const std::string& S) {
  const auto first = S.find_first_not_of(Separator);
  if (first == std::string::npos)
    return {};
  const auto last = S.find_last_not_of(Separator);
  return S.substr(first, last - first + 1);
}

namespace {

// Calls visit(begin, end) for each word of S in order, until it returns false.
template <typename Visit> void ForEachWord(const std::string& S, Visit visit) {
  const char sep = Separator;
  std::size_t i = S.find_first_not_of(sep);
  while (i != std::string::npos) {
    const std::size_t end = std::min(S.find(sep, i), S.size());
    if (!visit(i, end))
      return;
    i = end < S.size() ? S.find_first_not_of(sep, end) : std::string::npos;
  }
}

} // namespace

int WordCount(const std::string& S) {
  // Saturates rather than wrapping for a text of more than INT_MAX words.
  int count = 0;
  ForEachWord(S, [&count](std::size_t, std::size_t) {
    ++count;
    return count < INT_MAX;
  });
  return count;
}

std::string GetWord(int N, const std::string& S) {
  std::string word;
  if (N <= 0)
    return word;
  int seen = 0;
  ForEachWord(S, [&](std::size_t begin, std::size_t end) {
    if (++seen < N)
      return true;
    word.assign(S, begin, end - begin);
    return false;
  });
  return word;
}

std::vector<std::string> Words(const std::string& S) {
  std::vector<std::string> words;
  ForEachWord(S, [&](std::size_t begin, std::size_t end) {
    words.emplace_back(S, begin, end - begin);
    return true;
  });
  return words;
}

std::string_view NextWord(std::string_view S, std::size_t& Pos) {
  return NextWord(S, Pos, Separator);
}

std::string_view NextWord(std::string_view S, std::size_t& Pos, const char sep) {
  const char* const data = S.data();
  const std::size_t size = S.size();
  std::size_t begin = std::min(Pos, size);
  while (begin < size && data[begin] == sep)
    ++begin;
  if (begin == size) {
    Pos = size;
    return {};
  }
  // memchr finds the end of a long word many bytes at a time.
  const void* found = std::memchr(data + begin, sep, size - begin);
  const std::size_t end =
      found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
  Pos = end;
  return S.substr(begin, end - begin);
}

namespace {

// Knuth-Morris-Pratt matching of one pattern; the state is the length of the
// longest prefix of the pattern that ends the bytes seen so far.
class Matcher final {
public:
  explicit Matcher(const std::string& pattern) : p(pattern), fail(pattern.size() + 1, 0) {
    for (std::size_t k = 1, b = 0; k < p.size(); ++k) {
      while (b > 0 && p[k] != p[b])
        b = fail[b];
      if (p[k] == p[b])
        ++b;
      fail[k + 1] = b;
    }
  }

  std::size_t Border(std::size_t state) const { return fail[state]; }

  std::size_t Step(std::size_t state, char c) const {
    if (state == p.size())
      state = fail[state];
    while (state > 0 && p[state] != c)
      state = fail[state];
    return p[state] == c ? state + 1 : 0;
  }

  std::size_t Scan(const std::string& text) const {
    std::size_t state = 0;
    for (const char c : text)
      state = Step(state, c);
    return state;
  }

  bool OccursIn(const std::string& text) const {
    std::size_t state = 0;
    for (const char c : text)
      if ((state = Step(state, c)) == p.size())
        return true;
    return false;
  }

  // Whether text ends with a prefix of the pattern of length 1 to limit - 1.
  bool EndsWithPrefixShorterThan(const std::string& text, std::size_t limit) const {
    std::size_t state = Scan(text);
    while (state >= limit)
      state = fail[state];
    return state > 0;
  }

private:
  const std::string& p;
  std::vector<std::size_t> fail;
};

// Why a replacement with this pair might never end, or nullptr when it
// provably ends.
const char* EndlessReason(const std::string& Find, const std::string& Repl) {
  const std::size_t m = Find.size();
  if (Repl.size() < m)
    return nullptr;
  const Matcher find(Find);
  if (find.OccursIn(Repl))
    return "Remplacement sans fin : le texte de remplacement contient le texte cherch\xE9.";
  // An occurrence can begin inside a placed Repl and run on past its end.
  const bool spillsRight = find.EndsWithPrefixShorterThan(Repl, m);
  // An occurrence can begin before a placed Repl and end inside it.
  const bool spillsLeft = Matcher(Repl).EndsWithPrefixShorterThan(Find, m);
  if (spillsLeft && spillsRight)
    return "Remplacement refus\xE9 : le texte de remplacement peut reformer le texte cherch\xE9 "
           "des deux c\xF4t\xE9s, et le remplacement pourrait ne jamais finir.";
  return nullptr;
}

// The rescanning replacement as one pass. Invariant: out holds no occurrence
// of Find, and the text being rewritten is out, then the pending rests of
// placed Repls (the innermost first), then the rest of S. The first occurrence
// in that text is therefore the one that ends first, which is the one the next
// byte completes. The loop works on raw buffers because debug builds run it
// over megabytes.
template <typename State>
std::string Rewrite(const std::string& S, const std::string& Find, const std::string& Repl) {
  const Matcher find(Find);
  const std::size_t m = Find.size();
  const std::size_t r = Repl.size();
  const char* const f = Find.data();
  const char* const repl = Repl.data();
  std::string out(S.size(), '\0');
  std::vector<State> states(S.size()); // states[i]: the matcher state after out[0..i]
  char* held = out.data();
  State* heldStates = states.data();
  std::size_t top = 0;              // bytes held in out
  std::vector<std::size_t> pending; // where the rest of each placed Repl starts
  std::size_t placed = 0;           // entries of pending in use
  bool checked = false;
  const char* next = S.data();
  const char* const last = next + S.size();
  std::size_t state = 0;
  for (;;) {
    char c;
    if (placed > 0) {
      std::size_t& at = pending.data()[placed - 1];
      c = repl[at];
      if (++at == r)
        --placed;
    } else if (next != last) {
      c = *next++;
    } else {
      break;
    }
    while (state > 0 && f[state] != c)
      state = find.Border(state);
    if (f[state] == c)
      ++state;
    if (state < m) {
      if (top == out.size()) {
        out.resize(2 * top + 16);
        states.resize(out.size());
        held = out.data();
        heldStates = states.data();
      }
      held[top] = c;
      heldStates[top] = static_cast<State>(state);
      ++top;
      continue;
    }
    if (!checked) {
      if (const char* reason = EndlessReason(Find, Repl))
        throw std::invalid_argument(reason);
      checked = true;
    }
    // The byte completing the match was never stored: drop the other m - 1.
    top -= m - 1;
    state = top == 0 ? 0 : heldStates[top - 1];
    if (r > 0) {
      if (placed == pending.size())
        pending.resize(2 * placed + 16);
      pending.data()[placed++] = 0;
    }
  }
  out.resize(top);
  return out;
}

} // namespace

std::string ReplaceAll(const std::string& S, const std::string& Find, const std::string& Repl) {
  if (Find.empty())
    return S;
  if (Find.size() == 1 && Repl.empty()) {
    // Removing one byte can never form a new occurrence: the received-line path.
    // Whole runs between occurrences are copied at once: most received lines
    // hold no occurrence at all.
    const char drop = Find[0];
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = S.find(drop); at != std::string::npos; at = S.find(drop, from)) {
      if (out.empty())
        out.reserve(S.size() - 1);
      out.append(S, from, at - from);
      from = at + 1;
    }
    if (from == 0)
      return S;
    out.append(S, from, std::string::npos);
    return out;
  }
  if (Find.size() < std::numeric_limits<std::uint32_t>::max())
    return Rewrite<std::uint32_t>(S, Find, Repl);
  return Rewrite<std::size_t>(S, Find, Repl);
}
