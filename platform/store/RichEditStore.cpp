#include "RichEditStore.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <utility>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace richedit {

std::size_t RowEnd(std::string_view bytes, std::size_t start, int width, bool hasTab,
                   Decoding decoding) {
  assert(start <= bytes.size());
  // Below one cell no row would ever take a byte, and the counting would
  // never end.
  width = std::max(width, 1);
  const std::size_t len = bytes.size();
  const auto w = static_cast<std::size_t>(width);
  // Read as UTF-8 any byte past ASCII may belong to a longer character, so
  // the row is walked character by character.
  if (!hasTab && decoding == Decoding::Windows1252) {
    // Every byte is one cell, so the edge is at start + width.
    if (len - start <= w)
      return len;
    const std::size_t edge = start + w;
    if (bytes[edge] == ' ')
      return edge + 1;
    // The last space of the row, looked for from the edge back.
    for (std::size_t i = edge; i > start; --i)
      if (bytes[i - 1] == ' ')
        return i;
    return edge;
  }
  int col = 0;
  std::size_t lastBreak = start;
  for (std::size_t i = start; i < len;) {
    const char c = bytes[i];
    const CellStep step = StepCell(bytes, i, col, width, decoding);
    if (col + step.cells > width) {
      if (c == ' ' || c == '\t')
        return i + 1;
      if (lastBreak > start)
        return lastBreak;
      return i > start ? i : step.next;
    }
    col += step.cells;
    i = step.next;
    if (c == ' ' || c == '\t')
      lastBreak = i;
  }
  return len;
}

std::uint32_t CountRows(std::string_view bytes, int width, bool hasTab, Decoding decoding) {
  width = std::max(width, 1);
  if (!hasTab && bytes.size() <= static_cast<std::size_t>(width))
    return 1;
  std::uint32_t rows = 0;
  std::size_t start = 0;
  do {
    const std::size_t next = RowEnd(bytes, start, width, hasTab, decoding);
    assert(next > start); // every row takes at least one byte
    start = next;
    ++rows;
  } while (start < bytes.size());
  return rows;
}

// Large chunks allocated uninitialised, so that the memory a chunk holds
// becomes resident only as lines fill it. Appends only ever add at the end;
// an edit rewrites its line where it lies when the new bytes fit there (in
// the line's own bytes, and the free bytes right after them) and otherwise
// moves it, giving its old bytes back for later edits to reuse. Editing a
// line therefore costs its growth, not a copy of the line.
// Where the system has large pages a chunk is asked to be backed by them: a
// flood then takes a fault every two megabytes instead of every few
// kilobytes.
class Store::Arena final {
public:
  static constexpr unsigned ChunkBits = 22;
  static constexpr std::size_t ChunkSize = std::size_t{1} << ChunkBits;

  std::uint64_t Put(std::string_view bytes) {
    const std::size_t len = bytes.size();
    if (len == 0)
      return 0;
    const std::uint64_t offset = Reserve(len, len);
    std::memcpy(At(offset), bytes.data(), len);
    return offset;
  }

  // A line an edit makes: in space an earlier edit gave back where there is
  // some, else as Put.
  std::uint64_t Place(std::string_view bytes) {
    if (bytes.empty())
      return 0;
    const std::uint64_t offset = Take(bytes.size());
    std::memcpy(At(offset), bytes.data(), bytes.size());
    return offset;
  }

  // Rewrites the line of length bytes at offset as its bytes before from,
  // then parts, then its bytes from to on, and returns where the line now
  // is. No part lies inside the line itself.
  std::uint64_t Splice(std::uint64_t offset, std::size_t length, std::size_t from, std::size_t to,
                       std::initializer_list<std::string_view> parts) {
    assert(from <= to && to <= length);
    std::size_t inserted = 0;
    for (const std::string_view p : parts)
      inserted += p.size();
    const std::size_t tail = length - to;
    const std::size_t newLength = from + inserted + tail;
    if (newLength == 0) {
      Release(offset, length);
      return 0;
    }
    if (length > 0 && GrowInPlace(offset, length, newLength)) {
      char* const at = At(offset);
      std::memmove(at + from + inserted, at + to, tail);
      for (const std::string_view p : parts) {
        if (!p.empty())
          std::memcpy(at + from, p.data(), p.size());
        from += p.size();
      }
      if (newLength < length && !OwnRun(offset))
        Release(offset + newLength, length - newLength);
      return offset;
    }
    const std::uint64_t moved = Take(newLength);
    char* out = At(moved);
    const char* const old = length > 0 ? At(offset) : nullptr;
    if (from > 0)
      std::memcpy(out, old, from);
    out += from;
    for (const std::string_view p : parts) {
      if (!p.empty())
        std::memcpy(out, p.data(), p.size());
      out += p.size();
    }
    if (tail > 0)
      std::memcpy(out, old + to, tail);
    Release(offset, length);
    return moved;
  }

  // Gives a line's bytes back: a line of its own run frees its memory, bytes
  // inside a chunk become space for later edits.
  void Release(std::uint64_t offset, std::size_t length) {
    if (length == 0)
      return;
    Slot& slot = FSlots[offset >> ChunkBits];
    if (slot.capacity > ChunkSize) {
      FBytes -= slot.capacity;
      slot.bytes.reset();
      slot.capacity = 0;
      return;
    }
    const std::uint64_t chunkStart = offset & ~std::uint64_t{ChunkSize - 1};
    if (InCurrentChunk(offset) && (offset - chunkStart) + length == FUsed) {
      // The end of the chunk appends fill: it simply goes back to them, with
      // any free span just before it.
      FUsed -= length;
      const auto before = FFree.lower_bound(chunkStart + FUsed);
      if (before != FFree.begin()) {
        const auto prev = std::prev(before);
        if (prev->first >= chunkStart && prev->first + prev->second == chunkStart + FUsed) {
          FUsed -= prev->second;
          FFree.erase(prev);
        }
      }
      return;
    }
    Free(offset, length);
  }

  // Memory of its own for a long line whose bytes come in later, kept apart
  // until CommitApart makes it part of the arena; ReserveApart again or
  // DropApart gives it back.
  char* ReserveApart(std::size_t len) {
    FApart = Allocate(len);
    FApartLength = len;
    return FApart.get();
  }
  // Where the line kept apart now lies: a run of its own when it is longer
  // than a chunk, else copied into the chunks as any line (a copy of at most
  // a chunk).
  std::uint64_t CommitApart() {
    const std::size_t len = FApartLength;
    std::uint64_t offset = 0;
    if (len > ChunkSize) {
      const std::size_t slots = (len + ChunkSize - 1) / ChunkSize;
      CheckRoom(slots);
      LeaveCurrentChunk();
      offset = std::uint64_t{FSlots.size()} << ChunkBits;
      FSlots.push_back({std::move(FApart), len});
      FSlots.resize(FSlots.size() + slots - 1);
      FBytes += len;
      FUsed = ChunkSize; // the next line starts a chunk of its own
    } else {
      offset = Reserve(len, len);
      std::memcpy(At(offset), FApart.get(), len);
    }
    DropApart();
    return offset;
  }
  void DropApart() {
    FApart.reset();
    FApartLength = 0;
  }

  const char* At(std::uint64_t offset) const {
    return FSlots[offset >> ChunkBits].bytes.get() + (offset & (ChunkSize - 1));
  }
  char* At(std::uint64_t offset) {
    return FSlots[offset >> ChunkBits].bytes.get() + (offset & (ChunkSize - 1));
  }

  // The chunks, their slots and the list of free spans (its nodes taken at
  // a generous size).
  std::size_t Bytes() const {
    return FBytes + FApartLength + FSlots.capacity() * sizeof(Slot) + FFree.size() * 64;
  }

private:
  // A chunk, or the first slot of a run holding one line longer than a
  // chunk (capacity above ChunkSize; the run's other slots stay empty, so
  // that an offset still names its chunk by its top bits).
  // A chunk is memory mapped for it alone where the system maps memory, so
  // that freeing it gives it straight back (no allocator keeps it, nor
  // splits what is around it), and the system is asked to back it with
  // large pages: a hint, which changes nothing when refused. Uninitialised
  // either way.
  struct FreeChunk {
    std::size_t size;
    void operator()(char* p) const {
#if defined(__linux__)
      ::munmap(p, size);
#else
      delete[] p;
#endif
    }
  };
  using ChunkPtr = std::unique_ptr<char[], FreeChunk>;
  static ChunkPtr Allocate(std::size_t size) {
#if defined(__linux__)
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
      throw std::bad_alloc();
    ::madvise(p, size, MADV_HUGEPAGE);
    return ChunkPtr(static_cast<char*>(p), FreeChunk{size});
#else
    return ChunkPtr(new char[size], FreeChunk{size});
#endif
  }
  struct Slot {
    ChunkPtr bytes;
    std::size_t capacity = 0;
  };

  // Joins span [offset, offset + length) of a chunk to the free list, with
  // its free neighbours in the chunk; a chunk that is free as a whole, and
  // not the one appends fill, gives its memory back.
  void Free(std::uint64_t offset, std::size_t length) {
    const std::uint64_t chunkStart = offset & ~std::uint64_t{ChunkSize - 1};
    auto next = FFree.lower_bound(offset);
    if (next != FFree.begin()) {
      const auto prev = std::prev(next);
      if (prev->first >= chunkStart && prev->first + prev->second == offset) {
        offset = prev->first;
        length += prev->second;
        FFree.erase(prev);
      }
    }
    if (next != FFree.end() && next->first == offset + length &&
        (next->first & ~std::uint64_t{ChunkSize - 1}) == chunkStart) {
      length += next->second;
      FFree.erase(next);
    }
    if (length == ChunkSize && !InCurrentChunk(offset)) {
      Slot& slot = FSlots[offset >> ChunkBits];
      FBytes -= slot.capacity;
      slot.bytes.reset();
      slot.capacity = 0;
      return;
    }
    FFree.emplace(offset, length);
  }

  // The rest of the chunk appends were filling goes to the free list when
  // they move on to a new one.
  void LeaveCurrentChunk() {
    if (FSlots.empty() || FUsed >= ChunkSize || FSlots.back().capacity != ChunkSize)
      return;
    Free(((std::uint64_t{FSlots.size()} - 1) << ChunkBits) + FUsed, ChunkSize - FUsed);
  }

  bool OwnRun(std::uint64_t offset) const {
    return FSlots[offset >> ChunkBits].capacity > ChunkSize;
  }
  bool InCurrentChunk(std::uint64_t offset) const {
    return (offset >> ChunkBits) + 1 == FSlots.size() && !OwnRun(offset);
  }

  // Room for length bytes at the end: in the current chunk, a new chunk, or
  // a run of slots of its own holding capacity bytes.
  std::uint64_t Reserve(std::size_t length, std::size_t capacity) {
    if (capacity > ChunkSize) {
      const std::size_t slots = (capacity + ChunkSize - 1) / ChunkSize;
      CheckRoom(slots);
      LeaveCurrentChunk();
      const std::uint64_t offset = std::uint64_t{FSlots.size()} << ChunkBits;
      FSlots.push_back({Allocate(capacity), capacity});
      FSlots.resize(FSlots.size() + slots - 1);
      FBytes += capacity;
      FUsed = ChunkSize; // the next line starts a chunk of its own
      return offset;
    }
    if (FSlots.empty() || FUsed + length > ChunkSize) {
      CheckRoom(1);
      LeaveCurrentChunk();
      FSlots.push_back({Allocate(ChunkSize), ChunkSize});
      FBytes += ChunkSize;
      FUsed = 0;
    }
    const std::uint64_t offset = ((std::uint64_t{FSlots.size()} - 1) << ChunkBits) + FUsed;
    FUsed += length;
    return offset;
  }

  // A line record holds 40 bits of offset: a terabyte of text.
  void CheckRoom(std::size_t slots) const {
    if (((std::uint64_t{FSlots.size()} + slots) << ChunkBits) > (std::uint64_t{1} << 40))
      throw Exception("Transcription trop grande pour la vue.");
  }

  // Room for an edited line that leaves its place: free space an earlier
  // edit gave back, else new space; a line longer than a chunk gets an
  // eighth more than it needs, so that typing into it does not move it again
  // at every key.
  std::uint64_t Take(std::size_t length) {
    if (length <= ChunkSize) {
      for (auto it = FFree.begin(); it != FFree.end(); ++it) {
        if (it->second < length)
          continue;
        const std::uint64_t offset = it->first;
        const std::size_t rest = it->second - length;
        FFree.erase(it);
        if (rest > 0)
          FFree.emplace(offset + length, rest);
        return offset;
      }
      return Reserve(length, length);
    }
    return Reserve(length, length + length / 8);
  }

  // Whether the line of length bytes at offset can hold newLength bytes
  // where it lies; claims the room it grows into. A line of its own run
  // that would keep less than a quarter of it moves, so that the run's
  // memory goes back.
  bool GrowInPlace(std::uint64_t offset, std::size_t length, std::size_t newLength) {
    if (OwnRun(offset)) {
      const std::size_t capacity = FSlots[offset >> ChunkBits].capacity;
      return newLength <= capacity && newLength >= capacity / 4;
    }
    if (newLength <= length)
      return true;
    const std::size_t extra = newLength - length;
    const std::uint64_t end = offset + length;
    const std::uint64_t chunkStart = offset & ~std::uint64_t{ChunkSize - 1};
    if (InCurrentChunk(offset) && end - chunkStart == FUsed) {
      if (FUsed + extra > ChunkSize)
        return false;
      FUsed += extra;
      return true;
    }
    const auto next = FFree.find(end);
    if (next == FFree.end() || next->second < extra ||
        (end & ~std::uint64_t{ChunkSize - 1}) != chunkStart)
      return false;
    const std::size_t rest = next->second - extra;
    FFree.erase(next);
    if (rest > 0)
      FFree.emplace(end + extra, rest);
    return true;
  }

  std::vector<Slot> FSlots;
  ChunkPtr FApart;
  std::size_t FApartLength = 0;
  std::size_t FUsed = 0;
  std::size_t FBytes = 0;
  // Spans inside chunks that edits gave back: offset to length, neighbours
  // joined, never across a chunk's edge.
  std::map<std::uint64_t, std::size_t> FFree;
};

Store::Store(int width)
    : FArena(std::make_unique<Arena>()), FWidth(std::max(1, width)),
      FEpoch(std::chrono::floor<std::chrono::milliseconds>(WallClock::now())) {}
Store::~Store() = default;

void Store::Clear() {
  FArena = std::make_unique<Arena>();
  std::vector<Block>().swap(FBlocks);
  std::vector<Sums>().swap(FTree);
  FTreeTotal = {};
  FStaleBlocks = 0;
  FRecountCursor = 0;
  FTop = 0;
  std::vector<std::uint32_t>().swap(FRowStarts);
  std::vector<std::uint32_t>().swap(FBigStarts);
  FBigStartsOffset = ~std::uint64_t{0};
  FBigStartsLength = 0;
  FBigStartsLayout = 0;
  std::unordered_map<std::uint64_t, std::uint32_t>().swap(FManyRows);
  FPrepared.reset();
  FEpoch = std::chrono::floor<std::chrono::milliseconds>(WallClock::now());
  FNow = 0;
}

void Store::SetNow(WallClock::time_point now) {
  const auto since = std::chrono::floor<std::chrono::milliseconds>(now) - FEpoch;
  // A clock set back before the epoch gives the epoch; past the field's
  // reach, about 49 days on, times stay at its end.
  FNow = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(since.count(), 0, std::numeric_limits<std::uint32_t>::max()));
}

Store::WallClock::time_point Store::LineTime(std::int64_t line) const {
  return FEpoch + std::chrono::milliseconds(LineAt(line).time);
}

void Store::SetRowsOf(Line& line, std::uint32_t rows) {
  if (rows < ManyRows) {
    line.rows = rows;
    return;
  }
  // Only a line of that many bytes takes that many rows, so its offset is its
  // own.
  line.rows = ManyRows;
  FManyRows[line.offset] = rows;
}

const Store::Sums& Store::LastSums() const {
  static const Sums none;
  return FBlocks.empty() ? none : FBlocks.back().sums;
}

unsigned Store::ColorIndex(TColor color) {
  if (FLastColorIndex < FPalette.size() && FPalette[FLastColorIndex] == color)
    return FLastColorIndex;
  const auto it = std::find(FPalette.begin(), FPalette.end(), color);
  if (it != FPalette.end()) {
    FLastColorIndex = static_cast<unsigned>(it - FPalette.begin());
  } else if (FPalette.size() < 4096) {
    FPalette.push_back(color);
    FLastColorIndex = static_cast<unsigned>(FPalette.size() - 1);
  } else {
    // The index has 12 bits; past 4096 distinct colours take the nearest.
    auto distance = [color](TColor c) {
      int d = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const int a = static_cast<int>((color >> shift) & 0xFF);
        const int b = static_cast<int>((c >> shift) & 0xFF);
        d += (a - b) * (a - b);
      }
      return d;
    };
    const auto best = std::min_element(FPalette.begin(), FPalette.end(), [&](TColor a, TColor b) {
      return distance(a) < distance(b);
    });
    return static_cast<unsigned>(best - FPalette.begin());
  }
  return FLastColorIndex;
}

void Store::CheckLength(std::size_t length) {
  if (length > std::numeric_limits<std::uint32_t>::max())
    throw Exception("Ligne trop longue pour la vue.");
}

Store::Line Store::MakeLine(std::string_view bytes, unsigned colorIndex) {
  CheckLength(bytes.size());
  if (FPrepared && FPrepared->source == bytes.data() && FPrepared->length == bytes.size())
    return MakePreparedLine(colorIndex);
  return Describe(FArena->Put(bytes), bytes.size(), colorIndex);
}

Store::Line Store::Describe(std::uint64_t offset, std::size_t length, unsigned colorIndex) {
  Line line{};
  line.offset = offset;
  line.color = colorIndex;
  line.length = static_cast<std::uint32_t>(length);
  const std::string_view bytes = BytesOf(line);
  // Tabs and bytes past ASCII in one pass, which the compiler vectorises.
  unsigned char any = 0;
  unsigned char tabs = 0;
  for (const char c : bytes) {
    any |= static_cast<unsigned char>(c);
    tabs |= static_cast<unsigned char>(c == '\t');
  }
  line.tab = tabs != 0;
  line.high = (any & 0x80) != 0;
  line.time = FNow;
  SetRowsOf(line, CountRows(bytes, FWidth, line.tab, FDecoding));
  return line;
}

bool Store::Prepare(std::string_view bytes, Clock::time_point deadline) {
  if (bytes.size() < FLongLine || bytes.size() > std::numeric_limits<std::uint32_t>::max())
    return true; // taken at once by Append
  if (!FPrepared || FPrepared->source != bytes.data() || FPrepared->length != bytes.size()) {
    FPrepared = std::make_unique<Prepared>();
    FPrepared->source = bytes.data();
    FPrepared->length = bytes.size();
    FPrepared->bytes = FArena->ReserveApart(bytes.size());
    FPrepared->layout = Layout();
  }
  Prepared& p = *FPrepared;
  if (p.layout != Layout()) {
    // Counted at another width or decoding: counted again.
    p.layout = Layout();
    p.starts.clear();
    p.rowStart = 0;
  }
  // Copies a piece, then counts the rows that piece completes, until done
  // or the time is up; each step is short, so the clock is asked after each.
  const std::size_t Piece = std::min(std::size_t{256} << 10, FLongLine);
  const auto width = static_cast<std::size_t>(FWidth);
  for (;;) {
    if (p.copied < p.length) {
      const std::size_t n = std::min(Piece, p.length - p.copied);
      std::memcpy(p.bytes + p.copied, p.source + p.copied, n);
      for (std::size_t i = p.copied; i < p.copied + n; ++i) {
        p.any |= static_cast<unsigned char>(p.bytes[i]);
        p.tabs |= static_cast<unsigned char>(p.bytes[i] == '\t');
      }
      p.copied += n;
    }
    // A row is known once the bytes after its start reach past what any row
    // can take (a cell a byte, at most four bytes a character, a character's
    // look-ahead) or the line's end.
    const std::string_view copied(p.bytes, p.copied);
    const bool all = p.copied == p.length;
    std::size_t counted = 0;
    while (p.rowStart < p.length && (all || p.copied - p.rowStart > 4 * width + 8) &&
           counted < Piece) {
      p.starts.push_back(static_cast<std::uint32_t>(p.rowStart));
      const std::size_t next = RowEnd(copied, p.rowStart, FWidth, p.tabs != 0, FDecoding);
      counted += next - p.rowStart;
      p.rowStart = next;
    }
    if (all && p.rowStart >= p.length)
      return true;
    if (Clock::now() >= deadline)
      return false;
  }
}

void Store::DropPrepared() {
  FPrepared.reset();
  FArena->DropApart();
}

Store::Line Store::MakePreparedLine(unsigned colorIndex) {
  Prepare({FPrepared->source, FPrepared->length}, Clock::time_point::max());
  Prepared& p = *FPrepared;
  Line line{};
  std::uint64_t offset = 0;
  try {
    offset = FArena->CommitApart();
  } catch (...) {
    FPrepared.reset();
    throw;
  }
  line.offset = offset;
  line.color = colorIndex;
  line.tab = p.tabs != 0;
  line.high = (p.any & 0x80) != 0;
  line.length = static_cast<std::uint32_t>(p.length);
  line.time = FNow;
  SetRowsOf(line, static_cast<std::uint32_t>(p.starts.size()));
  // Painting the newest line needs where its rows start: they are known.
  if (p.starts.size() > BigLineRows) {
    FBigStarts.swap(p.starts);
    FBigStartsOffset = line.offset;
    FBigStartsLength = line.length;
    FBigStartsLayout = p.layout;
  }
  FPrepared.reset();
  return line;
}

std::string_view Store::BytesOf(const Line& line) const {
  if (line.length == 0)
    return {};
  return {FArena->At(line.offset), line.length};
}

void Store::Append(std::string_view bytes, TColor color) {
  const Line line = MakeLine(bytes, ColorIndex(color));
  if (FBlocks.empty() || FBlocks.back().lines.size() >= BlockLines) {
    if (!FBlocks.empty())
      TreePush(FBlocks.back().sums);
    FBlocks.emplace_back();
    FBlocks.back().lines.reserve(BlockLines);
    FBlocks.back().layout = Layout();
  } else if (FBlocks.back().layout != Layout()) {
    Recount(FBlocks.size() - 1);
  }
  Block& last = FBlocks.back();
  last.lines.push_back(line);
  last.sums.lines += 1;
  last.sums.rows += RowsOf(line);
  last.sums.chars += std::int64_t{line.length} + 1;
  last.sums.utf8 += Utf8Chars(line) + 1;
  last.maxLength = std::max(last.maxLength, line.length);
  last.anyTab = last.anyTab || line.tab;
}

// Fenwick tree over blocks [0, FTree.size()); FTree[0] is unused.
Store::Sums Store::Prefix(std::size_t blocks) const {
  Sums s;
  for (std::size_t i = blocks; i > 0; i &= i - 1)
    s += FTree[i];
  return s;
}

void Store::TreeAdd(std::size_t block, const Sums& delta) {
  FTreeTotal += delta;
  for (std::size_t i = block + 1; i < FTree.size(); i += i & (~i + 1))
    FTree[i] += delta;
}

void Store::TreePush(const Sums& sums) {
  if (FTree.empty())
    FTree.emplace_back();
  const std::size_t i = FTree.size();
  // Node i covers blocks (i - lowbit(i), i]: this block plus the nodes below it.
  Sums node = sums;
  node += Prefix(i - 1);
  node -= Prefix(i - (i & (~i + 1)));
  FTree.push_back(node);
  FTreeTotal += sums;
}

void Store::RebuildTree() {
  FTree.assign(FBlocks.empty() ? 1 : FBlocks.size(), Sums{});
  FTreeTotal = Sums{};
  for (std::size_t b = 0; b + 1 < FBlocks.size(); ++b) {
    const std::size_t i = b + 1;
    FTree[i] += FBlocks[b].sums;
    FTreeTotal += FBlocks[b].sums;
    const std::size_t parent = i + (i & (~i + 1));
    if (parent < FTree.size())
      FTree[parent] += FTree[i];
  }
}

std::pair<std::size_t, std::int64_t> Store::FindBlock(std::int64_t Sums::*field,
                                                      std::int64_t target) const {
  const std::size_t n = FTree.empty() ? 0 : FTree.size() - 1;
  std::size_t pos = 0;
  for (std::size_t step = std::bit_floor(std::max<std::size_t>(n, 1)); step > 0; step >>= 1) {
    if (pos + step <= n && FTree[pos + step].*field <= target) {
      pos += step;
      target -= FTree[pos].*field;
    }
  }
  return {std::min(pos, FBlocks.size() - 1), target};
}

std::pair<std::size_t, std::size_t> Store::BlockOfLine(std::int64_t line) const {
  assert(line >= 0 && line < LineCount());
  const auto [block, rest] = FindBlock(&Sums::lines, line);
  return {block, static_cast<std::size_t>(rest)};
}

const Store::Line& Store::LineAt(std::int64_t line) const {
  const auto [block, index] = BlockOfLine(line);
  return FBlocks[block].lines[index];
}

std::string_view Store::Bytes(std::int64_t line) const {
  return BytesOf(LineAt(line));
}

TColor Store::Color(std::int64_t line) const {
  return FPalette[LineAt(line).color];
}

std::int64_t Store::Utf8Chars(const Line& line) const {
  if (!line.high)
    return line.length;
  const std::string_view bytes = BytesOf(line);
  return static_cast<std::int64_t>(richedit::Utf8Chars(bytes, bytes.size()));
}

void Store::SummarizeBlock(Block& block, bool bytesChanged) const {
  const std::int64_t utf8 = block.sums.utf8;
  block.sums = Sums{};
  block.sums.utf8 = bytesChanged ? 0 : utf8;
  block.maxLength = 0;
  block.anyTab = false;
  for (const Line& l : block.lines) {
    block.sums.lines += 1;
    block.sums.rows += RowsOf(l);
    block.sums.chars += std::int64_t{l.length} + 1;
    if (bytesChanged)
      block.sums.utf8 += Utf8Chars(l) + 1;
    block.maxLength = std::max(block.maxLength, l.length);
    block.anyTab = block.anyTab || l.tab;
  }
  block.layout = Layout();
}

void Store::SetWidth(int cells) {
  cells = std::max(1, cells);
  if (cells == FWidth)
    return;
  FWidth = cells;
  MarkStale();
}

void Store::SetDecoding(Decoding decoding) {
  if (decoding == FDecoding)
    return;
  FDecoding = decoding;
  MarkStale();
}

void Store::MarkStale() {
  FStaleBlocks = 0;
  for (const Block& b : FBlocks)
    FStaleBlocks += b.layout != Layout();
  FRecountCursor = 0;
}

void Store::Recount(std::size_t index) {
  Block& block = FBlocks[index];
  if (block.layout == Layout())
    return;
  // Where the top row sits, in the layout before the re-count.
  const bool topInside = FindBlock(&Sums::rows, FTop).first == index && FTop < RowCount();
  const bool topBelow =
      !topInside && (FTop >= RowCount() || FindBlock(&Sums::rows, FTop).first > index);
  std::size_t topLine = 0;
  std::int64_t topSub = 0;
  if (topInside) {
    std::int64_t rest = FTop - (index + 1 < FBlocks.size() ? Prefix(index).rows : FTreeTotal.rows);
    while (topLine < block.lines.size() && rest >= RowsOf(block.lines[topLine]))
      rest -= RowsOf(block.lines[topLine++]);
    topSub = rest;
  }

  const Sums before = block.sums;
  if (!block.anyTab && block.maxLength <= static_cast<std::uint32_t>(FWidth)) {
    for (Line& l : block.lines)
      l.rows = 1;
  } else {
    for (Line& l : block.lines)
      SetRowsOf(l, CountRows(BytesOf(l), FWidth, l.tab, FDecoding));
  }
  SummarizeBlock(block, false);
  Sums delta = block.sums;
  delta -= before;
  if (index + 1 < FBlocks.size())
    TreeAdd(index, delta);
  if (FStaleBlocks > 0)
    --FStaleBlocks;

  if (topBelow) {
    FTop += delta.rows;
  } else if (topInside) {
    std::int64_t row = index + 1 < FBlocks.size() ? Prefix(index).rows : FTreeTotal.rows;
    for (std::size_t i = 0; i < topLine; ++i)
      row += RowsOf(block.lines[i]);
    if (topLine < block.lines.size())
      row += std::min<std::int64_t>(topSub, RowsOf(block.lines[topLine]) - 1);
    FTop = row;
  }
}

bool Store::RecountSome(Clock::time_point deadline) {
  while (FStaleBlocks > 0 && FRecountCursor < FBlocks.size()) {
    Recount(FRecountCursor++);
    if ((FRecountCursor & 7) == 0 && Clock::now() >= deadline)
      break;
  }
  if (FRecountCursor >= FBlocks.size())
    FStaleBlocks = 0; // the walk has reached every block
  return FStaleBlocks == 0;
}

std::uint32_t Store::Rows(std::int64_t line) {
  const auto [block, index] = BlockOfLine(line);
  Recount(block);
  return RowsOf(FBlocks[block].lines[index]);
}

const std::vector<std::uint32_t>& Store::RowStarts(std::int64_t line) {
  Recount(BlockOfLine(line).first);
  return std::as_const(*this).RowStarts(line);
}

const std::vector<std::uint32_t>& Store::RowStarts(std::int64_t line) const {
  const Line& l = LineAt(line);
  auto fill = [this, &l](std::vector<std::uint32_t>& starts) {
    const std::string_view bytes = BytesOf(l);
    starts.clear();
    std::size_t start = 0;
    do {
      starts.push_back(static_cast<std::uint32_t>(start));
      start = RowEnd(bytes, start, FWidth, l.tab, FDecoding);
    } while (start < bytes.size());
  };
  if (RowsOf(l) <= BigLineRows) {
    fill(FRowStarts);
    return FRowStarts;
  }
  // A line of many rows keeps its starts, so that painting near it does not
  // scan it again each time.
  if (l.offset != FBigStartsOffset || l.length != FBigStartsLength ||
      Layout() != FBigStartsLayout) {
    fill(FBigStarts);
    FBigStartsOffset = l.offset;
    FBigStartsLength = l.length;
    FBigStartsLayout = Layout();
  }
  return FBigStarts;
}

Store::RowPlace Store::LocateRow(std::int64_t row) const {
  assert(LineCount() > 0);
  row = std::clamp<std::int64_t>(row, 0, std::max<std::int64_t>(RowCount() - 1, 0));
  auto [block, rest] = FindBlock(&Sums::rows, row);
  const std::int64_t blockLine =
      block + 1 < FBlocks.size() ? Prefix(block).lines : FTreeTotal.lines;
  const auto& lines = FBlocks[block].lines;
  std::size_t index = 0;
  while (index + 1 < lines.size() && rest >= RowsOf(lines[index]))
    rest -= RowsOf(lines[index++]);
  return {blockLine + static_cast<std::int64_t>(index), rest, row};
}

Store::RowPlace Store::LocateRow(std::int64_t row) {
  RowPlace place = std::as_const(*this).LocateRow(row);
  const auto [block, index] = BlockOfLine(place.line);
  if (FBlocks[block].layout != Layout()) {
    // Keep to the same line and row inside it across the re-count.
    Recount(block);
    place.sub = std::min<std::int64_t>(place.sub, RowsOf(FBlocks[block].lines[index]) - 1);
    place.row = RowOfLine(place.line) + place.sub;
  }
  return place;
}

std::int64_t Store::RowOfLine(std::int64_t line) {
  const auto [block, index] = BlockOfLine(line);
  Recount(block);
  std::int64_t row = block + 1 < FBlocks.size() ? Prefix(block).rows : FTreeTotal.rows;
  for (std::size_t i = 0; i < index; ++i)
    row += RowsOf(FBlocks[block].lines[i]);
  return row;
}

Store::PosPlace Store::LocatePos(std::int64_t pos) const {
  if (FBlocks.empty())
    return {};
  pos = std::clamp<std::int64_t>(pos, 0, Length());
  auto [block, rest] = FindBlock(&Sums::chars, pos);
  const std::int64_t blockLine =
      block + 1 < FBlocks.size() ? Prefix(block).lines : FTreeTotal.lines;
  const auto& lines = FBlocks[block].lines;
  std::size_t index = 0;
  while (index + 1 < lines.size() && rest > lines[index].length) {
    rest -= std::int64_t{lines[index].length} + 1;
    ++index;
  }
  return {blockLine + static_cast<std::int64_t>(index),
          std::min<std::int64_t>(rest, lines[index].length)};
}

std::int64_t Store::ShownLength() const {
  if (FDecoding == Decoding::Windows1252)
    return Length();
  const std::int64_t chars = FTreeTotal.utf8 + LastSums().utf8;
  return chars > 0 ? chars - 1 : 0;
}

std::int64_t Store::ShownOf(std::int64_t pos) const {
  pos = std::clamp<std::int64_t>(pos, 0, Length());
  if (FDecoding == Decoding::Windows1252 || FBlocks.empty())
    return pos;
  // The writer keeps its caret at the end: asked there on every line appended.
  if (pos == Length())
    return ShownLength();
  auto [block, rest] = FindBlock(&Sums::chars, pos);
  std::int64_t shown = block + 1 < FBlocks.size() ? Prefix(block).utf8 : FTreeTotal.utf8;
  const auto& lines = FBlocks[block].lines;
  std::size_t index = 0;
  while (index + 1 < lines.size() && rest > lines[index].length) {
    rest -= std::int64_t{lines[index].length} + 1;
    shown += Utf8Chars(lines[index]) + 1;
    ++index;
  }
  const Line& l = lines[index];
  const auto col = static_cast<std::size_t>(std::min<std::int64_t>(rest, l.length));
  if (!l.high)
    return shown + static_cast<std::int64_t>(col);
  // A position inside a sequence belongs to the character it is part of.
  const std::string_view bytes = BytesOf(l);
  std::int64_t n = 0;
  for (std::size_t i = 0;;) {
    const std::size_t next = i < bytes.size() ? i + CharLength(bytes, i, Decoding::Utf8) : i + 1;
    if (next > col)
      return shown + n;
    i = next;
    ++n;
  }
}

std::int64_t Store::PosOfShown(std::int64_t shown) const {
  shown = std::clamp<std::int64_t>(shown, 0, ShownLength());
  if (FDecoding == Decoding::Windows1252 || FBlocks.empty())
    return shown;
  auto [block, rest] = FindBlock(&Sums::utf8, shown);
  std::int64_t pos = block + 1 < FBlocks.size() ? Prefix(block).chars : FTreeTotal.chars;
  const auto& lines = FBlocks[block].lines;
  std::size_t index = 0;
  while (index + 1 < lines.size()) {
    const std::int64_t n = Utf8Chars(lines[index]);
    if (rest <= n)
      break;
    rest -= n + 1;
    pos += std::int64_t{lines[index].length} + 1;
    ++index;
  }
  const Line& l = lines[index];
  if (!l.high)
    return pos + std::min<std::int64_t>(rest, l.length);
  const std::string_view bytes = BytesOf(l);
  std::size_t i = 0;
  for (std::int64_t k = 0; k < rest && i < bytes.size(); ++k)
    i += CharLength(bytes, i, Decoding::Utf8);
  return pos + static_cast<std::int64_t>(i);
}

std::int64_t Store::LineStart(std::int64_t line) const {
  const auto [block, index] = BlockOfLine(line);
  std::int64_t pos = block + 1 < FBlocks.size() ? Prefix(block).chars : FTreeTotal.chars;
  for (std::size_t i = 0; i < index; ++i)
    pos += std::int64_t{FBlocks[block].lines[i].length} + 1;
  return pos;
}

void Store::Replace(std::int64_t from, std::int64_t to, const std::vector<std::string>& pieces,
                    TColor color) {
  assert(!pieces.empty());
  assert(from >= 0 && to >= 0 && from <= Length() && to <= Length());
  if (FBlocks.empty()) {
    for (const std::string& p : pieces)
      Append(p, color);
    return;
  }
  if (from > to)
    std::swap(from, to);
  const PosPlace a = LocatePos(from);
  const PosPlace b = LocatePos(to);
  const auto [blockA, indexA] = BlockOfLine(a.line);
  const auto [blockB, indexB] = BlockOfLine(b.line);
  // The kept parts of the first and last blocks must be counted at this width
  // before they are merged with the new lines.
  Recount(blockA);
  Recount(blockB);

  const RowPlace topPlace = RowCount() > 0 ? LocateRow(FTop) : RowPlace{};
  const bool topPastEnd = FTop >= RowCount();

  // The lines made reuse the bytes of the lines they replace: the first is
  // line a spliced where it lies, the last (when there are two or more) line
  // b, or, when both ends are in one line, whichever of its head and tail is
  // longer; only the other pieces are new bytes.
  const Line lineA = LineAt(a.line);
  const Line lineB = LineAt(b.line);
  const auto colA = static_cast<std::size_t>(a.col);
  const auto colB = static_cast<std::size_t>(b.col);
  const std::string_view tailB = BytesOf(lineB).substr(colB);
  const std::string_view firstPiece = pieces.front();
  const std::string_view lastPiece = pieces.back();
  CheckLength(colA + pieces.front().size() + (pieces.size() == 1 ? tailB.size() : 0));
  for (const std::string& piece : pieces)
    CheckLength(piece.size() + tailB.size());
  const unsigned colorIndex = lineA.color;
  const std::uint32_t time = lineA.time;
  // The rows kept aside for the lines replaced go: a line made may take the
  // same offset.
  for (std::size_t block = blockA; block <= blockB; ++block) {
    const auto& lines = FBlocks[block].lines;
    const std::size_t begin = block == blockA ? indexA : 0;
    const std::size_t end = block == blockB ? indexB + 1 : lines.size();
    for (std::size_t i = begin; i < end; ++i)
      if (lines[i].rows == ManyRows)
        FManyRows.erase(lines[i].offset);
  }
  std::vector<Line> made(pieces.size());
  const auto placed = [&](std::string_view bytes) {
    return Describe(FArena->Place(bytes), bytes.size(), colorIndex);
  };
  const auto spliced = [&](const Line& line, std::size_t keep, std::size_t resume,
                           std::initializer_list<std::string_view> parts) {
    std::size_t length = keep + (line.length - resume);
    for (const std::string_view p : parts)
      length += p.size();
    return Describe(FArena->Splice(line.offset, line.length, keep, resume, parts), length,
                    colorIndex);
  };
  const std::string_view headA = BytesOf(lineA).substr(0, colA);
  bool keptB = pieces.size() > 1 && a.line != b.line;
  if (pieces.size() == 1 && a.line == b.line) {
    made.front() = spliced(lineA, colA, colB, {firstPiece});
  } else if (pieces.size() == 1) {
    // Two lines joined: the longer part stays where it lies.
    keptB = colA < tailB.size();
    made.front() = keptB ? spliced(lineB, 0, colB, {headA, firstPiece})
                         : spliced(lineA, colA, lineA.length, {firstPiece, tailB});
  } else if (a.line != b.line) {
    made.back() = spliced(lineB, 0, colB, {lastPiece});
    made.front() = spliced(lineA, colA, lineA.length, {firstPiece});
  } else if (colA >= tailB.size()) {
    made.back() = placed(std::string(pieces.back()).append(tailB));
    made.front() = spliced(lineA, colA, lineA.length, {firstPiece});
  } else {
    made.front() = placed(std::string(headA).append(pieces.front()));
    made.back() = spliced(lineA, 0, colB, {lastPiece});
  }
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i)
    made[i] = placed(pieces[i]);
  for (Line& line : made)
    line.time = time;
  // The lines replaced whose bytes no line made took.
  for (std::size_t block = blockA; block <= blockB; ++block) {
    const auto& lines = FBlocks[block].lines;
    const std::size_t begin = block == blockA ? indexA + 1 : 0;
    const std::size_t end = block == blockB ? indexB : lines.size();
    for (std::size_t i = begin; i < end; ++i)
      FArena->Release(lines[i].offset, lines[i].length);
  }
  if (a.line != b.line && !keptB)
    FArena->Release(lineB.offset, lineB.length);
  if (a.line != b.line && keptB && pieces.size() == 1)
    FArena->Release(lineA.offset, lineA.length);
  // Row starts kept for a line may name bytes that have changed in place.
  FBigStartsOffset = ~std::uint64_t{0};

  std::vector<Line> merged(FBlocks[blockA].lines.begin(),
                           FBlocks[blockA].lines.begin() + static_cast<std::ptrdiff_t>(indexA));
  merged.insert(merged.end(), made.begin(), made.end());
  merged.insert(merged.end(),
                FBlocks[blockB].lines.begin() + static_cast<std::ptrdiff_t>(indexB) + 1,
                FBlocks[blockB].lines.end());

  std::vector<Block> rebuilt;
  for (std::size_t i = 0; i < merged.size(); i += BlockLines) {
    Block block;
    const std::size_t n = std::min(BlockLines, merged.size() - i);
    block.lines.reserve(BlockLines);
    block.lines.assign(merged.begin() + static_cast<std::ptrdiff_t>(i),
                       merged.begin() + static_cast<std::ptrdiff_t>(i + n));
    SummarizeBlock(block, true);
    rebuilt.push_back(std::move(block));
  }
  const auto at = FBlocks.begin() + static_cast<std::ptrdiff_t>(blockA);
  FBlocks.erase(at, FBlocks.begin() + static_cast<std::ptrdiff_t>(blockB) + 1);
  FBlocks.insert(FBlocks.begin() + static_cast<std::ptrdiff_t>(blockA),
                 std::make_move_iterator(rebuilt.begin()), std::make_move_iterator(rebuilt.end()));
  // Nothing left but one empty line is an empty text, which has no lines.
  if (FBlocks.size() == 1 && FBlocks[0].lines.size() == 1 && FBlocks[0].lines[0].length == 0)
    FBlocks.clear();
  RebuildTree();
  FStaleBlocks = 0;
  for (const Block& blk : FBlocks)
    FStaleBlocks += blk.layout != Layout();
  FRecountCursor = 0;

  // The top row stays on the line it showed, wherever that line moved.
  const std::int64_t removed = b.line - a.line + 1;
  const auto added = static_cast<std::int64_t>(pieces.size());
  if (FBlocks.empty()) {
    FTop = 0;
  } else if (topPastEnd) {
    FTop = RowCount();
  } else if (topPlace.line < a.line) {
    // rows above the edit are unchanged
  } else if (topPlace.line > b.line) {
    const std::int64_t line = topPlace.line - removed + added;
    FTop = RowOfLine(line) + std::min<std::int64_t>(topPlace.sub, Rows(line) - 1);
  } else {
    FTop = RowOfLine(a.line);
  }
}

std::size_t Store::MemoryBytes() const {
  std::size_t bytes = sizeof(*this) + FArena->Bytes();
  bytes += FBlocks.capacity() * sizeof(Block);
  for (const Block& b : FBlocks)
    bytes += b.lines.capacity() * sizeof(Line);
  bytes += FTree.capacity() * sizeof(Sums) + FPalette.capacity() * sizeof(TColor);
  bytes += (FRowStarts.capacity() + FBigStarts.capacity()) * sizeof(std::uint32_t);
  // A node per line of many rows, and the buckets.
  bytes +=
      FManyRows.size() * (sizeof(std::pair<std::uint64_t, std::uint32_t>) + 2 * sizeof(void*)) +
      FManyRows.bucket_count() * sizeof(void*);
  return bytes;
}

std::size_t Store::HeldBytes() const {
  return sizeof(*this) + FArena->Bytes() +
         FBlocks.capacity() * (sizeof(Block) + BlockLines * sizeof(Line)) +
         FTree.capacity() * sizeof(Sums);
}

} // namespace richedit
