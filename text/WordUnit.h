#pragma once
// Splitting text into words at one separator character, shared by the
// command interpreter (a space) and the receive path (a carriage return for
// the length of one read). Strings are byte strings; positions are 1-based.
// Every function runs in time linear in its input.

#include <string>
#include <vector>

// The current separator, a space except while a read is being split.
extern char Separator;

// The characters From through To (1-based, inclusive); empty when From < 1,
// From or To lies past the end, S is empty, or To < From.
std::string CopyRange(const std::string& S, int From, int To);
// S without its leading and trailing separators.
std::string TrimSep(const std::string& S);
// The number of words: maximal runs containing no separator.
int WordCount(const std::string& S);
// The N-th word (from 1), or empty when there is none.
std::string GetWord(int N, const std::string& S);
// Every word of S in order: the same as GetWord 1 to WordCount, in one pass.
std::vector<std::string> Words(const std::string& S);
// S with every occurrence of Find replaced by Repl, rescanning from the start
// after each replacement, so occurrences that a replacement forms are replaced
// too. An empty Find leaves S unchanged. A pair whose rescanning might never
// end is refused with std::invalid_argument.
std::string ReplaceAll(const std::string& S, const std::string& Find, const std::string& Repl);
