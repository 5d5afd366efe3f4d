// The scan's internal pieces: fetch, feature table parser, licence text parser.
#ifndef KOVHASP_SCAN_SCAN_H
#define KOVHASP_SCAN_SCAN_H

#include <cstddef>
#include <cstdint>

#include "kovhasp.h"
#include "quotes.h"

namespace kovhasp {

namespace core {
struct LicenceTexts;
}

// The length given for a text whose caller does not know it: the parser
// finds the text's first zero byte itself.
constexpr std::size_t kFindLength = SIZE_MAX;

// Parses a zero-terminated feature table page into a new FeatList, or null
// when it holds no accepted record or the heap refused the first or last
// block.  Writes one zero byte after an ip value while reading it and puts
// the old byte back, so `text` is unchanged on return.  The text must be
// shorter than 2 GiB (the fetch never returns more).
FeatList *parseFeatTable(char *text, int localOnly);

// The same, for a text of `length` bytes (text[length] is its first zero
// byte, as the fetch finds it while reading) or of kFindLength, telling "no
// record" from "the heap refused" (*refused), with the working block
// doubled rather than grown by ten records when `geometric`, and, when
// `texts` is not null, each accepted record's `lic` token copied into a new
// block at *texts (null unless the list is).  A refusal at any allocation
// sets *refused; what was built is returned as the parser above returns it,
// and no texts.
FeatList *parsePage(char *text, std::size_t length, int localOnly, bool geometric, core::LicenceTexts **texts,
                    bool *refused);

// parsePage with the kernel given rather than parseKernelFor()'s choice for
// the text, which the two above make on each call; `kernel` must run here.  Every kernel
// gives the same list as `bytes`, the byte-at-a-time reference.
FeatList *parsePageWith(ParseKernel kernel, char *text, std::size_t length, int localOnly, bool geometric,
                        core::LicenceTexts **texts, bool *refused);

// Fills *out from the `lic` value [value, value + length), which need not be
// zero-terminated; reads nothing outside it.
void parseLicText(const char *value, int length, LicTerms *out);

// The LicTerms of a record whose object has no `lic` member, and the start
// of every licence text reading: kind 3, no count, no dates.
void resetLicTerms(LicTerms *out);

// The records of a list or a working block.
inline FeatRecord *recordsOf(FeatList *list) {
  return reinterpret_cast<FeatRecord *>(reinterpret_cast<char *>(list) + sizeof(FeatList));
}

}  // namespace kovhasp

#endif
