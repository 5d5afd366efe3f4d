#include "serve/web.h"

namespace kovhasp::tool::web {

std::vector<std::string> Live::files(const Config &c) const {
  std::vector<std::string> out{path_};
  for (const Item *i : {&c.tls.certFile, &c.tls.keyFile, &c.tls.clientCaFile})
    if (i->given()) out.push_back(c.resolve(i->text));
  return out;
}

std::vector<std::uint64_t> Live::stampsOf(const std::vector<std::string> &files) const {
  std::vector<std::uint64_t> out;
  for (const std::string &f : files) out.push_back(fileStamp(f));
  return out;
}

std::shared_ptr<const Site> Live::load(std::string *error, std::vector<std::string> *watch,
                                       std::vector<std::uint64_t> *stamps) const {
  auto site = std::make_shared<Site>();
  // The stamps before the reading, so a change during it is seen next time.
  *watch = {path_};
  *stamps = stampsOf(*watch);
  if (!parseFile(path_, &site->config, error)) return nullptr;
  *watch = files(site->config);
  *stamps = stampsOf(*watch);
  if (site->config.tlsOn && !(site->tls = makeTlsContext(site->config, error))) return nullptr;
  site->gate = std::make_unique<Gate>(site->config);
  return site;
}

std::unique_ptr<Live> Live::open(const std::string &path, Log log, std::string *error) {
  std::unique_ptr<Live> live(new Live(path, std::move(log)));
  live->site_ = live->load(error, &live->files_, &live->stamps_);
  if (!live->site_) return nullptr;
  return live;
}

std::shared_ptr<const Site> Live::current() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stampsOf(files_) == stamps_) return site_;
  // What was tried is watched from now on, good or bad, so a bad change
  // is logged once and its mending is seen.
  std::string error;
  std::shared_ptr<const Site> next = load(&error, &files_, &stamps_);
  if (next && (next->tls != nullptr) != (site_->tls != nullptr)) {
    next = nullptr;
    error = path_ + ": switches between HTTP and HTTPS, which needs a restart of kovhasp serve";
  }
  if (next) {
    site_ = std::move(next);
    log_("read " + path_ + " again");
  } else {
    log_(error + "; keeping the configuration read before");
  }
  return site_;
}

}  // namespace kovhasp::tool::web
