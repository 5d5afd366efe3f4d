#include "page.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace bench {
namespace {

const char *const kProducts[] = {
    "Survey Suite Professional", "Plotter",          "Report Designer 2015", "Data Exchange Server",
    "Field Logger",              "CAD Viewer",       "Batch Converter",      "Network Monitor Plus",
    "Terrain Modeller",          "Archive Manager",  "Label Printer",        "Route Planner",
    "Inventory Control",         "Stress Analysis",  "Point Cloud Studio",   "Map Publisher",
    "Sensor Gateway",            "Dispatch Console", "Image Rectifier",      "Cost Estimator",
};
const char *const kVendors[] = {"37515", "105744", "72011", "4310"};
const char *const kAccess[] = {"Loc Net Disp", "Loc Net", "Loc", "Net", "Loc Disp"};
const char *const kTypes[] = {"HASP HL Pro", "HASP HL Max", "HASP HL Net 10", "Sentinel SL"};
const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A fixed sequence, so every run sees the same pages.
struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15u;
  unsigned next(unsigned n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<unsigned>(s % n);
  }
};

std::string date(Rng &rng) {
  char d[48];
  std::snprintf(d, sizeof d, "%s %s %u, %u %u:%02u", kDays[rng.next(7)], kMonths[rng.next(12)],
                1 + rng.next(28), 2024 + rng.next(4), rng.next(24), rng.next(60));
  return d;
}

std::string licence(Rng &rng) {
  char t[160];
  switch (rng.next(10)) {
    case 0: case 1: case 2: case 3: return "Perpetual";
    case 4: case 5:
      std::snprintf(t, sizeof t, "Execution counter;%u", 10 + rng.next(990));
      return t;
    case 6: return "Expiration date: " + date(rng);
    case 7:
      std::snprintf(t, sizeof t, "Time Period (%u days)", 10 + rng.next(355));
      return t;
    default:
      std::snprintf(t, sizeof t, "Time Period (%u days) Start: %s End: %s", 10 + rng.next(355),
                    date(rng).c_str(), date(rng).c_str());
      return t;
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
    // The ten members the parser reads, in its order of names.
    const std::string v[10] = {
        std::to_string(d.objects + 1), local ? "1" : "0", local ? "127.0.0.1" : ip, ven_, haspid_,
        rng_.next(33) == 0 ? "" : kProducts[product_], std::to_string(fid_),
        rng_.next(25) == 0 ? "1" : "0", kAccess[rng_.next(5)], licence(rng_)};
    char obj[768];
    int n = std::snprintf(
        obj, sizeof obj,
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
           "Content-Length: " + std::to_string(bodyBytes) + "\r\nConnection: close\r\n\r\n";
  }

  void newKey() {
    ++key_;
    std::snprintf(haspid_, sizeof haspid_, "%u", 1450100000u + key_ * 7919u);
    ven_ = kVendors[rng_.next(4)];
    left_ = 1 + rng_.next(60);
    fid_ = static_cast<int>(rng_.next(100));
    productLeft_ = 0;
  }
  void newProduct() {
    product_ = rng_.next(sizeof kProducts / sizeof *kProducts);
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
  do w.feature();
  while (w.size() < bytes);
  w.finish();
  return page;
}

const Page &cachedPage(int features) {
  static std::map<int, std::unique_ptr<Page>> pages;
  std::unique_ptr<Page> &p = pages[features];
  if (!p) p.reset(new Page(makePage(features)));
  return *p;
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

std::uint64_t packedBytes(const Page &page) {
  return sizeof(FeatList) + page.digest.objects * sizeof(FeatRecord) + page.poolBytes;
}

}  // namespace bench
