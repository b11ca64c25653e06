// tobrelio-server, native: the server over the simulated platform, for the
// tests and the benchmark on Linux. Its boards come from TOBRELIO_SIM_BOARDS
// (board numbers in enumeration order); --sim-control reads control lines
// for them on standard input and answers each on standard output.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "console_event_log.h"
#include "environment.h"
#include "program.h"
#include "sim_boards.h"
#include "tobrelio_version.h"

namespace {

// Answers control lines until standard input ends or `stop` is set; polls so
// that it never blocks the program's end.
void ControlLines(tobrelio_server::SimulatedBoards &boards, const std::atomic<bool> &stop) {
  std::string pending;
  char buffer[512];
  while (!stop) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&input, 1, 100);
    if (ready < 0) return;
    if (ready == 0) continue;
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) return;  // the end of standard input leaves the server running
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string answer = boards.Control(line) + "\n";
      std::fwrite(answer.data(), 1, answer.size(), stdout);
      std::fflush(stdout);
    }
  }
}

// The first line: what this program serves, and how to give it boards when
// it has none.
std::string StartLine(const std::vector<tobrelio::simlib::BoardEntry> &entries) {
  std::string line = "version " TOBRELIO_VERSION_STRING " (simulated): ";
  if (entries.empty())
    return line +
           "no simulated board: TOBRELIO_SIM_BOARDS describes none; set it to the boards' numbers, for "
           "instance TOBRELIO_SIM_BOARDS=3,5 (boards 3 and 5)";
  line += "serves simulated boards, never a real one: board";
  line += entries.size() == 1 ? "" : "s";
  for (std::size_t i = 0; i < entries.size(); ++i)
    line += (i == 0 ? " " : i + 1 == entries.size() ? " and " : ", ") + std::to_string(entries[i].number);
  return line + " (TOBRELIO_SIM_BOARDS)";
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  tobrelio_server::Features features;
  features.simControl = true;
  tobrelio_server::Parsed parsed = tobrelio_server::ParseCommandLine(args, features);
  if (parsed.result == tobrelio_server::ParseResult::Help ||
      parsed.result == tobrelio_server::ParseResult::Version) {
    std::fputs(parsed.text.c_str(), stdout);
    return tobrelio_server::ExitOk;
  }
  if (parsed.result != tobrelio_server::ParseResult::Serve) {
    std::fputs(parsed.text.c_str(), stderr);
    return tobrelio_server::ExitUsage;
  }
  // A client that goes away while a response is being sent must not end the
  // program.
  std::signal(SIGPIPE, SIG_IGN);

  tobrelio_server::ConsoleEventLog console;
  const std::vector<tobrelio::simlib::BoardEntry> entries = tobrelio::simlib::BoardsFromEnvironment();
  console.Event(StartLine(entries));
  tobrelio_server::SimulatedBoards boards(entries);
  tobrelio_server::Program program(boards.platform(), parsed.options, console);

  boost::asio::io_context signals;
  boost::asio::signal_set stopSignals(signals, SIGINT, SIGTERM);
  stopSignals.async_wait([&program](const boost::system::error_code &error, int) {
    if (!error) program.Stop();
  });
  std::thread signalThread([&signals] { signals.run(); });

  std::atomic<bool> stopControl{false};
  std::thread controlThread;
  if (parsed.options.simControl)
    controlThread = std::thread(ControlLines, std::ref(boards), std::cref(stopControl));

  int status = program.Run();

  stopControl = true;
  if (controlThread.joinable()) controlThread.join();
  signals.stop();
  signalThread.join();
  return status;
}
