#include "serve/gzip.h"

#include <zlib.h>

#include <new>

namespace kovhasp::tool {

std::string gzip(std::string_view data, int level) {
  z_stream z{};
  // 15 + 16: the largest window, with a gzip header and trailer.
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  std::string out;
  try {
    out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
  } catch (...) {
    deflateEnd(&z);
    throw;
  }
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef *>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  // deflateBound leaves room for all of it in one call.
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::bad_alloc();
  out.shrink_to_fit();
  return out;
}

}  // namespace kovhasp::tool
