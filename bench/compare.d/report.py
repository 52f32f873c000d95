"""The printed table: timed cases, extras, and the issue's targets."""

import statistics

import measure

MB = 1e6  # MB/s: 10^6 decoded row bytes per second

# fltLoad in-process targets: the byte-loop decoder's rates measured for
# the issue (MB/s), of which photo-like and noise content must reach 90 %;
# document and one-colour content must reach 2 GB/s.
IN_PROCESS_TARGETS = [
    # benchmark, label, target MB/s, the codec benchmark's byte loop on like content
    ("load/photo_24bit", "24-bit photo-like", 0.9 * 474, "BM_DecodeByteLoop/photo/4000"),
    ("load/photo_8bit", "8-bit photo-like", 0.9 * 231, None),
    ("load/photo_4bit_planar", "16 colours, 4 planes", 0.9 * 421, None),
    ("load/noise_8bit", "8-bit noise", 0.9 * 278, "BM_DecodeByteLoop/noise/4000"),
    ("load/document_8bit", "8-bit document", 2000, "BM_DecodeByteLoop/document/4000"),
    ("load/one_colour_24bit", "one colour, 24-bit", 2000, "BM_DecodeByteLoop/one_colour/4000"),
    ("load/one_colour_8bit", "one colour, 8-bit", 2000, None),
]


def _mbps(nbytes, seconds):
    return nbytes / seconds / MB if seconds else float("nan")


def _verdict(ok):
    return "met" if ok else "NOT MET"


class Report:
    def __init__(self):
        self.lines = []
        self.targets = []  # (text, measured, ok or None)

    def out(self, text=""):
        self.lines.append(text)

    def timed(self, title, cases, extra=None, extra_title=""):
        """cases: (sample, entries) pairs; extra(entry, entries) adds a
        column (file sizes, PSNR) after the ratio."""
        self.out(title)
        self.out(f"  {'case':<32} {'program':<18} {'median':>9} {'MB/s':>8}  {'vs fastest peer':>15}"
                 f"  {extra_title}")
        for sample, entries in cases:
            label = sample.title
            for e in entries:
                if e.problem:
                    detail = f"{'-':>9} {'-':>8}  {e.problem}"
                else:
                    ratio = measure.ratio_to_fastest_peer(e, entries)
                    mark = "  (fastest peer)" if e is measure.fastest_peer(entries) else ""
                    kind = "  (decode only, writes nothing)" if e.tool.endswith("in-process") else ""
                    ratio_text = f"{ratio:.2f}" if ratio is not None else "-"
                    more = f"  {extra(e, entries)}" if extra else ""
                    detail = (f"{e.median:8.3f}s {_mbps(sample.decoded_bytes, e.median):8.1f}  "
                              f"{ratio_text:>15}{more}{mark}{kind}")
                self.out(f"  {label:<32} {e.tool:<18} {detail}")
                label = ""
        self.out()

    def target(self, text, measured, ok):
        self.targets.append((text, measured, ok))

    def print(self):
        if self.targets:
            self.out("Targets")
            text_width = max(len(t) for t, _, _ in self.targets)
            measured_width = max(len(m) for _, m, _ in self.targets)
            for text, measured, ok in self.targets:
                verdict = "n/a" if ok is None else _verdict(ok)
                self.out(f"  {text:<{text_width}}  {measured:<{measured_width}}  {verdict}")
        print("\n".join(self.lines))


def pcxtool_targets(report, decode_cases, encode_cases):
    def pcxtool_entry(entries):
        return next(e for e in entries if e.tool == "pcxtool")

    def worst(cases, limit):
        """The largest of pcxtool's ratios to the fastest peer; a case in
        which pcxtool has no time counts as missed."""
        ratios = []
        for sample, entries in cases:
            ratio = measure.ratio_to_fastest_peer(pcxtool_entry(entries), entries)
            ratios.append((float("inf") if ratio is None else ratio, sample.title))
        if not ratios:
            return "no measurement", None
        ratio, title = max(ratios)
        return f"worst {ratio:.2f} ({title})", ratio <= limit

    text, ok = worst(decode_cases, 0.5)
    report.target("decode to PPM, whole process: <= 0.5 x fastest converter peer", text, ok)

    # Against the in-process peer: pcxtool's whole run over the peer's decode.
    ratios = []
    for sample, entries in decode_cases:
        inproc = next((e for e in entries if e.tool.endswith("in-process")), None)
        mine = pcxtool_entry(entries)
        if inproc and not inproc.problem and inproc.times and mine.times:
            ratios.append((mine.median / inproc.median, sample.title))
    if ratios:
        ratio, title = max(ratios)
        report.target("decode, whole process: faster than the in-process peer (Pillow)",
                      f"worst {ratio:.2f} x its time ({title})", ratio < 1)

    eight_24 = [(s, e) for s, e in encode_cases if s.depth in (8, 24)]
    text, ok = worst(eight_24, 0.5)
    report.target("encode to PCX at 8 and 24 bits, whole process: <= 0.5 x fastest peer",
                  text, ok)


def _entry(entries, tool):
    return next((e for e in entries if e.tool == tool), None)


def size_column(reference_tool):
    """Output size in MB and its ratio to one program's output."""
    def column(entry, entries):
        if entry.size is None:
            return ""
        ref = _entry(entries, reference_tool)
        ratio = (f" = {entry.size / ref.size:.3f} x {reference_tool}"
                 if ref and ref.size and ref is not entry else "")
        return f"{entry.size / 1e6:9.3f} MB{ratio}"
    return column


def _ratio_value(entries, every_round=False):
    """pcxtool's time over the fastest peer's in the same round: the median
    over rounds, or the worst round. None without both times."""
    mine = _entry(entries, "pcxtool")
    peers = [e for e in entries if e.peer and e.problem is None and e.times]
    if mine is None or not mine.times or not peers:
        return None
    ratios = [t / min(p.times[r] for p in peers) for r, t in enumerate(mine.times)]
    return max(ratios) if every_round else statistics.median(ratios)


def _ratio(entries, limit, every_round=False):
    value = _ratio_value(entries, every_round)
    if value is None:
        return "not measured", False
    return f"{value:.2f}" + (" (worst round)" if every_round else ""), value <= limit


def png_targets(report, png_cases):
    by_key = {s.key: entries for s, entries in png_cases}
    for key, label, limit in (("photo24", "24-bit photo", 0.25), ("photo8", "8-bit photo", 0.25),
                              ("document8", "8-bit document", 0.33),
                              ("document1", "1-bit document", 0.33)):
        if key in by_key:
            text, ok = _ratio(by_key[key], limit)
            report.target(f"PCX -> PNG, {label}: <= {limit} x fastest of Pillow, ImageMagick, "
                          "GraphicsMagick", text, ok)
    worst, texts = 0.0, []
    for key in ("photo8", "document8", "document1"):
        entries = by_key.get(key)
        mine = entries and _entry(entries, "pcxtool")
        pillow = entries and _entry(entries, "pillow")
        if not (mine and pillow and mine.size and pillow.size):
            texts.append(f"{key} not measured")
            worst = float("inf")
            continue
        worst = max(worst, mine.size / pillow.size)
        texts.append(f"{key} {mine.size / pillow.size:.3f}")
    report.target("PNG size <= 1.03 x Pillow's default (8-bit photo, documents)",
                  ", ".join(texts), worst <= 1.03)


def encode_size_targets(report, encode_cases):
    for sample, entries in encode_cases:
        if sample.key == "photo24":
            text, ok = _ratio(entries, 0.5, every_round=True)
            report.target("PPM -> 24-bit PCX, photo: <= 0.5 x fastest peer in every round",
                          text, ok)
        if sample.key == "photo8":
            mine = _entry(entries, "pcxtool")
            sizes = [e.size for e in entries if e.peer and e.size]
            if mine and mine.size and sizes:
                report.target("8-bit PCX file size, photo: <= the smallest peer's",
                              f"{mine.size / 1e6:.3f} MB, smallest peer {min(sizes) / 1e6:.3f} MB",
                              mine.size <= min(sizes))


def in_process_load_targets(report, cases):
    ratios = [(_ratio_value(entries), sample.title) for sample, entries in cases]
    if not ratios:
        return
    missed = [f"{title} {'-' if r is None else f'{r:.2f}'}" for r, title in ratios
              if r is None or r > 0.5]
    measured = [(r, title) for r, title in ratios if r is not None]
    worst = max(measured) if measured else None
    text = f"worst {worst[0]:.2f} ({worst[1]})" if worst else "not measured"
    if missed:
        text += "; over 0.5: " + ", ".join(missed)
    report.target("load in process (module, host library, rows stored) <= 0.5 x FreeImage",
                  text, not missed)


def reduction_targets(report, cases, psnr):
    for sample, entries in cases:
        text, ok = _ratio(entries, 0.5)
        mine, theirs = psnr.get("pcxtool"), psnr.get("imagemagick")
        if mine is None or theirs is None:
            report.target("--depth 8 reduction: <= 0.5 x ImageMagick -colors 256, PSNR no worse",
                          f"{text}, PSNR not measured", False)
            continue
        report.target("--depth 8 reduction: <= 0.5 x ImageMagick -colors 256, PSNR no worse",
                      f"{text}, PSNR {mine:.2f} dB vs {theirs:.2f} dB",
                      bool(ok) and mine >= theirs)


def memory_section(report, result):
    report.out("Memory: peak resident set of pcxtool converting an 8-bit PCX to PNM")
    if result["problem"]:
        report.out(f"  wrong output: {result['problem']}")
    short_rows, tall_rows = result["rows"]
    report.out(f"  4000 x {short_rows:<6} {result['short'] / 1024:8.1f} MiB")
    report.out(f"  4000 x {tall_rows:<6} {result['tall'] / 1024:8.1f} MiB")
    grow = (result["tall"] - result["short"]) / 1024
    report.out(f"  growth {grow:+.2f} MiB for {tall_rows - short_rows} more rows")
    report.out()
    report.target(f"memory: 4000 x {tall_rows} peaks within 2 MB of 4000 x {short_rows}",
                  f"{grow:+.2f} MiB", grow * 1.048576 <= 2 and not result["problem"])


def batch_section(report, result, cores, load):
    j1, j8 = result["jobs"]
    report.out(f"Batch: pcxtool convert --to pnm of {result['count']} 24-bit "
               f"{result['side']} x {result['side']} PCX files")
    if result["problem"]:
        report.out(f"  {result['problem']}")
        report.out()
        report.target(f"batch: -j {j8} >= 6 x faster than -j {j1}", "failed", False)
        return
    t1 = statistics.median(result["times"][j1])
    t8 = statistics.median(result["times"][j8])
    report.out(f"  -j {j1}: {t1:.3f} s   -j {j8}: {t8:.3f} s   speed-up {t1 / t8:.2f} x "
               f"({cores} cores, load average {load:.1f})")
    report.out()
    report.target(f"batch: -j {j8} >= 6 x faster than -j {j1} (8 or more cores)",
                  f"{t1 / t8:.2f} x", t1 / t8 >= 6 if cores >= 8 else None)


def callgrind_section(report, rows):
    report.out("Instructions per decoded byte (callgrind, pcxtool convert to PPM)")
    report.out(f"  {'case':<32} {'module':>8} {'host lib':>9} {'process':>9}")
    for sample, r in rows:
        if r.get("problem"):
            report.out(f"  {sample.title:<32} {r['problem']}")
        else:
            report.out(f"  {sample.title:<32} {r['module']:8.2f} {r['host']:9.2f} "
                       f"{r['process']:9.2f}")
    report.out()


def in_process_section(report, result):
    if result is None:
        report.out("In-process fltLoad: the build has no pcxflt_bench_filter "
                   "(configure with -DPCXFLT_BUILD_BENCHMARKS=ON)")
        report.out()
        return
    loads, loops = result
    report.out("In-process fltLoad through the in-memory test host (pcxflt_bench_filter), "
               "4000 x 512 pages")
    report.out(f"  {'case':<24} {'MB/s':>8} {'target':>8} {'byte loop here':>15}")
    misses = []
    for name, label, goal, loop in IN_PROCESS_TARGETS:
        rate = loads.get(name)
        if rate is None:
            report.out(f"  {label:<24} {'-':>8}")
            misses.append(label + " not measured")
            continue
        rate /= MB
        here = loops.get(loop) if loop else None
        here_text = f"{here / MB:15.1f}" if here else f"{'-':>15}"
        report.out(f"  {label:<24} {rate:8.1f} {goal:8.0f} {here_text}  {_verdict(rate >= goal)}")
        if rate < goal:
            misses.append(f"{label} {rate:.0f} < {goal:.0f}")
    report.out()
    report.target("fltLoad in-process: 90 % of byte loop (photo, noise), 2 GB/s (flat)",
                  "all met" if not misses else "; ".join(misses), not misses)
