// The parser's word-wise value readers on their own: where one reads a
// value it gives exactly the general reading, it takes every form it is
// meant for (so a fault cannot hide behind the general reader taking
// over), and it reads nothing at or past the text's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "guarded.h"
#include "scan/values.h"

namespace {

// A part as inet_addr reads it in the plain form: 1 to 3 digits, no
// leading zero, at most 255.
bool plainPart(const std::string &p) {
  if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return false;
  for (char c : p)
    if (c < '0' || c > '9') return false;
  return std::atoi(p.c_str()) <= 255;
}

TEST(PlainAddress, EveryMixOfPartForms) {
  const char *const parts[] = {"0",   "1",   "9",   "10",  "99", "100", "199", "200", "249", "250",
                               "255", "256", "300", "999", "00", "01",  "010", "0x1", "1a",  ""};
  for (const char *a : parts)
    for (const char *b : parts)
      for (const char *c : parts)
        for (const char *d : parts) {
          const std::string addr = std::string(a) + "." + b + "." + c + "." + d;
          const bool plain = plainPart(a) && plainPart(b) && plainPart(c) && plainPart(d);
          std::string text = addr + "\"}" + std::string(16, ' ');  // the window always fits
          std::uint8_t out[4] = {7, 7, 7, 7};
          const bool read = kovhasp::plainAddress(text.data(), static_cast<std::uint32_t>(addr.size()),
                                                  text.data() + text.size(), out);
          ASSERT_EQ(read, plain) << addr;
          if (read) {
            const std::uint32_t want = kovhasp::inetAddr(addr.c_str());
            ASSERT_EQ(std::memcmp(out, &want, 4), 0) << addr;
          } else {
            ASSERT_EQ(out[0] & out[1] & out[2] & out[3], 7) << addr << " was written";
          }
        }
}

// Sixteen bytes are read at the value: with fewer before the end, the
// general reader's turn; one read past the zero faults.
TEST(PlainAddress, WindowBeforeTheEnd) {
  for (const std::string addr : {"1.2.3.4", "100.100.100.100"}) {
    for (std::size_t after = 0; after <= 14; ++after) {
      GuardedText text(addr + std::string(after, '"'));
      const char *end = text.data() + addr.size() + after;
      std::uint8_t out[4] = {};
      EXPECT_EQ(kovhasp::plainAddress(text.data(), static_cast<std::uint32_t>(addr.size()), end, out),
                addr.size() + after >= 16)
          << addr << " with " << after << " bytes after it";
      EXPECT_FALSE(kovhasp::plainAddress(text.data(), static_cast<std::uint32_t>(addr.size()), nullptr, out));
    }
  }
}

// Values of 1 to 10 digits, and their forms with a sign or white space,
// followed within the word by a quote, a digit (not the value's: it must
// not count) or another byte.
TEST(ShortDecimal, DigitsUpToEightAndNoFurther) {
  const char *const values[] = {"0",        "7",         "00",        "09",         "42",       "123",
                                "4096",     "65535",     "100000",    "1234567",    "00000000", "10000000",
                                "99999999", "123456789", "999999999", "4294967295", "+1",       "-1",
                                " 1",       "\t1",       "x1",        "1x"};
  for (const char *value : values) {
    for (const char *tail : {"\"", "5", ",", "x"}) {
      const std::string v = value;
      std::string text = v + tail + std::string(16, ' ');
      std::uint32_t got = 0xDEADBEEF;
      const bool read =
          kovhasp::shortDecimal(text.data(), static_cast<std::uint32_t>(v.size()), text.data() + text.size(), &got);
      const bool digitFirst = v[0] >= '0' && v[0] <= '9';
      EXPECT_EQ(read, digitFirst && v.size() <= 8) << v << tail;
      if (read) {
        EXPECT_EQ(got, kovhasp::readUnsigned(v.data(), v.data() + v.size())) << v << tail;
      } else {
        EXPECT_EQ(got, 0xDEADBEEF) << v << tail << " was written";
      }
    }
  }
}

// Eight bytes are read at the value.
TEST(ShortDecimal, WindowBeforeTheEnd) {
  for (std::size_t digits = 1; digits <= 8; ++digits) {
    for (std::size_t after = 0; after <= 8; ++after) {
      const std::string v = std::string("12345678").substr(0, digits);
      GuardedText text(v + std::string(after, '"'));
      std::uint32_t got = 0;
      EXPECT_EQ(
          kovhasp::shortDecimal(text.data(), static_cast<std::uint32_t>(digits), text.data() + digits + after, &got),
          digits + after >= 8);
    }
  }
}

// The access values: each form read whole, and each near one, gives the
// word by word reading's flags at every distance from the end.
TEST(AccessValue, FormsAndTheirNeighbours) {
  const char *const values[] = {
      "Loc",           "Net",      "Disp",    "Loc Net",  "Loc Disp", "Net Disp",        "Loc Net Disp",
      "Loc Net Disp ", "Loc\tNet", "Net Loc", "Disp Loc", "Lo",       "Loc Ne",          "Loc Net Dis",
      "Loc Net Dispx", "LocNet",   "loc",     " Loc",     "",         "Loc Net Disp Loc"};
  for (const char *value : values) {
    for (std::size_t after = 0; after <= 13; ++after) {
      const std::string v = value;
      GuardedText text(v + std::string(after, '"'));
      const char *end = text.data() + v.size() + after;
      std::uint16_t fast = 0xFFFF, ref = 0xFFFF;
      kovhasp::accessValue(text.data(), static_cast<std::uint32_t>(v.size()), end, &fast);
      kovhasp::accessValue(text.data(), static_cast<std::uint32_t>(v.size()), nullptr, &ref);
      EXPECT_EQ(fast, ref) << '"' << v << "\" with " << after << " bytes after it";
    }
  }
}

}  // namespace
