"""Converting many files on a dask.distributed cluster, one task per file.

    from pcxflt.distributed import convert
    results = convert(files, "out", to="png")               # a LocalCluster
    results = convert(files, "out", client=Client("tcp://host:8786"))
    for r in results:
        print(r.path, r.outputs or r.error)

As a command:

    python3 -m pcxflt.distributed --workers 8 --to png --outdir out *.dcx
    python3 -m pcxflt.distributed --scheduler tcp://host:8786 --outdir /shared/out /shared/in/*.pcx

Each file is converted by the conversion library exactly as `pcxtool
convert --to T --outdir D` converts it, so the outputs are the same bytes
under the same names (see pcxflt._batch); pcxtool's image options pass on
(page, depth, dither, two_colours, dpi, png_level, max_pixels, lenient).
Every worker must see the input files and the output directory under the
same paths (a shared file system), and must have pcxflt and its libraries
installed. A file that fails is reported with its reason and leaves no
output (a page cut short fails its file unless lenient=True, which converts
it with a warning). A worker that dies takes no output with it: the
scheduler runs its tasks again on another worker, and a file is reported
failed only when the workers running it died several times over.
"""

import argparse
import os
import sys
import uuid

from ._batch import FileResult, convert_file, output_names
from ._convert_lib import output_types

__all__ = ["convert", "FileResult", "main"]


def _plan(paths):
    """The inputs, absolute: the workers may run elsewhere."""
    return [os.path.abspath(os.fspath(path)) for path in paths]


def _result(future, path):
    try:
        return future.result()
    except Exception as e:  # noqa: BLE001 - the tasks themselves never raise
        return FileResult(path, [], "%s: %s: %s" % (path, type(e).__name__, e or "no reason given"))


def _local_client(workers):
    from distributed import Client, LocalCluster

    cluster = LocalCluster(
        n_workers=workers or os.cpu_count() or 1,
        threads_per_worker=1,
        processes=True,
        dashboard_address=None,
    )
    return Client(cluster), cluster


def convert(paths, outdir, to="png", client=None, workers=None, **options):
    """Convert every file of `paths` into `outdir` as type `to` (png, pnm,
    pbm, pgm, ppm, pam, pcx or dcx), with pcxtool's image options. Runs on
    `client`'s cluster, or on a LocalCluster of `workers` processes
    (default: one per processor) made for the call. Returns one FileResult
    per input, in order."""
    if to not in output_types():
        raise ValueError("no output type %r (one of %s)" % (to, ", ".join(output_types())))
    outdir = os.path.abspath(os.fspath(outdir))
    os.makedirs(outdir, exist_ok=True)
    plan = _plan(paths)
    own = None
    if client is None:
        client, own = _local_client(workers)
    try:
        run = uuid.uuid4().hex[:12]  # this run's own task names
        # First the names each file will give (its page count decides),
        # where the files are: a name that two inputs would write is
        # refused for the later one before anything is written.
        named = [
            client.submit(output_names, path, outdir, to, key="pcxflt-names-%s-%d" % (run, i), **options)
            for i, path in enumerate(plan)
        ]
        owners, results, futures = {}, [None] * len(plan), {}
        for i, path in enumerate(plan):
            names = _result(named[i], path)
            taken = [owners[n] for n in names.outputs if n in owners]
            if names.error or taken:
                error = names.error or "%s: its output name is taken by %s" % (path, taken[0])
                results[i] = FileResult(path, [], error)
                continue
            for n in names.outputs:
                owners[n] = path
            futures[i] = client.submit(
                convert_file, path, outdir, to, names.outputs, key="pcxflt-%s-%d" % (run, i), pure=False,
                **options
            )
        for i, future in futures.items():
            results[i] = _result(future, plan[i])
        return results
    finally:
        if own is not None:
            client.close()
            own.close()


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m pcxflt.distributed",
        description="Convert PCX and DCX files (and images Pillow reads) on a dask.distributed cluster.",
    )
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="tcp://HOST:PORT", help="the cluster's scheduler")
    where.add_argument("--workers", type=int, metavar="N", help="a local cluster of N worker processes")
    parser.add_argument("--to", default="png", choices=output_types(), help="output type (default png)")
    parser.add_argument("--outdir", required=True, metavar="DIR", help="where the outputs go")
    parser.add_argument("--lenient", action="store_true", help="convert pages cut short, with a warning")
    parser.add_argument("files", nargs="+", metavar="FILE")
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        parser.error("--workers needs at least 1")

    client = None
    if args.scheduler:
        from distributed import Client

        try:
            client = Client(args.scheduler, timeout="30s")
        except (OSError, TimeoutError) as e:
            print("pcxflt.distributed: cannot reach the scheduler %s: %s" % (args.scheduler, e), file=sys.stderr)
            return 1
    try:
        options = {"lenient": True} if args.lenient else {}
        results = convert(args.files, args.outdir, args.to, client=client, workers=args.workers, **options)
    finally:
        if client is not None:
            client.close()
    failed = 0
    for r in results:
        for said in r.warnings:
            print(said, file=sys.stderr)
        if r.error:
            failed += 1
            print(r.error, file=sys.stderr)
        else:
            for out in r.outputs:
                print(out)
    total = len(results)
    summary = "converted %d of %d files" % (total - failed, total)
    if failed:
        summary += ", %d failed" % failed
    print(summary, file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
