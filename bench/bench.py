#!/usr/bin/env python3
"""Kestrelpix benchmark: kestrelpix-cli against curl on the local test board.

Every scenario starts its own kestrelpix-testboard on 127.0.0.1. Both sides
fetch the same listing pages and the same file addresses with the same
parallelism into folders on the same disk; they run alternately several
times and their medians are compared. Memory and CPU come from
/usr/bin/time -v. The window's responsiveness is measured in-process by
kestrelpix-guiresponsiveness.

Exit codes: 0 every target met, 1 a target missed, 3 a run went wrong (so a
figure could not be measured), 77 a tool is missing. With --smoke the
scenarios are tiny, every scenario runs once, and only exit code 3 counts.
"""

import argparse
import datetime
import json
import math
import os
import platform
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path

KIB = 1024
MIB = 1024 * 1024
TAGS = "kestrelpix"
EXTENSION = ".png"          # what the test board's file addresses end in
GELBOORU_PAGE_SIZE = 100    # posts per listing page the test board sends
GNU_TIME = "/usr/bin/time"
RESULTS_BEGIN = "<!-- results:begin -->"
RESULTS_END = "<!-- results:end -->"


class MeasurementError(Exception):
    """A run did not do what it should, so its figures mean nothing."""


@dataclass
class Scenario:
    key: str
    title: str
    posts: int
    min_size: int
    max_size: int
    latency_ms: int = 0
    rate: int = 0           # bytes per second per response; 0 = no cap
    runs: int = 3
    warmup: bool = False

    @property
    def pages(self):
        return max(1, math.ceil(self.posts / GELBOORU_PAGE_SIZE))

    def board_args(self):
        return ["--posts", str(self.posts), "--min-size", str(self.min_size),
                "--max-size", str(self.max_size), "--latency-ms", str(self.latency_ms),
                "--rate", str(self.rate)]

    def describe(self):
        def size(b):
            return f"{b // MIB} MB" if b >= MIB else f"{b // KIB} KB"
        sizes = size(self.min_size) if self.min_size == self.max_size \
            else f"{size(self.min_size)}-{size(self.max_size)}"
        text = f"{self.posts} x {sizes}"
        if self.latency_ms:
            text += f", {self.latency_ms} ms latency"
        if self.rate:
            text += f", {size(self.rate)}/s per response"
        return text


@dataclass
class Run:
    wall: float
    cpu: float      # user + system seconds
    rss_mb: float   # peak resident set size
    files: int
    bytes: int


@dataclass
class Side:
    runs: list = field(default_factory=list)

    def median(self, attribute):
        return statistics.median(getattr(r, attribute) for r in self.runs)

    def maximum(self, attribute):
        return max(getattr(r, attribute) for r in self.runs)


def full_scenarios(runs):
    def n(default):
        return runs or default
    return [
        Scenario("small", "Many small files", 300, 50 * KIB, 300 * KIB, latency_ms=20,
                 runs=n(5), warmup=True),
        Scenario("large", "Large files", 8, 200 * MIB, 200 * MIB, runs=n(3)),
        Scenario("slow", "Slow file host", 60, MIB, MIB, rate=2 * MIB, runs=n(3)),
        Scenario("gui", "Window responsiveness", 500, 50 * KIB, 300 * KIB, latency_ms=20, runs=n(3)),
    ]


def smoke_scenarios():
    return [
        Scenario("small", "Many small files", 20, 2 * KIB, 20 * KIB, latency_ms=5, runs=1),
        Scenario("large", "Large files", 2, 4 * MIB, 4 * MIB, runs=1),
        Scenario("slow", "Slow file host", 6, 256 * KIB, 256 * KIB, rate=MIB, runs=1),
        Scenario("gui", "Window responsiveness", 30, 2 * KIB, 20 * KIB, latency_ms=5, runs=1),
    ]


def log(text):
    print(text, file=sys.stderr, flush=True)


class TestBoard:
    """kestrelpix-testboard as a separate process, for one scenario."""

    def __init__(self, program, scenario):
        self.process = subprocess.Popen([str(program), "--port", "0", *scenario.board_args()],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.url = self._read_address()

    def _read_address(self):
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.5)
            if ready:
                line = self.process.stdout.readline()
                if line.startswith("Listening on "):
                    return line.split()[-1]
                if not line:
                    break
        self.stop()
        raise MeasurementError("the test board did not start")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def listing_urls(base, pages):
    """The same addresses the engine asks for (Gelbooru's pid counts from 0)."""
    tags = urllib.parse.quote(TAGS, safe="")
    urls = []
    for page in range(1, pages + 1):
        url = f"{base}/index.php?page=dapi&s=post&q=index&json=1&tags={tags}"
        if page >= 2:
            url += f"&pid={page - 1}"
        urls.append(url)
    return urls


def collect_file_urls(curl, base, pages):
    files = []
    for url in listing_urls(base, pages):
        body = subprocess.run([curl, "-s", "-S", "--fail", url], check=True,
                              capture_output=True).stdout
        if not body.strip():
            break
        reply = json.loads(body)
        files += [post["file_url"] for post in reply.get("post", [])]
    return files


def parse_gnu_time(path):
    text = Path(path).read_text()

    def number(label):
        match = re.search(re.escape(label) + r":\s*([0-9.]+)", text)
        if not match:
            raise MeasurementError(f"/usr/bin/time gave no '{label}'")
        return float(match.group(1))
    cpu = number("User time (seconds)") + number("System time (seconds)")
    rss_mb = number("Maximum resident set size (kbytes)") / 1024
    return cpu, rss_mb


def count_output(folder):
    files = 0
    size = 0
    for path in Path(folder).rglob("*"):
        if path.is_file():
            if path.suffix != EXTENSION:
                raise MeasurementError(f"a stray file was left behind: {path.name}")
            files += 1
            size += path.stat().st_size
    return files, size


def timed(command, env, time_file):
    start = time.monotonic()
    result = subprocess.run([GNU_TIME, "-v", "-o", str(time_file), *command], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    if result.returncode != 0:
        tail = "\n".join(result.stderr.strip().splitlines()[-5:])
        raise MeasurementError(f"{Path(command[0]).name} exited with {result.returncode}: {tail}")
    cpu, rss_mb = parse_gnu_time(time_file)
    return wall, cpu, rss_mb


class Bench:
    def __init__(self, args):
        self.args = args
        build = Path(args.build).resolve()
        self.cli = Path(args.cli).resolve() if args.cli else build / "cli" / "kestrelpix-cli"
        self.board = build / "tests" / "testboard" / "kestrelpix-testboard"
        self.gui = build / "bench" / "kestrelpix-guiresponsiveness"
        self.curl = shutil.which("curl")
        # The outputs of both sides go to one folder, so they share a disk.
        self.work = Path(tempfile.mkdtemp(prefix="kestrelpix-bench-", dir=args.work or build))
        self.results = {}
        self.details = []

    def check_tools(self):
        missing = [str(p) for p in (self.cli, self.board, self.gui) if not p.is_file()]
        if missing:
            raise MeasurementError("not built: " + ", ".join(missing))
        tools = []
        if not self.curl:
            tools.append("curl")
        if not os.access(GNU_TIME, os.X_OK):
            tools.append("time")
        return tools

    def env(self, board_url):
        env = dict(os.environ)
        env["KESTRELPIX_GELBOORU_HOST"] = board_url
        env["KESTRELPIX_CONFIG"] = str(self.work / "no-such-config.ini")
        for name in ("KESTRELPIX_GELBOORU_USER_ID", "KESTRELPIX_GELBOORU_API_KEY"):
            env.pop(name, None)
        return env

    def clean(self, folder):
        shutil.rmtree(folder, ignore_errors=True)
        # Writing back one run's files must not slow the next run down.
        os.sync()

    def run_kestrelpix(self, scenario, env, expected_files):
        out = self.work / "kestrelpix"
        self.clean(out)
        command = [str(self.cli), "--quiet", "--tags", TAGS, "--pages", str(scenario.pages),
                   "--jobs", str(self.args.jobs), "--out", str(out) + "/"]
        try:
            wall, cpu, rss = timed(command, env, self.work / "time-kestrelpix.txt")
            files, size = count_output(out)
        finally:
            self.clean(out)
        if files != expected_files:
            raise MeasurementError(f"kestrelpix-cli saved {files} of {expected_files} files")
        return Run(wall, cpu, rss, files, size)

    def write_reference_script(self, scenario, base, file_urls):
        out = self.work / "curl"
        listings = self.work / "listings"
        config = self.work / "curl-files.cfg"
        with open(config, "w") as f:
            for url in file_urls:
                name = urllib.parse.urlsplit(url).path.rsplit("/", 1)[-1]
                f.write(f'url = "{url}"\noutput = "{out / name}"\n')
        script = self.work / "curl-reference.sh"
        listing_args = " ".join(f"-o '{listings}/{i}.json' '{url}'"
                                for i, url in enumerate(listing_urls(base, scenario.pages)))
        script.write_text(
            "set -e\n"
            f"'{self.curl}' -s -S --fail {listing_args}\n"
            f"'{self.curl}' -s -S --fail --parallel --parallel-immediate --parallel-max {self.args.jobs} -K '{config}'\n")
        return script, out, listings

    def run_reference(self, script, out, listings, expected_files):
        self.clean(out)
        self.clean(listings)
        out.mkdir()
        listings.mkdir()
        try:
            wall, cpu, rss = timed(["/bin/sh", str(script)], None, self.work / "time-curl.txt")
            files, size = count_output(out)
        finally:
            self.clean(out)
            self.clean(listings)
        if files != expected_files:
            raise MeasurementError(f"curl saved {files} of {expected_files} files")
        return Run(wall, cpu, rss, files, size)

    def ensure_space(self, scenario):
        needed = scenario.posts * scenario.max_size + 512 * MIB
        free = shutil.disk_usage(self.work).free
        if free < needed:
            raise MeasurementError(f"{scenario.title}: needs {needed // MIB} MB free in {self.work}, "
                                   f"has {free // MIB} MB")

    def download_scenario(self, scenario):
        self.ensure_space(scenario)
        with TestBoard(self.board, scenario) as board:
            env = self.env(board.url)
            file_urls = collect_file_urls(self.curl, board.url, scenario.pages)
            if len(file_urls) != scenario.posts:
                raise MeasurementError(f"the board listed {len(file_urls)} of {scenario.posts} posts")
            script, out, listings = self.write_reference_script(scenario, board.url, file_urls)
            ours, reference = Side(), Side()
            if scenario.warmup:
                self.run_kestrelpix(scenario, env, scenario.posts)
                self.run_reference(script, out, listings, scenario.posts)
            for i in range(scenario.runs):
                # Alternating which side goes first evens out drift on a busy machine.
                order = ("kestrelpix", "curl") if i % 2 == 0 else ("curl", "kestrelpix")
                for side in order:
                    if side == "kestrelpix":
                        ours.runs.append(self.run_kestrelpix(scenario, env, scenario.posts))
                    else:
                        reference.runs.append(self.run_reference(script, out, listings, scenario.posts))
                a, b = ours.runs[-1], reference.runs[-1]
                if a.bytes != b.bytes:
                    raise MeasurementError(f"kestrelpix-cli saved {a.bytes} bytes, curl {b.bytes}")
                log(f"  {scenario.key} run {i + 1}/{scenario.runs}: "
                    f"kestrelpix {a.wall:.2f} s, {a.cpu:.2f} s CPU, {a.rss_mb:.1f} MB | "
                    f"curl {b.wall:.2f} s, {b.cpu:.2f} s CPU, {b.rss_mb:.1f} MB")
            self.details.append((scenario, ours, reference))
            return ours, reference

    def gui_scenario(self, scenario):
        with TestBoard(self.board, scenario) as board:
            env = self.env(board.url)
            env["QT_QPA_PLATFORM"] = "offscreen"
            gaps = []
            out = self.work / "gui"
            for i in range(scenario.runs):
                self.clean(out)
                out.mkdir()
                command = [str(self.gui), "--out", str(out), "--tags", TAGS,
                           "--pages", str(scenario.pages), "--expect", str(scenario.posts),
                           "--timeout", "60" if self.args.smoke else "300"]
                try:
                    result = subprocess.run(command, env=env, capture_output=True, text=True)
                finally:
                    self.clean(out)
                values = dict(line.split("=", 1) for line in result.stdout.split() if "=" in line)
                if result.returncode != 0 or "longest_gap_ms" not in values:
                    why = result.stderr.strip().splitlines()[-1:] or ["no output"]
                    raise MeasurementError(f"the window's batch did not complete: {why[0]}")
                gap = float(values["longest_gap_ms"])
                gaps.append(gap)
                log(f"  gui run {i + 1}/{scenario.runs}: longest gap {gap:.1f} ms, "
                    f"{values.get('gaps_over_50_ms')} gaps over 50 ms, "
                    f"{float(values.get('elapsed_ms', 0)) / 1000:.2f} s for {values.get('files')} files")
            self.details.append((scenario, gaps, None))
            return gaps

    def run(self, scenarios):
        rows = []
        totals = {"kp_cpu": 0.0, "ref_cpu": 0.0, "kp_bytes": 0, "ref_bytes": 0, "used": []}
        for scenario in scenarios:
            log(f"{scenario.title}: {scenario.describe()}, {scenario.runs} run(s) each")
            if scenario.key == "gui":
                gaps = self.gui_scenario(scenario)
                gap = statistics.median(gaps)
                rows.append(Row(f"{scenario.title}: longest GUI timer gap ({scenario.posts} posts)",
                                f"{gap:.1f} ms", "-", "-", "<= 50 ms", gap <= 50))
                continue
            ours, ref = self.download_scenario(scenario)
            kp_wall, ref_wall = ours.median("wall"), ref.median("wall")
            ratio = kp_wall / ref_wall
            rows.append(Row(f"{scenario.title}: wall time ({scenario.describe()})",
                            f"{kp_wall:.2f} s", f"{ref_wall:.2f} s", f"{ratio:.2f}", "<= 1.10",
                            ratio <= 1.10))
            if scenario.key == "large":
                # A bound holds on every run, so the worst one counts.
                kp_rss, ref_rss = ours.maximum("rss_mb"), ref.maximum("rss_mb")
                rows.append(Row(f"{scenario.title}: peak resident memory",
                                f"{kp_rss:.1f} MB", f"{ref_rss:.1f} MB", f"{kp_rss / ref_rss:.2f}",
                                "<= 60 MB", kp_rss <= 60))
            totals["kp_cpu"] += ours.median("cpu")
            totals["ref_cpu"] += ref.median("cpu")
            totals["kp_bytes"] += ours.runs[0].bytes
            totals["ref_bytes"] += ref.runs[0].bytes
            totals["used"].append(scenario.title.lower())
        if totals["kp_bytes"]:
            kp = totals["kp_cpu"] / (totals["kp_bytes"] / 1e9)
            ref = totals["ref_cpu"] / (totals["ref_bytes"] / 1e9)
            rows.append(Row(f"CPU (user + system) per GB, {' + '.join(totals['used'])}",
                            f"{kp:.2f} s", f"{ref:.2f} s", f"{kp / ref:.2f}", "<= 1.50",
                            kp / ref <= 1.50))
        return rows


@dataclass
class Row:
    scenario: str
    ours: str
    reference: str
    ratio: str
    target: str
    passed: bool


def table(rows):
    header = ["scenario", "Kestrelpix", "reference (curl)", "ratio", "target", "result"]
    cells = [[r.scenario, r.ours, r.reference, r.ratio, r.target, "pass" if r.passed else "FAIL"]
             for r in rows]
    widths = [max(len(line[i]) for line in [header] + cells) for i in range(len(header))]

    def line(values):
        return "| " + " | ".join(v.ljust(w) for v, w in zip(values, widths)) + " |"
    rule = "|" + "|".join("-" * (w + 2) for w in widths) + "|"
    return "\n".join([line(header), rule] + [line(c) for c in cells])


def machine_description():
    model = ""
    try:
        for text in Path("/proc/cpuinfo").read_text().splitlines():
            if text.startswith("model name"):
                model = text.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    cores = os.cpu_count()
    return f"{cores} cores" + (f" ({model})" if model else "") + f", {platform.system()} {platform.release()}"


def curl_version(curl):
    first = subprocess.run([curl, "--version"], capture_output=True, text=True).stdout.splitlines()
    return first[0].split()[1] if first else "?"


def results_section(rows, bench, args):
    lines = [
        RESULTS_BEGIN,
        f"Measured on {datetime.date.today().isoformat()}, {machine_description()}, "
        f"curl {curl_version(bench.curl)}, `--jobs {args.jobs}` / `--parallel-max {args.jobs}`.",
        "",
        table(rows),
        "",
        "Every run:",
        "",
    ]
    for scenario, ours, ref in bench.details:
        if ref is None:
            gaps = ", ".join(f"{g:.1f}" for g in ours)
            lines.append(f"- {scenario.title}: longest gaps {gaps} ms")
            continue
        lines.append(f"- {scenario.title} ({scenario.describe()}):")
        for name, side in (("Kestrelpix", ours), ("curl", ref)):
            walls = ", ".join(f"{r.wall:.2f}" for r in side.runs)
            cpus = ", ".join(f"{r.cpu:.2f}" for r in side.runs)
            rss = ", ".join(f"{r.rss_mb:.0f}" for r in side.runs)
            lines.append(f"  - {name}: wall {walls} s; CPU {cpus} s; peak RSS {rss} MB")
    lines.append(RESULTS_END)
    return "\n".join(lines)


def write_markdown(path, section):
    path = Path(path)
    text = path.read_text() if path.exists() else "# Benchmarks\n"
    begin, end = text.find(RESULTS_BEGIN), text.find(RESULTS_END)
    if begin >= 0 and end > begin:
        text = text[:begin] + section + text[end + len(RESULTS_END):]
    else:
        text = text.rstrip("\n") + "\n\n" + section + "\n"
    path.write_text(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="build folder holding the programs")
    parser.add_argument("--cli", help="the kestrelpix-cli to measure (default: the build folder's)")
    parser.add_argument("--smoke", action="store_true", help="tiny scenarios, one run each")
    parser.add_argument("--only", help="comma-separated scenarios: small,large,slow,gui")
    parser.add_argument("--runs", type=int, help="runs per side in every scenario")
    parser.add_argument("--jobs", type=int, default=6, help="transfers at once, both sides")
    parser.add_argument("--work", help="folder for the outputs (default: inside the build folder)")
    parser.add_argument("--markdown", help="write the results into this file")
    args = parser.parse_args()

    scenarios = smoke_scenarios() if args.smoke else full_scenarios(args.runs)
    if args.only:
        wanted = set(args.only.split(","))
        scenarios = [s for s in scenarios if s.key in wanted]

    try:
        bench = Bench(args)
    except OSError as error:
        log(f"bench: {error}")
        return 3
    try:
        missing = bench.check_tools()
        if missing:
            log(f"bench: missing {', '.join(missing)} (Debian packages of the same names)")
            return 77
        rows = bench.run(scenarios)
    except (MeasurementError, subprocess.CalledProcessError, json.JSONDecodeError) as error:
        log(f"bench: {error}")
        return 3
    finally:
        shutil.rmtree(bench.work, ignore_errors=True)

    print(table(rows))
    if args.markdown and (args.smoke or args.only):
        log(f"{args.markdown} left as it is: it shows full runs only")
    elif args.markdown:
        write_markdown(args.markdown, results_section(rows, bench, args))
        log(f"Results written to {args.markdown}")
    if args.smoke:
        return 0
    return 0 if all(r.passed for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
