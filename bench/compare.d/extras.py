"""The figures beside the timed table: peak memory of a tall conversion,
batch scaling, callgrind instruction counts, and the in-process fltLoad
rates of the benchmark executables."""

import collections
import json
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import time

import measure
import samples as samples_mod
import verify

TIME = "/usr/bin/time"


# ---- memory ---------------------------------------------------------------

def peak_rss_kib(argv, env):
    """Peak resident set size of one run, by /usr/bin/time -v (or, without
    it, by wait4's resource usage, which is the same kernel figure)."""
    if os.access(TIME, os.X_OK):
        done = subprocess.run([TIME, "-v", *argv], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            raise measure.RunFailed(done.stderr.strip().splitlines()[-1])
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
        return int(m.group(1))
    child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise measure.RunFailed(f"exit {child.returncode}")
    return usage.ru_maxrss


def memory(pcxtool, env, sample_tool, workdir, quick, runs=3):
    """pcxtool converting a 4000 x 32000 8-bit page to PNM against a
    4000 x 1000 one (8000 rows with --quick). The tall page is the short
    one 32 times over, so its output must be the short output repeated."""
    base = samples_mod.Sample("memory", "", "photo", "8", 4000, 1000, grey=True)
    times = 8 if quick else 32
    workdir = pathlib.Path(workdir)
    short = samples_mod.make(sample_tool, base, workdir)
    tall = samples_mod.make(sample_tool, samples_mod.Sample("memory-tall", "", "photo", "8",
                                                            4000, 1000, grey=True),
                            workdir, repeat=times, reference=False)
    result = {"rows": (1000, 1000 * times)}
    for name, sample in (("short", short), ("tall", tall)):
        out = workdir / (sample.key + ".pnm")
        argv = [str(pcxtool), "convert", str(sample.pcx), str(out)]
        peaks = [peak_rss_kib(argv, env) for _ in range(runs)]
        result[name] = statistics.median(peaks)
        result[name + "_out"] = out
    wrong = verify.same_image(result["short_out"], short.ppm)
    if not wrong:
        _, _, _, one = verify.read_pnm(result["short_out"])
        _, _, _, many = verify.read_pnm(result["tall_out"])
        if bytes(many) != bytes(one) * times:
            wrong = "the tall page's output is not the short page's output repeated"
    result["problem"] = wrong
    for key in ("short_out", "tall_out"):
        result[key].unlink()
    tall.pcx.unlink()
    return result


# ---- batch ----------------------------------------------------------------

def batch(pcxtool, env, sample_tool, workdir, quick, rounds, jobs=(1, 8), count=64):
    """`convert --to pnm -j N` over 64 copies of a 24-bit photo-like image,
    -j 1 and -j 8 taking turns, every output checked once."""
    workdir = pathlib.Path(workdir) / "batch"
    inputs = workdir / "in"
    inputs.mkdir(parents=True)
    side = 500 if quick else 1000
    sample = samples_mod.make(sample_tool, samples_mod.Sample("batch", "", "photo", "24", side,
                                                              side), workdir)
    files = []
    for i in range(count):
        files.append(inputs / f"image{i:02d}.pcx")
        shutil.copyfile(sample.pcx, files[-1])
    result = {"count": count, "side": side, "jobs": jobs, "problem": None,
              "times": collections.defaultdict(list)}

    def run(j):
        outdir = workdir / f"out-j{j}"
        shutil.rmtree(outdir, ignore_errors=True)
        outdir.mkdir()
        argv = [str(pcxtool), "convert", "--to", "pnm", "--outdir", str(outdir), "-j", str(j),
                *map(str, files)]
        start = time.perf_counter()
        done = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            raise measure.RunFailed(f"-j {j}: exit {done.returncode}")
        return elapsed, sorted(outdir.iterdir())

    try:
        for j in jobs:
            _, outputs = run(j)
            if len(outputs) != count:
                raise measure.RunFailed(f"-j {j}: {len(outputs)} outputs for {count} inputs")
            for out in outputs:
                wrong = verify.same_image(out, sample.ppm)
                if wrong:
                    raise measure.RunFailed(f"-j {j}: {out.name}: {wrong}")
        for r in range(rounds):
            for j in (jobs if r % 2 == 0 else tuple(reversed(jobs))):
                result["times"][j].append(run(j)[0])
    except measure.RunFailed as error:
        result["problem"] = str(error)
    shutil.rmtree(workdir)
    return result


# ---- callgrind ------------------------------------------------------------

def self_cost_by_object(path):
    """Instructions executed in each ELF object (self cost: calls' inclusive
    lines are skipped), from a callgrind output file."""
    names, totals = {}, collections.Counter()
    current, skip = None, False

    def resolve(text):
        m = re.match(r"\((\d+)\)\s*(.*)", text)
        if not m:
            return text
        if m.group(2):
            names[m.group(1)] = m.group(2)
        return names.get(m.group(1), text)

    with open(path, errors="replace") as lines:
        for line in lines:
            if line.startswith("ob="):
                current = resolve(line[3:].strip())
            elif line.startswith("cob="):
                resolve(line[4:].strip())
            elif line.startswith("calls="):
                skip = True
            elif line[:1] in "0123456789+-*":
                if skip:
                    skip = False
                    continue
                parts = line.split()
                if len(parts) >= 2:
                    totals[current] += int(parts[1])
    return totals


def callgrind(pcxtool, env, sample, workdir):
    """Instructions per decoded byte of pcxtool converting the sample to
    PPM: in the module alone, and in the whole process."""
    valgrind = shutil.which("valgrind")
    if not valgrind:
        return None
    workdir = pathlib.Path(workdir)
    profile = workdir / f"callgrind.{sample.key}"
    out = workdir / f"callgrind-{sample.key}.ppm"
    done = subprocess.run([valgrind, "--tool=callgrind", f"--callgrind-out-file={profile}",
                           str(pcxtool), "convert", str(sample.pcx), str(out)], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if done.returncode != 0:
        return {"problem": f"exit {done.returncode}"}
    totals = self_cost_by_object(profile)
    module = sum(v for k, v in totals.items() if k and k.endswith("libpcxflt.so"))
    host = sum(v for k, v in totals.items() if k and k.endswith("libpcxhost.so"))
    result = {"module": module / sample.decoded_bytes, "host": host / sample.decoded_bytes,
              "process": sum(totals.values()) / sample.decoded_bytes,
              "problem": verify.decoded_right(sample, out)}
    profile.unlink()
    out.unlink()
    return result


# ---- in-process fltLoad ---------------------------------------------------

def google_benchmark(executable, pattern, min_time):
    """{name: bytes per second} of the benchmarks matching the pattern."""
    done = subprocess.run([str(executable), f"--benchmark_filter={pattern}",
                           "--benchmark_format=json", f"--benchmark_min_time={min_time}"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise measure.RunFailed(f"{executable.name}: exit {done.returncode}: "
                                f"{done.stderr.strip()[-300:]}")
    report = json.loads(done.stdout)
    return {b["name"]: b.get("bytes_per_second") for b in report["benchmarks"]
            if "error_occurred" not in b}


def in_process(build, quick):
    """fltLoad through the in-memory test host, and the plain byte-loop
    decoder of the codec benchmarks, when the build has them."""
    filter_bench = build / "bench" / "pcxflt_bench_filter"
    codec_bench = build / "bench" / "pcxflt_bench_codec"
    if not filter_bench.exists():
        return None
    min_time = 0.05 if quick else 0.5
    loads = google_benchmark(filter_bench, "^load/", min_time)
    loops = {}
    if codec_bench.exists():
        loops = google_benchmark(codec_bench, "^BM_DecodeByteLoop/.*/4000$", min_time)
    return loads, loops
