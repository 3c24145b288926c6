/*
 * Logger times the next handler from the request's start and prints one escaped line after it
 * returns. chain folds a list of wrappers around a handler.
 */
#include "http/middleware/logging.h"

#include <chrono>
#include <vector>

#include "platform/duration.h"
#include "platform/log.h"

namespace kestrova::http::middleware {

Handler Logger(Handler next) {
  return [next = std::move(next)](Request& r, Response& w) {
    const auto start = r.start();  // the whole request, its body included
    next(r, w);
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    std::string line;
    line.reserve(r.method.size() + r.path.size() + 16);
    log::appendEscaped(line, r.method);
    line.push_back(' ');
    log::appendEscaped(line, r.path);  // decoded: %0A is a line feed here
    line.push_back(' ');
    line.append(duration::format(elapsed));
    log::println(line);
  };
}

Handler chain(Handler h, std::initializer_list<Middleware> wrappers) {
  std::vector<Middleware> list(wrappers);
  // Applying the wrappers last to first leaves the first one outermost: chain(h, {A, B}) gives
  // A(B(h)).
  for (auto it = list.rbegin(); it != list.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

}  // namespace kestrova::http::middleware
