/*
 * Keeps an in-memory table of token revocations in step with the token_revocations table through
 * PostgreSQL LISTEN/NOTIFY. Start opens a session (connection, receiver, full read of the table,
 * first prune) and hands it to a thread running run(). run polls the socket, passes notifications
 * into the table and prunes every ten minutes. A failure in the loop or an unreadable payload
 * drops the session and marks the table not current until open succeeds again, with waits that
 * double from 100 ms up to 5 s.
 */
#include "postgres/token_revocations.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <charconv>
#include <string_view>
#include <unordered_map>

#include <pqxx/pqxx>

#include "platform/log.h"
#include "postgres/connection.h"
#include "postgres/db.h"

namespace kestrova::postgres {

namespace {

constexpr const char* kChannel = "token_revocations";
constexpr const char* kApplicationName = "kestrova token revocations";
// Times come back as whole microseconds since the Unix epoch, converted with fromMicros.
const std::string kSelectAll =
    "SELECT user_id, (extract(epoch FROM changed_at) * 1000000)::bigint FROM token_revocations";
constexpr auto kPruneEvery = std::chrono::minutes(10);
// Between attempts to connect again after a loss: doubling up to the last.
constexpr auto kFirstRetry = std::chrono::milliseconds(100);
constexpr auto kLastRetry = std::chrono::seconds(5);

// "<user id> <unix microseconds>", as the account store announces a change.
std::optional<std::pair<Uuid, Timestamp>> parseAnnouncement(std::string_view payload) {
  // For example, "<uuid> 1500000" splits at the first space, and 1500000 becomes 1 s and 500000000
  // ns; any text after the digits rejects the whole payload.
  const auto space = payload.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto user = Uuid::parse(payload.substr(0, space));
  std::int64_t micros = 0;
  const std::string_view digits = payload.substr(space + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), micros);
  if (!user || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return std::pair{*user, Timestamp::fromUnix(micros / 1'000'000, static_cast<std::int32_t>(micros % 1'000'000) * 1000)};
}

Timestamp fromMicros(std::int64_t micros) {
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t rest = micros % 1'000'000;
  // Division truncates toward zero, so negative values are shifted: -1 gives seconds -1 and rest
  // 999999, that is 999999000 ns.
  if (rest < 0) {
    rest += 1'000'000;
    --seconds;
  }
  return Timestamp::fromUnix(seconds, static_cast<std::int32_t>(rest * 1000));
}

}  // namespace

// One listening connection and its receiver.
struct TokenRevocationListener::Session {
  // Registers itself on the connection for kChannel when constructed; operator() runs on the
  // listening thread, from inside get_notifs.
  class Receiver final : public pqxx::notification_receiver {
   public:
    Receiver(pqxx::connection_base& c, usecase::RevocationTable& table, bool& garbled)
        : pqxx::notification_receiver(c, kChannel), table_(table), garbled_(garbled) {}
    void operator()(const std::string& payload, int) override {
      if (auto change = parseAnnouncement(payload)) {
        table_.record(change->first, change->second);
      } else {
        garbled_ = true;  // read the table again rather than miss a change
      }
    }

   private:
    usecase::RevocationTable& table_;
    bool& garbled_;
  };

  std::unique_ptr<Connection> conn;
  std::unique_ptr<Receiver> receiver;
  // Set by the receiver and checked by run after each get_notifs.
  bool garbled = false;
  // Set by prune; run compares it with the steady clock.
  std::chrono::steady_clock::time_point nextPrune;

  ~Session() { receiver.reset(); }  // before its connection
};

// If eventfd fails, wakeFd_ is -1: the destructor skips it, and poll ignores a negative
// descriptor, so waits just run to their timeout.
TokenRevocationListener::TokenRevocationListener(std::string url, std::int64_t tokenTTL)
    : url_(std::move(url)), tokenTTL_(tokenTTL), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TokenRevocationListener::~TokenRevocationListener() {
  // Cancelling first means that when the write wakes poll, run sees stop_ cancelled and leaves.
  // The descriptor is closed only after join, because the thread polls it.
  stop_.cancel();
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

Result<std::unique_ptr<TokenRevocationListener::Session>> TokenRevocationListener::open(const Context& ctx) {
  try {
    auto session = std::make_unique<Session>();
    session->conn = std::make_unique<Connection>(url_, ctx);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Turns off libpqxx's automatic reactivation of a lost connection, so the loss reaches run as
    // an exception and leads to a fresh read of the table.
    session->conn->inhibit_reactivation(true);
#pragma GCC diagnostic pop
    {
      // Named, so that the listening session can be told apart in pg_stat_activity.
      pqxx::nontransaction tx(*session->conn);
      // application_name is a session setting, so it applies to this connection only.
      tx.exec(std::string("SET application_name = '") + kApplicationName + "'");
    }
    // Listening starts before the read, so that no change falls between them.
    session->receiver = std::make_unique<Session::Receiver>(*session->conn, table_, session->garbled);
    std::unordered_map<Uuid, Timestamp, usecase::UuidHash> entries;
    {
      pqxx::nontransaction tx(*session->conn);
      for (const auto& row : tx.exec(kSelectAll)) {
        auto user = Uuid::parse(std::string_view(row[0].c_str(), row[0].size()));
        // Returning here destroys session, which removes the receiver before the connection.
        if (!user) return Error("token_revocations: unreadable user id " + std::string(row[0].c_str()));
        entries.emplace(*user, fromMicros(row[1].as<std::int64_t>()));
      }
    }
    // Changes recorded by this process meanwhile are in the table too.
    table_.replace(std::move(entries));
    prune(*session);
    return session;
  } catch (const std::exception& e) {
    // Every exception from connecting, the SET, the read or prune becomes a Result error instead
    // of leaving open.
    return databaseError(e);
  }
}

void TokenRevocationListener::prune(Session& session) {
  // Rows changed before now minus the token lifetime are removed from both the database and
  // memory.
  const Timestamp cutoff = Timestamp::nowUTC().addNanos(-tokenTTL_);
  pqxx::nontransaction tx(*session.conn);
  tx.exec_params("DELETE FROM token_revocations WHERE changed_at < $1", cutoff.rfc3339());
  table_.pruneBefore(cutoff);
  session.nextPrune = std::chrono::steady_clock::now() + kPruneEvery;
}

Status TokenRevocationListener::Start(const Context& ctx) {
  auto session = open(ctx);
  if (!session) return wrap("token revocations", session.error());
  // Set only after a successful open, so lookups report current from here on.
  current_.store(true, std::memory_order_release);
  thread_ = std::thread([this, s = std::move(session).value()]() mutable { run(std::move(s)); });
  return {};
}

void TokenRevocationListener::run(std::unique_ptr<Session> session) {
  auto retry = kFirstRetry;
  while (!stop_.cancelled()) {
    if (!session) {
      // Passing stop_ as the context lets the destructor cancel an attempt in progress.
      auto reopened = open(stop_);
      if (!reopened) {
        if (stop_.cancelled()) break;
        pollfd wake{wakeFd_, POLLIN, 0};
        ::poll(&wake, 1, static_cast<int>(retry.count()));
        // The wait above polls the eventfd, so the destructor's write ends it early. Waits go 100,
        // 200, 400 ms and so on, held at 5 s.
        retry = std::min<std::chrono::milliseconds>(retry * 2, kLastRetry);
        continue;
      }
      session = std::move(reopened).value();
      retry = kFirstRetry;
      current_.store(true, std::memory_order_release);
      log::println("token revocations: listening again, the table was read anew");
    }
    try {
      // The one-second poll timeout lets run check stop_ and the prune deadline even when no
      // notification arrives.
      pollfd fds[2] = {{session->conn->sock(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      if (fds[0].fd < 0) throw pqxx::broken_connection("connection closed");
      ::poll(fds, 2, 1000);
      if (stop_.cancelled()) break;
      // Reads whatever has arrived and calls the receiver for each notification on kChannel.
      session->conn->get_notifs();
      if (!session->conn->is_open()) throw pqxx::broken_connection("connection closed");
      // A garbled payload is handled as a loss: dropping the session makes open read the whole
      // table again.
      if (session->garbled) throw pqxx::failure("unreadable notification");
      if (std::chrono::steady_clock::now() >= session->nextPrune) prune(*session);
    } catch (const std::exception& e) {
      // From here until the table is read again, changes may be missed.
      current_.store(false, std::memory_order_release);
      log::println("token revocations: listening stopped: " + databaseError(e).message);
      session.reset();
    }
  }
}

}  // namespace kestrova::postgres
