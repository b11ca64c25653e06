#!/usr/bin/python3
"""The board server against a plain libmodbus server, under the same load,
and the input reads that many clients share: two markdown tables.

    /usr/bin/python3 server/bench/run_peer_bench.py \\
        --server build/native/server/tobrelio-server \\
        --peer build/native/server/tests/clients/tobrelio-bench-peer \\
        --load build/native/server/tests/clients/tobrelio-bench-load

Builds nothing: it runs the programs it is given. The first table runs the
load (tobrelio-bench-load: clients that read 8 discrete inputs, FC 2, again
and again) against our server over simulated boards that answer at once
and against the peer (tobrelio-bench-peer: libmodbus's select() loop,
answering from memory), turn about, run after run, and gives the ratios
ours/peer of requests per second and of the server's CPU time per request
(utime + stime of the server's process). The second gives each exchange
with board 3 1 ms of real time (the control line "exchange-time 3 1ms") and
shows what the clients get when their reads share exchanges."""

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


def load(path, server, clients, requests_each, boards):
    done = subprocess.run([path, str(server.port), str(clients), str(requests_each), boards, str(server.pid)],
                          capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        sys.exit(f"the load failed: {done.stdout} {done.stderr}")
    return {key: float(value) for key, value in re.findall(r"(\w+)=([-\d.]+)", done.stdout)}


def spread(values, digits=2):
    return " / ".join(f"{v:.{digits}f}" for v in (min(values), statistics.median(values), max(values)))


def against_the_peer(arguments):
    print(f"## Ours against the peer: {arguments.total} FC 2 requests a run, shared among the clients;"
          f" {arguments.repeats} runs each, turn about\n")
    print("| Clients | Boards read | Ours req/s | Peer req/s | req/s ours/peer (min / median / max) "
          "| Ours CPU µs/req | Peer CPU µs/req | CPU/req ours/peer (min / median / max) "
          "| Median latency µs, ours / peer |")
    print("|---|---|---|---|---|---|---|---|---|")
    server = ours(arguments.server, "0,1,2,3,4,5,6,7")
    peer = Program([arguments.peer, "0"])
    try:
        for clients in CLIENT_COUNTS:
            for layout, boards in LAYOUTS:
                each = max(1, arguments.total // clients)
                runs = {"ours": [], "peer": []}
                for _ in range(arguments.repeats):
                    runs["ours"].append(load(arguments.load, server, clients, each, boards))
                    runs["peer"].append(load(arguments.load, peer, clients, each, boards))
                rps_ratio = [o["rps"] / p["rps"] for o, p in zip(runs["ours"], runs["peer"])]
                cpu_ratio = [o["cpu_us_per_request"] / p["cpu_us_per_request"]
                             for o, p in zip(runs["ours"], runs["peer"]) if p["cpu_us_per_request"] > 0]

                def median(who, key):
                    return statistics.median(r[key] for r in runs[who])

                print(f"| {clients} | {layout} | {median('ours', 'rps'):.0f} | {median('peer', 'rps'):.0f} "
                      f"| {spread(rps_ratio)} | {median('ours', 'cpu_us_per_request'):.1f} "
                      f"| {median('peer', 'cpu_us_per_request'):.1f} | {spread(cpu_ratio) if cpu_ratio else 'n/a'} "
                      f"| {median('ours', 'median_us'):.0f} / {median('peer', 'median_us'):.0f} |", flush=True)
    finally:
        server.stop()
        peer.stop()
    print()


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
    parser.add_argument("--only", choices=("peer", "shared"), help="one of the two tables")
    arguments = parser.parse_args()
    # The processors this run may use (taskset -c 0,1 holds it and every
    # program it starts to two), beside those the machine has.
    usable = len(os.sched_getaffinity(0))
    print(f"{usable} of {os.cpu_count()} processors; load average {os.getloadavg()[0]:.2f} at the start\n")
    if arguments.only != "shared":
        against_the_peer(arguments)
    if arguments.only != "peer":
        shared_reads(arguments)


if __name__ == "__main__":
    main()
