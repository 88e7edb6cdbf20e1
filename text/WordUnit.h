#pragma once
// Splitting text into words at one separator character, shared by the
// command interpreter (a space) and the receive path (a carriage return for
// the length of one read). Strings are byte strings; positions are 1-based.
// Every function runs in time linear in its input (ReplaceAll: see below).

#include <string>
#include <string_view>
#include <vector>

// The current separator, a space except while a read is being split.
extern char Separator;

// The characters From through To (1-based, inclusive); empty when From < 1,
// From or To lies past the end, S is empty, or To < From. A To past the end
// is not clamped: the whole result is empty.
std::string CopyRange(const std::string& S, int From, int To);
// S without its leading and trailing separators.
std::string TrimSep(const std::string& S);
// The number of words: maximal runs containing no separator.
int WordCount(const std::string& S);
// The N-th word (from 1), or empty when there is none.
std::string GetWord(int N, const std::string& S);
// Every word of S in order: the same as GetWord 1 to WordCount, in one pass.
std::vector<std::string> Words(const std::string& S);
// Walks the words of S without copying a byte: from Pos (0, or where the
// previous call left it) the next word, as a view into S, with Pos moved just
// past it; empty, with Pos at the end, when no word is left. The views walked
// from 0 are exactly Words(S).
std::string_view NextWord(std::string_view S, std::size_t& Pos);
// The same with the separator given, whatever the current one is: for a
// caller that splits at another character without changing Separator.
std::string_view NextWord(std::string_view S, std::size_t& Pos, char Sep);

// S with every occurrence of Find replaced by Repl, rescanning from the start
// after each replacement, so occurrences that a replacement forms are replaced
// too ("aabb" with "ab" -> "" gives ""). An empty Find leaves S unchanged.
//
// The result is the one the rescanning gives, computed in a single pass over
// the text: the text already passed holds no occurrence, so the leftmost
// occurrence is always the first one to be completed by the next byte, and a
// replacement puts Repl back in front of the bytes still to come.
//
// Whether the rescanning ends depends on the pair:
//  - Find never occurs in S, or Repl is shorter than Find (each replacement
//    shortens the text): it ends, and the pair is accepted.
//  - Repl contains Find: once Find occurs it never ends. Refused.
//  - Otherwise (Repl at least as long as Find, not containing it) an
//    occurrence that overlaps a placed Repl either begins before it and ends
//    inside it (Find ends with a beginning of Repl), or begins inside it and
//    ends after it (Find begins with an end of Repl). If no occurrence can
//    begin inside a Repl, every occurrence replaced begins on a byte of S
//    itself; if none can end inside one, every occurrence ends on a byte of S.
//    Either way no byte of S is replaced twice, so there are at most |S|
//    replacements: accepted.
//  - When both shapes are possible no such bound holds, and the rescanning may
//    run for ever ("ab" -> "bbaa" in "aab"): refused.
// A refused replacement throws std::invalid_argument (a French message, in
// Windows-1252) as soon as the first occurrence is reached, before anything is
// returned. Accepted pairs cost O(|S| + replacements * |Repl|); with an empty
// Repl, the only one the program passes, that is linear in S.
std::string ReplaceAll(const std::string& S, const std::string& Find, const std::string& Repl);
