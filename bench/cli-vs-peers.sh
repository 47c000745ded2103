#!/usr/bin/env bash
# Measures quorvane-cli against the tools a user would pick instead, each run as a whole
# process in the same run: transmission-show -m, aria2c -S and libtorrent's Python binding
# (torrent_info + make_magnet_uri). Inputs are generated deterministically:
#   big-pieces   one single-file torrent with 1,000,000 pieces (20 MB)
#   many-files   one torrent with 100,000 files (about 8 MB)
#   folder       10,000 small torrents converted by one process
#   per-file     one process per small torrent (the first PER_FILE of them)
# The tools take turns within each round. Prints, per case, the median wall time, the peak
# resident memory (/usr/bin/time -f %M, in a run of its own) and each figure's ratio to the best
# peer, after checking that every tool printed the same info-hashes.
#
#   bench/cli-vs-peers.sh                 # ROUNDS=5 PER_FILE=200 by default
#   ROUNDS=9 bench/cli-vs-peers.sh
#   CASES='folder per-file' bench/cli-vs-peers.sh   # only these cases
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

need=()
command -v transmission-show >/dev/null || need+=(transmission-cli)
command -v aria2c >/dev/null || need+=(aria2)
[ -x /usr/bin/time ] || need+=(time)
/usr/bin/python3 -c 'import libtorrent' 2>/dev/null || need+=(python3-libtorrent)
if [ ${#need[@]} -gt 0 ]; then
    sudo_=""
    [ "$(id -u)" -eq 0 ] || sudo_=sudo
    $sudo_ apt-get install -y --no-install-recommends "${need[@]}" >/dev/null
fi

BUILD=${BUILD:-$ROOT/build}
if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" -j2 --target quorvane-cli >/dev/null
CLI=$BUILD/bin/quorvane-cli

WORK=${WORK:-/tmp/quorvane-cli-bench}
mkdir -p "$WORK"
exec /usr/bin/python3 - "$CLI" "$WORK" "${ROUNDS:-5}" "${PER_FILE:-200}" <<'PY'
import hashlib, os, random, re, statistics, subprocess, sys, time

cli, work, rounds, per_file = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])

def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, list):
        return b"l" + b"".join(bencode(v) for v in value) + b"e"
    return b"d" + b"".join(bencode(k) + bencode(v) for k, v in sorted(value.items())) + b"e"

def write_once(path, make):
    if not os.path.exists(path):
        data = make()
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)
    return path

def big_pieces():
    rng = random.Random(1)
    piece = 16384
    info = {"length": 1_000_000 * piece, "name": "big-pieces.bin", "piece length": piece,
            "pieces": rng.randbytes(20 * 1_000_000)}
    return bencode({"announce": "http://tracker.example/announce", "info": info})

def many_files():
    rng = random.Random(2)
    files, total = [], 0
    for i in range(100_000):
        length = rng.randrange(1, 2_000_000)
        total += length
        files.append({"length": length, "path": ["album-%04d" % (i // 100), "track-%06d-recording.flac" % i]})
    piece = 4 << 20
    count = (total + piece - 1) // piece
    info = {"files": files, "name": "many-files", "piece length": piece, "pieces": rng.randbytes(20 * count)}
    return bencode({"announce": "http://tracker.example/announce", "info": info})

def small(i):
    rng = random.Random(1000 + i)
    piece = 262144
    length = rng.randrange(1, 50 * piece)
    count = (length + piece - 1) // piece
    info = {"length": length, "name": "small-%05d.bin" % i, "piece length": piece,
            "pieces": rng.randbytes(20 * count)}
    return bencode({"announce": "http://tracker.example/announce", "info": info})

big = write_once(os.path.join(work, "big-pieces.torrent"), big_pieces)
many = write_once(os.path.join(work, "many-files.torrent"), many_files)
folder = os.path.join(work, "small")
os.makedirs(folder, exist_ok=True)
smalls = [write_once(os.path.join(folder, "small-%05d.torrent" % i), lambda i=i: small(i)) for i in range(10_000)]
few = smalls[:per_file]
with open(os.path.join(work, "few.list"), "w") as f:
    f.write("\n".join(few) + "\n")

LT = ("import sys, libtorrent as lt\n"
      "limits = {'max_buffer_size': 1 << 30, 'max_pieces': 1 << 24, 'max_decode_tokens': 1 << 26}\n"
      "for p in sys.argv[1:]:\n"
      "    print(lt.make_magnet_uri(lt.torrent_info(p, limits)))\n")
LT_LOOP = ("import os, sys, libtorrent as lt\n"
           "d = sys.argv[1]\n"
           "for n in sorted(os.listdir(d)):\n"
           "    print(lt.make_magnet_uri(lt.torrent_info(os.path.join(d, n))))\n")
# One process per file: the list of commands, run one after the other.
def per_file_loop(command):
    return [command + [f] for f in few]

python = "/usr/bin/python3"
cases = [
    ("big-pieces", 1, {
        "quorvane-cli": [cli, big],
        "transmission-show": ["transmission-show", "-m", big],
        "aria2c": ["aria2c", "-S", big],
        "libtorrent": [python, "-c", LT, big]}),
    ("many-files", 1, {
        "quorvane-cli": [cli, many],
        "transmission-show": ["transmission-show", "-m", many],
        "aria2c": ["aria2c", "-S", many],
        "libtorrent": [python, "-c", LT, many]}),
    ("folder", len(smalls), {
        "quorvane-cli": [cli, folder],
        "libtorrent": [python, "-c", LT_LOOP, folder]}),
    ("per-file", len(few), {
        "quorvane-cli": per_file_loop([cli]),
        "transmission-show": per_file_loop(["transmission-show", "-m"])}),
]

HASH = re.compile(rb"(?:btih:|Info Hash: )([0-9a-fA-F]{40})")
out_path, mem_path = os.path.join(work, "out"), os.path.join(work, "mem")

def run(argv):
    """Runs one command, or a list of commands one after the other, with standard output to a
    file; returns the wall time and the info-hashes printed."""
    commands = argv if isinstance(argv[0], list) else [argv]
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        for command in commands:
            code = subprocess.call(command, stdout=out, stderr=subprocess.DEVNULL)
            if code != 0:
                sys.exit("failed (%d): %s" % (code, " ".join(command)[:200]))
        elapsed = time.perf_counter() - start
    with open(out_path, "rb") as f:
        hashes = []
        for h in HASH.findall(f.read()):
            # aria2c names the hash twice: "Info Hash:" and its magnet link.
            if not hashes or hashes[-1] != h.lower():
                hashes.append(h.lower())
    return elapsed, hashes

def peak_memory(argv):
    """Peak resident set in KiB of one command (the first of a list) under /usr/bin/time -f %M,
    in a run of its own: a child forked from this Python process would count Python's pages."""
    command = argv[0] if isinstance(argv[0], list) else argv
    subprocess.check_call(["/usr/bin/time", "-o", mem_path, "-f", "%M"] + command,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(mem_path) as f:
        return int(f.read().split()[-1])

only = os.environ.get("CASES", "").split()
cases = [c for c in cases if not only or c[0] in only]
print("quorvane-cli against its peers: median of %d interleaved rounds, peak RSS in MiB" % rounds)
for name, files, tools in cases:
    times = {tool: [] for tool in tools}
    peaks = {tool: 0 for tool in tools}
    seen = {}
    for r in range(rounds):
        for tool, argv in tools.items():
            elapsed, hashes = run(argv)
            times[tool].append(elapsed)
            if r == 0:
                peaks[tool] = peak_memory(argv)
            seen[tool] = hashes
    reference = seen["quorvane-cli"]
    if len(reference) != files:
        sys.exit("%s: quorvane-cli printed %d hashes for %d files" % (name, len(reference), files))
    for tool, hashes in seen.items():
        if hashes != reference:
            sys.exit("%s: %s printed other info-hashes than quorvane-cli" % (name, tool))
    medians = {tool: statistics.median(t) for tool, t in times.items()}
    peers = [t for t in tools if t != "quorvane-cli"]
    best_time = min(medians[t] for t in peers)
    best_peak = min(peaks[t] for t in peers)
    unit = "ms/file" if name == "per-file" else "ms"
    scale = 1000.0 / files if name == "per-file" else 1000.0
    print("\n%s (%d file%s, same info-hash from every tool)" % (name, files, "" if files == 1 else "s"))
    print("  %-18s %12s %9s %10s %9s" % ("tool", unit, "x best", "peak MiB", "x best"))
    for tool in tools:
        print("  %-18s %12.2f %9.3f %10.1f %9.3f" % (tool, medians[tool] * scale, medians[tool] / best_time,
                                                    peaks[tool] / 1024.0, peaks[tool] / best_peak))
PY
