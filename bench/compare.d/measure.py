"""Running the commands: one checked run of every command first, then
rounds in which every command of a case runs once, in an order that
turns from round to round, so that a slow moment of the machine falls
on all of them alike."""

import dataclasses
import os
import pathlib
import statistics
import subprocess
import time


# A run that takes longer has gone wrong (the slowest peer needs seconds).
TIMEOUT_SECONDS = 120


class RunFailed(RuntimeError):
    pass


def run_once(command):
    """Wall time of one run of the whole process (or the time it reports)."""
    stdout = open(command.stdout, "wb") if command.stdout else subprocess.DEVNULL
    if command.reports_time:
        stdout = subprocess.PIPE
    try:
        start = time.perf_counter()
        done = subprocess.run(command.argv, stdout=stdout, stderr=subprocess.PIPE,
                              timeout=TIMEOUT_SECONDS)
        elapsed = time.perf_counter() - start
    except subprocess.TimeoutExpired:
        raise RunFailed(f"no result after {TIMEOUT_SECONDS} s") from None
    finally:
        if command.stdout:
            stdout.close()
    if done.returncode != 0:
        message = done.stderr.decode(errors="replace").strip().splitlines()
        raise RunFailed(f"exit {done.returncode}: {message[-1] if message else ''}")
    if command.reports_time:
        return float(done.stdout.split()[-1])
    return elapsed


@dataclasses.dataclass
class Entry:
    """One program in one case."""
    tool: str
    command: object           # commands.Command, or None: cannot do this case
    outputs: list             # files (or glob patterns' files) to clear before each run
    check: object             # callable returning None when the output is right
    peer: bool = True         # counts for "fastest peer"
    problem: str = None       # why it has no time
    times: list = dataclasses.field(default_factory=list)
    size: int = None          # bytes of the output files, after the checked run

    @property
    def median(self):
        return statistics.median(self.times) if self.times else None


def clear(paths):
    for path in paths:
        path = pathlib.Path(path)
        if "%d" in path.name:
            head, tail = path.name.split("%d")
            for old in path.parent.glob(head + "*" + tail):
                old.unlink()
        elif path.exists():
            path.unlink()


def checked_first_run(entry):
    if entry.command is None:
        entry.problem = "cannot do this"
        return
    clear(entry.outputs)
    try:
        run_once(entry.command)
    except (RunFailed, OSError) as error:
        entry.problem = f"failed: {error}"
        return
    wrong = entry.check()
    if wrong:
        entry.problem = f"wrong output: {wrong}"
        return
    entry.size = output_bytes(entry.outputs)


def output_bytes(paths):
    total = 0
    for path in paths:
        path = pathlib.Path(path)
        if "%d" in path.name:
            head, tail = path.name.split("%d")
            total += sum(p.stat().st_size for p in path.parent.glob(head + "*" + tail))
        elif path.exists():
            total += path.stat().st_size
    return total or None


def timed_rounds(cases, rounds):
    """cases: lists of Entry. Appends one time per round to every entry that
    passed its check; returns nothing."""
    for case in cases:
        for entry in case:
            checked_first_run(entry)
    for r in range(rounds):
        for case in cases:
            ready = [e for e in case if e.problem is None]
            if not ready:
                continue
            shift = r % len(ready)
            for entry in ready[shift:] + ready[:shift]:
                clear(entry.outputs)
                entry.times.append(run_once(entry.command))


def ratio_to_fastest_peer(entry, case):
    """Median over rounds of this entry's time over the fastest peer's time
    in the same round."""
    peers = [e for e in case if e.peer and e.problem is None and e.times]
    if not entry.times or not peers:
        return None
    ratios = []
    for r, t in enumerate(entry.times):
        fastest = min(p.times[r] for p in peers)
        ratios.append(t / fastest)
    return statistics.median(ratios)


def fastest_peer(case):
    peers = [e for e in case if e.peer and e.problem is None and e.times]
    return min(peers, key=lambda e: e.median) if peers else None


def load_average():
    try:
        return os.getloadavg()[0]
    except OSError:
        return float("nan")
