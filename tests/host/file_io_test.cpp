// Guards the mapping of open flags onto open(2), and seeks, reads and writes on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pcxflt/host.h"
#include "support/case_name.h"
#include "support/pattern.h"
#include "support/temp_dir.h"

namespace {

using pcxflt::test::operator<<;
using pcxflt::test::Noise;
using pcxflt::test::read_file;
using pcxflt::test::TempDir;
using pcxflt::test::write_file;

// Runs HostOpen, HostSeek, HostRead and HostWrite on real files, each in its own TempDir, and
// checks the effect with plain system calls or by reading the path again, so a wrong result and a
// wrong file are both noticed. Each table row holds the outcome to expect, and the TEST_P bodies
// work out their checks from it. Handles are passed straight to fcntl and lseek, so the tests rely
// on them being ordinary file descriptors. The open-flag and seek tables count on the 100 bytes
// held here.
const std::vector<uint8_t> kOriginal = Noise(100);

// Any failure of stat counts as absent, which is enough for a path inside a directory the test has
// just made.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// --- open flags ---------------------------------------------------------

struct OpenCase {
    const char* name;
    uint32_t flags;
    bool file_before;  // the file exists, holding kOriginal
    // When false, the test stops after checking the failure, so writable and truncated are not
    // looked at.
    bool opens;
    // When false, HostWrite has to return -1 and leave the contents as the open left them.
    bool writable;   // a write through the handle succeeds
    bool truncated;  // the file is empty right after the open
};

// Except for 0x8200, each flag value is tried with and without the file, so creation shows as a
// difference: 0x8302 opens in both cases, the others only where the file exists. The 0x8200 row
// shows that a file can be emptied through a handle that then refuses writes.
const OpenCase kOpenCases[] = {
    {"ReadOnlyExisting", 0x8000, true, true, false, false},
    {"ReadOnlyMissing", 0x8000, false, false, false, false},
    {"ReadWriteExisting", 0x8002, true, true, true, false},
    {"ReadWriteMissing", 0x8002, false, false, false, false},
    {"CreateTruncateExisting", 0x8302, true, true, true, true},
    {"CreateTruncateMissing", 0x8302, false, true, true, true},
    {"TruncateReadOnlyExisting", 0x8200, true, true, false, true},
    {"KeepPagesExisting", 0x800A, true, true, true, false},
    {"KeepPagesMissing", 0x800A, false, false, false, false},
};

class OpenFlags : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenFlags, MapsOntoOpen) {
    const OpenCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("f.pcx");
    if (c.file_before) write_file(path, kOriginal);

    // The 0x8200 row passes HOST_PERM_READWRITE and still expects its write to fail, so access has
    // to follow the flags and not the permission.
    const uint32_t permission = c.flags == 0x8000 ? HOST_PERM_READ : HOST_PERM_READWRITE;
    const int32_t h = HostOpen(path.c_str(), c.flags, permission);
    if (!c.opens) {
        EXPECT_LT(h, 0);
        EXPECT_EQ(exists(path), c.file_before) << "a failed open must not create the file";
        return;
    }
    ASSERT_GE(h, 0);
    EXPECT_NE(::fcntl(h, F_GETFD) & FD_CLOEXEC, 0) << "handles are close-on-exec";
    // Measured before the write, which would turn an emptied file's size from 0 into 2.
    EXPECT_EQ(read_file(path).size(), c.truncated ? 0u : kOriginal.size());

    const uint8_t marker[2] = {0xA5, 0x5A};
    // Tried on read-only handles too; the result is kept and judged after the close, together with
    // the whole file.
    const int32_t written = HostWrite(h, marker, sizeof marker);
    HostClose(h);

    // Starts from what the open left and then applies the write: a kept file stays 100 bytes long
    // with two replaced, a truncated one becomes just the two marker bytes, and a truncated
    // read-only one stays empty.
    std::vector<uint8_t> expected = c.truncated ? std::vector<uint8_t>{} : kOriginal;
    if (c.writable) {
        EXPECT_EQ(written, 2);
        // Grows only the truncated case, so that the two stores below are in range; a kept file
        // must not be cut to 2 bytes.
        if (expected.size() < 2) expected.resize(2);
        expected[0] = marker[0];  // a fresh handle writes at offset 0
        expected[1] = marker[1];
    } else {
        EXPECT_EQ(written, -1);
    }
    EXPECT_EQ(read_file(path), expected);
}

INSTANTIATE_TEST_SUITE_P(Host, OpenFlags, ::testing::ValuesIn(kOpenCases),
                         pcxflt::test::CaseName{});

// A writable handle is cut after the open, not by O_TRUNC; an existing
// empty file must still get its times set as O_TRUNC would set them.
TEST(HostOpen, CreateTruncateSetsTheTimesOfAnEmptyFile) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("f.pcx");
    write_file(path, {});
    // Both times go far into the past because the file was written a moment ago: without this, an
    // open within the same second would show no change in tv_sec. Element 1 is the modification
    // time.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);

    const int32_t h = HostOpen(path.c_str(), 0x8302, HOST_PERM_READWRITE);
    ASSERT_GE(h, 0);
    HostClose(h);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_GT(st.st_mtim.tv_sec, old[1].tv_sec);
    EXPECT_EQ(st.st_size, 0);
}

TEST(HostOpen, NullNameFails) {
    EXPECT_EQ(HostOpen(nullptr, 0x8000, HOST_PERM_READ), -1);
}

// Page placement appends a page, then goes back and rewrites the
// directory at offset 0: that write must not be carried to the end.
TEST(HostOpen, KeepPagesWritesAtTheSeekPositionNotAppended) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("f.dcx");
    write_file(path, kOriginal);

    const int32_t h = HostOpen(path.c_str(), 0x800A, HOST_PERM_READWRITE);
    ASSERT_GE(h, 0);
    const std::vector<uint8_t> page = Noise(30, 7);
    // Seeking to the end returns the file size, so the page lands at offsets 100 to 129.
    ASSERT_EQ(HostSeek(h, 0, HOST_SEEK_END), 100);
    ASSERT_EQ(HostWrite(h, page.data(), 30), 30);
    ASSERT_EQ(HostSeek(h, 0, HOST_SEEK_SET), 0);
    const uint8_t directory[4] = {1, 2, 3, 4};
    // If writes were appended, these four bytes would land at offset 130 and the file would end up
    // 134 bytes long instead of 130.
    ASSERT_EQ(HostWrite(h, directory, 4), 4);
    HostClose(h);

    std::vector<uint8_t> expected = kOriginal;
    std::copy(directory, directory + 4, expected.begin());
    expected.insert(expected.end(), page.begin(), page.end());
    EXPECT_EQ(read_file(path), expected);
}

// --- permissions of created files ------------------------------------

struct PermissionCase {
    const char* name;
    uint32_t permission;
    // The mask takes the write bits of group and others, so 0666 would end as 0644, while 0444
    // shares no bit with 022 and stays whole.
    mode_t mode;  // under umask 022
};

const PermissionCase kPermissionCases[] = {
    {"ReadOnly", HOST_PERM_READ, 0444},
    {"ReadWrite", HOST_PERM_READWRITE, 0644},
};

class CreatePermission : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(CreatePermission, SetsModeLessUmask) {
    const PermissionCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("new.pcx");

    // The umask belongs to the whole process. It is fixed for this one open, so the expected modes
    // do not depend on the environment, and put back before an assertion can leave the test.
    const mode_t old_mask = ::umask(022);
    const int32_t h = HostOpen(path.c_str(), 0x8302, c.permission);
    ::umask(old_mask);
    ASSERT_GE(h, 0);
    HostClose(h);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_mode also carries the file type, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, c.mode);
}

INSTANTIATE_TEST_SUITE_P(Host, CreatePermission, ::testing::ValuesIn(kPermissionCases),
                         pcxflt::test::CaseName{});

// --- seeks ------------------------------------------------------------

struct SeekCase {
    const char* name;
    int32_t offset;
    // Passed on unchanged; the rows use 1 for the current position, and 3 and -1 as origins to be
    // refused.
    int32_t origin;
    int32_t result;  // -1: refused, and the position stays where it was
};

// On a 100-byte file, from position 50.
const SeekCase kSeekCases[] = {
    {"SetForward", 10, HOST_SEEK_SET, 10},
    {"SetPastEnd", 200, HOST_SEEK_SET, 200},
    {"SetNegative", -1, HOST_SEEK_SET, -1},
    {"EndReturnsSize", 0, HOST_SEEK_END, 100},
    {"EndBack", -10, HOST_SEEK_END, 90},
    {"EndToStart", -100, HOST_SEEK_END, 0},
    {"EndBeforeStart", -101, HOST_SEEK_END, -1},
    {"CurrentBack", -20, 1, 30},
    {"CurrentBeforeStart", -51, 1, -1},
    {"OriginThree", 0, 3, -1},
    {"OriginNegative", 0, -1, -1},
};

class Seek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(Seek, ReturnsNewPositionOrRefuses) {
    const SeekCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("f.pcx");
    write_file(path, kOriginal);
    const int32_t h = HostOpen(path.c_str(), 0x8000, HOST_PERM_READ);
    ASSERT_GE(h, 0);
    // Position 50 is set without HostSeek and equals no result in the table, so a refused seek
    // that moved, or an accepted one that did not, is noticed.
    ASSERT_EQ(::lseek(h, 50, SEEK_SET), 50);

    EXPECT_EQ(HostSeek(h, c.offset, c.origin), c.result);
    // A zero step reads the position without moving it. CurrentBack gives 50 - 20 = 30 both as
    // result and as position; CurrentBeforeStart would reach -1, so the position must still be 50.
    EXPECT_EQ(::lseek(h, 0, SEEK_CUR), c.result >= 0 ? c.result : 50);
    HostClose(h);
}

INSTANTIATE_TEST_SUITE_P(Host, Seek, ::testing::ValuesIn(kSeekCases), pcxflt::test::CaseName{});

TEST(HostSeek, BadHandleFails) {
    EXPECT_EQ(HostSeek(-1, 0, HOST_SEEK_SET), -1);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(HostSeek(fds[0], 0, HOST_SEEK_SET), -1) << "pipes cannot seek";
    ::close(fds[0]);
    ::close(fds[1]);
}

// Positions from 2 GiB on do not fit the 32-bit result; such seeks are
// refused and leave the position alone rather than reporting a wrapped one.
TEST(HostSeek, PositionsBeyondInt32AreRefused) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("big.dcx");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Widened to off_t before the shift, since 3 << 30 does not fit a 32-bit int.
    const off_t three_gib = off_t{3} << 30;  // sparse: no blocks are written
    ASSERT_EQ(::ftruncate(fd, three_gib), 0);
    ::close(fd);

    const int32_t h = HostOpen(path.c_str(), 0x8000, HOST_PERM_READ);
    ASSERT_GE(h, 0);
    EXPECT_EQ(HostSeek(h, 0, HOST_SEEK_END), -1);
    // The system can seek to 3 GiB by itself, so a result of -1 alone would not show that the
    // position was left at 0.
    EXPECT_EQ(::lseek(h, 0, SEEK_CUR), 0);
    // The last position that fits the result is accepted; one step further, below, is 2147483648
    // and must be refused.
    EXPECT_EQ(HostSeek(h, INT32_MAX, HOST_SEEK_SET), INT32_MAX);
    EXPECT_EQ(HostSeek(h, 1, 1), -1);
    EXPECT_EQ(::lseek(h, 0, SEEK_CUR), INT32_MAX);
    // The limit applies to the position reached, not to the file's size: 3221225472 - 2147483648 =
    // 1073741824, which is 1 << 30.
    EXPECT_EQ(HostSeek(h, INT32_MIN, HOST_SEEK_END), 1 << 30) << "3 GiB - 2 GiB fits again";
    HostClose(h);
}

// --- reads and writes ----------------------------------------------------

TEST(HostRead, ShortFileGivesWhatIsThereThenZero) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("short.pcx");
    const std::vector<uint8_t> bytes = Noise(10);
    write_file(path, bytes);
    const int32_t h = HostOpen(path.c_str(), 0x8000, HOST_PERM_READ);
    ASSERT_GE(h, 0);

    std::vector<uint8_t> buffer(128, 0xEE);
    // Asking for more than the file holds is not an error; the count tells how much of the buffer
    // is valid.
    ASSERT_EQ(HostRead(h, buffer.data(), 128), 10);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.begin()));
    EXPECT_EQ(buffer[10], 0xEE) << "nothing is written past the data";
    EXPECT_EQ(HostRead(h, buffer.data(), 128), 0);
    EXPECT_EQ(HostRead(h, buffer.data(), 0), 0);
    HostClose(h);
}

TEST(HostReadWrite, BadHandleFails) {
    uint8_t byte = 0;
    EXPECT_EQ(HostRead(-1, &byte, 1), -1);
    EXPECT_EQ(HostWrite(-1, &byte, 1), -1);
}

TEST(HostReadWrite, LargeCountsMoveEverything) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("large.pcx");
    // 8388611 bytes: the odd 3 leave a short last piece for a transfer done in even blocks, and
    // the total still fits the int32_t result.
    const uint32_t size = (8u << 20) + 3;
    const std::vector<uint8_t> bytes = Noise(size, 3);

    const int32_t w = HostOpen(path.c_str(), 0x8302, HOST_PERM_READWRITE);
    ASSERT_GE(w, 0);
    EXPECT_EQ(HostWrite(w, bytes.data(), size), static_cast<int32_t>(size));
    HostClose(w);

    // A new handle starts at offset 0, so the data can be read back without a seek.
    const int32_t r = HostOpen(path.c_str(), 0x8000, HOST_PERM_READ);
    ASSERT_GE(r, 0);
    std::vector<uint8_t> back(size);
    EXPECT_EQ(HostRead(r, back.data(), size), static_cast<int32_t>(size));
    HostClose(r);
    EXPECT_EQ(back, bytes);
}

}  // namespace
