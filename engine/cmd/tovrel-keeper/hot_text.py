#!/usr/bin/env python3
"""Writes hot_text.ld: the code a kept shell runs, to be linked together.

The kernel maps a program's text around each page it touches (64 KiB at a
time, or more), so a keeper that runs a thousand functions scattered over
5 MB of static libraries holds most of them resident. Linked next to each
other they take under 1 MiB, shared by every keeper on the machine.

This runs a keeper under callgrind through a kept shell's life (start, a
holder reading a replay and live output of every kind the keeper draws,
keystrokes, a resize, a watcher, detach, idle trims, a second attach), takes
every function that ran, finds the input section that holds it in the link
map and lists those sections in a linker script. What the keeper runs once
it is left alone (its upkeep every ten seconds) comes first: an idle keeper
lets go of the rest, and maps again only what it runs, so that code takes
the fewest windows of the kernel's.

The same life run natively tells which data an idle keeper has written:
every such page is a private copy in every keeper. The sections that hold
that data are linked together right after the GOT, which the C library
writes at start in any case.

The script only orders: a section it names that a later build no longer has
is passed over, and code or data it misses stays where it was. Run it again
when the keeper's paths change:

    make keeper-layout
"""

import argparse
import bisect
import collections
import glob
import json
import os
import random
import re
import shutil
import socket
import string
import struct
import subprocess
import sys
import tempfile
import time

INPUT, OUTPUT, REPLAY_END, RESIZE, WHO = 10, 2, 3, 11, 15


def frame(kind, payload=b""):
    return struct.pack(">IB", 1 + len(payload), kind) + payload


class Holder:
    """A client of the keeper's socket, as the app is one."""

    def __init__(self, path, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.s.connect(path)
                break
            except OSError:
                self.s.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        self.s.settimeout(timeout)
        self.buf = b""

    def read_frame(self):
        while True:
            if len(self.buf) >= 5:
                n, kind = struct.unpack(">IB", self.buf[:5])
                if len(self.buf) >= 4 + n:
                    payload = self.buf[5 : 4 + n]
                    self.buf = self.buf[4 + n :]
                    return kind, payload
            got = self.s.recv(1 << 18)
            if not got:
                raise EOFError("the keeper closed the connection")
            self.buf += got

    def read_replay(self):
        while self.read_frame()[0] != REPLAY_END:
            pass

    def read_until(self, needle):
        tail = b""
        while True:
            kind, payload = self.read_frame()
            if kind == OUTPUT:
                tail = (tail + payload)[-(len(needle) + len(payload)) :]
                if needle in tail:
                    return

    def send(self, kind, payload=b""):
        self.s.sendall(frame(kind, payload))

    def close(self):
        self.s.close()


def workload(path):
    """Output of every kind a shell shows: colours, wide and combining
    characters, long wrapped lines, cursor moves, titles and clears."""
    parts = []
    for i in range(6000):
        parts.append(f"line {i:5} plain text of a listing\n")
        parts.append(f"\x1b[1;3{i % 8}mbold {i}\x1b[0m \x1b[38;5;{i % 256}m256\x1b[0m "
                     f"\x1b[38;2;{i % 256};{(i * 7) % 256};90mtrue\x1b[48;2;10;20;{i % 256}mcolour\x1b[0m\n")
        if i % 10 == 0:
            parts.append("漢字かなカナ 한국어 😀👍 e\u0301a\u0308o\u0327 " * 3 + "\n")
        if i % 50 == 0:
            parts.append("x" * 300 + "\n")
            parts.append(f"\x1b]0;title {i}\x07\x1b[5;10H\x1b[2Kmoved\x1b[K\x1b[24;1H")
            parts.append("\x1b[?1049h\x1b[Halternate\x1b[?1049l")
        if i % 1000 == 0:
            parts.append("\x1b[H\x1b[2J\x1b[3J")
    rng = random.Random(7)
    alphabet = string.ascii_letters + string.digits + "+/"
    parts += ["".join(rng.choice(alphabet) for _ in range(100)) + "\n" for _ in range(4000)]
    with open(path, "w") as f:
        f.write("".join(parts))


def keeper_config(work):
    folder = os.path.join(work, "k")
    os.makedirs(folder, exist_ok=True)
    keeper_id = "00000000feedf00d"
    config = {
        "socket": os.path.join(folder, keeper_id + ".sock"), "keeper_id": keeper_id, "path": "/bin/bash",
        "argv": ["bash", "--norc", "--noprofile"], "dir": folder,
        "env": ["PATH=/usr/bin:/bin", "TERM=xterm-256color", "HOME=" + folder, "PS1=$ ", "LANG=C.UTF-8"],
        "columns": 80, "rows": 24, "meta": {},
    }
    return config, os.path.join(folder, keeper_id + ".join")


def live_keeper(command, work, then):
    """Runs `command` (a keeper's `keep`, perhaps under valgrind) through a
    kept shell's life, then `then(process)` while it is left alone."""
    config, join = keeper_config(work)
    text = os.path.join(work, "output.txt")
    workload(text)
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        proc.stdin.write((json.dumps(config) + "\n").encode())
        proc.stdin.close()
        if proc.stdout.readline().strip() != b"ready":
            sys.exit("the keeper did not start")
        drive(config["socket"], join, text)
        then(proc)
    finally:
        # The keeper ends on SIGTERM, and callgrind writes its profile as it does.
        proc.terminate()
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    shutil.rmtree(os.path.dirname(config["socket"]), ignore_errors=True)


def run_under_callgrind(keeper, work, out_prefix):
    """Callgrind's profiles: of the life in `out_prefix`.<pid>.1, of the
    keeper left alone, two upkeeps long, in `out_prefix`.<pid>.2, and of
    its end in `out_prefix`.<pid>."""
    def idle(proc):
        for wait in (22, 0):
            subprocess.run(["callgrind_control", "--dump", str(proc.pid)], check=True, capture_output=True)
            time.sleep(wait)

    live_keeper(["valgrind", "--tool=callgrind", "--demangle=no", "--trace-children=no",
                 f"--callgrind-out-file={out_prefix}.%p", keeper, "keep"], work, idle)


def drive(sock, join, text):
    """A kept shell's life, as the app lives it."""
    time.sleep(2)  # idle, as most keepers are
    h = Holder(sock, 120)
    h.read_replay()
    for key in "echo keys\r":
        h.send(INPUT, key.encode())
    h.read_until(b"keys")
    h.send(INPUT, f"cat {text}; echo END-OF-OUTPUT\r".encode())
    h.read_until(b"END-OF-OUTPUT\r\n")
    # A character split between two reads, and a mark split from the letter
    # it joins, as a slow link or a program's own writes deliver them; in the
    # bulk output above that is left to chance.
    h.send(INPUT, b"printf '\\346\\274'; sleep 0.3; printf '\\242 split e\\314'; sleep 0.3; "
                  b"printf '\\201 marked\\n'\r")
    h.read_until(b" marked\r\n")
    # Colours on the screen itself, which the next attach is drawn with.
    h.send(INPUT, b"printf '\\033[1;31mred \\033[38;5;200;48;5;17mpalette "
                  b"\\033[38;2;1;2;3;48;2;200;100;50mtrue\\033[0m coloured\\n'\r")
    h.read_until(b"coloured\r\n")
    h.send(RESIZE, struct.pack(">HH", 120, 40))
    h.send(INPUT, b"echo resized\r")
    h.read_until(b"resized\r\n")
    # A second window watching the same shell, as the app's other windows do.
    w = Holder(join, 120)
    w.read_replay()
    w.send(WHO, json.dumps({"client": "watcher", "client_id": "w1"}).encode())
    h.send(INPUT, b"echo watched\r")
    h.read_until(b"watched\r\n")
    w.read_until(b"watched\r\n")
    w.close()
    h.close()
    time.sleep(4)  # past the trims that follow a burst and a detach
    h = Holder(sock, 120)
    h.read_replay()
    h.send(INPUT, b"echo again\r")
    h.read_until(b"again\r\n")
    h.close()
    time.sleep(6)  # the pane's information is looked at again while idle


# What runs where callgrind does not look: the child side of posix_spawn,
# which shares the keeper's pages until it execs the shell (valgrind forks
# instead), the C library's set-up of the kernel's vDSO, which valgrind
# replaces, and the texts of system errors the keeper logs while valgrind
# answers some calls differently. Patterns of symbol names.
UNSEEN = [
    r"^__spawni", r"^(__)?sigprocmask$", r"^(__)?chdir$", r"^(__)?dup2$", r"^(__)?execve$", r"^(__)?close_range$",
    r"^(__)?setsid$", r"^(__)?ioctl$", r"^_dl_new_object$", r"^_dl_lookup_symbol_x$", r"^_dl_setup_hash$",
    r"^_dl_add_to_namespace_list$", r"^do_lookup_x$", r"^strerror", r"^__get_errlist$", r"^__strerror_r$",
    r"^(__)?dc(i)?gettext", r"^__current_locale_name$", r"^(__)?tfind$", r"^__stpcpy_(avx2|evex|sse2)",
    r"^_ZN5norvo4base5Error9fromErrno", r"^_ZN5norvo4base9failErrno", r"^frame_dummy$", r"^register_tm_clones$",
]

# Data an idle keeper writes back to the value it had: the count of threads,
# which is one again once the output loop rests, and what the C library's
# set-up stores over its own defaults. The page holding it is a private copy
# all the same, though no byte differs from the file. Symbol names.
REWRITTEN = ["__nptl_nthreads", "__mutex_aconf"]


def executed(paths):
    names = set()
    for path in paths:
        with open(path, errors="replace") as f:
            for line in f:
                m = re.match(r"^c?fn=\(\d+\) (\S+)", line)
                if m:
                    names.add(m.group(1))
    return names


def written_data(keeper, work):
    """Addresses of the keeper's data an idle keeper has written, after the
    life: bytes of its writable segment that differ from the program file
    (zero past the file's part), outside what is made read-only after start."""
    load, relro = None, None
    out = subprocess.run(["readelf", "-lW", keeper], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        f = line.split()
        if f and f[0] == "LOAD" and "RW" in line:
            load = (int(f[1], 16), int(f[2], 16), int(f[4], 16), int(f[5], 16))  # offset, vaddr, filesz, memsz
        if f and f[0] == "GNU_RELRO":
            relro = int(f[2], 16) + int(f[5], 16)
    offset, vaddr, filesz, memsz = load
    start = max(vaddr, relro or 0)
    with open(keeper, "rb") as f:
        f.seek(offset + start - vaddr)
        image = f.read(max(0, vaddr + filesz - start))
    image += bytes(vaddr + memsz - start - len(image))
    written = []

    def idle(proc):
        time.sleep(12)  # past the trims, the output loop's rest and an upkeep
        with open(f"/proc/{proc.pid}/mem", "rb") as mem:
            mem.seek(start)
            now = mem.read(len(image))
        written.extend(start + i for i in range(len(now)) if now[i] != image[i])

    live_keeper([keeper, "keep"], work, idle)
    out = subprocess.run(["nm", "--defined-only", keeper], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] in REWRITTEN:
            written.append(int(parts[0], 16))
    return sorted(written)


def symbols(keeper):
    """Address of each code symbol, by name (local names may repeat)."""
    out = subprocess.run(["nm", "--defined-only", keeper], capture_output=True, text=True, check=True).stdout
    by_name = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tTwWi":
            by_name.setdefault(parts[2], []).append(int(parts[0], 16))
    return by_name


def input_sections(map_file, kinds=r"\.text\S*"):
    """(start, end, section, file) of every input section the link placed
    whose name matches `kinds` (code by default)."""
    placed = []
    in_map = False
    pending = None
    with open(map_file, errors="replace") as f:
        for line in f:
            if line.startswith("Linker script and memory map"):
                in_map = True
                continue
            if not in_map:
                continue
            if pending is not None:
                m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
                if m:
                    placed.append((int(m.group(1), 16), int(m.group(2), 16), pending, m.group(3).strip()))
                pending = None
                continue
            m = re.match(r"^ (" + kinds + r")(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*))?$", line)
            if not m:
                continue
            if m.group(2) is None:
                pending = m.group(1)  # a long name: its place is on the next line
            else:
                placed.append((int(m.group(2), 16), int(m.group(3), 16), m.group(1), m.group(4).strip()))
    placed = [(start, start + size, section, where) for start, size, section, where in placed if size > 0 and start > 0]
    placed.sort()
    return placed


def rule_for(section, where, shared_name):
    """The linker-script rule that places one input section.

    A section name that only one input file has (a function of its own) is
    named alone, so that it holds when that file is named differently;
    shared names (".text") need the file, archive:member. The C library
    picks a variant of its string functions for the processor it runs on
    (memchr-avx2.o, memchr-evex.o, ...), and valgrind's is not the user's:
    a variant that ran stands for all of them.
    """
    if not shared_name:
        return f"*({section})"
    m = re.match(r"^(.*)\((.*)\)$", where)
    if not m:
        return f"*/{os.path.basename(where)}({section})"
    archive, member = os.path.basename(m.group(1)), m.group(2)
    variant = re.match(r"^([a-z0-9_]+)-(avx|avx2|avx512|evex|evex512|sse2|sse4|ssse3|sse42|erms|vec)[a-z0-9_-]*\.o$",
                       member)
    if archive == "libc.a" and variant:
        return f"*/libc.a:{variant.group(1)}-*.o(.text .text.*)"
    return f"*/{archive}:{member}({section})"


class Sections:
    """The input sections of one kind the link placed, and the rules that
    place those holding given addresses; a rule is chosen once for all."""

    def __init__(self, placed):
        self.placed = placed
        self.starts = [p[0] for p in placed]
        self.names_used = collections.Counter(section for _, _, section, _ in placed)
        self.seen = set()

    def holding(self, addresses):
        """(file, start, rule, size) of each section not chosen before that
        holds one of `addresses`, in their order; and their bytes in all."""
        chosen, size = [], 0
        for address in addresses:
            i = bisect.bisect_right(self.starts, address) - 1
            if i < 0 or address >= self.placed[i][1]:
                continue
            start, end, section, where = self.placed[i]
            rule = rule_for(section, where, self.names_used[section] > 1)
            if rule in self.seen:
                continue
            self.seen.add(rule)
            chosen.append((where, start, rule, end - start))
            size += end - start
        return chosen, size


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--keeper", required=True, help="a static keeper linked with ld.bfd")
    ap.add_argument("--map", required=True, help="that link's map (-Map)")
    ap.add_argument("--out", required=True, help="the linker script to write")
    args = ap.parse_args()
    if not shutil.which("valgrind"):
        sys.exit("valgrind is needed (make keeper-layout installs it)")

    work = tempfile.mkdtemp(prefix="keeper-layout-")
    try:
        prefix = os.path.join(work, "callgrind")
        run_under_callgrind(args.keeper, work, prefix)
        profiles = glob.glob(prefix + ".*")
        ran = executed(profiles)
        idle = executed([p for p in profiles if p.endswith(".2")])
        written = written_data(args.keeper, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if not ran or not idle:
        sys.exit("callgrind recorded nothing")

    by_name = symbols(args.keeper)
    unseen = re.compile("|".join(f"(?:{p})" for p in UNSEEN))
    ran |= {name for name in by_name if unseen.search(name)}
    code_sections = Sections(input_sections(args.map))

    def addresses(names):  # a local name may stand for several functions
        return [a for name in sorted(names) for a in by_name.get(name, [])]

    idle_code, idle_size = code_sections.holding(addresses(idle))
    code, size = code_sections.holding(addresses(ran))
    idle_code.sort()
    code.sort()
    # __libc_freeres_ptrs: the C library's pointers to what it allocates
    # (the time zone's transitions), freed only under a leak checker.
    data_sections = Sections(input_sections(args.map, r"\.data(?!\.rel\.ro)\S*|\.bss\S*|COMMON|__libc_freeres_ptrs"))
    hot_data, data_size = data_sections.holding(written)
    # The small first: a large one written in part does not part the rest.
    # Last, the one with the longest part never written after the last
    # byte written: that part may cross into the next page without making
    # it a copy of the keeper's own.
    hot_data.sort(key=lambda c: (c[3], c[0], c[2]))

    def unwritten_tail(c):
        _, start, _, size = c
        last = max((a for a in written if start <= a < start + size), default=start)
        return start + size - 1 - last

    if hot_data:
        hot_data.append(hot_data.pop(max(range(len(hot_data)), key=lambda i: unwritten_tail(hot_data[i]))))

    with open(args.out, "w") as f:
        f.write("/* Written by hot_text.py: the code a kept shell runs and the data an idle\n"
                "   keeper writes, each linked together so that it takes few pages. Order\n"
                "   only: see hot_text.py. */\n")
        f.write("SECTIONS\n{\n  .text.keeper_hot :\n  {\n")
        f.write("    /* Left alone, the keeper runs only this. */\n")
        for _, _, rule, _ in idle_code:
            f.write(f"    {rule}\n")
        f.write("    /* The rest of a kept shell's life. */\n")
        for _, _, rule, _ in code:
            f.write(f"    {rule}\n")
        f.write("  }\n}\nINSERT BEFORE .text;\n")
        f.write("SECTIONS\n{\n  .data.keeper_hot :\n  {\n")
        for _, _, rule, _ in hot_data:
            f.write(f"    {rule}\n")
        f.write("  }\n}\nINSERT BEFORE .data;\n")
        # The program's data ends on a page: where it ends inside one, the
        # kernel clears the rest of that page at exec, so that page would be
        # a copy of every keeper's own.
        f.write("SECTIONS\n{\n  .data.keeper_end :\n  {\n    BYTE(0)\n    . = ALIGN(0x1000);\n  }\n}\n"
                "INSERT BEFORE .bss;\n")
    print(f"{len(ran)} functions ran, {len(idle)} of them while idle; {len(idle_code) + len(code)} input sections, "
          f"{(idle_size + size) // 1024} KiB ({idle_size // 1024} KiB idle); {len(hot_data)} data sections written "
          f"while idle, {data_size // 1024} KiB; written to {args.out}")


if __name__ == "__main__":
    main()
