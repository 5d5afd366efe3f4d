/*
 * Keeps the current configuration of a running server and replaces it when its files change.
 * `load` builds a complete Site and a digest of the files behind it; `poll` compares digests and
 * swaps in a new Site only if it loaded without error, while connections go on holding the one
 * they started with. The watcher thread repeats `poll` until the destructor stops it.
 */
#include "serve/web.h"

namespace kovhasp::tool::web {

std::vector<std::string> Live::files(const Config &c) const {
  std::vector<std::string> out{path_};
  for (const Item *i : {&c.tls.certFile, &c.tls.keyFile, &c.tls.clientCaFile})
    if (i->given()) out.push_back(c.resolve(i->text));
  return out;
}

namespace {

// The digest of what each file held (or why it could not be read), in
// order.
class Reading {
 public:
  // The byte count marks where each content ends, so bytes cannot shift between neighbouring files
  // unnoticed: "ab" goes in as 2:ab.
  void add(const std::string &path, bool ok, const std::string &bytes) {
    data_ += path;
    data_ += ok ? '\1' : '\0';
    data_ += std::to_string(bytes.size());
    data_ += ':';
    data_ += bytes;
  }
  void add(const std::string &path) {
    std::string bytes, why;
    const bool ok = readFile(path, &bytes, &why);
    // The reason stands in for the content, so a file that vanishes or becomes readable changes
    // the digest.
    add(path, ok, ok ? bytes : why);
  }
  Live::Digest digest() const { return sha256(data_); }

 private:
  std::string data_;
};

}  // namespace

std::shared_ptr<const Site> Live::load(const Site *before, std::string *error, std::vector<std::string> *watch,
                                       Digest *digest) const {
  auto site = std::make_shared<Site>();
  Reading reading;
  *watch = {path_};
  std::string text;
  const bool read = readFile(path_, &text, error);
  reading.add(path_, read, read ? text : *error);
  if (!read || !parseText(text, path_, &site->config, error)) {
    *digest = reading.digest();
    return nullptr;
  }
  *watch = files(site->config);
  // Starts at 1 because the configuration itself went in above, from the very bytes that were
  // parsed.
  for (std::size_t i = 1; i < watch->size(); ++i) reading.add((*watch)[i]);
  *digest = reading.digest();
  // The TLS layer reads its files again: a change between the two readings
  // shows in the next poll's digest.
  if (site->config.tlsOn && !(site->tls = makeTlsContext(site->config, error))) return nullptr;
  site->gate = std::make_unique<Gate>(site->config, before ? before->gate.get() : nullptr);
  return site;
}

std::unique_ptr<Live> Live::open(const std::string &path, Log log, std::string *error) {
  std::unique_ptr<Live> live(new Live(path, std::move(log)));
  live->site_ = live->load(nullptr, error, &live->files_, &live->digest_);
  if (!live->site_) return nullptr;
  return live;
}

Live::~Live() {
  {
    // Set under the lock so that the watcher cannot miss the notice between testing the flag and
    // going to sleep.
    std::lock_guard<std::mutex> lock(watchMutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

std::shared_ptr<const Site> Live::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return site_;
}

void Live::poll() {
  Reading now;
  for (const std::string &f : files_) now.add(f);
  if (now.digest() == digest_) return;
  // What was tried is watched from now on, good or bad, so a bad change
  // is logged once and its mending is seen.
  std::string error;
  const std::shared_ptr<const Site> before = current();
  std::shared_ptr<const Site> next = load(before.get(), &error, &files_, &digest_);
  // Refused after `load` has updated files_ and digest_, so this too is logged once.
  if (next && (next->tls != nullptr) != (before->tls != nullptr)) {
    next = nullptr;
    error = path_ + ": switches between HTTP and HTTPS, which needs a restart of kovhasp serve";
  }
  if (next) {
    {
      // Held for the swap alone; current() never waits for files to be read.
      std::lock_guard<std::mutex> lock(mutex_);
      site_ = std::move(next);
    }
    log_("read " + path_ + " again");
  } else {
    log_(error + "; keeping the configuration read before");
  }
}

void Live::watch(std::chrono::milliseconds every) {
  // Call at most once: assigning over a running thread ends the program.
  watcher_ = std::thread([this, every] {
    std::unique_lock<std::mutex> lock(watchMutex_);
    while (!stop_.wait_for(lock, every, [this] { return stopping_; })) {
      // Released during the poll so that the destructor can set its flag; the join then waits for
      // that poll to finish.
      lock.unlock();
      poll();
      lock.lock();
    }
  });
}

}  // namespace kovhasp::tool::web
