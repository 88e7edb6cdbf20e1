// Placeholder: straightforward versions until the linear ones land.
#include "WordUnit.h"

char Separator = ' ';

std::string CopyRange(const std::string& S, int From, int To) {
  const int n = static_cast<int>(S.size());
  if (From < 1 || From > n || To > n || S.empty() || To < From)
    return {};
  return S.substr(static_cast<std::size_t>(From - 1), static_cast<std::size_t>(To - From + 1));
}

std::string TrimSep(const std::string& S) {
  const auto b = S.find_first_not_of(Separator);
  if (b == std::string::npos)
    return {};
  const auto e = S.find_last_not_of(Separator);
  return S.substr(b, e - b + 1);
}

int WordCount(const std::string& S) {
  int count = 0;
  bool in = false;
  for (const char c : S) {
    if (c == Separator)
      in = false;
    else if (!in) {
      in = true;
      ++count;
    }
  }
  return count;
}

std::string GetWord(int N, const std::string& S) {
  if (N <= 0)
    return {};
  int count = 0;
  std::size_t i = 0;
  while (i < S.size()) {
    while (i < S.size() && S[i] == Separator)
      ++i;
    if (i >= S.size())
      break;
    std::size_t j = i;
    while (j < S.size() && S[j] != Separator)
      ++j;
    if (++count == N)
      return S.substr(i, j - i);
    i = j;
  }
  return {};
}

std::string ReplaceAll(const std::string& S, const std::string& Find, const std::string& Repl) {
  std::string t = S;
  if (Find.empty())
    return t;
  for (auto p = t.find(Find); p != std::string::npos; p = t.find(Find))
    t.replace(p, Find.size(), Repl);
  return t;
}

std::vector<std::string> Words(const std::string& S) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < S.size()) {
    while (i < S.size() && S[i] == Separator)
      ++i;
    if (i >= S.size())
      break;
    std::size_t j = i;
    while (j < S.size() && S[j] != Separator)
      ++j;
    out.push_back(S.substr(i, j - i));
    i = j;
  }
  return out;
}
