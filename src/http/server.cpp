/*
 * Server is a thin front for Listener: the constructor hands it the options and both handlers, and
 * every other method forwards to it.
 */
#include "http/server.h"

#include "http/listener.h"

namespace kestrova::http {

Server::Server(ServerOptions opts, Handler handler, Handler bodyTooLarge) {
  // Without a handler of its own, a request whose body is over the limit gets a plain 413.
  if (!bodyTooLarge) {
    bodyTooLarge = [](Request&, Response& w) { writePlainError(w, "http: request body too large", 413); };
  }
  listener_ = std::make_unique<Listener>(std::move(opts), std::move(handler), std::move(bodyTooLarge));
}

Server::~Server() = default;

Status Server::listen() { return listener_->listen(); }

unsigned short Server::boundPort() const { return listener_->boundPort(); }

Status Server::serve() { return listener_->serve(); }

void Server::shutdown(std::chrono::milliseconds grace) { listener_->shutdown(grace); }

}  // namespace kestrova::http
