#!/usr/bin/env python3
"""The memory of one process, as lines "name value" (MB):

  rss, uss     resident pages; those no other process maps
  pss          the kernel's proportional set size (/proc/PID/smaps_rollup): shared pages divided
               among every process of the machine that maps them, so it moves with whatever else
               runs (another Qt program halves the share of the Qt libraries)
  session      the same sum with the sharing counted only among the given session's processes
               (the X server, the tray host and the process itself), as on a desktop where this
               program is the only Qt program: the figure to compare between runs
  group.NAME   the session figure by cause: qt (the Qt 5 libraries), fonts (font files, font
               caches, FreeType, HarfBuzz, fontconfig), cups (libcups and the libraries that only
               it brings, listed in CUPS_LIST), heap (heap, anonymous memory, stacks), program
               (the executable), other (every other library)
  top.N        the N-th largest mapping: "kB path"

Needs root: only root reads the physical page numbers in /proc/PID/pagemap.
  sessionpss.py [--top N] [--cups CUPS_LIST] PID [SESSION_PID...]
"""
import argparse
import collections
import os
import struct

PAGE = os.sysconf("SC_PAGE_SIZE")
PFN_MASK = (1 << 55) - 1


def mappings(pid):
    for line in open(f"/proc/{pid}/maps"):
        parts = line.split(maxsplit=5)
        start, end = (int(x, 16) for x in parts[0].split("-"))
        name = parts[5].strip() if len(parts) > 5 else ""
        yield start, end, name or "[anon]"


def present_pages(pid):
    """(page frame number, mapping name) of every page of the process that is in memory."""
    pages = []
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for start, end, name in mappings(pid):
            if name == "[vsyscall]":
                continue
            pagemap.seek(start // PAGE * 8)
            data = pagemap.read((end - start) // PAGE * 8)
            for (entry,) in struct.iter_unpack("<Q", data):
                if entry >> 63 & 1:
                    pages.append((entry & PFN_MASK, name))
    return pages


def group(name, program, cups):
    base = os.path.basename(name)
    if name == program:
        return "program"
    if name.startswith("[heap]") or name.startswith("[anon") or name.startswith("[stack"):
        return "heap"
    if base.startswith("libQt5"):
        return "qt"
    if name in cups:
        return "cups"
    if (name.startswith("/usr/share/fonts/") or "/fontconfig/" in name
            or base.startswith(("libfreetype.", "libharfbuzz.", "libfontconfig.", "libgraphite2."))):
        return "fonts"
    return "other"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--top", type=int, default=0)
    parser.add_argument("--cups", default="")
    parser.add_argument("pid", type=int)
    parser.add_argument("session", type=int, nargs="*")
    args = parser.parse_args()

    cups = set()
    if args.cups:
        cups = {os.path.realpath(p.strip()) for p in open(args.cups) if p.strip()}
    program = os.path.realpath(f"/proc/{args.pid}/exe")

    own = present_pages(args.pid)
    if own and all(pfn == 0 for pfn, _ in own):
        raise SystemExit("no page frame numbers: run as root")
    mappers = collections.Counter(pfn for pfn, _ in own)
    for pid in args.session:
        try:
            mappers.update(pfn for pfn, _ in present_pages(pid))
        except OSError:
            pass

    per_mapping = collections.Counter()
    uss = 0
    for pfn, name in own:
        per_mapping[name] += PAGE / mappers[pfn]
        if mappers[pfn] == 1:
            uss += PAGE
    pss_kb = 0
    for line in open(f"/proc/{args.pid}/smaps_rollup"):
        if line.startswith("Pss:"):
            pss_kb = int(line.split()[1])

    mb = 1024 * 1024
    print(f"rss {len(own) * PAGE / mb:.1f}")
    print(f"uss {uss / mb:.1f}")
    print(f"pss {pss_kb / 1024:.1f}")
    print(f"session {sum(per_mapping.values()) / mb:.1f}")
    groups = collections.Counter()
    for name, size in per_mapping.items():
        groups[group(name, program, cups)] += size
    for key in ("qt", "fonts", "cups", "heap", "program", "other"):
        print(f"group.{key} {groups[key] / mb:.1f}")
    for i, (name, size) in enumerate(per_mapping.most_common(args.top), 1):
        print(f"top.{i} {size / 1024:.0f} kB {name}")


if __name__ == "__main__":
    main()
