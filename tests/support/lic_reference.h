// The licence text reader as it was before it read words at a time: one
// byte after another, one name after another.  Tests and the fuzz target
// hold the library's reader to it, field by field.
#ifndef KOVHASP_TESTS_LIC_REFERENCE_H
#define KOVHASP_TESTS_LIC_REFERENCE_H

#include "kovhasp.h"

namespace kovhasp {
namespace reference {

// Fills *out from [value, value + length) exactly as parseLicText must.
void parseLicText(const char *value, int length, LicTerms *out);

}  // namespace reference
}  // namespace kovhasp

#endif
