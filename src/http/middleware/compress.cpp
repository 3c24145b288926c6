#include "http/middleware/compress.h"

#include "http/wire.h"
#include "platform/gzip.h"

namespace kestrova::http::middleware {

Handler Gzip(Handler next) {
  return [next = std::move(next)](Request& r, Response& w) {
    if (r.headers.get("Accept-Encoding").find("gzip") == std::string_view::npos) {
      next(r, w);
      return;
    }
    w.headers.set("Content-Encoding", "gzip");
    w.headers.add("Vary", "Accept-Encoding");
    const std::size_t mark = w.body.size();
    next(r, w);
    // Closing the compressor always writes a complete stream; it implies a
    // 200 status when nothing was written, and is dropped when the status
    // allows no body.
    std::string compressed = gzip::compress(std::string_view(w.body).substr(mark));
    w.body.resize(mark);
    w.writeHeader(200);
    if (wire::bodyAllowedForStatus(w.status)) w.body.append(compressed);
  };
}

}  // namespace kestrova::http::middleware
