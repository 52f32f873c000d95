/*
 * Starts an external program, waits for it to end, and turns its exit status and stderr into a
 * CommandResult; on top of that it decides whether each peer can be used on this machine.
 * peer_missing() calls probe() the first time a peer is asked for and keeps the answer in a static
 * map. probe() goes through run_command() where an executable file is not proof enough. An empty
 * string from either of them means the peer is usable.
 */
#include "interop/peer_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "interop/pnm.h"

namespace pcxflt::interop {

// Each call truncates stderr.txt in the scratch directory, so concurrent calls must not share one
// ScratchDir.
CommandResult run_command(const std::vector<std::string>& argv, const ScratchDir& scratch,
                          const std::string& stdout_path) {
    CommandResult result;
    for (const auto& arg : argv) result.diagnostic += (result.diagnostic.empty() ? "" : " ") + arg;
    // Has to come before the spawn: with an empty argv, arg_ptrs[0] would be the terminating null
    // instead of a path.
    if (!scratch.ok() || argv.empty()) {
        result.diagnostic += ": no scratch directory";
        return result;
    }
    const std::string stderr_path = scratch.file("stderr.txt");

    // env takes raw pointers into these strings, so env_text must not grow or go away before
    // posix_spawn returns.
    std::vector<std::string> env_text = {"PATH=/usr/bin:/bin", "HOME=" + scratch.path(),
                                         "TMPDIR=" + scratch.path(), "LC_ALL=C"};
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_ptrs;
    for (auto& a : args) arg_ptrs.push_back(a.data());
    arg_ptrs.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A peer that reads stdin gets end of file at once instead of waiting on the test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1,
                                     stdout_path.empty() ? "/dev/null" : stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    // posix_spawn, unlike posix_spawnp, does not search PATH for the program.
    const int spawned =
        posix_spawn(&pid, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.diagnostic += ": cannot start";
        return result;
    }
    int status = 0;
    // A signal can interrupt the wait; trying again makes sure the child has ended before
    // stderr.txt is read.
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    const auto err = read_bytes(stderr_path);
    result.diagnostic += " -> exit " + std::to_string(result.exit_code);
    if (!err.empty()) result.diagnostic += "\n" + std::string(err.begin(), err.end());
    return result;
}

const char* peer_name(Peer peer) {
    switch (peer) {
        case Peer::kImageMagick: return "ImageMagick";
        case Peer::kGraphicsMagick: return "GraphicsMagick";
        case Peer::kNetpbm: return "netpbm";
        case Peer::kPillow: return "Pillow";
    }
    return "?";
}

namespace {

bool executable(const char* path) {
    return ::access(path, X_OK) == 0;
}

// GraphicsMagick and netpbm pass when their files are executable. Pillow is a module rather than a
// program, so Python has to import it successfully.
std::string probe(Peer peer) {
    ScratchDir scratch;
    switch (peer) {
        case Peer::kImageMagick: {
            // /usr/bin/convert may be GraphicsMagick's through the alternatives
            // system; only ImageMagick's own names itself in -version.
            if (!executable("/usr/bin/convert"))
                return "ImageMagick is not installed (/usr/bin/convert)";
            const std::string out = scratch.file("version.txt");
            const bool ran = run_command({"/usr/bin/convert", "-version"}, scratch, out).ok();
            const auto text = read_bytes(out);
            if (!ran ||
                std::string(text.begin(), text.end()).find("ImageMagick") == std::string::npos) {
                return "/usr/bin/convert is not ImageMagick's convert";
            }
            return {};
        }
        case Peer::kGraphicsMagick:
            if (!executable("/usr/bin/gm")) return "GraphicsMagick is not installed (/usr/bin/gm)";
            return {};
        case Peer::kNetpbm:
            if (!executable("/usr/bin/ppmtopcx") || !executable("/usr/bin/pcxtoppm")) {
                return "netpbm is not installed (/usr/bin/ppmtopcx, /usr/bin/pcxtoppm)";
            }
            return {};
        case Peer::kPillow:
            if (!executable("/usr/bin/python3")) return "Pillow: /usr/bin/python3 is missing";
            // -I isolates Python from the user's site directory and PYTHON* variables, so a
            // private copy of Pillow there does not count.
            if (!run_command({"/usr/bin/python3", "-I", "-c", "import PIL.PcxImagePlugin"}, scratch)
                     .ok()) {
                return "Pillow is not installed for /usr/bin/python3 (python3-pil)";
            }
            return {};
    }
    return "unknown peer";
}

}  // namespace

std::string peer_missing(Peer peer) {
    // Probing starts a process; remember the answer for the test program's run.
    static std::mutex lock;
    static std::map<Peer, std::string> known;
    // The lock stays held while probe() runs, so threads asking for the same peer cause one probe
    // and the later ones wait for its answer. Failures are remembered as well.
    std::lock_guard<std::mutex> guard(lock);
    auto found = known.find(peer);
    if (found == known.end()) found = known.emplace(peer, probe(peer)).first;
    return found->second;
}

}  // namespace pcxflt::interop
