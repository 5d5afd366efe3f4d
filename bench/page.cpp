#include "page.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace bench {
namespace {

const char *const kProducts[] = {
    "Survey Suite Professional",
    "Plotter",
    "Report Designer 2015",
    "Data Exchange Server",
    "Field Logger",
    "CAD Viewer",
    "Batch Converter",
    "Network Monitor Plus",
    "Terrain Modeller",
    "Archive Manager",
    "Label Printer",
    "Route Planner",
    "Inventory Control",
    "Stress Analysis",
    "Point Cloud Studio",
    "Map Publisher",
    "Sensor Gateway",
    "Dispatch Console",
    "Image Rectifier",
    "Cost Estimator",
};
const char *const kVendors[] = {"48213", "105744", "72011", "4310"};
const char *const kAccess[] = {"Loc Net Disp", "Loc Net", "Loc", "Net", "Loc Disp"};
const std::uint16_t kAccessFlags[] = {ACC_LOC | ACC_NET | ACC_DISP, ACC_LOC | ACC_NET, ACC_LOC, ACC_NET,
                                      ACC_LOC | ACC_DISP};
const char *const kTypes[] = {"Kestrel Solo", "Kestrel Duo", "Kestrel Net 10", "Wren Soft"};
const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A fixed sequence, so every run sees the same pages.
struct Rng {
  // The state must start non-zero, because the shifts and XORs would keep a zero at zero for good.
  std::uint64_t s = 0x9E3779B97F4A7C15u;
  unsigned next(unsigned n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<unsigned>(s % n);
  }
};

// A date as the licence manager writes it, and in *d as it reads back.
std::string date(Rng &rng, LicDate *d) {
  d->wday = static_cast<std::int32_t>(rng.next(7));
  d->mon = static_cast<std::int32_t>(rng.next(12));
  d->mday = static_cast<std::int32_t>(1 + rng.next(28));
  d->year = static_cast<std::int32_t>(2024 + rng.next(4));
  d->hour = static_cast<std::int32_t>(rng.next(24));
  d->min = static_cast<std::int32_t>(rng.next(60));
  char text[48];
  std::snprintf(text, sizeof text, "%s %s %d, %d %d:%02d", kDays[d->wday], kMonths[d->mon], d->mday, d->year, d->hour,
                d->min);
  return text;
}

// A licence text, and in *t the terms it stands for.
std::string licence(Rng &rng, LicTerms *t) {
  const LicDate none = {-1, 0, 0, 0, 0, 0};
  *t = LicTerms{LIC_OTHER, -1, none, none};
  LicDate unused;
  char text[160];
  switch (rng.next(10)) {
    case 0:
    case 1:
    case 2:
    case 3: t->kind = LIC_PERPETUAL; return "Perpetual";
    case 4:
    case 5:
      t->kind = LIC_EXECUTION;
      t->count = static_cast<std::int32_t>(10 + rng.next(990));
      std::snprintf(text, sizeof text, "Execution counter;%d", t->count);
      return text;
    case 6: return "Expiration date: " + date(rng, &unused);
    case 7:
      t->count = static_cast<std::int32_t>(10 + rng.next(355));
      std::snprintf(text, sizeof text, "Time Period (%d days)", t->count);
      return text;
    default: {
      t->kind = LIC_PERIOD;
      t->count = static_cast<std::int32_t>(10 + rng.next(355));
      const std::string start = date(rng, &t->start);
      const std::string end = date(rng, &t->end);
      std::snprintf(text, sizeof text, "Time Period (%d days) Start: %s End: %s", t->count, start.c_str(), end.c_str());
      return text;
    }
  }
}

// Writes the page one feature at a time: keys of 1 to 60 features, each
// key's features in runs of one to four products.
class Writer {
 public:
  explicit Writer(Page *page) : page_(page) {}

  void feature() {
    if (left_ == 0) newKey();
    if (productLeft_ == 0) newProduct();
    --left_;
    --productLeft_;
    ++fid_;
    const bool local = key_ % 3 != 1;
    char ip[16];
    std::snprintf(ip, sizeof ip, "10.0.%u.%u", key_ % 250, 1 + key_ % 200);
    Digest &d = page_->digest;
    const bool unusable = rng_.next(25) == 0;
    const unsigned access = rng_.next(5);
    FeatRecord want{};  // the record the parser makes of this object, but for the texts
    // The ten members the parser reads, in its order of names.
    const std::string v[10] = {std::to_string(d.objects + 1),
                               local ? "1" : "0",
                               local ? "127.0.0.1" : ip,
                               ven_,
                               haspid_,
                               rng_.next(33) == 0 ? "" : kProducts[product_],
                               std::to_string(fid_),
                               unusable ? "1" : "0",
                               kAccess[access],
                               licence(rng_, &want.lic)};
    want.ndx = static_cast<std::uint32_t>(d.objects + 1);
    want.fid = fid_;
    want.acc = kAccessFlags[access];
    want.unusable = unusable;
    want.isloc = local;
    const unsigned loopback[4] = {127, 0, 0, 1}, remote[4] = {10, 0, key_ % 250, 1 + key_ % 200};
    for (int i = 0; i < 4; ++i) want.ip[i] = static_cast<std::uint8_t>(local ? loopback[i] : remote[i]);
    want.venLen = static_cast<std::int32_t>(v[3].size());
    want.haspidLen = static_cast<std::int32_t>(v[4].size());
    want.prnameLen = static_cast<std::int32_t>(v[5].size());
    mixRecord(&page_->recordHash, want);
    char obj[768];
    int n = std::snprintf(obj, sizeof obj,
                          "%s{\"ndx\":\"%s\",\"haspid\":\"%s\",\"fid\":\"%s\",\"fn\":\"Module %d\",\"ven\":\"%s\","
                          "\"prid\":\"%u\",\"prname\":\"%s\",\"typ\":\"%s\",\"isloc\":\"%s\",\"ip\":\"%s\","
                          "\"acc\":\"%s\",\"lic\":\"%s\",\"unusable\":\"%s\",\"sessions\":\"%u\","
                          "\"maxsessions\":\"unlimited\"}",
                          d.objects ? ",\n" : "", v[0].c_str(), v[4].c_str(), v[6].c_str(), fid_, v[3].c_str(),
                          1000 + product_, v[5].c_str(), kTypes[key_ % 4], v[1].c_str(), v[2].c_str(), v[8].c_str(),
                          v[9].c_str(), v[7].c_str(), rng_.next(4));
    body_.append(obj, static_cast<std::size_t>(n));

    ++d.objects;
    d.fidSum += static_cast<std::uint64_t>(fid_);
    for (int t : {3, 4, 5}) {
      d.textBytes += v[t].size();
      if (!v[t].empty()) page_->poolBytes += v[t].size() + 1;
    }
    for (const std::string &value : v) page_->valueBytes += value.size();
    page_->lastKey = v[4];
    page_->lastProduct = v[5];
  }

  std::size_t size() const { return head(body_.size() + 4).size() + body_.size() + 4; }

  // Call once, after the last feature: the head needs the final body length, and the byte for the
  // shared empty text is added on each call.
  void finish() {
    std::string body = "[\n" + body_ + "\n]\n";
    page_->response = head(body.size());
    page_->bodyAt = page_->response.size();
    page_->response += body;
    page_->poolBytes += 1;  // the shared empty text
  }

 private:
  static std::string head(std::size_t bodyBytes) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-cache\r\n"
           "Content-Length: " +
           std::to_string(bodyBytes) + "\r\nConnection: close\r\n\r\n";
  }

  void newKey() {
    ++key_;
    std::snprintf(haspid_, sizeof haspid_, "%u", 1450100000u + key_ * 7919u);
    ven_ = kVendors[rng_.next(4)];
    left_ = 1 + rng_.next(60);
    // feature() increments before use, so a key's first feature number lies between 1 and 100, and
    // the rest follow without gaps.
    fid_ = static_cast<int>(rng_.next(100));
    productLeft_ = 0;
  }
  void newProduct() {
    product_ = rng_.next(sizeof kProducts / sizeof *kProducts);
    // A run is at most half of what the key has left, or one feature when fewer than four remain,
    // so it never outlasts the key. With 10 left it is 1 to 5 features.
    productLeft_ = 1 + rng_.next(left_ < 4 ? 1 : left_ / 2);
  }

  Page *page_;
  std::string body_;
  Rng rng_;
  unsigned key_ = 0;
  char haspid_[16] = "";
  const char *ven_ = "";
  unsigned left_ = 0;  // features of this key still to write
  unsigned product_ = 0;
  unsigned productLeft_ = 0;
  int fid_ = 0;
};

}  // namespace

// Each Writer starts from the same seed, so a smaller page holds the same leading features as a
// larger one. Zero features give an empty array.
Page makePage(int features) {
  Page page;
  Writer w(&page);
  for (int i = 0; i < features; ++i) w.feature();
  w.finish();
  return page;
}

Page makePageOfBytes(std::size_t bytes) {
  Page page;
  Writer w(&page);
  // The size is tested after writing, so even a tiny request yields one feature.
  do w.feature();
  while (w.size() < bytes);
  w.finish();
  return page;
}

const Page &cachedPage(int features) {
  static std::map<int, std::unique_ptr<Page>> pages;
  std::unique_ptr<Page> &p = pages[features];
  // The map holds pointers, so a returned reference stays valid when other sizes are added later.
  if (!p) p.reset(new Page(makePage(features)));
  return *p;
}

void mixRecord(std::uint64_t *h, const FeatRecord &r) {
  const std::int64_t fields[] = {r.ndx,
                                 r.fid,
                                 r.acc,
                                 r.unusable,
                                 r.isloc,
                                 r.ip[0],
                                 r.ip[1],
                                 r.ip[2],
                                 r.ip[3],
                                 r.lic.kind,
                                 r.lic.count,
                                 r.lic.start.wday,
                                 r.lic.start.mday,
                                 r.lic.start.mon,
                                 r.lic.start.year,
                                 r.lic.start.hour,
                                 r.lic.start.min,
                                 r.lic.end.wday,
                                 r.lic.end.mday,
                                 r.lic.end.mon,
                                 r.lic.end.year,
                                 r.lic.end.hour,
                                 r.lic.end.min,
                                 r.haspidLen,
                                 r.venLen,
                                 r.prnameLen};
  // Four lanes, so the check inside a timed loop costs a few multiplies of
  // latency per record rather than one per field; every field still counts.
  constexpr std::uint64_t kPrime = 0x100000001B3u;
  std::uint64_t a = 1, b = 2, c = 3, d = 4;
  constexpr std::size_t kFields = sizeof fields / sizeof *fields;
  for (std::size_t i = 0; i < kFields; i += 4) {
    a = (a ^ static_cast<std::uint64_t>(fields[i])) * kPrime;
    if (i + 1 < kFields) b = (b ^ static_cast<std::uint64_t>(fields[i + 1])) * kPrime;
    if (i + 2 < kFields) c = (c ^ static_cast<std::uint64_t>(fields[i + 2])) * kPrime;
    if (i + 3 < kFields) d = (d ^ static_cast<std::uint64_t>(fields[i + 3])) * kPrime;
  }
  const std::uint64_t folded = a ^ (b << 13 | b >> 51) ^ (c << 29 | c >> 35) ^ (d << 43 | d >> 21);
  *h = (*h ^ folded) * 0x100000001B3u;
}

bool listIsRight(const FeatList *list, const Page &page) {
  // Comparing digests first also settles the count before the records are walked. For a page with
  // features, a null list fails here, because its digest is all zeros.
  if (!(digestOf(list) == page.digest)) return false;
  std::uint64_t h = 0;
  const FeatRecord *r = KovHASPrecords(list);
  for (std::uint32_t i = 0; i < list->count; ++i) mixRecord(&h, r[i]);
  return h == page.recordHash;
}

Digest digestOf(const FeatList *list) {
  Digest d;
  if (!list) return d;
  const FeatRecord *r = KovHASPrecords(list);
  for (std::uint32_t i = 0; i < list->count; ++i) {
    d.fidSum += static_cast<std::uint64_t>(r[i].fid);
    d.textBytes += static_cast<std::uint64_t>(r[i].haspidLen) + static_cast<std::uint64_t>(r[i].venLen) +
                   static_cast<std::uint64_t>(r[i].prnameLen);
  }
  d.objects = list->count;
  return d;
}

// Each record has its own copy of its non-empty texts, even when products repeat; poolBytes
// already includes the terminators.
std::uint64_t packedBytes(const Page &page) {
  return sizeof(FeatList) + page.digest.objects * sizeof(FeatRecord) + page.poolBytes;
}

}  // namespace bench
