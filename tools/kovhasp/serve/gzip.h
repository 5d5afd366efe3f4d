// gzip (RFC 1952) through zlib, for answers to clients that take it.
#ifndef KOVHASP_TOOL_SERVE_GZIP_H
#define KOVHASP_TOOL_SERVE_GZIP_H

#include <string>
#include <string_view>

namespace kovhasp::tool {

// The level answers are compressed at: chosen by bench/serve (the time to
// compress a 40,000-feature page against the bytes saved).
constexpr int kGzipLevel = 1;

// `data` gzipped at `level` (1-9); throws std::bad_alloc when zlib or the
// string cannot get memory.
std::string gzip(std::string_view data, int level = kGzipLevel);

}  // namespace kovhasp::tool

#endif
