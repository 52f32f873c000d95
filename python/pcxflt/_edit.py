"""Writing and editing files so that a person's file is never damaged.

The module changes multi-page files in place, and a new file is written
row by row: an interruption, a full disk or a second process would leave a
broken file. So every change is made to a copy beside the file, which is
flushed to disk and renamed over the original only when complete, keeping
its permissions. Edits hold an exclusive flock on the original while they
work; after taking it they check that the name still leads to the file they
locked (another editor may have renamed its copy over it meanwhile), and
start again on the new file if not.
"""

import ctypes
import errno
import fcntl
import os
import stat
import tempfile

from . import _abi, _compact, _library, _load, _save
from ._errors import Error, status_error

_LOCK_ATTEMPTS = 100


def _fsync_directory(directory):
    try:
        fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def _scratch_beside(path):
    directory = os.path.dirname(os.path.abspath(path))
    base = os.path.basename(path)
    try:
        fd, scratch = tempfile.mkstemp(prefix="." + base + ".", suffix=".pcxflt-tmp", dir=directory)
    except OSError as e:
        raise Error(None, "cannot write beside the file: %s" % e.strerror, path) from None
    os.close(fd)
    return scratch


def _new_file_mode():
    umask = os.umask(0)
    os.umask(umask)
    return 0o666 & ~umask


def _finish(scratch, path, mode, owner=None, exclusive_create=False):
    """Flush the copy, give it the original's mode and put it in place."""
    fd = os.open(scratch, os.O_RDWR)
    try:
        os.fsync(fd)
        os.fchmod(fd, mode)
        if owner is not None:
            try:
                os.fchown(fd, owner[0], owner[1])
            except OSError:
                pass  # only root may give a file away
    finally:
        os.close(fd)
    if exclusive_create:
        # The name must still be free: link fails if another process made
        # the file meanwhile, and nothing of theirs is replaced.
        os.link(scratch, path)
        os.unlink(scratch)
    else:
        os.replace(scratch, path)
    _fsync_directory(os.path.dirname(os.path.abspath(path)))


class _Locked:
    """The original file, open and exclusively flocked, still under its name."""

    def __init__(self, path):
        self.path = path
        for _ in range(_LOCK_ATTEMPTS):
            try:
                fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
            except OSError as e:
                raise Error(None, "cannot open the file: %s" % e.strerror, path) from None
            try:
                fcntl.flock(fd, fcntl.LOCK_EX)
                held = os.fstat(fd)
                try:
                    now = os.stat(path)
                except FileNotFoundError:
                    now = None
            except OSError as e:
                os.close(fd)
                raise Error(None, "cannot lock the file: %s" % e.strerror, path) from None
            if now is not None and (now.st_ino, now.st_dev) == (held.st_ino, held.st_dev):
                if not stat.S_ISREG(held.st_mode):
                    os.close(fd)
                    raise Error(None, "not a regular file", path)
                self.fd = fd
                self.stat = held
                return
            os.close(fd)  # replaced while we waited: lock the new file
        raise Error(None, "the file keeps being replaced by another process", path)

    def copy_to(self, scratch):
        with open(scratch, "wb") as out:
            offset = 0
            while True:
                n = os.copy_file_range(self.fd, out.fileno(), 1 << 24, offset) if _HAS_CFR else 0
                if n <= 0:
                    break
                offset += n
            if offset < self.stat.st_size:
                os.lseek(self.fd, offset, os.SEEK_SET)
                while True:
                    block = os.read(self.fd, 1 << 20)
                    if not block:
                        break
                    out.write(block)

    def release(self):
        os.close(self.fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()
        return False


_HAS_CFR = hasattr(os, "copy_file_range")


def _locked_or_none(path):
    try:
        return _Locked(path)
    except Error:
        if not os.path.lexists(path):
            return None
        raise


def _target(path):
    """The file a name leads to: renaming over a symbolic link would replace
    the link, not the file."""
    return os.path.realpath(path) if os.path.islink(path) else os.fspath(path)


def _edit(path, change):
    """Apply `change(scratch)` to a copy of the file and rename it over the
    original, under the lock. Returns False if the file does not exist."""
    path = _target(path)
    locked = _locked_or_none(path)
    if locked is None:
        return False
    with locked:
        scratch = _scratch_beside(path)
        try:
            locked.copy_to(scratch)
            change(scratch)
            mode = stat.S_IMODE(locked.stat.st_mode)
            _finish(scratch, path, mode, (locked.stat.st_uid, locked.stat.st_gid))
        except BaseException:
            _remove(scratch)
            raise
    return True


def _remove(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def _create(path, write):
    """A new file made by `write(scratch)` takes the free name `path`;
    False, and nothing written, when the name is taken meanwhile."""
    scratch = _scratch_beside(path)
    try:
        _rethrow_for(path, lambda: write(scratch))
        _finish(scratch, path, _new_file_mode(), exclusive_create=True)
        return True
    except FileExistsError:
        _remove(scratch)
        return False
    except BaseException:
        _remove(scratch)
        raise


def _write_fresh(path, write):
    """A new file made by `write(scratch)` replaces `path` (under the lock
    when it exists) or takes its free name."""
    path = _target(path)
    for _ in range(_LOCK_ATTEMPTS):
        locked = _locked_or_none(path)
        if locked is None:
            if _create(path, write):
                return
            continue  # someone made it meanwhile: replace theirs under the lock
        with locked:
            scratch = _scratch_beside(path)
            try:
                _rethrow_for(path, lambda: write(scratch))
                mode = stat.S_IMODE(locked.stat.st_mode)
                _finish(scratch, path, mode, (locked.stat.st_uid, locked.stat.st_gid))
                return
            except BaseException:
                _remove(scratch)
                raise
    raise Error(None, "the file keeps being made by another process", path)


def write_new(path, source):
    """A single-page PCX file replaces `path` as a whole."""
    _write_fresh(path, lambda scratch: _save.save(scratch, source))


def write_new_dcx(path, sources):
    """A DCX file of the sources replaces `path` as a whole."""

    def write(scratch):
        for source in sources:
            _save.save(scratch, source, append=True)

    _write_fresh(path, write)


def _editable_count(path, scratch):
    """The page count of a PCX or DCX file: placement would empty any other
    file and start a new one, destroying what it held."""
    try:
        return _load.page_count(scratch)
    except Error as e:
        if e.status in (_abi.STATUS_NOT_PCX, _abi.ERR_FILE_FORMAT):
            raise Error(e.status, "not a PCX or DCX file; pages are added to PCX and DCX files only", path) from None
        raise Error(e.status, e.message, path) from None


def add_page(path, source, at=None, replace=None, compact=False):
    def change(scratch):
        count = _editable_count(path, scratch)
        if replace is not None:
            if not 1 <= replace <= count:
                raise Error(_abi.ERR_PAGE_RANGE, "no page %d to replace: the file holds %d" % (replace, count), path)
            flags, page, append = _abi.SAVE_REPLACE, replace, False
        elif at is not None and at <= count:
            if at < 1:
                raise Error(_abi.ERR_PAGE_RANGE, "pages count from 1, not %d" % at, path)
            flags, page, append = _abi.SAVE_INSERT, at, False
        else:
            if at is not None and at != count + 1:
                raise Error(
                    _abi.ERR_PAGE_RANGE,
                    "cannot insert at page %d: the file holds %d" % (at, count),
                    path,
                )
            flags, page, append = 0, count + 1, True
        if count >= 1023 and replace is None:
            raise Error(_abi.ERR_FILE_WRITE, "the DCX directory is full (1023 pages)", path)
        before = _compact.read_directory(scratch)
        _rethrow_for(path, lambda: _save.save(scratch, source, flags, page, append))
        if compact and replace is not None:
            _drop_unlisted(path, scratch, before, added=True)

    for _ in range(_LOCK_ATTEMPTS):
        if _edit(path, change):
            return
        if at not in (None, 1) or replace is not None:
            raise Error(
                _abi.ERR_PAGE_RANGE, "the file does not exist, so it has no page %s" % (at or replace), path
            )
        # A missing file becomes a DCX file of this page; if another
        # process makes the file meanwhile, the page is added to theirs.
        if _create(_target(path), lambda scratch: _save.save(scratch, source, append=True)):
            return
    raise Error(None, "the file keeps being made and removed by another process", path)


def _drop_unlisted(path, scratch, before, added):
    """Rewrite the copy without the page the edit took out of the list (only
    when asked: by default the module's layout stays, unlisted bytes and all)."""
    ranges = _compact.plan(before, _compact.read_directory(scratch), added)
    if ranges is None:
        return
    compacted = _scratch_beside(path)
    try:
        _compact.rewrite(scratch, ranges, compacted)
        os.replace(compacted, scratch)
    except BaseException:
        _remove(compacted)
        raise


def _rethrow_for(path, call):
    """Errors about the scratch copy are errors of the file edited."""
    try:
        call()
    except Error as e:
        raise Error(e.status, e.message, path) from None


def delete_page(path, n, compact=False):
    if n == -1:
        page = _abi.DELETE_LAST_PAGE
    elif n >= 1:
        page = n
    else:
        raise Error(_abi.ERR_PAGE_RANGE, "pages count from 1 (or -1 for the last), not %d" % n, path)
    libs = _library.load()

    def change(scratch):
        before = _compact.read_directory(scratch)
        request = _abi.DeleteRequest()
        request.pszFileName = os.fsencode(scratch)
        request.nPage = page
        status = libs.fltDeletePage(ctypes.byref(request))
        if status != _abi.STATUS_OK:
            raise status_error(status, path)
        if compact:
            _drop_unlisted(path, scratch, before, added=False)

    if not _edit(path, change):
        raise Error(_abi.ERR_FILE_OPEN, "the file cannot be opened: %s" % os.strerror(errno.ENOENT), path)
