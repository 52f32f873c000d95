"""bench/compare: pcxtool against ImageMagick, GraphicsMagick, netpbm and
Pillow on large generated images, whole process, every output checked."""

import argparse
import os
import pathlib
import platform
import shutil
import subprocess
import sys
import tempfile

import archive
import build
import commands
import extras
import measure
import report as report_mod
import samples as samples_mod
import verify


def parse(argv):
    parser = argparse.ArgumentParser(
        prog="bench/compare",
        description="Time pcxtool against the peer image tools: PCX to PPM and PNG, PPM to PCX, "
                    "DCX to PDF and TIFF, loads in process, colour reduction; print a table "
                    "with the targets.")
    parser.add_argument("--build", metavar="DIR",
                        help="a Release build with pcxtool (default: build build/release)")
    parser.add_argument("--rounds", type=int, metavar="N",
                        help="timed rounds per command (default 5, 2 with --quick)")
    parser.add_argument("--quick", action="store_true",
                        help="1000 x 1000 images and fewer rounds: checks the harness")
    parser.add_argument("--no-callgrind", action="store_true",
                        help="skip the callgrind instruction counts")
    parser.add_argument("--keep", action="store_true", help="keep the working directory")
    args = parser.parse_args(argv)
    if args.rounds is None:
        args.rounds = 2 if args.quick else 5
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")
    return args


def say(text):
    print(text, file=sys.stderr, flush=True)


def decode_entries(sample, programs, out):
    entries = []
    for tool in commands.TOOLS + [commands.IN_PROCESS]:
        base = "pillow" if tool == commands.IN_PROCESS else tool
        if base != "pcxtool" and not programs.get(base):
            entries.append(measure.Entry(tool, None, [], None, problem="not installed"))
            continue
        target = out / (f"{sample.key}-{tool.replace(' ', '-')}" +
                        ("-%d.ppm" if sample.pages > 1 else ".ppm"))
        command = commands.decode(tool, programs, sample, target)
        if tool == commands.IN_PROCESS:
            pillow = entries[commands.TOOLS.index("pillow")]
            # Its decoder is the one whose whole-process output was checked.
            check = (lambda p=pillow: p.problem and "Pillow's decode is wrong")
            entries.append(measure.Entry(tool, command, [], check, peer=False))
        else:
            check = (lambda s=sample, t=target: verify.decoded_right(s, t))
            entries.append(measure.Entry(tool, command, [target], check,
                                         peer=tool != "pcxtool"))
    return entries


def encode_entries(sample, programs, out, sample_tool):
    entries = []
    for tool in commands.TOOLS:
        if tool != "pcxtool" and not programs.get(tool):
            entries.append(measure.Entry(tool, None, [], None, problem="not installed"))
            continue
        target = out / f"{sample.key}-{tool}.pcx"
        command = commands.encode(tool, programs, sample, sample.ppm, target)
        check = (lambda s=sample, t=target: verify.encoded_right(sample_tool, t, s.ppm))
        entries.append(measure.Entry(tool, command, [target], check, peer=tool != "pcxtool"))
    return entries


def png_entries(sample, programs, out):
    entries = []
    for tool in commands.PNG_TOOLS:
        if tool != "pcxtool" and not programs.get(tool):
            entries.append(measure.Entry(tool, None, [], None, problem="not installed"))
            continue
        target = out / f"{sample.key}-{tool}.png"
        check = (lambda s=sample, t=target: verify.png_right(s, t))
        entries.append(measure.Entry(tool, commands.to_png(tool, programs, sample, target),
                                     [target], check, peer=tool != "pcxtool"))
    return entries


def load_entries(sample, programs):
    entries = [measure.Entry("pcxtool", commands.load_in_process("pcxtool", programs, sample),
                             [], lambda: None, peer=False)]
    if programs.get("freeimage"):
        entries.append(measure.Entry("freeimage",
                                     commands.load_in_process("freeimage", programs, sample),
                                     [], lambda: None))
    else:
        entries.append(measure.Entry("freeimage", None, [], None, problem="not installed"))
    return entries


def reduce_entries(sample, programs, out, psnr):
    """--depth 8 against ImageMagick's -colors 256; the check decodes each
    output with pcxtool (whose decoding the PPM cases verify) and records
    its PSNR against the source."""
    entries = []
    for tool in ("pcxtool", "imagemagick"):
        if tool != "pcxtool" and not programs.get(tool):
            entries.append(measure.Entry(tool, None, [], None, problem="not installed"))
            continue
        target = out / f"{sample.key}-{tool}.pcx"

        def check(tool=tool, target=target):
            decoded = target.with_suffix(".decoded.ppm")
            done = subprocess.run([str(programs["pcxtool"]), "convert", str(target),
                                   str(decoded)], stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                return "pcxtool cannot read it: " + done.stderr.strip()[-200:]
            info = subprocess.run([str(programs["pcxtool"]), "info", "--json", str(target)],
                                  stdout=subprocess.PIPE, text=True).stdout
            if '"bits_per_pixel": 8' not in info:
                return "not an 8-bit PCX file"
            try:
                psnr[tool] = verify.psnr(sample.ppm, decoded)
            except (OSError, ValueError, ImportError) as error:
                return f"PSNR: {error}"
            finally:
                decoded.unlink(missing_ok=True)
            return None

        entries.append(measure.Entry(tool, commands.reduce(tool, programs, sample.ppm, target),
                                     [target], check, peer=tool != "pcxtool"))
    return entries


def cpu_name():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def main(argv):
    args = parse(argv)
    try:
        say("building pcxtool ...")
        build_dir, build_type = build.release_build(args.build, default=args.build is None)
        pcxtool, module = build.pcxtool_paths(build_dir)
    except build.BuildError as error:
        say(str(error))
        return 1
    os.environ["PCXTOOL_MODULE"] = str(module)
    env = dict(os.environ)

    workdir = pathlib.Path(tempfile.mkdtemp(prefix="pcxflt-compare-"))
    try:
        return run(args, build_dir, build_type, pcxtool, env, workdir)
    finally:
        if args.keep:
            say(f"kept {workdir}")
        else:
            shutil.rmtree(workdir, ignore_errors=True)


def run(args, build_dir, build_type, pcxtool, env, workdir):
    setup_problem = build.install_deps()
    if setup_problem:
        say(f"set-up: {setup_problem}")
    try:
        sample_tool = build.sample_tool(workdir)
        inproc, has_freeimage = build.inproc_tool(workdir, build_dir)
    except build.BuildError as error:
        say(str(error))
        return 1
    programs = build.peer_programs()
    programs["pcxtool"] = pcxtool
    programs["module"] = os.environ["PCXTOOL_MODULE"]
    programs["inproc"] = inproc
    programs["freeimage"] = has_freeimage
    load_start = measure.load_average()

    say("generating images ...")
    images = workdir / "images"
    out = workdir / "out"
    images.mkdir()
    out.mkdir()
    samples = [samples_mod.make(sample_tool, s, images)
               for s in samples_mod.standard_samples(args.quick)]
    singles = [s for s in samples if s.pages == 1]

    decode_cases = [(s, decode_entries(s, programs, out)) for s in samples]
    encode_cases = [(s, encode_entries(s, programs, out, sample_tool)) for s in singles]
    say(f"checking every program once, then {args.rounds} timed rounds ...")
    measure.timed_rounds([e for _, e in decode_cases + encode_cases], args.rounds)
    measure.clear([p for _, entries in decode_cases + encode_cases
                   for e in entries for p in e.outputs])

    say("PCX -> PNG ...")
    png_samples = [s if s.pcx else samples_mod.make(sample_tool, s, images)
                   for s in samples_mod.png_samples(args.quick, samples)]
    png_cases = [(s, png_entries(s, programs, out)) for s in png_samples]
    measure.timed_rounds([e for _, e in png_cases], args.rounds)
    measure.clear([p for _, entries in png_cases for e in entries for p in e.outputs])

    say("fax and document archives ...")
    archive_cases = archive.cases(sample_tool, programs, samples[0], workdir, args.quick)
    measure.timed_rounds(list(entries for _, entries in archive_cases.values()), args.rounds)
    measure.clear([p for _, entries in archive_cases.values() for e in entries
                   for p in e.outputs])

    say("loads in process ...")
    load_samples = singles + [s for s in png_samples if s not in singles]
    load_cases = [(s, load_entries(s, programs)) for s in load_samples]
    measure.timed_rounds([e for _, e in load_cases], max(args.rounds, 5))

    say("colour reduction ...")
    reduce_sample = samples_mod.make(sample_tool, samples_mod.reduction_sample(args.quick), images)
    psnr = {}
    reduce_cases = [(reduce_sample, reduce_entries(reduce_sample, programs, out, psnr))]
    measure.timed_rounds([e for _, e in reduce_cases], args.rounds)
    measure.clear([p for _, entries in reduce_cases for e in entries for p in e.outputs])

    say("memory ...")
    memory = extras.memory(pcxtool, env, sample_tool, workdir, args.quick)
    say("batch ...")
    batch = extras.batch(pcxtool, env, sample_tool, workdir, args.quick, args.rounds)
    grind = []
    if not args.no_callgrind and shutil.which("valgrind"):
        say("callgrind ...")
        grind = [(s, extras.callgrind(pcxtool, env, s, workdir)) for s in singles]
    say("in-process benchmarks ...")
    try:
        inproc = extras.in_process(build_dir, args.quick)
    except measure.RunFailed as error:
        inproc = None
        say(f"in-process benchmarks failed: {error}")
    load_end = measure.load_average()

    rep = report_mod.Report()
    first = samples[0]
    dcx = samples[-1]
    rep.out(f"bench/compare: pcxtool against the peers, whole process, median of "
            f"{args.rounds} rounds")
    rep.out(f"  images {first.width} x {first.height}; DCX {dcx.pages} pages of {dcx.width} x "
            f"{dcx.height}; MB/s = 10^6 decoded row bytes (file's own depth) per second")
    rep.out("  'vs fastest peer': median over rounds of time / fastest peer's time "
            "in the same round")
    rep.out(f"  {cpu_name()}, {os.cpu_count()} cores, load average {load_start:.1f} at start, "
            f"{load_end:.1f} at end; build {build_dir} ({build_type or 'no build type'})")
    rep.out()
    rep.timed("Decode PCX -> PPM", decode_cases)
    rep.timed("Encode PPM -> PCX (at the image's depth; peers choose their own layout)",
              encode_cases, report_mod.size_column("pcxtool"), "output size")
    rep.timed("Decode PCX -> PNG (every program at its defaults; output decoded by Pillow "
              "and compared first)", png_cases, report_mod.size_column("pillow"), "output size")
    archive.section(rep, archive_cases, report_mod.size_column("pcxtool"))
    rep.timed("Load in process: the module through the host library (rows stored, nothing "
              "written) and FreeImage's FreeImage_Load", load_cases)
    rep.timed("Colour reduction: pcxtool --depth 8 and ImageMagick -colors 256 of a PPM",
              reduce_cases,
              lambda e, _: f"PSNR {psnr[e.tool]:.2f} dB" if e.tool in psnr else "",
              "PSNR against the source")
    report_mod.memory_section(rep, memory)
    report_mod.batch_section(rep, batch, os.cpu_count() or 1, load_end)
    if grind:
        report_mod.callgrind_section(rep, grind)
    report_mod.in_process_section(rep, inproc)
    report_mod.pcxtool_targets(rep, decode_cases, encode_cases)
    report_mod.encode_size_targets(rep, encode_cases)
    report_mod.png_targets(rep, png_cases)
    archive.targets(rep, archive_cases)
    report_mod.in_process_load_targets(rep, load_cases)
    report_mod.reduction_targets(rep, reduce_cases, psnr)
    rep.print()
    return 0
