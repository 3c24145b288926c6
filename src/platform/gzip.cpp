/*
 * Compresses and inflates whole in-memory buffers as gzip through zlib. compress runs one deflate
 * stream into a string sized by deflateBound and reports failure as an empty string. decompress
 * grows its buffer while inflating, restarts the inflater for each further member, and turns
 * zlib's return codes into Error messages. Both hand zlib at most UINT_MAX bytes per call because
 * its counters are unsigned int.
 */
#include "platform/gzip.h"

#include <zlib.h>

#include <climits>

namespace kestrova::gzip {
namespace {
constexpr int kGzipWindow = 15 + 16;  // 32 KiB window, gzip wrapper
constexpr std::size_t kMaxChunk = UINT_MAX;
}  // namespace

std::string compress(std::string_view data) {
  z_stream zs{};
  // Failure returns an empty string; a successful call never does, since even empty input gets a
  // gzip header and trailer.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  std::string out;
  // deflateBound covers the gzip header and trailer; one pass fills it.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  std::size_t inLeft = data.size();
  std::size_t produced = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (produced == out.size()) out.resize(out.size() * 2 + 64);
    std::size_t inChunk = std::min(inLeft, kMaxChunk);
    std::size_t outChunk = std::min(out.size() - produced, kMaxChunk);
    zs.avail_in = static_cast<uInt>(inChunk);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = static_cast<uInt>(outChunk);
    // Z_FINISH is passed only once the rest of the input fits in this chunk. deflate advances
    // next_in itself, so only the counts are worked out again here.
    rc = deflate(&zs, inLeft == inChunk ? Z_FINISH : Z_NO_FLUSH);
    inLeft -= inChunk - zs.avail_in;
    produced += outChunk - zs.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      deflateEnd(&zs);
      return {};
    }
  }
  deflateEnd(&zs);
  out.resize(produced);
  return out;
}

Result<std::string> decompress(std::string_view data) {
  z_stream zs{};
  if (inflateInit2(&zs, kGzipWindow) != Z_OK) return Error("gzip: inflate init failed");
  std::string out;
  // Starts at 4096 bytes for input under 1 KiB, otherwise at four times the input (10 KiB in gives
  // 40 KiB), then doubles whenever it is full.
  out.resize(data.size() < 1024 ? 4096 : data.size() * 4);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  std::size_t inLeft = data.size();
  std::size_t produced = 0;
  int rc = Z_OK;
  while (true) {
    if (produced == out.size()) out.resize(out.size() * 2);
    std::size_t inChunk = std::min(inLeft, kMaxChunk);
    std::size_t outChunk = std::min(out.size() - produced, kMaxChunk);
    zs.avail_in = static_cast<uInt>(inChunk);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = static_cast<uInt>(outChunk);
    rc = inflate(&zs, Z_NO_FLUSH);
    inLeft -= inChunk - zs.avail_in;
    produced += outChunk - zs.avail_out;
    if (rc == Z_STREAM_END) {
      if (inLeft == 0) break;
      // Another member follows (RFC 1952 allows concatenated members).
      if (inflateReset(&zs) != Z_OK) {
        inflateEnd(&zs);
        return Error("gzip: inflate reset failed");
      }
      continue;
    }
    // Input ran out while output room was left, so the stream stopped before its end, as with
    // empty input or a cut-off member.
    if (rc == Z_BUF_ERROR && zs.avail_out != 0) {
      inflateEnd(&zs);
      return Error("gzip: unexpected end of data");
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      std::string msg = zs.msg ? zs.msg : "corrupt data";
      inflateEnd(&zs);
      return Error("gzip: " + msg);
    }
  }
  inflateEnd(&zs);
  out.resize(produced);
  return out;
}

}  // namespace kestrova::gzip
