"""pcxflt.Error: a failed call, with the module's status and the file;
pcxflt.TruncatedError: a page whose data ends early; pcxflt.ConversionWarning:
what a call that went on anyway (lenient=True) says it did."""

from . import _abi

_MEANINGS = {
    _abi.STATUS_NOT_PCX: "not a PCX or DCX file",
    _abi.ERR_NO_MEMORY: "out of memory",
    _abi.ERR_FILE_SEEK: "a seek in the file failed",
    _abi.ERR_FILE_WRITE: "writing the file failed, or its page directory is full",
    _abi.ERR_FILE_READ: "reading the file failed",
    _abi.ERR_NO_FILE_NAME: "no file name",
    _abi.ERR_FILE_FORMAT: "not a PCX page this module reads (bad header or depth)",
    _abi.ERR_FILE_OPEN: "the file cannot be opened",
    _abi.ERR_FILE_CREATE: "the file cannot be created",
    _abi.ERR_BITS_PER_PIXEL: "depth not supported",
    _abi.ERR_PAGE_RANGE: "no such page",
    _abi.ERR_NOT_MULTIPAGE: "not a multi-page DCX file, or it holds a single page",
}


class Error(Exception):
    """Raised by every pcxflt call that fails.

    status: the module's status value, or None when the failure is the
            package's own (a library not found, an image it cannot take);
    status_name: "ERR_FILE_OPEN" and the like, or None;
    filename: the file concerned, or None.
    """

    def __init__(self, status, message, filename=None):
        self.status = status
        self.status_name = _abi.status_name(status) if status is not None else None
        self.filename = filename
        self.message = message  # without the file and the status
        text = message
        if status is not None:
            text = "%s (%d): %s" % (self.status_name, status, message)
        if filename is not None:
            text = "%s: %s" % (filename, text)
        super().__init__(text)

    def __reduce__(self):
        # Errors cross process boundaries (a cluster's tasks): pickle them
        # by what they were made of, not by the message alone.
        return (Error, (self.status, self.message, self.filename))


class TruncatedError(Error):
    """A page whose data ends before its last row is complete, or whose
    plane lines are too short for its width.

    filename: the file; page: the page, from 1; row: the first row (from 0,
    an index into the array a read returns) that the data does not
    complete: rows from it on have no data, or only part of theirs (0 when
    the lines are too short: every row lacks columns); column: the first
    column (from 0) that the lines do not hold, or None.
    """

    def __init__(self, message, filename=None, page=None, row=None, column=None):
        super().__init__(None, message, filename)
        self.page = page
        self.row = row
        self.column = column

    def __reduce__(self):
        return (TruncatedError, (self.message, self.filename, self.page, self.row, self.column))


class ConversionWarning(UserWarning):
    """Issued with warnings.warn for what a call went on past, as pcxtool
    warns of it: cut data read with lenient=True (what has no data is zero),
    planes not read, transparency composited onto white, colours reduced,
    notes. filename, page, row and column as TruncatedError has them, where
    they apply."""

    def __init__(self, message, filename=None, page=None, row=None, column=None):
        super().__init__(message)
        self.filename = filename
        self.page = page
        self.row = row
        self.column = column


def status_error(status, filename, detail=None):
    meaning = _MEANINGS.get(status, "the call failed")
    if detail:
        meaning = "%s: %s" % (meaning, detail)
    return Error(status, meaning, filename)
