/*
 * Turns a scan's record list into rows of features, products and keys. buildRows walks the list
 * once to select and group the records, lays them out group by group, makes each row with its
 * local times and days left, and then numbers repeated features. Verdicts come afterwards from
 * judgeRows, which passes each row's facts to judge. The grouping tables hold views of the
 * records' strings, so the list must stay in place while buildRows runs.
 */
#include "model/rows.h"

#include <unordered_map>

#include "model/expiry.h"
#include "model/calendar.h"

namespace kovhasp::tool {

namespace {

bool selected(const Record &r, const Query &q) {
  if (q.localOnly && r.raw().isloc == 0) return false;
  if (q.key && r.key() != *q.key) return false;
  if (q.product && r.product() != *q.product) return false;
  if (q.vendor && r.vendor() != *q.vendor) return false;
  // An exclusion's missing parts match anything: with a key alone it drops every feature of that
  // key.
  for (const Exclusion &e : q.exclude)
    if (r.key() == e.key && (!e.product || r.product() == *e.product) && (!e.feature || r.feature() == *e.feature))
      return false;
  return true;
}

FeatureRow rowOf(const Record &r, std::optional<std::string_view> text, std::int64_t now, LocalClock &clock) {
  FeatureRow row;
  row.key = r.key();
  row.vendor = r.vendor();
  row.product = r.product();
  row.feature = r.feature();
  row.local = r.raw().isloc != 0;
  row.address = addressText(r.ip());
  row.access = r.access();
  row.unusable = r.unusable();
  row.licence = readLicence(r.licence(), text);
  if (row.licence.start) row.startSeconds = clock.seconds(*row.licence.start);
  if (row.licence.end) row.endSeconds = clock.seconds(*row.licence.end);
  // An end that is no calendar date leaves no seconds, so daysLeft and expired stay as they were,
  // unless the form itself says expired.
  if (row.endSeconds) {
    row.daysLeft = daysLeft(*row.endSeconds, now);
    row.expired = expired(*row.endSeconds, now);
  } else if (row.licence.form == Form::expired) {
    row.expired = true;
  }
  return row;
}

// A record's key, vendor, product and feature: what tells one feature from
// another, and a second licence of it from the first.
struct Identity {
  std::string_view key, vendor, product;
  int feature;
  bool operator==(const Identity &o) const {
    return feature == o.feature && key == o.key && product == o.product && vendor == o.vendor;
  }
};

struct IdentityHash {
  std::size_t operator()(const Identity &i) const {
    const std::hash<std::string_view> h;
    std::size_t v = h(i.key);
    v = v * 31 + h(i.product);
    v = v * 31 + h(i.vendor);
    return v * 31 + static_cast<std::size_t>(i.feature);
  }
};

struct KeyGroup {
  std::vector<std::size_t> products;  // indexes into the product groups
  std::unordered_map<std::string_view, std::size_t> byName;
};

}  // namespace

std::string addressText(const std::array<std::uint8_t, 4> &ip) {
  if ((ip[0] | ip[1] | ip[2] | ip[3]) == 0) return std::string();
  char s[15];
  std::size_t n = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) s[n++] = '.';
    const int v = ip[i];
    if (v >= 100) s[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) s[n++] = static_cast<char>('0' + v / 10 % 10);
    s[n++] = static_cast<char>('0' + v % 10);
  }
  return std::string(s, n);
}

// The part after the last slash is the feature only when it is 1 to 9 digits, which fit an int:
// K/P/5 is product P, feature 5, while K/A/B is product A/B. With a single slash the rest is the
// product even if it is a number, so K/5 names product 5. An empty key or product gives none.
std::optional<Exclusion> parseExclusion(std::string_view s) {
  Exclusion e;
  const std::size_t slash = s.find('/');
  e.key = std::string(s.substr(0, slash));
  if (e.key.empty()) return std::nullopt;
  if (slash == std::string_view::npos) return e;
  std::string_view rest = s.substr(slash + 1);
  const std::size_t last = rest.rfind('/');
  if (last != std::string_view::npos) {
    const std::string_view tail = rest.substr(last + 1);
    bool digits = !tail.empty() && tail.size() <= 9;
    for (char c : tail) digits = digits && c >= '0' && c <= '9';
    if (digits) {
      int n = 0;
      for (char c : tail) n = n * 10 + (c - '0');
      e.feature = n;
      rest = rest.substr(0, last);
    }
  }
  if (rest.empty()) return std::nullopt;
  e.product = std::string(rest);
  return e;
}

RowFacts factsOf(const FeatureRow &r) {
  RowFacts f;
  f.daysLeft = r.daysLeft;
  f.ended = r.expired.value_or(false);
  f.unusable = r.unusable;
  // For a period the count is in days, so only an executions licence hands it on.
  if (r.licence.form == Form::executions) f.executions = r.licence.count;
  f.unknownForm = r.licence.form == Form::other;
  return f;
}

void judgeRows(std::vector<FeatureRow> &rows, const Policy &p) {
  for (FeatureRow &r : rows) r.verdict = judge(factsOf(r), p);
}

Rows buildRows(const FeatList *list, const Query &q, std::int64_t now, const LicenceTexts &texts) {
  // One walk gives every selected record its product group (a key and a
  // product name); the rows are then laid out group by group, each group's
  // records in page order, by counting.
  const RecordRange records = list ? RecordRange(KovHASPrecords(list), list->count) : RecordRange(nullptr, 0);
  std::vector<std::size_t> groupOf;  // per selected record
  std::vector<const FeatRecord *> picked;
  std::vector<std::size_t> place;                // per selected record: its index in the list
  std::vector<std::size_t> groupKey, groupSize;  // per product group
  std::vector<std::string_view> groupName;
  std::vector<KeyGroup> keys;
  Rows rows;
  std::unordered_map<std::string_view, std::size_t> keyIndex;
  std::string_view lastKey, lastProduct;
  std::size_t lastGroup = 0;
  bool haveLast = false;
  std::size_t index = 0;
  for (Record r : records) {
    // Counts the records passed over too, as texts takes a place in the whole list.
    const std::size_t at = index++;
    if (!selected(r, q)) continue;
    std::size_t g;
    // haveLast keeps a first record with an empty key and product from matching the unset views
    // and taking a group that does not exist yet.
    if (haveLast && r.key() == lastKey && r.product() == lastProduct) {
      g = lastGroup;  // the common case: a run of one key's product
    } else {
      // keys and rows.keys grow together, so one index serves both; the key's vendor and address
      // come from its first selected record.
      auto [k, newKey] = keyIndex.try_emplace(r.key(), keys.size());
      if (newKey) {
        keys.emplace_back();
        KeyRow kr;
        kr.key = r.key();
        kr.vendor = r.vendor();
        kr.address = addressText(r.ip());
        rows.keys.push_back(std::move(kr));
      }
      KeyGroup &key = keys[k->second];
      // Group numbers are given in order of first sight, under whichever key, so they are not yet
      // the order of output.
      auto [p, newProduct] = key.byName.try_emplace(r.product(), groupSize.size());
      if (newProduct) {
        key.products.push_back(groupSize.size());
        groupKey.push_back(k->second);
        groupName.push_back(r.product());
        groupSize.push_back(0);
      }
      g = p->second;
      lastKey = r.key();
      lastProduct = r.product();
      lastGroup = g;
      haveLast = true;
    }
    ++groupSize[g];
    groupOf.push_back(g);
    picked.push_back(&r.raw());
    place.push_back(at);
    KeyRow &kr = rows.keys[groupKey[g]];
    kr.local = kr.local || r.raw().isloc != 0;
    ++kr.features;
  }

  // Where each group's rows start: keys in order, their products in order.
  std::vector<std::size_t> next(groupSize.size());
  // Groups met as A/X, B/Y, A/Z with sizes 2, 1, 1 start at 0, 3 and 2, since A's products come
  // before B's.
  std::size_t at = 0;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    rows.keys[k].products = static_cast<int>(keys[k].products.size());
    for (std::size_t g : keys[k].products) {
      next[g] = at;
      at += groupSize[g];
      ProductRow pr;
      pr.key = rows.keys[k].key;
      pr.product = groupName[g];
      pr.features = static_cast<int>(groupSize[g]);
      rows.products.push_back(pr);
    }
  }
  std::vector<std::pair<const FeatRecord *, std::size_t>> ordered(picked.size());
  // Each store moves its group's entry on by one, so next no longer holds the starts after this
  // loop.
  for (std::size_t i = 0; i < picked.size(); ++i) ordered[next[groupOf[i]]++] = {picked[i], place[i]};
  rows.features.reserve(ordered.size());
  // One clock for all rows, so the days it remembers are shared among them.
  LocalClock clock;
  for (const auto &[r, i] : ordered)
    rows.features.push_back(rowOf(Record(*r), texts ? texts(i) : std::nullopt, now, clock));

  // Repeats: a row's key and product are its group's, so within a group
  // the vendor and the feature number tell records apart.  A small group,
  // the common case, is searched backwards for the latest equal row; a
  // large one goes through a table.
  constexpr std::size_t kSmallGroup = 32;
  std::unordered_map<Identity, int, IdentityHash> seen;
  std::vector<FeatureRow> &f = rows.features;
  std::size_t begin = 0;
  for (const ProductRow &p : rows.products) {
    const std::size_t end = begin + static_cast<std::size_t>(p.features);
    if (end - begin <= kSmallGroup) {
      for (std::size_t i = begin + 1; i < end; ++i)
        for (std::size_t j = i; j-- > begin;)
          if (f[j].feature == f[i].feature && f[j].vendor == f[i].vendor) {
            // The latest equal row already has its final number, as rows are numbered front to
            // back; this row's is one more.
            f[i].repeat = f[j].repeat + 1;
            break;
          }
    } else {
      // A missing entry starts at 0, so the first row gets 1 and an equal one after it 2.
      seen.clear();
      for (std::size_t i = begin; i < end; ++i)
        f[i].repeat = ++seen[Identity{f[i].key, f[i].vendor, f[i].product, f[i].feature}];
    }
    begin = end;
  }
  return rows;
}

}  // namespace kovhasp::tool
