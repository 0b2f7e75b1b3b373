#pragma once
// One MariaDB Connector/C connection driven through the client's
// non-blocking API, so that every wait on the network is bounded by a
// deadline. When the deadline passes in the middle of an operation, the
// network connection is torn down, the server is asked over a fresh,
// short-lived connection to stop the statement it was running ("KILL QUERY"),
// and the session refuses all later work with deadlineExceededText. A
// SIGINT or SIGTERM during a call takes the same path (see interrupt.h),
// then waits, bounded, until the server no longer runs the session, and the
// call fails with interruptedText.
//
// Single-threaded: a session and everything borrowed from it are used by one
// thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/client_handles.h"
#include "db/deadline.h"
#include "db/dsn.h"
#include "platform/error.h"
#include "platform/interrupt.h"

class Session {
 public:
  Session() = default;
  // Closes the connection, waiting at most a couple of seconds for the
  // server to take the goodbye.
  ~Session();
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects with the client options of `config`: address, account, TLS
  // mode, timeouts, compression, capabilities, connection attributes,
  // authentication methods and local-file loading. Sends no statement.
  // Fails with the server's error ("Error %d (%s): %s"), the client's own
  // message for a network failure, deadlineExceededText when the deadline
  // passes first, or a message naming an option the client cannot honour.
  // Every wait of the session on the network is bounded by `waitBound`.
  [[nodiscard]] static Result<Session> connect(const DsnConfig& config, const Deadline& deadline,
                                               WaitBound waitBound = nullptr);

  // The live handle; null once the session has been closed or aborted.
  [[nodiscard]] MYSQL* handle() const { return mysql_; }

  // Fails with deadlineExceededText when the session was aborted by a
  // deadline or `deadline` has already passed, so that no network work
  // starts; with "connection is closed" on a closed session.
  [[nodiscard]] Status usable(const Deadline& deadline) const;

  // Runs one non-blocking client call: start() and then cont(events) with
  // the events that occurred, until the client reports completion. The
  // call's own outcome stays in the caller's return slot; this fails only
  // when the session is unusable or the deadline passes, in which case the
  // session is aborted.
  template <class Start, class Cont>
  [[nodiscard]] Status run(const Deadline& deadline, Start start, Cont cont);

  // Runs one non-blocking client call on the handle whose outcome is a
  // status slot, 0 for success: start(&slot, handle), then
  // cont(&slot, handle, events). Fails as run() does, or with lastError()
  // when the call reports an error.
  template <class Slot, class Start, class Cont>
  [[nodiscard]] Status call(const Deadline& deadline, Start start, Cont cont);

  // The connection's last error in the operator's form: "Error %d (%s): %s"
  // for a server error (without the SQLSTATE part when there is none), the
  // client's message otherwise, as they word it. Neither repeats the
  // password; a DSN part that may hold a piece of it (see DsnPasswordSpill)
  // is shown as "***".
  [[nodiscard]] Error lastError() const;
  // The same for the last error of a statement handle of this session.
  [[nodiscard]] Error statementError(MYSQL_STMT* statement) const;
  // A text built from the client's settings, with the parts that may hold a
  // piece of the password hidden in the same way.
  [[nodiscard]] Error clientError(std::string text) const;
  // Whether the last call failed because the network connection broke (the
  // server gone, the connection lost or its read or write timeout run out):
  // what the server made of the call's request is then unknown.
  [[nodiscard]] bool connectionLost() const;

  // Whether TLS protects the connection.
  [[nodiscard]] bool encrypted() const;

  // The server's id for this connection, as KILL and the process list show
  // it; 0 when not connected.
  [[nodiscard]] std::uint64_t threadId() const { return threadId_; }

  // Releases a result of this session, reading and discarding the rows it
  // has left. When the session is gone or the deadline has passed, the
  // result is released without network work and the session is given up.
  Status releaseResult(MYSQL_RES* result, const Deadline& deadline);

  // Reads and discards the further results a multi-statement text left
  // behind. Fails with the first statement error among them.
  [[nodiscard]] Status discardPendingResults(const Deadline& deadline);

  // Gives up the connection without any more network work, for a caller
  // that may not wait any longer: interrupt() makes every network operation
  // fail at once, so the caller can release what it holds of the handle;
  // then discard() closes the handle, asks the server to stop the statement
  // and marks the session as aborted.
  void interrupt() const;
  void discard() { finishAbort(true); }

 private:
  struct Settings;

  Session(MYSQL* mysql, std::shared_ptr<const Settings> settings)
      : mysql_(mysql), settings_(std::move(settings)) {}

  // The texts errors must not repeat.
  const std::vector<std::string>& hidden() const;
  WaitBound waitBound() const;

  static Result<Session> connectOnce(const std::shared_ptr<const Settings>& settings,
                                     const Deadline& deadline, bool withTls);

  // Waits for the events a suspended call asks for. Returns the events that
  // occurred, -1 once the deadline has passed, or -2 once an interrupt is
  // requested.
  int await(int status, const Deadline& deadline) const;
  // Every event a suspended call can wait for.
  static int everyEvent();
  // Closes the torn-down connection, asks the server to stop the statement
  // that may still run for it, and marks the session as aborted. A call that
  // could not be wound down leaves its handle unreleased rather than risk
  // releasing it in use.
  // After an interrupt it then waits until the server no longer lists the
  // session, at most interruptWaitBound.
  void finishAbort(bool callFinished, bool interrupted = false);
  void close();

  MYSQL* mysql_ = nullptr;
  std::shared_ptr<const Settings> settings_;
  std::uint64_t threadId_ = 0;
  bool aborted_ = false;
  bool interrupted_ = false;  // aborted by a signal, not the deadline
  bool usedTls_ = false;
  // Only a session the caller opened asks the server to stop its statement;
  // the short-lived connection that asks does not.
  bool killOnAbort_ = false;
};

template <class Start, class Cont>
Status Session::run(const Deadline& deadline, Start start, Cont cont) {
  if (auto ok = usable(deadline); !ok) return ok;
  const DeferInterrupts defer;
  int status = start();
  while (status != 0) {
    const int events = await(status, deadline);
    if (events < 0) {
      interrupt();
      // Every operation on the socket now fails at once; let the call see
      // that and return before its handle is released.
      constexpr int maxSteps = 64;
      const int all = everyEvent();
      for (int step = 0; status != 0 && step < maxSteps; ++step) {
        status = cont(status & all);
      }
      const bool interrupted = events == -2;
      finishAbort(status == 0, interrupted);
      if (interrupted) return failure(std::string(interruptedText), ErrorKind::interrupted);
      return failure(std::string(deadlineExceededText));
    }
    status = cont(events);
  }
  return {};
}

template <class Slot, class Start, class Cont>
Status Session::call(const Deadline& deadline, Start start, Cont cont) {
  MYSQL* const mysql = mysql_;
  Slot returned{};
  auto ran = run(
      deadline, [&] { return start(&returned, mysql); },
      [&](int events) { return cont(&returned, mysql, events); });
  if (!ran) return ran;
  if (returned != 0) return failure(lastError());
  return {};
}
