"""The servers the benchmark downloads from.

PlainBoard is kestrelpix-testboard over plain HTTP/1.1. TlsSite is nginx on
loopback with TLS 1.3, once with HTTP/1.1 only and once with HTTP/2, serving
listing pages and files the benchmark writes, with response headers the size
a CDN sends. Both give Endpoints: what a run needs to fetch from one server
with one protocol and to check what it got.
"""

import grp
import hashlib
import json
import math
import os
import pwd
import random
import select
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path

TAGS = "kestrelpix"
EXTENSION = ".png"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
FIRST_ID = 1000             # the test board's first post id, kept for both kinds
GELBOORU_PAGE_SIZE = 100    # posts per listing page without a limit
CHUNK = 4 * 1024 * 1024
ECHO_MODULE = "/usr/lib/nginx/modules/ngx_http_echo_module.so"
NGINX = "/usr/sbin/nginx"

# About 800 bytes of response headers on every response, besides nginx's own,
# in the shape a CDN edge in front of a board's file host sends them.
CDN_HEADERS = [
    ("Cache-Control", "public, max-age=31536000, immutable"),
    ("Age", "186113"),
    ("Via", "1.1 edge-cache, 1.1 shield-cache"),
    ("X-Cache", "HIT, HIT"),
    ("X-Cache-Hits", "3, 17"),
    ("X-Served-By", "cache-fra-edge8220044-FRA, cache-ams-edge21058-AMS"),
    ("X-Timer", "S1765869665.312345,VS0,VE1"),
    ("Strict-Transport-Security", "max-age=31536000; includeSubDomains; preload"),
    ("Access-Control-Allow-Origin", "*"),
    ("Timing-Allow-Origin", "*"),
    ("X-Content-Type-Options", "nosniff"),
    ("Alt-Svc", 'h3=":443"; ma=86400'),
    ("Report-To", '{"group":"edge-nel","max_age":604800,"endpoints":[{"url":'
                  '"https://nel.edge.example.net/report/v4?s=Qm9hcmQgZmlsZXMgc2VydmVkIGZyb20gdGhlIGVkZ2U'
                  'gY2FjaGUgd2l0aCBhIHJlcG9ydGluZyBlbmRwb2ludA%3D%3D"}]}'),
    ("NEL", '{"success_fraction":0,"report_to":"edge-nel","max_age":604800}'),
    ("Server-Timing", "cdn-cache; desc=HIT, edge; dur=1, origin; dur=0"),
    ("X-Request-Id", "5f0c6d2e-8a1b-4c3d-9e7f-0a1b2c3d4e5f"),
]


class MeasurementError(Exception):
    """A run did not do what it should, so its figures mean nothing."""


@dataclass(frozen=True)
class FileFact:
    size: int
    sha256: str


@dataclass
class Endpoint:
    """One server spoken to with one protocol."""
    key: str                    # "http", "h1", "h2"
    label: str                  # for tables
    base: str                   # the board address given to the program
    file_urls: list             # in listing order
    files: dict                 # post id -> FileFact, what every run must bring
    md5s: dict                  # post id -> the MD5 the listing gives; empty when it gives none
    curl_args: list = field(default_factory=list)
    program_env: dict = field(default_factory=dict)
    protocol: str = "HTTP/1.1"  # what curl must be seen speaking
    log: "AccessLog" = None     # requests as the server saw them, when it tells
    port: int = 0


def file_sizes(posts, min_size, max_size, seed):
    """Spread over [min_size, max_size], in an order that mixes big and small."""
    if posts == 1 or min_size == max_size:
        return [max_size] * posts
    sizes = [min_size + (max_size - min_size) * i // (posts - 1) for i in range(posts)]
    random.Random(seed).shuffle(sizes)
    return sizes


def listing_urls(base, pages):
    """The addresses the program asks for (Gelbooru's pid counts from 0)."""
    tags = urllib.parse.quote(TAGS, safe="")
    urls = []
    for page in range(1, pages + 1):
        url = f"{base}/index.php?page=dapi&s=post&q=index&json=1&tags={tags}"
        if page >= 2:
            url += f"&pid={page - 1}"
        urls.append(url)
    return urls


def pages_for(posts):
    return max(1, math.ceil(posts / GELBOORU_PAGE_SIZE))


def post_id_of(path):
    """The post id in a saved file's name: the last word before the extension."""
    words = Path(path).stem.split()
    if not words or not words[-1].isdigit():
        raise MeasurementError(f"a saved file's name has no post id: {Path(path).name!r}")
    return int(words[-1])


def hash_file(path):
    digest = hashlib.sha256()
    size = 0
    with open(path, "rb") as f:
        while chunk := f.read(CHUNK):
            digest.update(chunk)
            size += len(chunk)
    return FileFact(size, digest.hexdigest())


def check_output(folder, expected, who):
    """Every expected file once, with its size and bytes, and nothing else."""
    seen = set()
    total = 0
    for path in sorted(Path(folder).rglob("*")):
        if not path.is_file():
            continue
        if path.suffix != EXTENSION:
            raise MeasurementError(f"{who} left a stray file behind: {path.name}")
        post = post_id_of(path)
        if post in seen:
            raise MeasurementError(f"{who} saved post {post} twice")
        if post not in expected:
            raise MeasurementError(f"{who} saved a file for post {post}, which was not listed")
        fact = hash_file(path)
        if fact.size != expected[post].size:
            raise MeasurementError(f"{who} saved {fact.size} bytes for post {post}, "
                                   f"the server sent {expected[post].size}")
        if fact != expected[post]:
            raise MeasurementError(f"{who} saved the wrong bytes for post {post}")
        seen.add(post)
        total += fact.size
    if len(seen) != len(expected):
        raise MeasurementError(f"{who} saved {len(seen)} of {len(expected)} files")
    return len(seen), total


def curl_base_args(curl):
    return [curl, "-s", "-S", "--fail"]


def clean_env():
    """The environment both sides run in: no proxy, no settings of the user's."""
    env = dict(os.environ)
    for name in list(env):
        if name.startswith("KESTRELPIX_") or name.lower() in (
                "http_proxy", "https_proxy", "all_proxy", "no_proxy"):
            del env[name]
    return env


def wait_for_line(process, prefix, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], 0.5)
        if ready:
            line = process.stdout.readline()
            if line.startswith(prefix):
                return line
            if not line:
                break
    return None


def stop_process(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class PlainBoard:
    """kestrelpix-testboard as a separate process, for one scenario."""

    def __init__(self, program, scenario, curl, work, checksums=True, extra=(), posts=None, log=None):
        command = [str(program), "--port", "0", "--posts", str(posts or scenario.posts),
                   "--min-size", str(scenario.min_size), "--max-size", str(scenario.max_size),
                   "--latency-ms", str(scenario.latency_ms), "--rate", str(scenario.rate), *extra]
        if not checksums:
            command.append("--no-md5")
        # With --verbose the board logs each request on stderr, for counting.
        self.log_file = open(log, "w") if log else None
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                        stderr=self.log_file or subprocess.DEVNULL, text=True)
        line = wait_for_line(self.process, "Listening on ", 15)
        if not line:
            self.stop()
            raise MeasurementError("the test board did not start")
        self.url = line.split()[-1]
        self.curl = curl
        self.work = work
        self.scenario = scenario
        self.posts = posts or scenario.posts

    def endpoint(self):
        urls, md5s = self._listed_files()
        return Endpoint("http", "HTTP/1.1, plain", self.url, urls, self._reference_facts(urls), md5s)

    def _listed_files(self):
        files = []
        md5s = {}
        lowest = None
        for url in listing_urls(self.url, pages_for(self.posts)):
            body = subprocess.run([*curl_base_args(self.curl), url], check=True,
                                  capture_output=True, env=clean_env()).stdout
            if body.startswith(b"Too deep") and lowest is not None:
                # Past the pages Gelbooru serves by number, a newest-first
                # search goes on below the lowest id, as the program does.
                tags = urllib.parse.quote(f"{TAGS} id:<{lowest}", safe="")
                url = f"{self.url}/index.php?page=dapi&s=post&q=index&json=1&tags={tags}"
                body = subprocess.run([*curl_base_args(self.curl), url], check=True,
                                      capture_output=True, env=clean_env()).stdout
            for post in json.loads(body).get("post", []):
                files.append(post["file_url"])
                lowest = min(int(post["id"]), lowest or int(post["id"]))
                if "md5" in post:
                    md5s[int(post["id"])] = post["md5"]
        if len(files) != self.posts:
            raise MeasurementError(f"the board listed {len(files)} of {self.posts} posts")
        return files, md5s

    def _reference_facts(self, urls):
        """The board makes its files up, so one careful fetch tells what they are.

        curl fails on a body shorter than its Content-Length, and every later
        run of either side must bring exactly these bytes.
        """
        folder = Path(tempfile.mkdtemp(prefix="reference-", dir=self.work))
        try:
            config = folder / "files.cfg"
            with open(config, "w") as f:
                for url in urls:
                    name = urllib.parse.urlsplit(url).path.rsplit("/", 1)[-1]
                    f.write(f'url = "{url}"\noutput = "{folder / name}"\n')
            fetched = subprocess.run([*curl_base_args(self.curl), "--parallel", "--parallel-max", "6",
                                      "-K", str(config)], capture_output=True, text=True, env=clean_env())
            if fetched.returncode != 0:
                raise MeasurementError(f"curl could not fetch the board's files: {fetched.stderr.strip()[-300:]}")
            config.unlink()
            return {post_id_of(p): hash_file(p) for p in folder.iterdir()}
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def stop(self):
        stop_process(self.process)
        if self.log_file:
            self.log_file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class CertificateAuthority:
    """A CA and a server certificate for 127.0.0.1, made for one benchmark run."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.ca = self.folder / "ca.pem"
        self.certificate = self.folder / "server.pem"
        self.key = self.folder / "server.key"
        ca_key = self.folder / "ca.key"
        request = self.folder / "server.csr"
        extensions = self.folder / "server.ext"
        extensions.write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                              "basicConstraints=critical,CA:FALSE\n"
                              "keyUsage=critical,digitalSignature\n"
                              "extendedKeyUsage=serverAuth\n")
        curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        self._openssl("req", "-x509", *curve, "-keyout", ca_key, "-out", self.ca, "-days", "2",
                      "-subj", "/CN=Kestrelpix benchmark CA",
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        self._openssl("req", "-new", *curve, "-keyout", self.key, "-out", request,
                      "-subj", "/CN=127.0.0.1")
        self._openssl("x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", ca_key,
                      "-set_serial", str(random.SystemRandom().getrandbits(63)), "-sha256",
                      "-days", "2", "-extfile", extensions, "-out", self.certificate)
        # Nothing may sign anything more with it.
        ca_key.unlink()
        request.unlink()
        extensions.unlink()

    @staticmethod
    def _openssl(*args):
        result = subprocess.run(["openssl", *map(str, args)], capture_output=True, text=True)
        if result.returncode != 0:
            raise MeasurementError(f"openssl {args[0]} failed: {result.stderr.strip()[-300:]}")


class AccessLog:
    """nginx's access log, read from where the previous run stopped."""

    FORMAT = "$connection $server_port $server_protocol $status $request_uri"

    def __init__(self, path):
        self.path = Path(path)
        self.offset = 0

    def skip_to_end(self):
        self.offset = self.path.stat().st_size if self.path.exists() else 0

    def take(self, port, at_least, seconds=2.0):
        """The requests on `port` since the last call.

        nginx writes a line once it has sent a response, which can be just
        after the client has gone, so this waits a moment for the count.
        """
        deadline = time.monotonic() + seconds
        while True:
            entries = self._read(port)
            if len(entries) >= at_least or time.monotonic() > deadline:
                break
            time.sleep(0.02)
        self.skip_to_end()
        return entries

    def take_paths(self, port, at_least, seconds=2.0):
        """(listing requests, file requests) on `port` since the last call."""
        deadline = time.monotonic() + seconds
        while True:
            paths = [path for *_, path in self._read(port, with_paths=True)]
            if len(paths) >= at_least or time.monotonic() > deadline:
                break
            time.sleep(0.02)
        self.skip_to_end()
        return (sum(1 for p in paths if p.startswith("/index.php?")), sum(1 for p in paths if p.startswith("/files/")))

    def _read(self, port, with_paths=False):
        entries = []
        with open(self.path) as f:
            f.seek(self.offset)
            for line in f:
                parts = line.split()
                if len(parts) == 5 and parts[1] == str(port):
                    entries.append((parts[0], parts[2], parts[3], parts[4]) if with_paths
                                   else (parts[0], parts[2], parts[3]))
        return entries


def describe_requests(entries):
    """"HTTP/2.0 x 301 on 1 connection" and the like, for the record."""
    if not entries:
        return "no requests"
    protocols = {}
    for _, protocol, _ in entries:
        protocols[protocol] = protocols.get(protocol, 0) + 1
    connections = len({connection for connection, _, _ in entries})
    failed = sum(1 for _, _, status in entries if not status.startswith("2"))
    text = ", ".join(f"{p} x {n}" for p, n in sorted(protocols.items()))
    text += f" on {connections} connection{'s' if connections != 1 else ''}"
    if failed:
        text += f", {failed} not answered 2xx"
    return text


def free_ports(count):
    sockets = []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def nginx_missing():
    """What the HTTPS runs lack on this machine, as Debian package names."""
    missing = []
    if not os.access(NGINX, os.X_OK):
        missing.append("nginx")
    if not os.path.isfile(ECHO_MODULE):
        missing.append("libnginx-mod-http-echo")
    if not shutil.which("openssl"):
        missing.append("openssl")
    return missing


class TlsSite:
    """nginx serving one scenario's listings and files over TLS 1.3.

    One server answers on four loopback ports: HTTP/1.1 only on two, HTTP/2
    offered on the other two, so the server decides the protocol for both
    sides; on one port of each pair the listings give every post's MD5, as
    boards do, on the other they give none.
    Its folder sits in the system's temporary folder, because when the
    benchmark runs as root nginx's workers run as nobody and must be able to
    reach the files.
    """

    KEYS = ("h1-md5", "h2-md5", "h1-none", "h2-none")

    def __init__(self, scenario, authority, temp_parent=None):
        self.scenario = scenario
        self.authority = authority
        self.root = Path(tempfile.mkdtemp(prefix="kestrelpix-bench-site-", dir=temp_parent))
        self.process = None
        self.md5 = {}  # what the listings give as each post's checksum, as boards do
        try:
            self.root.chmod(0o755)
            self._check_reachable()
            self.site = self.root / "site"
            (self.site / "files").mkdir(parents=True)
            (self.root / "logs").mkdir()
            (self.root / "temp").mkdir()
            self.facts = self._write_files()
            self._start()
        except BaseException:
            self.stop()
            raise

    def _check_reachable(self):
        if os.geteuid() != 0:
            return
        for folder in self.root.parents:
            if not folder.stat().st_mode & 0o001:
                raise MeasurementError(f"nginx's workers run as nobody and cannot pass through {folder}; "
                                       "name another folder with --site-dir")

    def _write_files(self):
        s = self.scenario
        facts = {}
        sizes = file_sizes(s.posts, s.min_size, s.max_size, seed=s.posts)
        for index, size in enumerate(sizes):
            post = FIRST_ID + index
            digest = hashlib.sha256()
            listed = hashlib.md5()
            with open(self.site / "files" / f"{post}{EXTENSION}", "wb") as f:
                left = size
                # Random bytes open like an HTML tag now and then ("<p ",
                # "<a>"), which the program rightly refuses; a picture starts
                # with its format's signature.
                head = PNG_SIGNATURE[:size]
                digest.update(head)
                listed.update(head)
                f.write(head)
                left -= len(head)
                while left:
                    chunk = os.urandom(min(left, CHUNK))
                    digest.update(chunk)
                    listed.update(chunk)
                    f.write(chunk)
                    left -= len(chunk)
            facts[post] = FileFact(size, digest.hexdigest())
            self.md5[post] = listed.hexdigest()
        return facts

    def _write_listings(self, key, base, checksums):
        folder = self.site / "listings" / key
        folder.mkdir(parents=True)
        newest_first = getattr(self.scenario, "newest_first", False)
        posts = sorted(self.facts, reverse=newest_first)
        pages = pages_for(len(posts))
        for page in range(pages + 1):  # and an empty one past the end, as boards send
            chunk = posts[page * GELBOORU_PAGE_SIZE:(page + 1) * GELBOORU_PAGE_SIZE]
            reply = {"@attributes": {"limit": GELBOORU_PAGE_SIZE, "offset": page * GELBOORU_PAGE_SIZE,
                                     "count": len(posts)}}
            if chunk:
                reply["post"] = [self._record(base, post, checksums) for post in chunk]
            listing = folder / f"page-{page}.json"
            listing.write_text(json.dumps(reply))
            # Past the pages Gelbooru serves by number a search goes on with
            # "id:<N", N the lowest id listed so far: the same page again.
            if newest_first and page > 0:
                os.link(listing, folder / f"below-{posts[page * GELBOORU_PAGE_SIZE - 1]}.json")
        return [f"{base}/files/{post}{EXTENSION}" for post in posts]

    def _record(self, base, post, checksums):
        rng = random.Random(post)
        record = {"id": post, "file_url": f"{base}/files/{post}{EXTENSION}",
                  "tags": f"kestrelpix benchmark post_{post}", "rating": "general",
                  "width": rng.randrange(320, 4000), "height": rng.randrange(240, 4000),
                  "score": rng.randrange(500), "source": ""}
        if checksums:
            record["md5"] = self.md5[post]
        return record

    def _config(self, ports):
        s = self.scenario
        root = self.root
        sleep = f"echo_sleep {s.latency_ms / 1000:.3f}; " if s.latency_ms else ""
        headers = "\n".join(f"        add_header {name} '{value}' always;" for name, value in CDN_HEADERS)
        user = ""
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            user = f"user nobody {grp.getgrgid(nobody.pw_gid).gr_name};"
        if s.latency_ms:
            files = f"location /files/ {{ {sleep}echo_exec @file; }}\n        location @file {{ }}"
            listing = f"{sleep}echo_exec /listings/$listing_key/$listing_file.json;"
        else:
            files = "location /files/ { }"
            listing = "try_files /listings/$listing_key/$listing_file.json =404;"
        return f"""
load_module {ECHO_MODULE};
{user}
worker_processes 1;
pid {root}/nginx.pid;
error_log {root}/logs/error.log warn;
daemon off;
events {{ worker_connections 1024; }}
http {{
    types {{ application/json json; image/png png; }}
    default_type application/octet-stream;
    log_format bench '{AccessLog.FORMAT}';
    access_log {root}/logs/access.log bench;
    client_body_temp_path {root}/temp/body;
    proxy_temp_path {root}/temp/proxy;
    fastcgi_temp_path {root}/temp/fastcgi;
    uwsgi_temp_path {root}/temp/uwsgi;
    scgi_temp_path {root}/temp/scgi;
    keepalive_requests 100000;
    ssl_certificate {self.authority.certificate};
    ssl_certificate_key {self.authority.key};
    ssl_protocols TLSv1.3;
    map $arg_pid $listing_page {{ "~^[0-9]{{1,9}}$" $arg_pid; default 0; }}
    map $arg_tags $listing_file {{ "~*id(:|%3A)(<|%3C)(?<below>[0-9]{{1,9}})" below-$below;
                                  default page-$listing_page; }}
    map $server_port $listing_key {{ {ports[0]} h1-md5; {ports[1]} h2-md5; {ports[2]} h1-none; default h2-none; }}
    server {{
        listen 127.0.0.1:{ports[0]} ssl;
        listen 127.0.0.1:{ports[1]} ssl http2;
        listen 127.0.0.1:{ports[2]} ssl;
        listen 127.0.0.1:{ports[3]} ssl http2;
        root {self.site};
        {f"limit_rate {s.rate};" if s.rate else ""}
{headers}
        {files}
        location = /index.php {{ {listing} }}
        location /listings/ {{ internal; }}
        location / {{ return 404; }}
    }}
}}
"""

    def _start(self):
        for attempt in range(5):
            ports = free_ports(4)
            shutil.rmtree(self.site / "listings", ignore_errors=True)
            self.urls = {key: self._write_listings(key, f"https://127.0.0.1:{port}", key.endswith("md5"))
                         for key, port in zip(self.KEYS, ports)}
            config = self.root / "nginx.conf"
            config.write_text(self._config(ports))
            error_log = self.root / "logs" / "error.log"
            self.process = subprocess.Popen([NGINX, "-p", str(self.root), "-c", str(config),
                                             "-e", str(error_log)],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if self._wait_listening(ports):
                self.ports = dict(zip(self.KEYS, ports))
                self.log = AccessLog(self.root / "logs" / "access.log")
                return
            stop_process(self.process)
            why = self.process.stderr.read().strip()
            if error_log.exists():
                why += error_log.read_text().strip()
            self.process = None
            if "Address already in use" not in why:
                raise MeasurementError(f"nginx did not start: {why[-500:]}")
        raise MeasurementError("nginx found no free port")

    def _wait_listening(self, ports):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                for port in ports:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.05)
        return False

    def endpoint(self, key, checksums=True):
        label = {"h1": "HTTPS, HTTP/1.1", "h2": "HTTPS, HTTP/2"}[key]
        listing = f"{key}-{'md5' if checksums else 'none'}"
        port = self.ports[listing]
        ca = str(self.authority.ca)
        return Endpoint(key, label, f"https://127.0.0.1:{port}", self.urls[listing], self.facts,
                        dict(self.md5) if checksums else {},
                        curl_args=["--cacert", ca, "--http1.1" if key == "h1" else "--http2"],
                        program_env={"KESTRELPIX_GELBOORU_CA_FILE": ca},
                        protocol="HTTP/1.1" if key == "h1" else "HTTP/2.0",
                        log=self.log, port=port)

    def stop(self):
        if self.process:
            stop_process(self.process)
            self.process = None
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
