#!/usr/bin/env python3
"""The benchmark table: reads Google Benchmark's JSON output of vantrel_bench
and vantrel_bench_probe (runs named GROUP/ROW/SIDE/ROUND), takes the median of
the per-round ratios of two sides of a row, and prints one markdown table with
every target and its verdict.

    verdicts.py [--perf REPORT] FILE.json...

--perf: the text of `perf report --sort comm,dso` over library calls, for the
library's share of a call's CPU time. Exits 1 when a run failed or nothing
was read; a missed target is a verdict in the table, not a failure.
"""
import json
import statistics
import sys
from collections import defaultdict

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
OPERATIONS = ["GetServerParameters", "GetServerRegions", "CreateWallet", "LoginToWallet",
              "GetWalletStatus", "SetNewPassword", "GetTransactionsHistory"]


def load(paths):
    """runs[(group, row)][side][round] = the run's entry; errors: failed runs."""
    runs = defaultdict(lambda: defaultdict(dict))
    errors = []
    for path in paths:
        with open(path) as handle:
            document = json.load(handle)
        for entry in document.get("benchmarks", []):
            if entry.get("run_type", "iteration") != "iteration":
                continue
            parts = entry["name"].split("/")
            if entry.get("error_occurred"):
                errors.append(f"{entry['name']}: {entry.get('error_message', '')}")
                continue
            entry["ns"] = entry["real_time"] * TO_NS[entry.get("time_unit", "ns")]
            group = parts[0]
            if group in ("op", "history", "threads", "copies", "tls", "peers", "async"):
                runs[(group, parts[1])][parts[2]][parts[3]] = entry
            elif group == "asyncmem":
                runs[("asyncmem", parts[1])][parts[2]][str(len(runs[("asyncmem", parts[1])][parts[2]]))] = entry
            elif group == "memory":
                runs[("memory", parts[1])][parts[2]][str(len(runs[("memory", parts[1])][parts[2]]))] = entry
            else:  # emulator/KIND/CONDITION, probe/peak-heap/RECORDS
                runs[(group, parts[1])][parts[2]]["0"] = entry
    return runs, errors


def values(sides, side, key):
    return {r: e[key] for r, e in sides.get(side, {}).items() if key in e}


def median_of(sides, side, key="ns"):
    found = list(values(sides, side, key).values())
    return statistics.median(found) if found else None


def round_ratio(sides, a, b, key="ns"):
    """The median over rounds of a's figure over b's, from rounds that have both."""
    va, vb = values(sides, a, key), values(sides, b, key)
    ratios = [va[r] / vb[r] for r in va if r in vb and vb[r] > 0]
    return statistics.median(ratios) if ratios else None


def duration(ns):
    if ns is None:
        return "n/a"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def ratio_text(value):
    return "n/a" if value is None else f"{value:.3f}"


class Table:
    def __init__(self):
        self.rows = []
        self.targets = 0
        self.met = 0

    def row(self, what, library, against, ratio, target="", holds=None):
        verdict = ""
        if target:
            self.targets += 1
            if holds is None:
                verdict = "not measured"
            elif holds:
                verdict = "yes"
                self.met += 1
            else:
                verdict = "**no**"
        self.rows.append((what, library, against, ratio, target, verdict))

    def print(self):
        print("| Measurement | Library | Against | Library/against | Target | Met |")
        print("| --- | --- | --- | --- | --- | --- |")
        for row in self.rows:
            print("| " + " | ".join(row) + " |")
        print()
        print(f"Targets met: {self.met} of {self.targets}.")


def at_most(value, bound):
    return None if value is None else value <= bound


def best_cpprest(sides):
    """The faster of the two obvious ways to read the answer with cpprestsdk."""
    candidates = [(median_of(sides, s), s) for s in ("cpprest-string", "cpprest-json")]
    candidates = [c for c in candidates if c[0] is not None]
    return min(candidates)[1] if candidates else "cpprest-string"


SIDE_NAMES = {"cpprest-string": "extract_string and parse", "cpprest-json": "extract_json",
              "cpprest-read_to_end": "read_to_end and parse"}


def operation_rows(table, runs):
    for name in OPERATIONS:
        sides = runs.get(("op", name))
        if not sides:
            continue
        library = median_of(sides, "library")
        best = best_cpprest(sides)
        others = ", ".join(f"{SIDE_NAMES[s]} {duration(median_of(sides, s))}"
                           for s in ("cpprest-string", "cpprest-json", "cpprest-read_to_end"))
        fresh = name == "CreateWallet"
        cpprest_ratio = round_ratio(sides, "library", best)
        table.row(f"{name}: library / best raw cpprestsdk ({SIDE_NAMES[best]}; {others})",
                  duration(library), duration(median_of(sides, best)), ratio_text(cpprest_ratio),
                  "" if fresh else "≤ 0.35", None if fresh else at_most(cpprest_ratio, 0.35))
        curl = "curl-fresh" if fresh else "curl"
        curl_ratio = round_ratio(sides, "library", curl)
        kept = f"; kept-alive libcurl {duration(median_of(sides, 'curl'))}" if fresh else ""
        table.row(f"{name}: library / raw libcurl, reused easy handle"
                  f"{' on a fresh connection per call' if fresh else ''}{kept}; "
                  f"plain-socket floor {duration(median_of(sides, 'floor'))}",
                  duration(library), duration(median_of(sides, curl)), ratio_text(curl_ratio),
                  "≤ 1.25", at_most(curl_ratio, 1.25))


def history_rows(table, runs):
    sizes = sorted(int(row) for group, row in runs if group == "history")
    for records in sizes:
        sides = runs[("history", str(records))]
        best = best_cpprest(sides)
        library = median_of(sides, "library")
        ratio = round_ratio(sides, "library", best)
        curl = median_of(sides, "curl")
        simdjson = median_of(sides, "curl-simdjson")
        per = f"{library / records / 1e3:.2f} µs/record" if library else "n/a"
        extra = f"; raw libcurl {duration(curl)}" if curl else ""
        if simdjson:
            extra += (f", with hand-written simdjson {duration(simdjson)} (library / it "
                      f"{ratio_text(round_ratio(sides, 'library', 'curl-simdjson'))})")
        table.row(f"GetTransactionsHistory, {records:,} records: library ({per}) / best raw "
                  f"cpprestsdk ({SIDE_NAMES[best]}){extra}",
                  duration(library), duration(median_of(sides, best)), ratio_text(ratio),
                  "≤ 0.12" if records == 100000 else "",
                  at_most(ratio, 0.12) if records == 100000 else None)


def memory_rows(table, runs):
    for (group, row), sides in runs.items():
        if group != "memory":
            continue
        growth = {s: median_of(sides, s, "growth_kib") for s in sides}
        library = growth.get("library")
        raw = [(growth[s], s) for s in ("cpprest-string", "cpprest-json") if growth.get(s)]
        if library is None or not raw:
            continue
        best, side = min(raw)
        count = len(sides["library"])
        ratio = library / best
        table.row(f"Peak RSS growth of one {int(row):,}-record history call, library / best raw "
                  f"cpprestsdk ({SIDE_NAMES[side]}), median of {count} processes each",
                  f"{library / 1024:.1f} MiB", f"{best / 1024:.1f} MiB", ratio_text(ratio),
                  "≤ 0.40", ratio <= 0.40)
    for (group, row), sides in runs.items():
        if group == "probe":
            for records, entries in sides.items():
                e = entries["0"]
                mib = lambda key: f"{e[key] / 2**20:.1f} MiB"
                held = e["body_bytes"] + e["document_bytes"] + e["records_bytes"]
                table.row(f"Peak heap of one {int(records):,}-record history call (library), "
                          f"against body {mib('body_bytes')} + parsed document "
                          f"{mib('document_bytes')} + records {mib('records_bytes')}",
                          mib("peak_bytes"), f"{held / 2**20:.1f} MiB",
                          ratio_text(e["peak_bytes"] / held), "below the sum",
                          e["peak_bytes"] < held)
                floor = e["body_bytes"] + e["records_bytes"]
                ratio = e["peak_bytes"] / floor
                table.row(f"Peak heap of one {int(records):,}-record history call (library), "
                          f"against what any reader holds at its end: body "
                          f"{mib('body_bytes')} + records {mib('records_bytes')}",
                          mib("peak_bytes"), f"{floor / 2**20:.1f} MiB", ratio_text(ratio),
                          "≤ 1.20", ratio <= 1.20)


def thread_rows(table, runs):
    counts = sorted(int(row) for group, row in runs if group == "threads")
    for threads in counts:
        sides = runs[("threads", str(threads))]
        key = "items_per_second"
        ratio = round_ratio(sides, "library", "cpprest-string", key)
        calls = lambda side: (f"{median_of(sides, side, key):,.0f} calls/s"
                              if median_of(sides, side, key) else "n/a")
        table.row(f"GetWalletStatus, {threads} handle{'s' if threads > 1 else ''} on as many "
                  f"threads: calls per second, library / raw cpprestsdk (raw libcurl "
                  f"{calls('curl')})", calls("library"), calls("cpprest-string"),
                  ratio_text(ratio), "≥ 10" if threads == 16 else "",
                  (None if ratio is None else ratio >= 10) if threads == 16 else None)
        copy_sides = runs.get(("copies", str(threads)))
        copies = round_ratio(copy_sides, "library-copies", "library", key) if copy_sides else None
        if copies is not None:
            copied = lambda side: f"{median_of(copy_sides, side, key):,.0f} calls/s"
            table.row(f"GetWalletStatus, {threads} threads on copies of one handle: calls per "
                      f"second, against {threads} separate handles", copied("library-copies"),
                      copied("library"), ratio_text(copies), "≥ 0.85", copies >= 0.85)
        if threads == 1:
            # Time per call: raw libcurl's calls per second over the library's.
            single = round_ratio(sides, "curl", "library", key)
            table.row("GetWalletStatus, one thread, kept alive: time per call, library / raw "
                      "libcurl with a reused easy handle (calls per second inverted)",
                      calls("library"), calls("curl"), ratio_text(single), "≤ 1.10",
                      at_most(single, 1.10))


def tls_rows(table, runs):
    for name, against, words in (("GetWalletStatus", "curl", "kept alive"),
                                 ("CreateWallet", "curl-fresh",
                                  "on a fresh connection per call, TLS sessions resumed")):
        sides = runs.get(("tls", name))
        if not sides:
            continue
        ratio = round_ratio(sides, "library", against)
        table.row(f"{name} over https (nginx), {words}: library / raw libcurl with a reused "
                  f"easy handle", duration(median_of(sides, "library")),
                  duration(median_of(sides, against)), ratio_text(ratio), "≤ 1.10",
                  at_most(ratio, 1.10))

PEER_WORK = [("get", "GetWalletStatus, kept alive, nginx (http)", "curl", "httplib", 1.02),
             ("post", "LoginToWallet (POST), kept alive, nginx (http)", "curl", "httplib", 1.02),
             ("https", "GetWalletStatus over https, kept alive, nginx", "curl", "httplib", 1.03),
             ("fresh-http", "CreateWallet, a fresh connection per call, nginx (http)",
              "curl-fresh", "httplib-fresh", 1.05),
             ("fresh-https", "CreateWallet, a fresh connection per call, nginx (https)",
              "curl-fresh", "httplib-fresh", 1.05)]


def peer_rows(table, runs):
    """The library and cpp-httplib beside raw libcurl, as ratios of time per
    call (the 16 threads' calls per second inverted)."""
    for row, what, curl, httplib, bound in PEER_WORK:
        sides = runs.get(("peers", row))
        if not sides:
            continue
        ratio = round_ratio(sides, "library", curl)
        table.row(f"Peers, {what}: library / raw libcurl (reused easy handle)",
                  duration(median_of(sides, "library")), duration(median_of(sides, curl)),
                  ratio_text(ratio), f"≤ {bound:.2f}", at_most(ratio, bound))
        if httplib in sides:
            table.row(f"Peers, {what}: cpp-httplib / raw libcurl (library / cpp-httplib "
                      f"{ratio_text(round_ratio(sides, 'library', httplib))})",
                      duration(median_of(sides, httplib)), duration(median_of(sides, curl)),
                      ratio_text(round_ratio(sides, httplib, curl)))
    for (group, row), sides in sorted(runs.items()):
        if group != "peers" or not row.startswith("history-"):
            continue
        records = int(row.split("-")[1])
        ratio = round_ratio(sides, "library", "curl-simdjson")
        table.row(f"Peers, a {records:,}-record history, parsed: library / raw libcurl with a "
                  "hand-written simdjson On Demand parse into the same records",
                  duration(median_of(sides, "library")), duration(median_of(sides, "curl-simdjson")),
                  ratio_text(ratio), "≤ 0.95", at_most(ratio, 0.95))
        table.row("Peers, the same history: library / raw libcurl parsed with nlohmann-json",
                  duration(median_of(sides, "library")), duration(median_of(sides, "curl-nlohmann")),
                  ratio_text(round_ratio(sides, "library", "curl-nlohmann")))
        if "httplib-nlohmann" in sides:
            table.row("Peers, the same history: cpp-httplib / raw libcurl, both parsed with "
                      "nlohmann-json", duration(median_of(sides, "httplib-nlohmann")),
                      duration(median_of(sides, "curl-nlohmann")),
                      ratio_text(round_ratio(sides, "httplib-nlohmann", "curl-nlohmann")))
    sides = runs.get(("peers", "threads16"))
    if sides:
        key = "items_per_second"
        calls = lambda side: (f"{median_of(sides, side, key):,.0f} calls/s"
                              if median_of(sides, side, key) else "n/a")
        # calls per second of raw libcurl over the library's: the library's time per call over
        # raw libcurl's
        ratio = round_ratio(sides, "curl", "library", key)
        table.row("Peers, 16 handles on 16 threads, GetWalletStatus: time per call, library / raw "
                  "libcurl (calls per second inverted)", calls("library"), calls("curl"),
                  ratio_text(ratio), "≤ 1.05", at_most(ratio, 1.05))
        if "httplib" in sides:
            table.row("Peers, 16 threads: time per call, cpp-httplib / raw libcurl (library / "
                      f"cpp-httplib {ratio_text(round_ratio(sides, 'httplib', 'library', key))})",
                      calls("httplib"), calls("curl"),
                      ratio_text(round_ratio(sides, "curl", "httplib", key)))


def observer_rows(table, runs):
    sides = runs.get(("op", "GetWalletStatus"))
    if not sides or "library-observed" not in sides:
        return
    ratio = round_ratio(sides, "library-observed", "library")
    table.row("GetWalletStatus with an observer that does nothing / without one",
              duration(median_of(sides, "library-observed")), duration(median_of(sides, "library")),
              ratio_text(ratio), "≤ 1.02", at_most(ratio, 1.02))


def async_rows(table, runs):
    sides = runs.get(("async", "five-regions"))
    if sides:
        ratio = round_ratio(sides, "async", "sync-one")
        others = ", ".join(f"{name} {duration(median_of(sides, side))}" for side, name in (
            ("sync-five", "five synchronous calls"), ("std-async", "std::async"),
            ("curl-multi", "raw libcurl multi")))
        table.row(f"Five regions' credentials, 50 ms server delay: the asynchronous form / one "
                  f"synchronous call ({others})", duration(median_of(sides, "async")),
                  duration(median_of(sides, "sync-one")), ratio_text(ratio), "≤ 1.3",
                  at_most(ratio, 1.3))
    sides = runs.get(("async", "thousand"))
    if sides:
        key = "items_per_second"
        ratio = round_ratio(sides, "async", "sync-16", key)
        calls = lambda side: (f"{median_of(sides, side, key):,.0f} calls/s"
                              if median_of(sides, side, key) else "n/a")
        table.row(f"1,000 calls in flight from one thread on one handle: calls per second, "
                  f"against 16 threads on copies of one handle (std::async, at most 64 at once, "
                  f"{calls('std-async')}; raw libcurl multi {calls('curl-multi')})",
                  calls("async"), calls("sync-16"), ratio_text(ratio), "≥ 0.9",
                  None if ratio is None else ratio >= 0.9)
    for (group, row), memory in runs.items():
        if group != "asyncmem":
            continue
        per_call = median_of(memory, "library", "kib_per_call")
        per_transfer = median_of(memory, "library", "kib_per_transfer")
        transfers = "n/a" if per_transfer is None else f"{per_transfer:.1f} KiB"
        table.row(f"Peak RSS growth per call while {int(row):,} calls are in flight, 256 of them "
                  f"as transfers ({transfers} a transfer with the waiting calls counted as "
                  f"nothing; median of {len(memory.get('library', {}))} processes)",
                  "n/a" if per_call is None else f"{per_call:.1f} KiB", "", "", "≤ 32 KiB",
                  at_most(per_call, 32))
    sides = runs.get(("async", "one"))
    if sides:
        ratio = round_ratio(sides, "async", "sync")
        table.row(f"One asynchronous call awaited at once / one synchronous call (std::async "
                  f"{duration(median_of(sides, 'std-async'))}, raw libcurl multi "
                  f"{duration(median_of(sides, 'curl-multi'))})",
                  duration(median_of(sides, "async")), duration(median_of(sides, "sync")),
                  ratio_text(ratio), "≤ 1.25", at_most(ratio, 1.25))
def retry_rows(table, runs):
    sides = runs.get(("op", "GetWalletStatus"))
    if not sides or "library-retrying" not in sides:
        return
    ratio = round_ratio(sides, "library-retrying", "library")
    table.row("GetWalletStatus under a policy of 3 attempts, succeeding at once / the default "
              "policy", duration(median_of(sides, "library-retrying")),
              duration(median_of(sides, "library")), ratio_text(ratio), "≤ 1.02",
              at_most(ratio, 1.02))


def emulator_rows(table, runs):
    for kind, what in (("health", "GET /_emulator/health"), ("wallet", "GET /wallet")):
        sides = runs.get(("emulator", kind))
        if not sides or "idle" not in sides:
            continue
        idle = sides["idle"]["0"]
        for condition, entries in sides.items():
            entry = entries["0"]
            if condition == "idle":
                continue
            table.row(f"Emulator: {what} during {condition} (median, p90 {entry['p90_us']:.0f} µs) "
                      f"against idle (p90 {idle['p90_us']:.0f} µs)",
                      f"{entry['median_us']:.0f} µs", f"idle {idle['median_us']:.0f} µs",
                      f"{entry['median_us'] / idle['median_us']:.2f}")


def cpu_share_row(table, perf_path):
    """The library's share of the client's CPU samples in a profile of
    library GetWalletStatus calls; the loopback server's threads are left out."""
    if not perf_path:
        return
    shares = defaultdict(float)
    with open(perf_path) as handle:
        for line in handle:
            fields = line.split()
            if len(fields) < 3 or not fields[0].endswith("%") or line.startswith("#"):
                continue
            comm, dso = fields[1], fields[2]
            if comm != "scripted-server":
                shares[dso] += float(fields[0].rstrip("%"))
    total = sum(shares.values())
    if total <= 0:
        table.row("Library's share of a small call's CPU time", "not measured (no perf samples)",
                  "", "")
        return
    library = sum(v for d, v in shares.items() if d.startswith("libVantrelRestApiClient"))
    others = sorted(((v, d) for d, v in shares.items()
                     if not d.startswith("libVantrelRestApiClient")), reverse=True)[:4]
    text = ", ".join(f"{d} {100 * v / total:.0f} %" for v, d in others)
    table.row(f"Library's share of a small call's CPU time (perf, GetWalletStatus, client "
              f"threads; the rest: {text})", f"{100 * library / total:.1f} %", "", "")


def main(argv):
    perf, paths = None, []
    args = iter(argv)
    for arg in args:
        if arg == "--perf":
            perf = next(args)
        else:
            paths.append(arg)
    runs, errors = load(paths)
    table = Table()
    operation_rows(table, runs)
    history_rows(table, runs)
    memory_rows(table, runs)
    thread_rows(table, runs)
    tls_rows(table, runs)
    peer_rows(table, runs)
    observer_rows(table, runs)
    async_rows(table, runs)
    retry_rows(table, runs)
    emulator_rows(table, runs)
    cpu_share_row(table, perf)
    table.print()
    for error in errors:
        print(f"failed run: {error}", file=sys.stderr)
    return 1 if errors or not table.rows else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
