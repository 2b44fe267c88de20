#!/usr/bin/env python3
"""Kestrelpix benchmark: kestrelpix-cli against curl, over plain HTTP and HTTPS.

Every scenario runs against kestrelpix-testboard over plain HTTP/1.1 and
against nginx on loopback over TLS 1.3, once with HTTP/1.1 and once with
HTTP/2 (see hosts.py); each once with listings that give every post's MD5,
as boards do, and once with listings that give none. Where the MD5s are
listed Kestrelpix checks every file against them as it arrives, so curl's
side checks them too, with md5sum -c after its downloads; where none is
listed both sides only download. Both sides fetch the same listing pages and the same
file addresses with the same parallelism into folders on the same disk; they
run alternately several times and their medians are compared. Every file of
every run is checked against what the server holds. CPU and peak memory are
the measured process's own, from /usr/bin/time wrapped directly around it.
The window's responsiveness is measured in-process by
kestrelpix-guiresponsiveness. Updating a search (a second run into the same
folder, then --new-only after new posts appeared) is measured against the
test board, which counts the requests. A huge search (a hundred thousand
small files behind nginx) is compared with curl the same way, run a second
time over its finished folder, and cut off after a minute on the test board
with a slow file host, to count its listing requests and its memory, once
more with a million posts.
The blacklist's cost is measured on
listings alone: the same search over a folder that has every file, without a
blacklist and with one of FILTER_RULES rules that match no post.

Exit codes: 0 every target met, 1 a target missed, 3 a run went wrong (so a
figure could not be measured), 77 a tool is missing. With --smoke the
scenarios are tiny, every scenario runs once, the HTTPS runs happen only
when nginx is installed, and only exit code 3 counts.
"""

import argparse
import datetime
import os
import platform
import shlex
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path

from hosts import (TAGS, Endpoint, FIRST_ID, GELBOORU_PAGE_SIZE, MeasurementError, PlainBoard,
                   CertificateAuthority, TlsSite, post_id_of, check_output, clean_env, describe_requests,
                   free_ports, listing_urls, nginx_missing, pages_for)

KIB = 1024
MIB = 1024 * 1024
GNU_TIME = "/usr/bin/time"
TRANSPORTS = ("http", "h1", "h2")
CHECKS = ("md5", "none")
RESULTS_BEGIN = "<!-- results:begin -->"
RESULTS_END = "<!-- results:end -->"
EARLIER_BEGIN = "<!-- earlier:begin -->"
EARLIER_END = "<!-- earlier:end -->"

WALL_RATIO = 1.05
CPU_RATIO = 1.3
MEMORY_MB = 60
STALL_MS = 50
# A second run over a folder that has every file must cost at most this
# share of the first run's time: it only reads the listings.
SECOND_RUN_SHARE = 0.2
NEW_POSTS = 5
# With the library a first run may take at most this much longer than
# without it: records are written off the transfers' way.
LIBRARY_RATIO = 1.03
# The library's size is measured over this many posts and told per 100,000;
# each post carries as many tags as on a real board, most shared with others.
LIBRARY_SIZE_POSTS = 100_000
LIBRARY_SIZE_POSTS_SMOKE = 200
LIBRARY_SIZE_TAGS = 25
# A huge search of small files, against curl fetching the same addresses.
HUGE_RATIO = 1.10
HUGE_MEMORY_MB = 100
# Cut off while its files arrive slowly, a huge search asks for no more
# listing pages than its transfers can use, and holds no more memory than
# a small search plus this.
HUGE_MEMORY_OVER_SMALL_MB = 5


@dataclass
class SlowHost:
    """How the huge search is cut off on a slow file host."""
    file_latency_ms: int    # before every file response; listings answer at once
    seconds: int            # how long each run goes on before it is killed
    posts: int              # the huge search
    largest: int            # a search of many more posts, for its memory
    smallest: int           # a small search, the memory the others are held to
    max_listings: int       # listing requests the huge search may make in that time
# The blacklist's cost on listings: a search's every page read against
# FILTER_RULES rules that match nothing may take at most this share more
# wall and CPU time than without a blacklist, the noise between runs.
FILTER_RULES = 100
FILTER_SHARE = 1.10
# GNU time counts CPU in ticks of 10 ms, a noticeable share of runs this short.
TIME_TICK = 0.01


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
    slow_host: SlowHost = None
    transports: tuple = None    # only these, when set
    newest_first: bool = False  # the test board lists the highest ids first, as boards do

    @property
    def pages(self):
        return pages_for(self.posts)

    def describe(self):
        def size(b):
            if b < KIB:
                return f"{b} bytes"
            return f"{b // MIB} MB" if b >= MIB else f"{b // KIB} KB"
        sizes = size(self.min_size) if self.min_size == self.max_size \
            else f"{size(self.min_size)}-{size(self.max_size)}"
        text = f"{self.posts:,} x {sizes}"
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
    bytes: int
    requests: str   # how the server saw them, when it tells


@dataclass
class Side:
    runs: list = field(default_factory=list)

    def median(self, attribute):
        return statistics.median(getattr(r, attribute) for r in self.runs)

    def maximum(self, attribute):
        return max(getattr(r, attribute) for r in self.runs)


@dataclass
class Targets:
    """What Kestrelpix must reach in one scenario over one transport."""
    wall: float
    cpu: float = None
    memory_mb: float = None


def targets_for(scenario, transport):
    # Over plain HTTP only the huge files' CPU is held to curl's: on small
    # responses it is Qt's header parsing that costs, not this program.
    if scenario.key == "huge":
        return Targets(HUGE_RATIO, HUGE_RATIO, HUGE_MEMORY_MB)
    cpu = CPU_RATIO if transport != "http" or scenario.key == "large" else None
    memory = MEMORY_MB if scenario.key == "large" else None
    return Targets(WALL_RATIO, cpu, memory)


@dataclass
class Comparison:
    scenario: Scenario
    endpoint: object
    ours: Side
    reference: Side

    @property
    def checked(self):
        return bool(self.endpoint.md5s)

    @property
    def targets(self):
        return targets_for(self.scenario, self.endpoint.key)

    def ratio(self, attribute):
        return self.ours.median(attribute) / self.reference.median(attribute)

    def missed(self):
        t = self.targets
        missed = []
        if self.ratio("wall") > t.wall:
            missed.append("wall")
        if t.cpu is not None and self.ratio("cpu") > t.cpu:
            missed.append("CPU")
        # A bound holds on every run, so the worst one counts.
        if t.memory_mb is not None and self.ours.maximum("rss_mb") > t.memory_mb:
            missed.append("memory")
        return missed


@dataclass
class FilterCost:
    """The same search with no blacklist and with FILTER_RULES rules."""
    scenario: "Scenario"
    without: Side = field(default_factory=Side)
    with_rules: Side = field(default_factory=Side)

    def ratio(self, attribute):
        return self.with_rules.median(attribute) / self.without.median(attribute)

    def missed(self):
        return [what for what in ("wall", "cpu")
                if self.with_rules.median(what) > self.without.median(what) * FILTER_SHARE + TIME_TICK]


@dataclass
class UpdateStage:
    """One step of keeping a search up to date, over every run."""
    name: str
    runs: list = field(default_factory=list)      # Run
    requests: list = field(default_factory=list)  # (listings, files) per run
    expected: tuple = None                        # (listings, files) it must make
    max_wall: float = None                        # seconds, when bounded

    def median(self, attribute):
        return statistics.median(getattr(r, attribute) for r in self.runs)

    def missed(self):
        missed = []
        if self.expected is not None and any(r != self.expected for r in self.requests):
            missed.append("requests")
        if self.max_wall is not None and self.median("wall") > self.max_wall:
            missed.append("wall")
        return missed


@dataclass
class CutOffRun:
    """A search killed after a while, on a slow file host."""
    posts: int
    seconds: int
    listings: int
    files: int
    rss_mb: float
    max_listings: int = None   # when bounded
    max_rss_mb: float = None   # when bounded

    def missed(self):
        missed = []
        if self.max_listings is not None and self.listings > self.max_listings:
            missed.append("listings")
        if self.max_rss_mb is not None and self.rss_mb > self.max_rss_mb:
            missed.append("memory")
        return missed


@dataclass
class Responsiveness:
    scenario: Scenario
    endpoint: object
    gaps: list
    dispatchers: set

    @property
    def longest(self):
        return statistics.median(self.gaps)

    def missed(self):
        return ["stall"] if self.longest > STALL_MS else []


@dataclass
class LibraryStep:
    """One step of the library scenario, with the library and without it."""
    name: str
    on: UpdateStage
    off: UpdateStage
    max_ratio: float = None  # of the median walls, on / off, when bounded

    def ratio(self):
        return self.on.median("wall") / self.off.median("wall")

    def missed(self):
        missed = self.on.missed() + self.off.missed()
        if self.max_ratio is not None and self.ratio() > self.max_ratio:
            missed.append("wall")
        return missed


@dataclass
class LibrarySize:
    posts: int
    tags: int          # of each post
    bytes: int
    stats_wall: float  # --stats over it
    tables: list = field(default_factory=list)  # (table or index, bytes), largest first, when SQLite tells
    writer_cpu: float = None  # the writer alone (kestrelpix-librarywrite) over as many posts, CPU seconds

    def per_100k_mb(self):
        return self.bytes * 100_000 / self.posts / MIB


def full_scenarios(runs):
    def n(default):
        return runs or default
    return [
        Scenario("small", "Many small files", 300, 37 * KIB, 300 * KIB, latency_ms=20,
                 runs=n(5), warmup=True),
        Scenario("large", "Large files", 6, 100 * MIB, 100 * MIB, runs=n(5)),
        Scenario("slow", "Rate-limited host", 40, MIB, MIB, rate=2 * MIB, runs=n(3)),
        Scenario("gui", "Window responsiveness", 500, 37 * KIB, 300 * KIB, latency_ms=20, runs=n(3)),
        # On the test board, which makes the posts without files on disk.
        Scenario("gui", "Window responsiveness, huge search", 100_000, 300, 300, runs=n(1), transports=("http",),
                 newest_first=True),
        Scenario("update", "Updating a search", 300, 37 * KIB, 300 * KIB, latency_ms=20, runs=n(3)),
        Scenario("library", "The library", 300, 37 * KIB, 300 * KIB, latency_ms=20, runs=n(5)),
        Scenario("huge", "Huge search", 100_000, 300, 300, runs=n(3), newest_first=True,
                 slow_host=SlowHost(file_latency_ms=1000, seconds=60, posts=100_000, largest=1_000_000,
                                    smallest=1000, max_listings=10)),
        Scenario("filter", "Filtering listings", 5000, 2 * KIB, 4 * KIB, runs=n(7)),
    ]


def smoke_scenarios():
    return [
        Scenario("small", "Many small files", 20, 2 * KIB, 20 * KIB, latency_ms=5, runs=1),
        Scenario("large", "Large files", 2, 4 * MIB, 4 * MIB, runs=1),
        Scenario("slow", "Rate-limited host", 6, 256 * KIB, 256 * KIB, rate=MIB, runs=1),
        Scenario("gui", "Window responsiveness", 30, 2 * KIB, 20 * KIB, latency_ms=5, runs=1),
        Scenario("update", "Updating a search", 30, 2 * KIB, 20 * KIB, latency_ms=5, runs=1),
        Scenario("library", "The library", 20, 2 * KIB, 20 * KIB, latency_ms=5, runs=1),
        Scenario("huge", "Huge search", 2000, 300, 300, runs=1, newest_first=True,
                 slow_host=SlowHost(file_latency_ms=200, seconds=3, posts=2000, largest=20_000,
                                    smallest=100, max_listings=4)),
        Scenario("filter", "Filtering listings", 200, 2 * KIB, 4 * KIB, runs=1),
    ]


def log(text):
    print(text, file=sys.stderr, flush=True)


def timed(command, env, time_file):
    """Wall, CPU and peak memory of `command` alone.

    GNU time is the command's direct parent and small, so the peak it reports
    is the command's own; this script's memory cannot leak into it.
    """
    start = time.monotonic()
    result = subprocess.run([GNU_TIME, "-f", "%U %S %M", "-o", str(time_file), *command], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    if result.returncode != 0:
        tail = "\n".join(result.stderr.strip().splitlines()[-5:])
        raise MeasurementError(f"{Path(command[0]).name} exited with {result.returncode}: {tail}")
    try:
        user, system, rss_kb = Path(time_file).read_text().split()[-3:]
        return wall, float(user) + float(system), float(rss_kb) / 1024
    except ValueError:
        raise MeasurementError("/usr/bin/time gave no figures") from None


class Bench:
    def __init__(self, args):
        self.args = args
        build = Path(args.build).resolve()
        self.cli = Path(args.cli).resolve() if args.cli else build / "cli" / "kestrelpix-cli"
        self.board = build / "tests" / "testboard" / "kestrelpix-testboard"
        self.gui = build / "bench" / "kestrelpix-guiresponsiveness"
        self.library_writer = build / "bench" / "kestrelpix-librarywrite"
        self.curl = shutil.which("curl")
        # The outputs of both sides go to one folder, so they share a disk.
        self.work = Path(tempfile.mkdtemp(prefix="kestrelpix-bench-", dir=args.work or build))
        self.authority = None
        self.comparisons = []
        self.responsiveness = []
        self.updates = []     # (scenario, stages, where)
        self.library_steps = []  # (scenario, [LibraryStep])
        self.library_size = None
        self.cut_off = []     # (scenario, CutOffRun)
        self.filtering = []
        self.skipped = []

    def check_tools(self, scenarios):
        # The window's program only for the scenario that measures it, so that
        # a partial run needs no more built than it uses.
        needed = [self.cli, self.board] + ([self.gui] if any(s.key == "gui" for s in scenarios) else [])
        missing = [str(p) for p in needed if not p.is_file()]
        if missing:
            raise MeasurementError("not built: " + ", ".join(missing))
        tools = []
        if not self.curl:
            tools.append("curl")
        if not os.access(GNU_TIME, os.X_OK):
            tools.append("time")
        return tools

    def knows_ca_setting(self):
        """Whether this kestrelpix-cli has the per-board CA setting the HTTPS runs need.

        Given a CA file that does not exist, a program that knows the setting
        refuses to start and names it; one that does not goes looking for the
        board, where nothing listens.
        """
        env = clean_env()
        env["KESTRELPIX_CONFIG"] = str(self.work / "no-such-config.ini")
        env["KESTRELPIX_GELBOORU_HOST"] = f"http://127.0.0.1:{free_ports(1)[0]}"
        env["KESTRELPIX_GELBOORU_CA_FILE"] = str(self.work / "no-such-ca.pem")
        env["KESTRELPIX_LIBRARY"] = str(self.work / "library" / "library.sqlite")
        out = self.work / "probe"
        try:
            result = subprocess.run([str(self.cli), "--quiet", "--tags", TAGS, "--pages", "1", "--retries", "0",
                                     "--out", str(out) + "/"], env=env, capture_output=True, text=True,
                                    timeout=60)
        finally:
            shutil.rmtree(out, ignore_errors=True)
        return result.returncode != 0 and "KESTRELPIX_GELBOORU_CA_FILE" in result.stderr

    def program_env(self, endpoint):
        env = clean_env()
        env["KESTRELPIX_GELBOORU_HOST"] = endpoint.base
        env["KESTRELPIX_CONFIG"] = str(self.work / "no-such-config.ini")
        # A library of the benchmark's own, emptied with the folders it
        # records: a run must not find the last run's files deleted or
        # linkable, and the user's library stays out of it.
        env["KESTRELPIX_LIBRARY"] = str(self.work / "library" / "library.sqlite")
        env.update(endpoint.program_env)
        return env

    def clean(self, folder):
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(self.work / "library", ignore_errors=True)
        # Writing back one run's files must not slow the next run down.
        os.sync()

    def server_saw(self, endpoint, who, scenario):
        if not endpoint.log:
            return ""
        entries = endpoint.log.take(endpoint.port, at_least=scenario.posts + scenario.pages)
        if who == "curl" and any(protocol != endpoint.protocol for _, protocol, _ in entries):
            raise MeasurementError(f"curl did not speak {endpoint.protocol}: {describe_requests(entries)}")
        return describe_requests(entries)

    def run_kestrelpix(self, scenario, endpoint):
        out = self.work / "kestrelpix"
        self.clean(out)
        command = [str(self.cli), "--quiet", "--tags", TAGS, "--pages", str(scenario.pages),
                   "--jobs", str(self.args.jobs), "--out", str(out) + "/"]
        if endpoint.log:
            endpoint.log.skip_to_end()
        try:
            wall, cpu, rss = timed(command, self.program_env(endpoint), self.work / "time-kestrelpix.txt")
            _, size = check_output(out, endpoint.files, "kestrelpix-cli")
        finally:
            self.clean(out)
        return Run(wall, cpu, rss, size, self.server_saw(endpoint, "kestrelpix", scenario))

    def reference_script(self, scenario, endpoint):
        out = self.work / "curl"
        listings = self.work / "listings"
        config = self.work / f"curl-files-{endpoint.key}.cfg"
        checksums = self.work / f"curl-files-{endpoint.key}.md5"
        with open(config, "w") as f, open(checksums, "w") as sums:
            for url in endpoint.file_urls:
                name = urllib.parse.urlsplit(url).path.rsplit("/", 1)[-1]
                f.write(f'url = "{url}"\noutput = "{out / name}"\n')
                if endpoint.md5s:
                    sums.write(f"{endpoint.md5s[post_id_of(name)]}  {out / name}\n")
        curl = [self.curl, "-s", "-S", "--fail", *endpoint.curl_args]
        listing_args = []
        for i, url in enumerate(listing_urls(endpoint.base, scenario.pages)):
            listing_args += ["-o", str(listings / f"{i}.json"), url]
        parallel = ["--parallel", "--parallel-max", str(self.args.jobs)]
        # Over HTTP/2 curl waits for its first connection and then multiplexes
        # every transfer on it, which is what the protocol is for.
        if endpoint.key != "h2":
            parallel.append("--parallel-immediate")
        script = self.work / f"curl-reference-{endpoint.key}.sh"
        # The checks Kestrelpix makes as files arrive, made the way a user of
        # curl would make them: once the downloads are done.
        check = shlex.join(["md5sum", "--quiet", "--strict", "-c", str(checksums)]) + "\n" if endpoint.md5s else ""
        script.write_text("set -e\n"
                          + shlex.join(curl + listing_args) + "\n"
                          + shlex.join(curl + parallel + ["-K", str(config)]) + "\n"
                          + check)
        return script, out, listings

    def run_reference(self, scenario, script, out, listings, endpoint):
        self.clean(out)
        self.clean(listings)
        out.mkdir()
        listings.mkdir()
        if endpoint.log:
            endpoint.log.skip_to_end()
        try:
            wall, cpu, rss = timed(["/bin/sh", str(script)], clean_env(), self.work / "time-curl.txt")
            _, size = check_output(out, endpoint.files, "curl")
        finally:
            self.clean(out)
            self.clean(listings)
        return Run(wall, cpu, rss, size, self.server_saw(endpoint, "curl", scenario))

    def ensure_space(self, scenario, transports):
        # A small file still takes a whole block.
        on_disk = scenario.posts * max(scenario.max_size, 4 * KIB)
        needs = [(self.work, 2 * on_disk + 512 * MIB)]
        if any(t != "http" for t in transports):
            needs.append((Path(self.args.site_dir or tempfile.gettempdir()), on_disk + 64 * MIB))
        for folder, needed in needs:
            free = shutil.disk_usage(folder).free
            if free < needed:
                raise MeasurementError(f"{scenario.title}: needs {needed // MIB} MB free in {folder}, "
                                       f"has {free // MIB} MB")

    def compare(self, scenario, endpoint):
        script, out, listings = self.reference_script(scenario, endpoint)
        ours, reference = Side(), Side()
        if scenario.warmup:
            self.run_kestrelpix(scenario, endpoint)
            self.run_reference(scenario, script, out, listings, endpoint)
        for i in range(scenario.runs):
            # Alternating which side goes first evens out drift on a busy machine.
            first_ours = i % 2 == 0
            for ours_now in (first_ours, not first_ours):
                if ours_now:
                    ours.runs.append(self.run_kestrelpix(scenario, endpoint))
                else:
                    reference.runs.append(self.run_reference(scenario, script, out, listings, endpoint))
            a, b = ours.runs[-1], reference.runs[-1]
            log(f"  {scenario.key} {endpoint.key} {'md5' if endpoint.md5s else 'none'} run {i + 1}/{scenario.runs}: "
                f"kestrelpix {a.wall:.2f} s, {a.cpu:.2f} s CPU, {a.rss_mb:.1f} MB | "
                f"curl {b.wall:.2f} s, {b.cpu:.2f} s CPU, {b.rss_mb:.1f} MB")
            if a.requests:
                log(f"    server saw kestrelpix: {a.requests}; curl: {b.requests}")
        self.comparisons.append(Comparison(scenario, endpoint, ours, reference))

    def measure_window(self, scenario, endpoint):
        env = self.program_env(endpoint)
        env["QT_QPA_PLATFORM"] = "offscreen"
        gaps = []
        dispatchers = set()
        out = self.work / "gui"
        for i in range(scenario.runs):
            self.clean(out)
            out.mkdir()
            command = [str(self.gui), "--out", str(out), "--tags", TAGS,
                       "--pages", str(scenario.pages), "--expect", str(scenario.posts),
                       "--timeout", "60" if self.args.smoke else str(max(300, scenario.posts // 100))]
            try:
                result = subprocess.run(command, env=env, capture_output=True, text=True)
                if result.returncode == 0:
                    check_output(out, endpoint.files, "the window")
            finally:
                self.clean(out)
            values = dict(line.split("=", 1) for line in result.stdout.split() if "=" in line)
            if result.returncode != 0 or "longest_gap_ms" not in values:
                why = result.stderr.strip().splitlines()[-1:] or ["no output"]
                raise MeasurementError(f"the window's batch did not complete: {why[0]}")
            gap = float(values["longest_gap_ms"])
            gaps.append(gap)
            dispatchers.add(values.get("event_dispatcher", "?"))
            log(f"  gui {endpoint.key} run {i + 1}/{scenario.runs}: longest gap {gap:.1f} ms, "
                f"{values.get('gaps_over_50_ms')} gaps over 50 ms, "
                f"{float(values.get('elapsed_ms', 0)) / 1000:.2f} s for {values.get('files')} files")
        self.responsiveness.append(Responsiveness(scenario, endpoint, gaps, dispatchers))

    def measure_updates(self, scenario):
        """First run, second run over the same folder, then --new-only once
        the board lists NEW_POSTS more posts, newest first, as boards do."""
        pages = str(scenario.pages)
        stages = [UpdateStage("first run, empty folder", expected=(scenario.pages, scenario.posts)),
                  UpdateStage("second run, every file there", expected=(scenario.pages, 0)),
                  UpdateStage(f"--new-only after {NEW_POSTS} new posts", expected=(1, NEW_POSTS))]
        out = self.work / "update"
        log_file = self.work / "board-requests.log"
        for i in range(scenario.runs):
            self.clean(out)
            try:
                for index, stage in enumerate(stages):
                    posts = scenario.posts + (NEW_POSTS if index == 2 else 0)
                    with PlainBoard(self.board, scenario, self.curl, self.work, posts=posts,
                                    extra=["--newest-first", "--verbose"], log=log_file) as board:
                        endpoint = board.endpoint()
                        before = board_requests(log_file)
                        command = [str(self.cli), "--quiet", "--tags", TAGS, "--pages", pages,
                                   "--jobs", str(self.args.jobs), "--out", str(out) + "/"]
                        if index == 2:
                            command.append("--new-only")
                        wall, cpu, rss = timed(command, self.program_env(endpoint), self.work / "time-update.txt")
                        after = board_requests(log_file)
                        _, size = check_output(out, endpoint.files, "kestrelpix-cli")
                    stage.runs.append(Run(wall, cpu, rss, size, ""))
                    stage.requests.append((after[0] - before[0], after[1] - before[1]))
                    log(f"  update run {i + 1}/{scenario.runs}, {stage.name}: {wall:.2f} s, {cpu:.2f} s CPU, "
                        f"{stage.requests[-1][0]} listings, {stage.requests[-1][1]} files")
            finally:
                self.clean(out)
        stages[1].max_wall = SECOND_RUN_SHARE * stages[0].median("wall")
        self.updates.append((scenario, stages, "newest first, HTTP/1.1, plain"))

    def measure_second_run(self, scenario, endpoint):
        """A huge search run twice into one folder: the second run finds
        every file there, so it only reads the listings. nginx's access log
        counts the requests."""
        stages = [UpdateStage("first run, empty folder", expected=(scenario.pages, scenario.posts)),
                  UpdateStage("second run, every file there", expected=(scenario.pages, 0))]
        out = self.work / "huge-again"
        self.clean(out)
        command = [str(self.cli), "--quiet", "--tags", TAGS, "--pages", str(scenario.pages),
                   "--jobs", str(self.args.jobs), "--out", str(out) + "/"]
        try:
            for stage in stages:
                endpoint.log.skip_to_end()
                wall, cpu, rss = timed(command, self.program_env(endpoint), self.work / "time-again.txt")
                listings, files = endpoint.log.take_paths(endpoint.port, at_least=sum(stage.expected))
                _, size = check_output(out, endpoint.files, "kestrelpix-cli")
                stage.runs.append(Run(wall, cpu, rss, size, ""))
                stage.requests.append((listings, files))
                log(f"  huge {endpoint.key}, {stage.name}: {wall:.2f} s, {cpu:.2f} s CPU, {rss:.0f} MB, "
                    f"{listings} listings, {files} files")
        finally:
            self.clean(out)
        stages[1].max_wall = SECOND_RUN_SHARE * stages[0].median("wall")
        self.updates.append((scenario, stages, f"{endpoint.label}, MD5s listed"))

    def cut_off_run(self, scenario, posts, slow):
        """One search on the test board with slow files, killed after
        slow.seconds: what it asked for and its peak memory until then."""
        log_file = self.work / "slow-host.log"
        out = self.work / "slow-host"
        self.clean(out)
        extra = ["--verbose", "--file-latency-ms", str(slow.file_latency_ms)]
        time_file = self.work / "time-slow-host.txt"
        try:
            with PlainBoard(self.board, scenario, self.curl, self.work, posts=posts, extra=extra,
                            log=log_file) as board:
                env = self.program_env(Endpoint("http", "", board.url, [], {}, {}))
                command = [str(self.cli), "--quiet", "--tags", TAGS, "--pages", str(pages_for(posts)),
                           "--jobs", str(self.args.jobs), "--out", str(out) + "/"]
                # GNU time around timeout around the program: the peak is
                # the program's own (timeout is tiny). Stopped as a user stops
                # it, so that timeout outlives it and passes on its figures.
                result = subprocess.run([GNU_TIME, "-f", "%U %S %M", "-o", str(time_file), "timeout", "-s", "TERM",
                                         "-k", "10", str(slow.seconds), *command], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
                listings, files = board_requests(log_file)
        finally:
            self.clean(out)
        if result.returncode not in (0, 124):
            tail = "\n".join(result.stderr.strip().splitlines()[-5:])
            raise MeasurementError(f"kestrelpix-cli exited with {result.returncode} on the slow host: {tail}")
        try:
            rss = float(Path(time_file).read_text().split()[-1]) / 1024
        except (ValueError, IndexError):
            raise MeasurementError("/usr/bin/time gave no figures") from None
        run = CutOffRun(posts, slow.seconds, listings, files, rss)
        log(f"  huge, slow files, {posts} posts cut off after {slow.seconds} s: {listings} listings, "
            f"{files} files, {rss:.0f} MB")
        return run

    def measure_slow_host(self, scenario):
        slow = scenario.slow_host
        small = self.cut_off_run(scenario, slow.smallest, slow)
        bound = min(HUGE_MEMORY_MB, small.rss_mb + HUGE_MEMORY_OVER_SMALL_MB)
        huge = self.cut_off_run(scenario, slow.posts, slow)
        huge.max_listings = slow.max_listings
        huge.max_rss_mb = bound
        largest = self.cut_off_run(scenario, slow.largest, slow)
        largest.max_rss_mb = bound
        self.cut_off += [(scenario, huge), (scenario, largest), (scenario, small)]

    def measure_huge(self, scenario, transports, checks):
        tls = [t for t in transports if t != "http"]
        if tls:
            def work(endpoint, first=[True]):
                self.compare(scenario, endpoint)
                if first[0]:
                    first[0] = False
                    self.measure_second_run(scenario, endpoint)
            # Static files behind nginx, so that the board is not the limit.
            self.each_endpoint(scenario, tls, checks, work)
        self.measure_slow_host(scenario)

    def library_command(self, scenario, out, library):
        """One search of the library scenario: pages of a fixed size, so that
        a board with more posts lists the same number."""
        per_page = min(scenario.posts, GELBOORU_PAGE_SIZE)
        command = [str(self.cli), "--quiet", "--tags", TAGS, "--pages", str(scenario.posts // per_page),
                   "--limit", str(per_page), "--jobs", str(self.args.jobs), "--out", str(out) + "/"]
        return command if library else command + ["--no-library"]

    def make_library(self):
        """An empty library, made as the program's first run makes it once for
        good: the first run of each search meets one already there."""
        env = clean_env()
        env["KESTRELPIX_CONFIG"] = str(self.work / "no-such-config.ini")
        env["KESTRELPIX_LIBRARY"] = str(self.work / "library" / "library.sqlite")
        subprocess.run([str(self.cli), "--stats"], env=env, check=True, capture_output=True)

    def measure_library(self, scenario):
        """The same searches with the library and without it: a first run, a
        second run with every file there, then a second search, into another
        folder, whose posts are half those of the first (the board lists
        half as many newer posts first): with the library that half is
        linked, not fetched."""
        if scenario.posts % min(scenario.posts, GELBOORU_PAGE_SIZE):
            raise MeasurementError(f"{scenario.title}: {scenario.posts} posts do not fill whole pages")
        pages = scenario.posts // min(scenario.posts, GELBOORU_PAGE_SIZE)
        half = scenario.posts // 2
        names = ["first run, empty folder", "second run, every file there",
                 "second search, half its posts saved by the first"]
        expected = {True: [(pages, scenario.posts), (pages, 0), (pages, scenario.posts - half)],
                    False: [(pages, scenario.posts), (pages, 0), (pages, scenario.posts)]}
        steps = [LibraryStep(name, UpdateStage(name, expected=expected[True][i]),
                             UpdateStage(name, expected=expected[False][i]),
                             LIBRARY_RATIO if i == 0 else None) for i, name in enumerate(names)]
        out, shared = self.work / "library-first", self.work / "library-second"
        log_file = self.work / "board-requests.log"
        for i in range(scenario.runs):
            # Alternating which goes first evens out drift on a busy machine.
            for library in ((True, False) if i % 2 == 0 else (False, True)):
                self.clean(out)
                self.clean(shared)
                if library:
                    self.make_library()
                try:
                    for index, step in enumerate(steps):
                        posts = scenario.posts + (half if index == 2 else 0)
                        with PlainBoard(self.board, scenario, self.curl, self.work, posts=posts,
                                        extra=["--newest-first", "--verbose"], log=log_file) as board:
                            endpoint = board.endpoint()
                            folder = shared if index == 2 else out
                            before = board_requests(log_file)
                            wall, cpu, rss = timed(self.library_command(scenario, folder, library),
                                                   self.program_env(endpoint), self.work / "time-library.txt")
                            after = board_requests(log_file)
                            # The second search lists the newest posts only.
                            files = {post: fact for post, fact in endpoint.files.items() if post >= FIRST_ID + half} \
                                if index == 2 else endpoint.files
                            _, size = check_output(folder, files, "kestrelpix-cli")
                        stage = step.on if library else step.off
                        stage.runs.append(Run(wall, cpu, rss, size, ""))
                        stage.requests.append((after[0] - before[0], after[1] - before[1]))
                        log(f"  library run {i + 1}/{scenario.runs}, {'with' if library else 'without'} it, "
                            f"{step.name}: {wall:.2f} s, {cpu:.2f} s CPU, {stage.requests[-1][0]} listings, "
                            f"{stage.requests[-1][1]} files")
                finally:
                    self.clean(out)
                    self.clean(shared)
        self.library_steps.append((scenario, steps))

    def measure_library_size(self, posts):
        """The library's file after one search of many small posts, and how
        long --stats takes over it."""
        # Newest first, as boards list: past Gelbooru's numbered pages the
        # search goes on below the lowest id.
        scenario = Scenario("library-size", "The library's size", posts, 512, 2 * KIB, newest_first=True)
        self.ensure_space(scenario, ["http"])
        out = self.work / "library-size"
        self.clean(out)
        try:
            with PlainBoard(self.board, scenario, self.curl, self.work,
                            extra=["--tags-per-post", str(LIBRARY_SIZE_TAGS), "--newest-first"]) as board:
                endpoint = board.endpoint()
                env = self.program_env(endpoint)
                command = [str(self.cli), "--quiet", "--tags", TAGS, "--pages", str(scenario.pages),
                           "--jobs", str(self.args.jobs), "--out", str(out) + "/"]
                timed(command, env, self.work / "time-library-size.txt")
                count, _ = check_output(out, endpoint.files, "kestrelpix-cli")
            library = Path(env["KESTRELPIX_LIBRARY"])
            size = sum(p.stat().st_size for p in library.parent.glob(library.name + "*"))
            stats_wall, _, _ = timed([str(self.cli), "--stats"], env, self.work / "time-stats.txt")
            tables = library_tables(library)
        finally:
            self.clean(out)
        writer_cpu = self.measure_writer(posts, LIBRARY_SIZE_TAGS)
        self.library_size = LibrarySize(count, LIBRARY_SIZE_TAGS, size, stats_wall, tables, writer_cpu)
        log(f"  library of {count} posts, {LIBRARY_SIZE_TAGS} tags each: {size / MIB:.1f} MB, "
            f"--stats {stats_wall:.2f} s, the writer alone {writer_cpu:.2f} s CPU")
        if tables:
            log("  of it: " + ", ".join(f"{name} {part / MIB:.1f} MB" for name, part in tables[:8]))

    def measure_writer(self, posts, tags):
        """CPU seconds the library's writer spends on as many records as a
        first run of that many posts makes, with nothing else running."""
        result = subprocess.run([str(self.library_writer), str(posts), str(tags)], capture_output=True, text=True,
                                check=True, env={**os.environ, "TMPDIR": str(self.work)})
        values = dict(item.split("=", 1) for item in result.stdout.split())
        return float(values["cpu"])

    def measure_filter(self, scenario):
        """Runs over a folder that already has every file, so that a run is
        its listings alone, with no blacklist and with FILTER_RULES rules that
        match none of the posts, one after the other."""
        out = self.work / "filter"
        rules = self.work / "blacklist.txt"
        rules.write_text(filter_rules(FILTER_RULES))
        cost = FilterCost(scenario)
        try:
            with PlainBoard(self.board, scenario, self.curl, self.work) as board:
                env = clean_env()
                env["KESTRELPIX_GELBOORU_HOST"] = board.url
                env["KESTRELPIX_CONFIG"] = str(self.work / "no-such-config.ini")
                env["KESTRELPIX_LIBRARY"] = str(self.work / "library" / "library.sqlite")
                command = [str(self.cli), "--quiet", "--tags", TAGS, "--pages", str(scenario.pages),
                           "--jobs", str(self.args.jobs), "--out", str(out) + "/"]
                self.clean(out)
                # The first run fetches the files, and proves the blacklist is
                # read: a rule for one post leaves exactly that one out.
                probe = self.work / "blacklist-probe.txt"
                probe.write_text(filter_rules(FILTER_RULES) + f"post_{FIRST_ID}\n")
                first = subprocess.run(command + ["--blacklist", str(probe), "--list-filtered"], env=env,
                                       capture_output=True, text=True)
                if first.returncode != 0 or f"(id {FIRST_ID})" not in first.stdout:
                    raise MeasurementError(f"the blacklist did not leave out post {FIRST_ID}: "
                                           f"{(first.stdout + first.stderr).strip()[-300:]}")
                files = len(list(out.rglob("*.png")))
                if files != scenario.posts - 1:
                    raise MeasurementError(f"the first run saved {files} of {scenario.posts - 1} files")
                for i in range(scenario.runs):
                    for side, extra in ((cost.without, ["--no-blacklist"]),
                                        (cost.with_rules, ["--blacklist", str(rules)])):
                        wall, cpu, rss = timed(command + extra, env, self.work / "time-filter.txt")
                        side.runs.append(Run(wall, cpu, rss, 0, ""))
                    log(f"  filter run {i + 1}/{scenario.runs}: "
                        f"{cost.without.runs[-1].wall:.2f} s without, {cost.with_rules.runs[-1].wall:.2f} s with "
                        f"{FILTER_RULES} rules")
        finally:
            self.clean(out)
        self.filtering.append(cost)

    def each_endpoint(self, scenario, transports, checks, work):
        """Runs work(endpoint) on every transport and listing kind asked for,
        one server at a time."""
        if scenario.transports:
            transports = [t for t in transports if t in scenario.transports]
        if "http" in transports:
            extra = ["--newest-first"] if scenario.newest_first else []
            for check in checks:
                with PlainBoard(self.board, scenario, self.curl, self.work, checksums=check == "md5",
                                extra=extra) as board:
                    work(board.endpoint())
        tls = [t for t in transports if t != "http"]
        if tls:
            if self.authority is None:
                self.authority = CertificateAuthority(self.work / "tls")
            with TlsSite(scenario, self.authority, self.args.site_dir) as site:
                for key in tls:
                    for check in checks:
                        work(site.endpoint(key, checksums=check == "md5"))

    def run(self, scenarios, transports, checks):
        for scenario in scenarios:
            log(f"{scenario.title}: {scenario.describe()}, {scenario.runs} run(s) each, "
                f"over {', '.join(transports)}")
            self.ensure_space(scenario, transports)
            if scenario.key == "update":
                if "http" in transports:
                    self.measure_updates(scenario)
            elif scenario.key == "library":
                if "http" in transports:
                    self.measure_library(scenario)
                    self.measure_library_size(LIBRARY_SIZE_POSTS_SMOKE if self.args.smoke else LIBRARY_SIZE_POSTS)
            elif scenario.key == "huge":
                self.measure_huge(scenario, transports, checks)
            elif scenario.key == "filter":
                if "http" in transports:
                    self.measure_filter(scenario)
            elif scenario.key == "gui":
                # The window is measured the way boards list posts: with checksums.
                self.each_endpoint(scenario, transports, ["md5"],
                                   lambda e, s=scenario: self.measure_window(s, e))
            else:
                self.each_endpoint(scenario, transports, checks, lambda e, s=scenario: self.compare(s, e))

    def passed(self):
        stages = [stage for _, all_stages, _ in self.updates for stage in all_stages]
        cut_off = [run for _, run in self.cut_off]
        steps = [step for _, all_steps in self.library_steps for step in all_steps]
        return not any(c.missed() for c in self.comparisons + self.responsiveness + stages + cut_off + steps
                       + self.filtering)


def filter_rules(count):
    """Blacklist rules of every kind, none matching a post the test board lists."""
    kinds = [
        lambda i: f"absent_tag_{i}",
        lambda i: f"kestrelpix absent_{i}",
        lambda i: f"test_board -kestrelpix absent_{i}",
        lambda i: f"~absent_{i} ~missing_{i}",
        lambda i: f"*_(absent_{i})",
        lambda i: f"rating:e absent_{i}",
        lambda i: f"score:<-{100000 + i}",
        lambda i: f"width:>{100000 + i} height:>=1",
        lambda i: f"type:absent{i}",
        lambda i: f"id:<0 post_{i}",
    ]
    return "".join(kinds[i % len(kinds)](i) + "\n" for i in range(count))


def board_requests(log_file):
    """(listing requests, file requests) the test board has logged so far."""
    listings = files = 0
    if Path(log_file).exists():
        for line in Path(log_file).read_text().splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1].startswith("/index.php"):
                listings += 1
            elif len(parts) == 3 and parts[1].startswith("/files/"):
                files += 1
    return listings, files


def https_obstacle(bench, transports):
    """Why the HTTPS runs cannot happen here, with the exit code a full run
    gives for it; None when they can."""
    if all(t == "http" for t in transports):
        return None
    missing = nginx_missing()
    if missing:
        return f"{', '.join(missing)} not installed (./scripts/bench installs them)", 77
    if not bench.knows_ca_setting():
        return f"{bench.cli.name} has no per-board CA setting to trust the run's CA", 3
    return None


def cell_pair(ours, reference, unit, ratio=None):
    text = f"{ours:.2f} / {reference:.2f} {unit}"
    return text + (f" ({ratio:.2f}x)" if ratio is not None else "")


def describe_targets(t):
    parts = [f"wall <= {t.wall:.2f}x"]
    if t.cpu is not None:
        parts.append(f"CPU <= {t.cpu:.1f}x")
    if t.memory_mb is not None:
        parts.append(f"memory <= {t.memory_mb} MB")
    return ", ".join(parts)


def result_cell(missed):
    return "pass" if not missed else "FAIL: " + ", ".join(missed)


def download_rows(bench):
    header = ["scenario", "protocol", "MD5s listed", "wall: Kestrelpix / curl", "CPU: Kestrelpix / curl",
              "peak memory: Kestrelpix / curl", "targets", "result"]
    rows = []
    for c in bench.comparisons:
        rows.append([
            f"{c.scenario.title} ({c.scenario.describe()})",
            c.endpoint.label,
            checks_label(c.checked),
            cell_pair(c.ours.median("wall"), c.reference.median("wall"), "s", c.ratio("wall")),
            cell_pair(c.ours.median("cpu"), c.reference.median("cpu"), "s", c.ratio("cpu")),
            f"{c.ours.maximum('rss_mb'):.0f} / {c.reference.maximum('rss_mb'):.0f} MB",
            describe_targets(c.targets),
            result_cell(c.missed()),
        ])
    return header, rows


def checks_label(checked):
    return "yes: Kestrelpix checks them, curl + md5sum -c" if checked else "no: both only download"


def cpu_per_gb_rows(bench):
    """CPU per GB over the download scenarios, per transport: for the record."""
    header = ["protocol", "MD5s listed", "CPU per GB: Kestrelpix / curl", "scenarios"]
    rows = []
    seen = []
    for c in bench.comparisons:
        if (c.endpoint.key, c.checked) not in seen:
            seen.append((c.endpoint.key, c.checked))
    for key, checked in seen:
        chosen = [c for c in bench.comparisons if c.endpoint.key == key and c.checked == checked]
        gb = sum(c.ours.runs[0].bytes for c in chosen) / 1e9
        ours = sum(c.ours.median("cpu") for c in chosen) / gb
        reference = sum(c.reference.median("cpu") for c in chosen) / gb
        rows.append([chosen[0].endpoint.label, checks_label(checked), cell_pair(ours, reference, "s", ours / reference),
                     " + ".join(c.scenario.title.lower() for c in chosen)])
    return header, rows


def window_rows(bench):
    header = ["scenario", "protocol", "longest event-loop stall", "target", "event dispatcher", "result"]
    rows = [[f"{r.scenario.title} ({r.scenario.posts} posts)", r.endpoint.label,
             f"{r.longest:.1f} ms", f"<= {STALL_MS} ms", ", ".join(sorted(r.dispatchers)),
             result_cell(r.missed())]
            for r in bench.responsiveness]
    return header, rows


def plural(count, word):
    return f"{count} {word}" + ("" if count == 1 else "s")


def update_rows(bench):
    header = ["scenario", "step", "requests: listings, files", "wall", "CPU", "peak memory", "target", "result"]
    rows = []
    for scenario, stages, where in bench.updates:
        for stage in stages:
            target = f"{plural(stage.expected[0], 'listing')}, {plural(stage.expected[1], 'file')}"
            if stage.max_wall is not None:
                target += f", wall <= {SECOND_RUN_SHARE:.1f}x the first run's"
            seen = ", ".join(f"{l}, {f}" for l, f in dict.fromkeys(stage.requests))
            rows.append([f"{scenario.title} ({scenario.describe()}, {where})", stage.name,
                         seen, f"{stage.median('wall'):.2f} s", f"{stage.median('cpu'):.2f} s",
                         f"{max(r.rss_mb for r in stage.runs):.0f} MB", target, result_cell(stage.missed())])
    return header, rows


def library_rows(bench):
    header = ["scenario", "step", "requests: listings, files (with / without)", "wall: with / without",
              "CPU: with / without", "target", "result"]
    rows = []
    for scenario, steps in bench.library_steps:
        for step in steps:
            seen = " / ".join(", ".join(f"{l}, {f}" for l, f in dict.fromkeys(stage.requests))
                              for stage in (step.on, step.off))
            target = f"with: {plural(step.on.expected[0], 'listing')}, {plural(step.on.expected[1], 'file')}"
            if step.max_ratio is not None:
                target += f"; wall <= {step.max_ratio:.2f}x without"
            rows.append([f"{scenario.title} ({scenario.describe()}, newest first, HTTP/1.1, plain)", step.name, seen,
                         f"{step.on.median('wall'):.2f} / {step.off.median('wall'):.2f} s ({step.ratio():.2f}x)",
                         f"{step.on.median('cpu'):.2f} / {step.off.median('cpu'):.2f} s",
                         target, result_cell(step.missed())])
    return header, rows


def library_size_rows(bench):
    header = ["library file", "posts", "size", "per 100,000 posts", "--stats over it", "the writer alone (CPU)",
              "largest parts"]
    size = bench.library_size
    if size is None:
        return header, []
    extrapolated = "measured" if size.posts == 100_000 else f"extrapolated from {size.posts:,}"
    parts = ", ".join(f"{name} {part / MIB:.1f} MB" for name, part in size.tables[:4]) or "-"
    return header, [[f"after one search of small posts ({size.tags} tags each)", f"{size.posts:,}",
                     f"{size.bytes / MIB:.1f} MB", f"{size.per_100k_mb():.0f} MB ({extrapolated})",
                     f"{size.stats_wall:.2f} s", f"{size.writer_cpu:.2f} s", parts]]


def library_tables(path):
    """The bytes each table and index of the library takes, largest first,
    from SQLite's dbstat table; none where this SQLite lacks it."""
    try:
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
            rows = db.execute("SELECT name, SUM(pgsize) FROM dbstat GROUP BY name ORDER BY 2 DESC").fetchall()
    except sqlite3.Error:
        return []
    return [(name, int(size)) for name, size in rows]


def cut_off_rows(bench):
    header = ["scenario", "posts", "cut off after", "requests: listings, files", "peak memory", "target", "result"]
    rows = []
    for scenario, run in bench.cut_off:
        targets = []
        if run.max_listings is not None:
            targets.append(f"<= {plural(run.max_listings, 'listing')}")
        if run.max_rss_mb is not None:
            targets.append(f"memory <= {run.max_rss_mb:.0f} MB")
        slow = scenario.slow_host
        rows.append([f"{scenario.title}, files {slow.file_latency_ms} ms slow (HTTP/1.1, plain)", f"{run.posts:,}",
                     f"{run.seconds} s", f"{run.listings}, {run.files}", f"{run.rss_mb:.0f} MB",
                     ", ".join(targets) or "-", result_cell(run.missed())])
    return header, rows


def filter_rows(bench):
    header = ["scenario", "blacklist", "wall", "CPU", "peak memory", "target", "result"]
    rows = []
    for cost in bench.filtering:
        title = f"{cost.scenario.title} ({cost.scenario.posts} posts, {cost.scenario.pages} pages, every file there)"
        for label, side in (("none", cost.without), (f"{FILTER_RULES} rules, none matching", cost.with_rules)):
            with_rules = side is cost.with_rules

            def ratio(attribute, with_rules=with_rules):
                return f" ({cost.ratio(attribute):.2f}x)" if with_rules else ""
            rows.append([title, label, f"{side.median('wall'):.2f} s" + ratio("wall"),
                         f"{side.median('cpu'):.2f} s" + ratio("cpu"), f"{side.maximum('rss_mb'):.0f} MB",
                         f"wall, CPU <= {FILTER_SHARE:.2f}x none's + 10 ms" if with_rules else "",
                         result_cell(cost.missed()) if with_rules else ""])
    return header, rows


def table(header, rows):
    widths = [max(len(line[i]) for line in [header] + rows) for i in range(len(header))]

    def line(values):
        return "| " + " | ".join(v.ljust(w) for v, w in zip(values, widths)) + " |"
    rule = "|" + "|".join("-" * (w + 2) for w in widths) + "|"
    return "\n".join([line(header), rule] + [line(r) for r in rows])


def tables(bench):
    parts = []
    for header, rows in (download_rows(bench), cpu_per_gb_rows(bench), window_rows(bench), update_rows(bench),
                         cut_off_rows(bench), library_rows(bench), library_size_rows(bench), filter_rows(bench)):
        if rows:
            parts.append(table(header, rows))
    return "\n\n".join(parts)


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


def first_line(command):
    try:
        result = subprocess.run(command, capture_output=True, text=True)
    except OSError:
        return "?"
    lines = (result.stdout or result.stderr).strip().splitlines()
    return lines[0] if lines else "?"


def versions(bench):
    curl = first_line([bench.curl, "--version"]).split()
    nginx = first_line(["nginx", "-v"]).rsplit("/", 1)[-1]
    openssl = first_line(["openssl", "version"]).split()
    commit = first_line(["git", "-C", str(Path(__file__).parent), "describe", "--always", "--dirty"])
    return (f"curl {curl[1] if len(curl) > 1 else '?'}, nginx {nginx}, "
            f"OpenSSL {openssl[1] if len(openssl) > 1 else '?'}, Kestrelpix at {commit}")


def results_section(bench, args):
    lines = [
        f"### {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}",
        "",
        f"{machine_description()}; {versions(bench)}; `--jobs {args.jobs}` / `--parallel-max {args.jobs}`.",
        "",
        tables(bench),
        "",
        "Every run (wall; CPU; peak memory), and what the server saw:",
        "",
    ]
    for c in bench.comparisons:
        lines.append(f"- {c.scenario.title} ({c.scenario.describe()}), {c.endpoint.label}, "
                     f"{'MD5s listed' if c.checked else 'no MD5s listed'}:")
        for name, side in (("Kestrelpix", c.ours), ("curl", c.reference)):
            walls = ", ".join(f"{r.wall:.2f}" for r in side.runs)
            cpus = ", ".join(f"{r.cpu:.2f}" for r in side.runs)
            rss = ", ".join(f"{r.rss_mb:.0f}" for r in side.runs)
            seen = "; ".join(dict.fromkeys(r.requests for r in side.runs if r.requests))
            lines.append(f"  - {name}: {walls} s; {cpus} s; {rss} MB" + (f"; {seen}" if seen else ""))
    for r in bench.responsiveness:
        gaps = ", ".join(f"{g:.1f}" for g in r.gaps)
        lines.append(f"- {r.scenario.title}, {r.endpoint.label}: longest stalls {gaps} ms")
    for scenario, steps in bench.library_steps:
        for step in steps:
            walls = "; ".join(f"{label} " + ", ".join(f"{r.wall:.2f}" for r in stage.runs)
                              for label, stage in (("with", step.on), ("without", step.off)))
            lines.append(f"- {scenario.title}, {step.name}: wall {walls} s")
    for cost in bench.filtering:
        for name, side in (("no blacklist", cost.without), (f"{FILTER_RULES} rules", cost.with_rules)):
            walls = ", ".join(f"{r.wall:.2f}" for r in side.runs)
            cpus = ", ".join(f"{r.cpu:.2f}" for r in side.runs)
            lines.append(f"- {cost.scenario.title}, {name}: {walls} s; {cpus} s")
    for note in bench.skipped:
        lines.append(f"- {note}")
    return "\n".join(lines)


def between(text, begin, end):
    a, b = text.find(begin), text.find(end)
    if a < 0 or b < a:
        return None
    return a, b


def write_markdown(path, section):
    """The newest run goes under Results; the one it replaces moves to the top
    of the earlier runs, so every full run stays on record."""
    path = Path(path)
    text = path.read_text() if path.exists() else "# Benchmarks\n"
    previous = ""
    span = between(text, RESULTS_BEGIN, RESULTS_END)
    if span:
        previous = text[span[0] + len(RESULTS_BEGIN):span[1]].strip("\n")
        text = text[:span[0]] + RESULTS_BEGIN + "\n" + section + "\n" + text[span[1]:]
    else:
        text = text.rstrip("\n") + f"\n\n## Results\n\n{RESULTS_BEGIN}\n{section}\n{RESULTS_END}\n"
    if previous:
        span = between(text, EARLIER_BEGIN, EARLIER_END)
        if span:
            head = text[:span[0] + len(EARLIER_BEGIN)]
            text = head + "\n" + previous + "\n\n" + text[span[0] + len(EARLIER_BEGIN):].lstrip("\n")
        else:
            text = (text.rstrip("\n") + f"\n\n## Earlier runs\n\n{EARLIER_BEGIN}\n{previous}\n"
                    f"{EARLIER_END}\n")
    path.write_text(text)


def parse_list(text, allowed, what):
    chosen = [t for t in text.split(",") if t]
    unknown = [t for t in chosen if t not in allowed]
    if unknown:
        raise SystemExit(f"bench: unknown {what}: {', '.join(unknown)} (known: {', '.join(allowed)})")
    return chosen


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="build folder holding the programs")
    parser.add_argument("--cli", help="the kestrelpix-cli to measure (default: the build folder's)")
    parser.add_argument("--smoke", action="store_true", help="tiny scenarios, one run each")
    parser.add_argument("--only", help="comma-separated scenarios: small,large,slow,gui,update,huge,library,filter")
    parser.add_argument("--protocols", help="comma-separated: http (plain, test board), "
                                            "h1 and h2 (HTTPS, nginx); default all")
    parser.add_argument("--checks", help="comma-separated: md5 (listings give MD5s; curl's side runs "
                                         "md5sum -c), none (no MD5s listed); default both")
    parser.add_argument("--runs", type=int, help="runs per side in every scenario")
    parser.add_argument("--jobs", type=int, default=6, help="transfers at once, both sides")
    parser.add_argument("--work", help="folder for the outputs (default: inside the build folder)")
    parser.add_argument("--site-dir", help="folder for nginx's site (default: the system's temporary folder)")
    parser.add_argument("--markdown", help="write the results into this file (full runs only)")
    args = parser.parse_args()

    scenarios = smoke_scenarios() if args.smoke else full_scenarios(args.runs)
    if args.only:
        wanted = parse_list(args.only, [s.key for s in scenarios], "scenario")
        scenarios = [s for s in scenarios if s.key in wanted]
    transports = parse_list(args.protocols, TRANSPORTS, "protocol") if args.protocols else list(TRANSPORTS)
    checks = parse_list(args.checks, CHECKS, "listing kind") if args.checks else list(CHECKS)

    try:
        bench = Bench(args)
    except OSError as error:
        log(f"bench: {error}")
        return 3
    try:
        missing = bench.check_tools(scenarios)
        if missing:
            log(f"bench: missing {', '.join(missing)} (Debian packages of the same names)")
            return 77
        obstacle = https_obstacle(bench, transports)
        if obstacle:
            note, code = f"HTTPS runs skipped: {obstacle[0]}", obstacle[1]
            log(f"bench: {note}")
            if not args.smoke:
                return code
            bench.skipped.append(note)
            transports = [t for t in transports if t == "http"]
        bench.run(scenarios, transports, checks)
    except (MeasurementError, subprocess.CalledProcessError, ValueError) as error:
        log(f"bench: {error}")
        return 3
    finally:
        shutil.rmtree(bench.work, ignore_errors=True)

    print(tables(bench))
    for note in bench.skipped:
        print(note)
    partial = args.smoke or args.only or args.protocols or args.checks
    if args.markdown and partial:
        log(f"{args.markdown} left as it is: it records full runs only")
    elif args.markdown:
        write_markdown(args.markdown, results_section(bench, args))
        log(f"Results written to {args.markdown}")
    if args.smoke:
        return 0
    return 0 if bench.passed() else 1


if __name__ == "__main__":
    sys.exit(main())
