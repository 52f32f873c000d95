// Guards against reads and writes that stop early when a signal interrupts
// them or when a pipe delivers or takes the data a piece at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pcxflt/host.h"
#include "support/case_name.h"
#include "support/pattern.h"
#include "support/temp_dir.h"

namespace {

using pcxflt::test::operator<<;
using pcxflt::test::Noise;

std::atomic<int> signals_seen{0};

void count_signal(int) {
    signals_seen.fetch_add(1, std::memory_order_relaxed);
}

// SIGUSR1 without SA_RESTART: a blocked read or write it hits returns
// EINTR, or a partial count, exactly as with a host's own timer signals.
class InterruptingSignal {
  public:
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = count_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGUSR1, &action, &previous_);
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;

  private:
    struct sigaction previous_ {};
};

// The scheduler state of a thread of this process: 'S' while it sleeps in
// a blocking call, 'R' while it runs, '?' once it has ended (its stat then
// fails to read, hence plain read(2) rather than a throwing stream).
char thread_state(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return '?';
    char stat[512];
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) return '?';
    const std::string_view text(stat, static_cast<size_t>(n));
    const size_t paren = text.rfind(')');
    return paren != std::string_view::npos && paren + 2 < text.size() ? text[paren + 2] : '?';
}

int bytes_in_pipe(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2];
        if (::pipe(fds) == 0) {
            read_end = fds[0];
            write_end = fds[1];
            // The smallest pipe buffer, so that a writer soon waits for room.
            (void)::fcntl(write_end, F_SETPIPE_SZ, 4096);
        }
    }
    ~Pipe() {
        close_write();
        if (read_end >= 0) ::close(read_end);
    }
    void close_write() {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
};

// A thread that records its kernel id, so the test can watch it block.
struct Worker {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::atomic<int32_t> result{-2};
    std::thread thread;

    template <typename F>
    void start(F work) {
        thread = std::thread([this, work] {
            tid.store(::gettid());
            result.store(work());
            done.store(true);
        });
        while (tid.load() == 0) std::this_thread::yield();
    }
    bool blocked() const { return thread_state(tid.load()) == 'S'; }
    void interrupt() { ::pthread_kill(thread.native_handle(), SIGUSR1); }
};

struct PieceCase {
    const char* name;
    size_t piece;  // bytes handed over at a time
    size_t total;  // bytes in one HostRead or HostWrite call
};

const PieceCase kPieceCases[] = {
    {"SingleBytes", 1, 300},
    {"SevenBytes", 7, 3000},
    {"PageAndOne", 4097, 40000},
};

// The data arrives one piece at a time, each only once the pipe is empty
// and the reader sleeps in read(2), and each preceded by a signal that
// interrupts that read: HostRead must still return the whole count.
class ReadInPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(ReadInPieces, CollectsTheFullCount) {
    const PieceCase& c = GetParam();
    InterruptingSignal signal;
    Pipe pipe;
    ASSERT_GE(pipe.read_end, 0);
    const std::vector<uint8_t> data = Noise(c.total);
    std::vector<uint8_t> buffer(c.total);

    const int before = signals_seen.load();
    Worker reader;
    reader.start(
        [&] { return HostRead(pipe.read_end, buffer.data(), static_cast<uint32_t>(c.total)); });
    for (size_t sent = 0; sent < c.total && !reader.done.load();) {
        while (!reader.done.load() && (bytes_in_pipe(pipe.read_end) != 0 || !reader.blocked())) {
            std::this_thread::yield();
        }
        if (reader.done.load()) break;
        reader.interrupt();
        const size_t n = std::min(c.piece, c.total - sent);
        ASSERT_EQ(::write(pipe.write_end, data.data() + sent, n), static_cast<ssize_t>(n));
        sent += n;
    }
    pipe.close_write();  // a reader that wants more than was sent sees the end
    reader.thread.join();

    EXPECT_EQ(reader.result.load(), static_cast<int32_t>(c.total));
    EXPECT_EQ(buffer, data);
    EXPECT_GT(signals_seen.load(), before);
}

INSTANTIATE_TEST_SUITE_P(Host, ReadInPieces, ::testing::ValuesIn(kPieceCases),
                         pcxflt::test::CaseName{});

// The pipe is drained a piece at a time while a signal hits the writer
// whenever it sleeps on a full pipe: write(2) then returns a partial count,
// and HostWrite must carry on with the rest.
class WriteInPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(WriteInPieces, DeliversTheFullCount) {
    const PieceCase& c = GetParam();
    InterruptingSignal signal;
    Pipe pipe;
    ASSERT_GE(pipe.read_end, 0);
    // Several pipe buffers' worth, so the writer has to wait on a full pipe.
    const size_t total = c.total * 32;
    const std::vector<uint8_t> data = Noise(total, 5);

    const int before = signals_seen.load();
    Worker writer;
    writer.start([&] {
        const int32_t n = HostWrite(pipe.write_end, data.data(), static_cast<uint32_t>(total));
        pipe.close_write();
        return n;
    });
    std::vector<uint8_t> received;
    std::vector<uint8_t> piece(c.piece);
    for (;;) {
        if (writer.blocked()) writer.interrupt();
        const ssize_t n = ::read(pipe.read_end, piece.data(), piece.size());
        if (n <= 0) break;
        received.insert(received.end(), piece.begin(), piece.begin() + n);
    }
    writer.thread.join();

    EXPECT_EQ(writer.result.load(), static_cast<int32_t>(total));
    EXPECT_EQ(received, data);
    EXPECT_GT(signals_seen.load(), before);
}

INSTANTIATE_TEST_SUITE_P(Host, WriteInPieces, ::testing::ValuesIn(kPieceCases),
                         pcxflt::test::CaseName{});

TEST(HostRead, PipeClosedEarlyGivesWhatWasSentThenZero) {
    Pipe pipe;
    ASSERT_GE(pipe.read_end, 0);
    const std::vector<uint8_t> data = Noise(10);
    ASSERT_EQ(::write(pipe.write_end, data.data(), data.size()), 10);
    pipe.close_write();

    std::vector<uint8_t> buffer(100);
    EXPECT_EQ(HostRead(pipe.read_end, buffer.data(), 100), 10);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
    EXPECT_EQ(HostRead(pipe.read_end, buffer.data(), 100), 0);
}

}  // namespace
