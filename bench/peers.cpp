/*
 * Runs one JSON array through simdjson, RapidJSON or nlohmann::json and sums the same figures each
 * time. Each reader parses the text, then hands readObject a lookup lambda for every element, so
 * the checks and sums are shared and only parsing and member access differ. Sums are added to *out
 * without clearing it, so start with a fresh PeerResult. A reader stops at the first bad element
 * and returns false, leaving in *out what was added before it.
 */
#include "peers.h"

#include <charconv>
#include <string_view>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <simdjson.h>

namespace bench {
namespace {

// The members the feature table parser reads, in its order.
constexpr std::string_view kNames[10] = {"ndx",    "isloc", "ip",       "ven", "haspid",
                                         "prname", "fid",   "unusable", "acc", "lic"};
// Indexes into kNames, to be changed together with its order: kNames[6] is "fid".
enum { kVen = 3, kHaspid = 4, kPrname = 5, kFid = 6 };

// Reads the ten members of one object through get(name, &value), which
// returns false when the member is missing or is no string, into *out.
template <class Get>
bool readObject(Get get, PeerResult *out) {
  // These views borrow the parsed document's characters, so they are used only within this call.
  std::string_view v[10];
  for (int i = 0; i < 10; ++i) {
    if (!get(kNames[i], &v[i])) return false;
    out->valueBytes += v[i].size();
  }
  int fid = 0;
  // An empty fid, or one too large for int, fails the object after its valueBytes were added but
  // before the digest changes.
  if (std::from_chars(v[kFid].data(), v[kFid].data() + v[kFid].size(), fid).ec != std::errc()) return false;
  Digest &d = out->digest;
  ++d.objects;
  d.fidSum += static_cast<std::uint64_t>(fid);
  d.textBytes += v[kVen].size() + v[kHaspid].size() + v[kPrname].size();
  return true;
}

}  // namespace

struct SimdjsonReader::Impl {
  simdjson::dom::parser parser;
};

SimdjsonReader::SimdjsonReader() : impl_(new Impl) {}
// Defined here, where Impl is complete, because unique_ptr must be able to delete it.
SimdjsonReader::~SimdjsonReader() = default;

const std::size_t SimdjsonReader::kPadding = simdjson::SIMDJSON_PADDING;

std::string SimdjsonReader::padded(const char *text, std::size_t size) {
  std::string s(text, size);
  s.append(kPadding, '\0');
  return s;
}

std::string SimdjsonReader::kernel() { return std::string(simdjson::get_active_implementation()->name()); }

bool SimdjsonReader::force(const char *name) {
  const simdjson::implementation *impl = name ? simdjson::get_available_implementations()[name]
                                              : simdjson::get_available_implementations().detect_best_supported();
  // An unknown name yields null; a kernel this processor lacks is refused before the switch.
  if (!impl || !impl->supported_by_runtime_system()) return false;
  simdjson::get_active_implementation() = impl;
  return true;
}

bool SimdjsonReader::read(const char *json, std::size_t size, PeerResult *out) {
  simdjson::dom::array features;
  // The false turns off simdjson's padded copy, so it reads the caller's buffer directly, past
  // size.
  if (impl_->parser.parse(json, size, false).get_array().get(features) != simdjson::SUCCESS) return false;
  for (simdjson::dom::element e : features) {
    simdjson::dom::object obj;
    if (e.get_object().get(obj) != simdjson::SUCCESS) return false;
    auto get = [&](std::string_view name, std::string_view *v) {
      // A missing member's error passes through get_string, so one comparison covers both
      // failures.
      return obj.at_key(name).get_string().get(*v) == simdjson::SUCCESS;
    };
    if (!readObject(get, out)) return false;
  }
  return true;
}

bool readRapidjsonInsitu(char *json, PeerResult *out) {
  rapidjson::Document doc;
  // Strings are decoded inside json itself, so a second parse needs a fresh copy.
  doc.ParseInsitu(json);
  if (doc.HasParseError() || !doc.IsArray()) return false;
  for (const rapidjson::Value &obj : doc.GetArray()) {
    if (!obj.IsObject()) return false;
    auto get = [&](std::string_view name, std::string_view *v) {
      rapidjson::Value key(rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size())));
      auto m = obj.FindMember(key);
      if (m == obj.MemberEnd() || !m->value.IsString()) return false;
      *v = std::string_view(m->value.GetString(), m->value.GetStringLength());
      return true;
    };
    if (!readObject(get, out)) return false;
  }
  return true;
}

bool readNlohmann(const char *json, std::size_t size, PeerResult *out) {
  // With exceptions off, bad text gives a discarded value, which is_array rejects.
  const nlohmann::json doc = nlohmann::json::parse(json, json + size, nullptr, false);
  if (!doc.is_array()) return false;
  for (const nlohmann::json &obj : doc) {
    auto get = [&](std::string_view name, std::string_view *v) {
      auto m = obj.find(name);
      if (m == obj.end() || !m->is_string()) return false;
      *v = m->get_ref<const std::string &>();
      return true;
    };
    if (!obj.is_object() || !readObject(get, out)) return false;
  }
  return true;
}

}  // namespace bench
