#!/usr/bin/python3
"""The board server against a plain libmodbus server, under the same load,
and the input reads that many clients share: two markdown tables.

    /usr/bin/python3 server/bench/run_peer_bench.py \\
        --server build/native/server/tobrelio-server \\
        --peer build/native/server/tests/clients/tobrelio-bench-peer \\
        --load build/native/server/tests/clients/tobrelio-bench-load \\
        --gateway build/native/server/tests/clients/tobrelio-bench-gateway

Builds nothing: it runs the programs it is given. The first table runs the
load (tobrelio-bench-load: clients that read 8 discrete inputs, FC 2, again
and again) against our server over simulated boards that answer at once
and against the peer (tobrelio-bench-peer: libmodbus's select() loop,
answering from memory), turn about, run after run, and gives the ratios
ours/peer of requests per second and of the server's CPU time per request
(utime + stime of the server's process). The second gives each exchange
with board 3 1 ms of real time (the control line "exchange-time 3 1ms") and
shows what the clients get when their reads share exchanges.

With --gateway (tobrelio-bench-gateway: the same select() loop calling the
board library for each request, on the same simulated boards), a third
table per --exchange-times entry compares ours with it, every board's
exchanges taking that long in both. Every table gives the thread switches
per request of each server (voluntary and not, summed over its threads from
/proc/PID/task/*/status), and the CPU time comes from the threads' own
counters (/proc/PID/task/*/schedstat, in nanoseconds)."""

import argparse
import os
import re
import statistics
import subprocess
import sys

LISTENING = re.compile(r"listening on 127\.0\.0\.1:(\d+)")
CLIENT_COUNTS = (1, 8, 32)
LAYOUTS = (("board 3", "3"), ("8 boards", "0,1,2,3,4,5,6,7"))


class Program:
    """A server as a child process: its port from its "listening on" line,
    and for ours, its control lines."""

    def __init__(self, command, environment=None, control=False):
        self.process = subprocess.Popen(
            command,
            stdin=subprocess.PIPE if control else subprocess.DEVNULL,
            stdout=subprocess.PIPE if control else subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            env=dict(os.environ, **(environment or {})),
            text=True,
            bufsize=1,
        )
        for line in self.process.stderr:
            match = LISTENING.search(line)
            if match:
                self.port = int(match.group(1))
                break
        else:
            sys.exit(f"{command[0]} did not start")
        # Nothing reads standard error from here on: a server that wrote much
        # would block, and neither writes more than a line per event.

    @property
    def pid(self):
        return self.process.pid

    def control(self, line):
        self.process.stdin.write(line + "\n")
        answer = self.process.stdout.readline().strip()
        if not answer.startswith("ok"):
            sys.exit(f"{line!r} answered {answer!r}")
        return answer[3:]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


def ours(path, boards, *args):
    return Program([path, "--listen", "127.0.0.1:0", "--max-clients", "64", "--sim-control", *args],
                   environment={"TOBRELIO_SIM_BOARDS": boards}, control=True)


def threads_of(pid):
    """CPU nanoseconds and thread switches of the process, summed over its
    threads (a thread that ended meanwhile is not counted: none does)."""
    cpu_ns = switches = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
                cpu_ns += int(stat.read().split()[0])
            with open(f"/proc/{pid}/task/{task}/status") as status:
                for line in status:
                    if "ctxt_switches:" in line:  # voluntary_ and nonvoluntary_
                        switches += int(line.split()[1])
        except FileNotFoundError:
            pass
    return cpu_ns, switches


def load(path, server, clients, requests_each, boards):
    cpu_before, switches_before = threads_of(server.pid)
    done = subprocess.run([path, str(server.port), str(clients), str(requests_each), boards],
                          capture_output=True, text=True, timeout=600)
    cpu_after, switches_after = threads_of(server.pid)
    if done.returncode != 0:
        sys.exit(f"the load failed: {done.stdout} {done.stderr}")
    result = {key: float(value) for key, value in re.findall(r"(\w+)=([-\d.]+)", done.stdout)}
    result["cpu_us_per_request"] = (cpu_after - cpu_before) / 1000 / result["requests"]
    result["switches_per_request"] = (switches_after - switches_before) / result["requests"]
    return result


def spread(values, digits=2):
    return " / ".join(f"{v:.{digits}f}" for v in (min(values), statistics.median(values), max(values)))


def compare(arguments, rows, title, them_name, start_ours, start_them, total):
    """Each row (clients, layout, boards) run against both servers, turn
    about, `arguments.repeats` times: the ratios ours/theirs."""
    print(title + "\n")
    print(f"| Clients | Boards read | Ours req/s | {them_name} req/s | req/s ours/{them_name.lower()} (min / median / max) "
          f"| Ours CPU µs/req | {them_name} CPU µs/req | CPU/req ours/{them_name.lower()} (min / median / max) "
          f"| Switches/req, ours / {them_name.lower()} | Median latency µs, ours / {them_name.lower()} |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    server = start_ours()
    them = start_them()
    try:
        for clients, layout, boards in rows:
            each = max(1, total // clients)
            runs = {"ours": [], "them": []}
            for _ in range(arguments.repeats):
                runs["ours"].append(load(arguments.load, server, clients, each, boards))
                runs["them"].append(load(arguments.load, them, clients, each, boards))
            rps_ratio = [o["rps"] / p["rps"] for o, p in zip(runs["ours"], runs["them"])]
            cpu_ratio = [o["cpu_us_per_request"] / p["cpu_us_per_request"]
                         for o, p in zip(runs["ours"], runs["them"]) if p["cpu_us_per_request"] > 0]

            def median(who, key):
                return statistics.median(r[key] for r in runs[who])

            print(f"| {clients} | {layout} | {median('ours', 'rps'):.0f} | {median('them', 'rps'):.0f} "
                  f"| {spread(rps_ratio)} | {median('ours', 'cpu_us_per_request'):.1f} "
                  f"| {median('them', 'cpu_us_per_request'):.1f} | {spread(cpu_ratio) if cpu_ratio else 'n/a'} "
                  f"| {median('ours', 'switches_per_request'):.2f} / {median('them', 'switches_per_request'):.2f} "
                  f"| {median('ours', 'median_us'):.0f} / {median('them', 'median_us'):.0f} |", flush=True)
    finally:
        server.stop()
        them.stop()
    print()


EIGHT = "0,1,2,3,4,5,6,7"
GATEWAY_ROWS = ((1, "board 3", "3"), (8, "8 boards", EIGHT), (32, "board 3", "3"))


def against_the_gateway(arguments, exchange_time):
    def start_ours():
        server = ours(arguments.server, EIGHT)
        for board in EIGHT.split(","):
            server.control(f"exchange-time {board} {exchange_time}")
        return server

    compare(arguments, GATEWAY_ROWS,
            f"## Ours against the gateway, each exchange {exchange_time}: {arguments.gateway_total} FC 2 requests"
            f" a run, shared among the clients; {arguments.repeats} runs each, turn about",
            "Gateway", start_ours,
            lambda: Program([arguments.gateway, "0", exchange_time], environment={"TOBRELIO_SIM_BOARDS": EIGHT}),
            arguments.gateway_total)


def against_the_peer(arguments):
    rows = [(clients, layout, boards) for clients in CLIENT_COUNTS for layout, boards in LAYOUTS]
    compare(arguments, rows,
            f"## Ours against the peer: {arguments.total} FC 2 requests a run, shared among the clients;"
            f" {arguments.repeats} runs each, turn about",
            "Peer", lambda: ours(arguments.server, EIGHT), lambda: Program([arguments.peer, "0"]), arguments.total)


def shared_reads(arguments):
    print(f"## Shared input reads: each exchange with board 3 takes 1 ms; {arguments.shared_requests} FC 2"
          f" requests per client; median of {arguments.repeats} runs\n")
    print("| Clients | req/s | Exchanges per request | Median latency ms | p99 latency ms |")
    print("|---|---|---|---|---|")
    server = ours(arguments.server, "3")
    server.control("exchange-time 3 1ms")
    results = {}
    try:
        for clients in CLIENT_COUNTS:
            runs = []
            for _ in range(arguments.repeats):
                before = int(server.control("requests 3"))
                run = load(arguments.load, server, clients, arguments.shared_requests, "3")
                run["exchanges"] = (int(server.control("requests 3")) - before) / run["requests"]
                runs.append(run)
            result = {key: statistics.median(r[key] for r in runs) for key in runs[0]}
            results[clients] = result
            print(f"| {clients} | {result['rps']:.0f} | {result['exchanges']:.3f} | {result['median_us'] / 1000:.2f} "
                  f"| {result['p99_us'] / 1000:.2f} |", flush=True)
    finally:
        server.stop()
    most = results[max(CLIENT_COUNTS)]
    gain = most["rps"] / results[1]["rps"]
    print(f"\n{max(CLIENT_COUNTS)} clients: {gain:.1f} times the requests per second of one"
          f" (aim: at least 10), {most['exchanges']:.3f} exchanges per request (aim: at most 0.1),"
          f" a median latency of {most['median_us'] / 1000:.2f} ms (aim: under 3 ms).\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server", required=True, help="the native tobrelio-server")
    parser.add_argument("--peer", required=True, help="tobrelio-bench-peer")
    parser.add_argument("--load", required=True, help="tobrelio-bench-load")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--total", type=int, default=20000, help="requests a run, in the comparison")
    parser.add_argument("--shared-requests", type=int, default=1000, help="requests per client, shared reads")
    parser.add_argument("--gateway", help="tobrelio-bench-gateway: the comparison with it too")
    parser.add_argument("--exchange-times", default="1ms,125us",
                        help="each board exchange's time in the gateway comparison, comma-separated")
    parser.add_argument("--gateway-total", type=int, default=4000, help="requests a run, against the gateway")
    parser.add_argument("--only", choices=("peer", "shared", "gateway"), help="one of the tables")
    arguments = parser.parse_args()
    # The processors this run may use (taskset -c 0,1 holds it and every
    # program it starts to two), beside those the machine has.
    usable = len(os.sched_getaffinity(0))
    print(f"{usable} of {os.cpu_count()} processors; load average {os.getloadavg()[0]:.2f} at the start\n")
    if arguments.only in (None, "peer"):
        against_the_peer(arguments)
    if arguments.gateway and arguments.only in (None, "gateway"):
        for exchange_time in arguments.exchange_times.split(","):
            against_the_gateway(arguments, exchange_time)
    if arguments.only in (None, "shared"):
        shared_reads(arguments)


if __name__ == "__main__":
    main()
