// Feature table parser: one pass over the page with a five-state machine,
// then one exact allocation for the packed FeatList.
//
// The reader is forgiving by construction: a byte the current state does not
// expect is skipped, so the HTTP head, array brackets and separators between
// objects cost nothing and no input stops it before the terminating zero.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/heap.h"
#include "bytes.h"
#include "core/scan_core.h"
#include "quotes.h"
#include "scan.h"
#include "values.h"

namespace kovhasp {
namespace {

enum State {
  ST_OBJECT,  // between objects: waiting for '{'
  ST_KEY,     // inside an object: waiting for the first byte of a member name
  ST_COLON,   // after a name: waiting for ':'
  ST_VALUE,   // after ':': waiting for the first byte of a value
  ST_NEXT,    // after a value: ',' applies the member, '}' also ends the object
};

// A token inside the page text: not copied, not terminated.  Left
// uninitialised unless asked (Token{}), for the batches of the vector path.
struct Token {
  char *p;
  std::uint32_t n;
};

// Reads the token that starts at cur (a kTokenStart byte) and ends before
// `end`, the text's terminating zero.  Returns the byte after it, or null
// when the text ends inside a quoted token.  Inlined, so the token stays in
// registers instead of a stack slot that every member stores and reloads.
__attribute__((always_inline)) inline char *readToken(char *cur, char *end, Token *tok) {
  char c = *cur;
  if (c == '"' || c == '\'') {
    char *close = findByte(cur + 1, end, c);
    if (close == end) return nullptr;
    tok->p = cur + 1;
    tok->n = static_cast<std::uint32_t>(close - tok->p);
    return close + 1;
  }
  char *q = cur;
  while (hasClass(*q, kWord)) ++q;
  tok->p = cur;
  tok->n = static_cast<std::uint32_t>(q - cur);
  return q;
}

enum Member { M_NDX, M_ISLOC, M_IP, M_VEN, M_HASPID, M_PRNAME, M_FID, M_UNUSABLE, M_ACC, M_LIC, M_NONE };

// Whether the key is a leading part of `name` (n bytes), the empty key and
// the whole name included.  The key's first byte is already known to match.
inline bool leads(const Token &key, const char *name, std::uint32_t n) {
  if (key.n > n) return false;
  for (std::uint32_t i = 1; i < key.n; ++i)
    if (key.p[i] != name[i]) return false;
  return true;
}

// A member name of at most eight bytes as word8() reads it.
constexpr std::uint64_t nameWord(const char *name) {
  std::uint64_t w = 0;
  for (int i = 0; name[i]; ++i) w |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
  return w;
}

// leads() without a loop, for a key with eight bytes readable at key.p:
// the key's bytes against the name's, all at once.
inline bool leadsWord(std::uint64_t key, std::uint32_t n, std::uint64_t name, std::uint32_t nameLen) {
  return n <= nameLen && ((key ^ name) & (~std::uint64_t{0} >> (64 - 8 * n))) == 0;
}

// The member names by their first byte's low five bits (distinct for the
// nine first bytes; isloc stands for i, and ip is tried after it): the name
// as word8() reads it, its length (0: no name) and the member.
struct NameTable {
  std::uint64_t word[32];
  std::uint8_t len[32];
  std::uint8_t member[32];
  constexpr NameTable() : word(), len(), member() {
    const char *const names[] = {"ndx", "isloc", "ven", "haspid", "prname", "fid", "unusable", "acc", "lic"};
    const Member members[] = {M_NDX, M_ISLOC, M_VEN, M_HASPID, M_PRNAME, M_FID, M_UNUSABLE, M_ACC, M_LIC};
    for (int i = 0; i < 9; ++i) {
      const int at = names[i][0] & 31;
      word[at] = nameWord(names[i]);
      while (names[i][len[at]]) ++len[at];
      member[at] = static_cast<std::uint8_t>(members[i]);
    }
  }
};
inline constexpr NameTable kNames{};

// memberOf() for a key of 1 to 8 bytes with eight bytes readable at p.
inline Member memberOfWord(const char *p, std::uint32_t n) {
  const std::uint64_t w = word8(p);
  const unsigned at = static_cast<unsigned char>(p[0]) & 31;
  if (leadsWord(w, n, kNames.word[at], kNames.len[at])) return static_cast<Member>(kNames.member[at]);
  return p[0] == 'i' && leadsWord(w, n, nameWord("ip"), 2) ? M_IP : M_NONE;
}

// The first member, in the order ndx, isloc, ip, ven, haspid, prname, fid,
// unusable, acc, lic, whose name starts with the whole key; a key longer
// than a name never matches it.  Only isloc and ip share a first byte, so
// that byte picks the one or two names to compare.  `end` is the text's
// end: where eight bytes can be read at the key, they are compared at once.
inline Member memberOf(const Token &key, const char *end) {
  if (key.n == 0) return M_NDX;
  if (end - key.p >= 8 && key.n <= 8) return memberOfWord(key.p, key.n);
  switch (key.p[0]) {
    case 'n': return leads(key, "ndx", 3) ? M_NDX : M_NONE;
    case 'i':
      if (leads(key, "isloc", 5)) return M_ISLOC;
      return leads(key, "ip", 2) ? M_IP : M_NONE;
    case 'v': return leads(key, "ven", 3) ? M_VEN : M_NONE;
    case 'h': return leads(key, "haspid", 6) ? M_HASPID : M_NONE;
    case 'p': return leads(key, "prname", 6) ? M_PRNAME : M_NONE;
    case 'f': return leads(key, "fid", 3) ? M_FID : M_NONE;
    case 'u': return leads(key, "unusable", 8) ? M_UNUSABLE : M_NONE;
    case 'a': return leads(key, "acc", 3) ? M_ACC : M_NONE;
    case 'l': return leads(key, "lic", 3) ? M_LIC : M_NONE;
    default: return M_NONE;
  }
}

// Applies `key: value` to rec.  The byte after the value lies inside the
// text (a ',' or '}' followed it), so the ip value may be terminated there
// for a moment.
// Where lic is not null, a `lic` value's token also goes there.
//
// `textEnd`, when not null, is the text's end: the values the service
// writes are then read a word at a time where enough bytes are readable.
// Null for the byte-at-a-time reference, which reads by the general rules
// alone.
void applyMember(FeatRecord *rec, Member member, const Token &value, Token *lic, const char *textEnd) {
  char *const v = value.p;
  const std::uint32_t n = value.n;
  // Each call is the last thing a case does.
  switch (member) {
    case M_NDX: unsignedValue(v, n, textEnd, &rec->ndx); break;
    case M_ISLOC: flagValue(v, n, textEnd, &rec->isloc); break;
    case M_IP: addressValue(v, n, textEnd, rec->ip); break;
    case M_VEN:
      rec->ven = v;
      rec->venLen = static_cast<std::int32_t>(n);
      break;
    case M_HASPID:
      rec->haspid = v;
      rec->haspidLen = static_cast<std::int32_t>(n);
      break;
    case M_PRNAME:
      rec->prname = v;
      rec->prnameLen = static_cast<std::int32_t>(n);
      break;
    case M_FID: signedValue(v, n, textEnd, &rec->fid); break;
    case M_UNUSABLE: flagValue(v, n, textEnd, &rec->unusable); break;
    case M_ACC: accessValue(v, n, textEnd, &rec->acc); break;
    case M_LIC:
      if (lic) *lic = value;
      parseLicText(v, static_cast<int>(n), &rec->lic);
      break;
    case M_NONE: break;
  }
}

void resetRecord(FeatRecord *rec) {
  // The x64 Windows layout's padding too: a list holds no stray bytes.
  if (offsetof(FeatRecord, haspid) != offsetof(FeatRecord, prnameLen) + 4) std::memset(rec, 0, sizeof *rec);
  rec->ndx = 0;
  rec->fid = -1;
  rec->acc = 0xFFFF;
  rec->unusable = 0;
  rec->isloc = 0xFF;
  std::memset(rec->ip, 0, sizeof rec->ip);
  resetLicTerms(&rec->lic);
  rec->haspidLen = rec->venLen = rec->prnameLen = 0;
  rec->haspid = rec->ven = rec->prname = nullptr;
}

// Room for `slots` records after the header; false when it does not fit.
bool blockSize(std::size_t slots, std::size_t *size) {
  return mulAddSize(slots, sizeof(FeatRecord), sizeof(FeatList), *size);
}

// The bytes the packed list's pool takes for a record's texts: each text
// that is not empty, and its zero.
inline std::uint64_t poolBytesOf(const FeatRecord &r) {
  std::uint64_t n = 0;
  for (const std::int32_t len : {r.venLen, r.haspidLen, r.prnameLen})
    if (len != 0) n += static_cast<std::uint64_t>(static_cast<std::uint32_t>(len)) + 1;
  return n;
}

// Appends rec to the working block, growing it by ten records when full
// (the exports' rule), or doubling it when `geometric`, and adds its texts
// to *poolBytes.  False when the heap refused to grow it; the block is then
// unchanged.
bool append(FeatList **work, const FeatRecord &rec, bool geometric, std::uint64_t *poolBytes) {
  FeatList *w = *work;
  if (w->count == w->slots) {
    const std::uint32_t more = geometric && w->slots > 10 ? w->slots : 10;
    std::size_t size;
    if (w->slots > UINT32_MAX - more || !blockSize(std::size_t{w->slots} + more, &size)) return false;
    void *grown = heapResize(w, size);
    if (!grown) return false;
    *work = w = static_cast<FeatList *>(grown);
    w->slots += more;
  }
  std::memcpy(&recordsOf(w)[w->count], &rec, sizeof rec);
  ++w->count;
  *poolBytes += poolBytesOf(rec);
  return true;
}

// Copies `n` bytes of text into the pool and returns the copy; the shared
// empty text at pool[0] stands for every empty text.
const char *poolCopy(char *pool, std::size_t *used, const char *text, std::int32_t n) {
  if (n == 0) return pool;
  char *copy = pool + *used;
  const std::size_t size = static_cast<std::size_t>(n);
  // Texts of a key, a vendor or a product are short: up to 16 bytes as two
  // moves of a word that may overlap, rather than a call.
  if (size >= 8 && size <= 16) {
    std::memcpy(copy, text, 8);
    std::memcpy(copy + size - 8, text + size - 8, 8);
  } else if (size >= 4 && size < 8) {
    std::memcpy(copy, text, 4);
    std::memcpy(copy + size - 4, text + size - 4, 4);
  } else {
    std::memcpy(copy, text, size);
  }
  copy[n] = '\0';
  *used += static_cast<std::size_t>(n) + 1;
  return copy;
}

// The finished list: the working block resized to exactly the records and
// their texts, which are copied in after the records; null for no record or
// when the heap refused (*refused set), the working block then freed.
// Resizing the block rather than copying it into a new one leaves the
// records where they are: a large list is not read and written once more,
// and the scan's heap never holds both.
FeatList *pack(FeatList *work, std::uint64_t poolBytes, bool *refused) {
  const std::uint32_t count = work->count;
  std::size_t size = 0;
  // The texts come from a page shorter than 2 GiB, so their sum fits 64
  // bits; the whole must fit a size_t.
  const bool fits = count != 0 && blockSize(count, &size) && poolBytes < SIZE_MAX &&
                    addSize(size, static_cast<std::size_t>(poolBytes) + 1);
  if (!fits) {
    if (count != 0) *refused = true;
    heapFree(work);
    return nullptr;
  }
  void *packed = heapResize(work, size);
  if (!packed) {
    *refused = true;
    heapFree(work);
    return nullptr;
  }
  FeatList *list = static_cast<FeatList *>(packed);
  list->slots = count;
  FeatRecord *records = recordsOf(list);
  char *pool = reinterpret_cast<char *>(records + count);
  pool[0] = '\0';
  std::size_t used = 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The texts lie far back in the page, out of the caches on a large
    // one: ask for those of a record some way ahead.
    if (i + 16 < count) {
      __builtin_prefetch(records[i + 16].ven);
      __builtin_prefetch(records[i + 16].haspid);
      __builtin_prefetch(records[i + 16].prname);
    }
    FeatRecord &r = records[i];
    r.ven = poolCopy(pool, &used, r.ven, r.venLen);
    r.haspid = poolCopy(pool, &used, r.haspid, r.haspidLen);
    r.prname = poolCopy(pool, &used, r.prname, r.prnameLen);
  }
  return list;
}

// The licence tokens of the accepted records, in order; p is null for a
// record without one.
struct LicTokens {
  Token *at = nullptr;
  std::uint32_t count = 0, slots = 0;

  // False when the heap refused to grow the array.
  bool push(const Token &t) {
    if (count == slots) {
      const std::uint32_t more = slots < 64 ? 64 : slots;
      std::size_t size;
      if (slots > UINT32_MAX - more || !mulAddSize(std::size_t{slots} + more, sizeof(Token), 0, size)) return false;
      void *grown = heapResize(at, size);
      if (!grown) return false;
      at = static_cast<Token *>(grown);
      slots += more;
    }
    at[count++] = t;
    return true;
  }
};

// Where the search for quotes stands: a block of the text and its quotes
// not given yet.  The parser keeps it in registers, so finding the next
// quote waits on no load.
struct QuoteCursor {
  char *block;  // null when no block with a quote is left
  std::uint64_t bits;
};

// The kernel's quote masks of [text, end), over a window of 64 blocks
// (4 KiB) at a time.
class QuoteWindow {
 public:
  QuoteWindow(ParseKernel k, char *text, char *end)
      : kernel_(k), text_(text), end_(end), total_((static_cast<std::size_t>(end - text) + 63) / 64) {}

  // The cursor at the quotes at or after p, a byte before end.
  QuoteCursor at(char *p) {
    const std::size_t off = static_cast<std::size_t>(p - text_), block = off >> 6;
    return {text_ + (block << 6), mask(block) & (~std::uint64_t{0} << (off & 63))};
  }

  // The cursor at the first block after `block` that holds a quote.
  QuoteCursor after(char *block) {
    for (std::size_t b = static_cast<std::size_t>(block - text_) / 64 + 1; b < total_; ++b)
      if (const std::uint64_t m = mask(b)) return {text_ + (b << 6), m};
    return {nullptr, 0};
  }

 private:
  static constexpr std::size_t kWindow = 64;

  std::uint64_t mask(std::size_t block) {
    if (block - first_ >= filled_) {
      first_ = block;
      filled_ = total_ - block < kWindow ? total_ - block : kWindow;
      quoteMasks(kernel_, text_ + (block << 6), end_, masks_, filled_);
    }
    return masks_[block - first_];
  }

  ParseKernel kernel_;
  char *text_, *end_;
  std::size_t total_;       // blocks holding a byte before end
  std::size_t first_ = 0;   // the window's first block
  std::size_t filled_ = 0;  // and its blocks
  std::uint64_t masks_[kWindow];
};

// The places of the page's double quotes, as offsets from the text's start,
// found by the AVX-512 kernel a window of blocks at a time: the parser reads
// them from an array rather than from a chain of bit operations.  After the last
// quote of the text come places of the terminating zero, at least four, so
// that a reader who looks four places ahead finds the end there.
class QuoteIndex {
 public:
  // Places ready at or after the cursor that the walk may take unchecked.
  static constexpr std::uint32_t kAhead = 4;

  QuoteIndex(char *text, char *end)
      : text_(text),
        endAt_(static_cast<std::uint32_t>(end - text)),
        blocks_((static_cast<std::size_t>(end - text) + 63) / 64) {}

  // The cursor at the place of the quote at `at`, the offset of a quote.
  const std::uint32_t *seek(std::uint32_t at) {
    const std::uint32_t *q = next_;
    for (;;) {
      while (q < filled_ && *q < at) ++q;
      if (q < filled_) break;
      // Not among the places found: start again at its block.
      next_ = filled_ = places_;
      block_ = at / 64;
      q = fill(places_);
    }
    next_ = q;
    return ensure(q);
  }

  // q, or where its places went, with kAhead places ready from it.
  const std::uint32_t *ensure(const std::uint32_t *q) {
    if (filled_ - q >= static_cast<std::ptrdiff_t>(kAhead)) return q;
    return refill(q);
  }

  // Where the reader stands, for the next seek().
  void leave(const std::uint32_t *q) { next_ = q; }

 private:
  static constexpr std::size_t kBlocks = 8;

  // Moves the places not taken, from q on, to the front and finds those of
  // the next blocks after them.  Fewer than kAhead are left, so kAhead are
  // moved whatever their number: one fixed copy, not a call for a few bytes
  // on every window.
  __attribute__((noinline)) const std::uint32_t *refill(const std::uint32_t *q) {
    const std::size_t kept = static_cast<std::size_t>(filled_ - q);
    std::uint32_t keep[kAhead];
    std::memcpy(keep, q, sizeof keep);
    std::memcpy(places_, keep, sizeof keep);
    filled_ = places_ + kept;
    next_ = places_;
    return fill(places_);
  }

  // Finds the places of the blocks after those found, a window at a time,
  // until kAhead are ready from q; past the text's last block, places of
  // its end.
  const std::uint32_t *fill(const std::uint32_t *q) {
    while (filled_ - q < static_cast<std::ptrdiff_t>(kAhead)) {
      if (block_ >= blocks_) {
        for (std::uint32_t k = 0; k < kAhead; ++k) filled_[k] = endAt_;
        filled_ += kAhead;
        break;
      }
      const std::size_t n = blocks_ - block_ < kBlocks ? blocks_ - block_ : kBlocks;
      filled_ = quotePlaces(text_, block_, n, text_ + endAt_, filled_);
      block_ += n;
    }
    return q;
  }

  char *text_;
  std::uint32_t endAt_;
  std::size_t blocks_;                   // blocks holding a byte before the end
  std::size_t block_ = 0;                // the first block whose places are not found
  std::uint32_t *filled_ = places_;      // past the last place found
  const std::uint32_t *next_ = places_;  // where the last reader stopped
  // Places kept from before a refill (fewer than kAhead), the 64 a block
  // that quotePlaces() may write for each of a window's blocks, and the
  // end's (written where fewer than kAhead are left), and room for the
  // fixed copy of refill() to read past the last.
  std::uint32_t places_[kAhead + kBlocks * 64 + kAhead + kAhead];
};

// One block with the texts of `tokens`, as core::LicenceTexts lays it out,
// or null when it does not fit or the heap refused.
core::LicenceTexts *packTexts(const LicTokens &tokens) {
  std::size_t size = sizeof(core::LicenceTexts);
  bool fits = addSize(size, std::size_t{tokens.count} * sizeof(core::LicenceSpan));
  for (std::uint32_t i = 0; fits && i < tokens.count; ++i) fits = addSize(size, tokens.at[i].n);
  if (!fits || size > UINT32_MAX) return nullptr;
  auto *block = static_cast<core::LicenceTexts *>(heapAlloc(size));
  if (!block) return nullptr;
  block->count = tokens.count;
  auto *spans = reinterpret_cast<core::LicenceSpan *>(reinterpret_cast<char *>(block) + sizeof *block);
  std::size_t used = sizeof *block + std::size_t{tokens.count} * sizeof *spans;
  for (std::uint32_t i = 0; i < tokens.count; ++i) {
    const Token &t = tokens.at[i];
    spans[i].at = static_cast<std::uint32_t>(used);
    spans[i].size = t.p ? t.n : core::kNoLicence;
    if (t.n != 0) std::memcpy(reinterpret_cast<char *>(block) + used, t.p, t.n);
    used += t.n;
  }
  return block;
}

// Members the vector path finds before it applies them.
constexpr std::uint32_t kBatch = 16;

// A member found, to be applied.
struct Found {
  Member member;
  Token value;
};

// How the members of the last object read started, by their place in it:
// the bytes from a key's opening quote to its value's ("ndx":" and so on),
// of at most 16.  The service writes every object's members in one order,
// so the next object's member at the same place most likely starts with
// the same bytes; where it does, the key needs no search for its quote and
// no look-up of its name.  Only a guess: every member is checked against it
// byte for byte, and one that differs is read without it.
struct Shapes {
  static constexpr std::uint32_t kPlaces = 24;
  struct Shape {
    std::uint64_t word[2];  // the bytes, eight to a word (word8())
    std::uint64_t mask[2];  // which bytes of the words count
    std::uint32_t length;
    Member member;
  } at[kPlaces];

  Shapes() {
    // Bytes a member never starts with: no shape matches until one is
    // learnt.
    for (Shape &s : at) {
      s.word[0] = s.word[1] = s.mask[1] = 0;
      s.mask[0] = 0xFF;  // the first byte, a quote in every member, must be zero
      s.length = 0;
      s.member = M_NONE;
    }
  }

  // Whether the 16 bytes at p start as shape s does.
  static bool matches(const Shape &s, const char *p) {
    return (((word8(p) ^ s.word[0]) & s.mask[0]) | ((word8(p + 8) ^ s.word[1]) & s.mask[1])) == 0;
  }

  // Learns shape s: the `length` bytes at p (16 readable), member m.
  static void learn(Shape *s, const char *p, std::uint32_t length, Member m) {
    s->mask[0] = length >= 8 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} << (8 * length));
    s->mask[1] = length >= 16 ? ~std::uint64_t{0} : length <= 8 ? 0 : ~(~std::uint64_t{0} << (8 * (length - 8)));
    s->word[0] = word8(p) & s->mask[0];
    s->word[1] = word8(p + 8) & s->mask[1];
    s->length = length;
    s->member = m;
  }
};

// The quotes as the walk takes them, one after the other: from the masks
// (SSE2, AVX2) or from the places (AVX-512).  take() gives the next quote,
// or end when none is left; skip(n, p) passes over the next n quotes, the
// last of them at p; ready() comes before each member, which passes at most
// four; at(cur) makes the quote at cur the next one, and leave() keeps
// where the walk stopped for the next at().
struct MaskQuotes {
  QuoteWindow *window;
  char *end;
  QuoteCursor cursor;

  char *take() {
    while (cursor.bits == 0) {
      if (!cursor.block) return end;
      cursor = window->after(cursor.block);
    }
    char *q = cursor.block + __builtin_ctzll(cursor.bits);
    cursor.bits &= cursor.bits - 1;
    return q;
  }
  void skip(int, char *p) {
    // The bits up to p's, within the block; from the masks beyond it.
    if (cursor.block && static_cast<std::size_t>(p - cursor.block) < 64) {
      cursor.bits &= ~((std::uint64_t{2} << (p - cursor.block)) - 1);
    } else {
      cursor = window->at(p);
      cursor.bits &= cursor.bits - 1;
    }
  }
  void ready() {}
  void at(char *cur) { cursor = window->at(cur); }
  void leave() {}
};

struct PlaceQuotes {
  QuoteIndex *index;
  char *text;
  char *end;
  const std::uint32_t *next;

  char *take() { return text + *next++; }
  void skip(int n, char *) { next += n; }
  void ready() { next = index->ensure(next); }
  void at(char *cur) { next = index->seek(static_cast<std::uint32_t>(cur - text)); }
  void leave() { index->leave(next); }
};

// Where walkMembers() stopped: a batch full, the text's end inside a quote,
// or the state of the byte-wise reading that takes over.
enum WalkStop { W_FULL, W_ENDED, W_COLON, W_VALUE, W_KEY, W_NEXT, W_CLOSED };

struct Walk {
  char *cur;
  std::uint32_t found;
  std::uint32_t place;  // the member's place in its object, for a walk that goes on (W_FULL)
  WalkStop stop;
};

// Reads members written "key":"value" one after the other, their quotes
// from `quotes`, into found[] (only those whose key names a member, at most
// kBatch).  Entry: cur holds a quote, the next one `quotes` gives, in
// ST_KEY, the start of the object's member at `place`.  Each quote taken is
// the first after the last one, so after the key's opening quote comes its
// closing one, and so on.  A member that starts as the last object's member
// at its place did has its first three quotes where those bytes put them.
// Stops at the first byte that is not where a well-formed member puts it,
// in the state that byte calls for; reads nothing of the record, so
// applying the members found afterwards, in order, is what the byte-wise
// reading would have done.
//
// The quotes' state is copied in and out, so that it stays in registers;
// the pending key and value go straight to pending[0] and [1].
template <class Quotes>
__attribute__((noinline)) Walk walkMembers(char *cur, Quotes *state, std::uint32_t place, Shapes *shapes, Found *found,
                                           Token *pending) {
  Quotes quotes = *state;
  char *const end = quotes.end;
  // The shape of the member at hand; at the end of those kept, none.
  Shapes::Shape *shape = shapes->at + place, *const shapesEnd = shapes->at + Shapes::kPlaces;
  Found *f = found;
  Walk w;
  for (;; shape += shape != shapesEnd) {
    quotes.ready();
    char *const kp = cur + 1;
    std::uint32_t kn;
    Member m;
    char *vp;  // the value's first byte, after its opening quote
    const bool shaped = shape < shapesEnd && end - cur >= 16;
    if (shaped && Shapes::matches(*shape, cur)) {
      kn = shape->length - 4;  // the quotes, ':' and the value's quote
      m = shape->member;
      vp = cur + shape->length;
      quotes.skip(3, vp - 1);  // the key's quotes and the value's opening one
    } else {
      quotes.take();  // the key's opening quote, at cur
      char *close = quotes.take();
      if (close == end) {
        w.stop = W_ENDED;
        break;
      }
      kn = static_cast<std::uint32_t>(close - kp);
      cur = close + 1;
      if (*cur != ':' || cur[1] != '"') {
        pending[0] = Token{kp, kn};
        w.stop = W_COLON;
        if (*cur == ':') {
          ++cur;
          w.stop = W_VALUE;
        }
        break;
      }
      vp = cur + 2;
      quotes.take();  // the value's opening quote
      m = kn == 0 ? M_NDX : kn <= 8 && end - kp >= 8 ? memberOfWord(kp, kn) : memberOf(Token{kp, kn}, end);
      if (shaped && kn + 4 <= 16) Shapes::learn(shape, kp - 1, kn + 4, m);
    }
    char *const close = quotes.take();
    if (close == end) {
      w.stop = W_ENDED;
      break;
    }
    const std::uint32_t vn = static_cast<std::uint32_t>(close - vp);
    cur = close + 1;
    if (*cur != ',') {
      pending[0] = Token{kp, kn};
      pending[1] = Token{vp, vn};
      w.stop = W_NEXT;
      if (*cur == '}') {
        ++cur;
        w.stop = W_CLOSED;
      }
      break;
    }
    f->member = m;
    f->value = Token{vp, vn};
    f += m != M_NONE;
    if (*++cur != '"') {
      w.stop = W_KEY;
      break;
    }
    if (f == found + kBatch) {
      w.stop = W_FULL;
      shape += shape != shapesEnd;
      break;
    }
  }
  *state = quotes;
  w.cur = cur;
  w.found = static_cast<std::uint32_t>(f - found);
  w.place = static_cast<std::uint32_t>(shape - shapes->at);
  return w;
}

// Walks the members from *cur, a quote in ST_KEY, and applies those found
// to rec in batches, in order; leaves *cur where the walk stopped, and the
// pending key and value in pending[0] and [1], as the stop says.
template <class Quotes>
WalkStop walkObject(char **cur, Quotes *quotes, Shapes *shapes, char *end, FeatRecord *rec, Token *licAt,
                    Token *pending) {
  quotes->at(*cur);
  Walk walk;
  walk.place = 0;
  do {
    Found found[kBatch];
    walk = walkMembers(*cur, quotes, walk.place, shapes, found, pending);
    *cur = walk.cur;
    if (walk.stop == W_ENDED) break;  // the object is dropped: what was found does not count
    for (std::uint32_t i = 0; i < walk.found; ++i) applyMember(rec, found[i].member, found[i].value, licAt, end);
  } while (walk.stop == W_FULL);
  quotes->leave();
  return walk.stop;
}

// With kernel null, parseKernelFor() chooses one for the text.
FeatList *parse(const ParseKernel *kernelGiven, char *text, std::size_t length, int localOnly, bool geometric,
                core::LicenceTexts **texts, bool *refused) {
  std::size_t size;
  blockSize(1, &size);
  FeatList *work = static_cast<FeatList *>(heapAlloc(size));
  if (!work) {
    *refused = true;
    return nullptr;
  }
  work->slots = 1;
  work->count = 0;

  // On a cache line of its own: a record straddling lines makes the copy on
  // acceptance wait for the field stores before it (timings vary by half
  // with the stack's position otherwise).
  alignas(64) FeatRecord rec;
  resetRecord(&rec);
  Token pending[2] = {}, lic{};  // the key and the value
  Token &key = pending[0], &value = pending[1];
  Token *const licAt = texts ? &lic : nullptr;  // where applying a `lic` member keeps its token
  LicTokens lics;
  std::uint64_t poolBytes = 0;  // the packed list's texts, counted as records are accepted
  char *cur = text;
  char *const end = text + (length == kFindLength ? std::strlen(text) : length);  // searches stop here, never past it
  const ParseKernel kernel = kernelGiven ? *kernelGiven : parseKernelFor(static_cast<std::size_t>(end - text));
  const bool fast = kernel != ParseKernel::bytes;
  QuoteWindow window(kernel, text, end);
  MaskQuotes masks{&window, end, {nullptr, 0}};  // none given yet: the first use finds its place
  QuoteIndex index(text, end);
  PlaceQuotes places{&index, text, end, nullptr};
  Shapes shapes;

  // Each state skips the bytes it does not expect in one tight loop, then
  // takes its byte and passes to the next state, which in a well-formed
  // page finds its own byte at once.  Only ',' loops back to ST_KEY.
  State state = ST_OBJECT;
  for (;;) {
    switch (state) {
      case ST_OBJECT:
        cur = findByte(cur, end, '{');
        if (cur == end) goto done;
        ++cur;
        resetRecord(&rec);
        lic = Token{};
        state = ST_KEY;
        [[fallthrough]];
      case ST_KEY:
        cur = skipUntil(cur, '"', kTokenStart | kEnd);
        if (fast && *cur == '"') {
          // Members written "key":"value" follow each other here, their
          // quotes taken from the masks or the places.  Entry: cur holds a
          // quote, the state is ST_KEY.  Any other byte where the states above
          // expect their own goes back to them, in the state it calls for.
          // The members found are applied in a batch, in order, before the
          // record is offered or the states above go on; finding them
          // never reads the record.
          const WalkStop stop = kernel == ParseKernel::avx512
                                    ? walkObject(&cur, &places, &shapes, end, &rec, licAt, pending)
                                    : walkObject(&cur, &masks, &shapes, end, &rec, licAt, pending);
          if (stop == W_ENDED) goto done;
          switch (stop) {
            case W_COLON: state = ST_COLON; break;
            case W_VALUE: state = ST_VALUE; break;
            case W_KEY: state = ST_KEY; break;
            case W_NEXT: state = ST_NEXT; break;
            case W_FULL:
            case W_ENDED:
            case W_CLOSED:
              if (const Member m = memberOf(key, end); m != M_NONE) applyMember(&rec, m, value, licAt, end);
              state = ST_OBJECT;
              if (rec.fid >= 0 && (localOnly == 0 || rec.isloc != 0)) {
                if (!append(&work, rec, geometric, &poolBytes)) goto refusedHere;
                if (texts && !lics.push(lic)) goto refusedHere;
              }
              break;
          }
          break;
        }
        if (cur == end || !(cur = readToken(cur, end, &key))) goto done;
        state = ST_COLON;
        [[fallthrough]];
      case ST_COLON:
        cur = skipUntil(cur, ':', kColon | kEnd);
        if (cur == end) goto done;
        ++cur;
        state = ST_VALUE;
        [[fallthrough]];
      case ST_VALUE:
        cur = skipUntil(cur, '"', kTokenStart | kEnd);
        if (cur == end || !(cur = readToken(cur, end, &value))) goto done;
        state = ST_NEXT;
        [[fallthrough]];
      case ST_NEXT:
        cur = skipUntil(cur, ',', kSeparator | kEnd);
        if (cur == end) goto done;
        if (const Member m = memberOf(key, fast ? end : key.p); m != M_NONE)
          applyMember(&rec, m, value, licAt, fast ? end : nullptr);
        if (*cur++ == ',') {
          state = ST_KEY;
          break;
        }
        state = ST_OBJECT;
        if (rec.fid >= 0 && (localOnly == 0 || rec.isloc != 0)) {
          if (!append(&work, rec, geometric, &poolBytes)) goto refusedHere;
          if (texts && !lics.push(lic)) goto refusedHere;
        }
        break;
    }
  }
refusedHere:
  *refused = true;
done:
  FeatList *list = pack(work, poolBytes, refused);
  if (texts) {
    if (list && !*refused && !(*texts = packTexts(lics))) *refused = true;
    heapFree(lics.at);
  }
  return list;
}

}  // namespace

FeatList *parseFeatTable(char *text, int localOnly) {
  bool refused = false;
  return parse(nullptr, text, kFindLength, localOnly, false, nullptr, &refused);
}

FeatList *parsePage(char *text, std::size_t length, int localOnly, bool geometric, core::LicenceTexts **texts,
                    bool *refused) {
  *refused = false;
  if (texts) *texts = nullptr;
  return parse(nullptr, text, length, localOnly, geometric, texts, refused);
}

FeatList *parsePageWith(ParseKernel kernel, char *text, std::size_t length, int localOnly, bool geometric,
                        core::LicenceTexts **texts, bool *refused) {
  *refused = false;
  if (texts) *texts = nullptr;
  return parse(&kernel, text, length, localOnly, geometric, texts, refused);
}

}  // namespace kovhasp
