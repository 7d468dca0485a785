// Temporary folders and the command runner (fork/exec, no shell).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "peers.h"
#include "slowdown.h"

// Runs external programs for the tests and hands back their output, exit state and peak memory. A
// run resolves the program on PATH, forks, feeds stdin while collecting stdout and stderr through
// pipes, then reaps the child, all under one deadline. Failing to start a program raises
// PeerError, whereas a program that starts and fails is only recorded in the RunResult, until the
// checked wrapper turns that into a PeerError too. The temporary folders are independent of this
// path and live as long as their object.
extern char** environ;

namespace orv::test {

namespace {

// The regular-file test matters because directories usually carry the execute bit too and would
// pass access alone. stat follows symbolic links, so a link to a program counts.
bool IsExecutableFile(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// A file descriptor closed when it goes out of scope.
struct Fd {
  // -1 means nothing is held. Close resets to it, so closing twice, or closing early and then
  // leaving scope, closes the descriptor once.
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  // A copy would close the same number twice, the second time perhaps hitting a descriptor opened
  // since.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Both arguments must be empty, because their numbers are overwritten without being closed.
// Close-on-exec keeps the pipe ends from leaking into the program that is run.
void MakePipe(Fd& readEnd, Fd& writeEnd) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw PeerError(std::string("pipe: ") + std::strerror(errno));
  readEnd.fd = p[0];
  writeEnd.fd = p[1];
}

// Quotes the arguments for a shell: an empty one becomes '' and it's becomes 'it'\''s'. RunCommand
// itself passes the vector on unjoined, so this text serves messages only.
std::string Joined(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) {
    if (!s.empty()) s += ' ';
    bool plain = !a.empty() && a.find_first_of(" \t\n'\"\\$`;&|<>*?()") == std::string::npos;
    if (plain) {
      s += a;
    } else {
      s += '\'';
      for (char c : a) s += (c == '\'') ? std::string("'\\''") : std::string(1, c);
      s += '\'';
    }
  }
  return s;
}

// The child's environment: ours, with the overrides applied.
std::vector<std::string> ChildEnvironment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view key = entry.substr(0, entry.find('='));
    bool replaced = false;
    // Keys are compared whole, so an override of PATH leaves PATHEXT alone.
    for (const auto& [k, v] : options.env) replaced |= (k == key);
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : options.env) {
    // An override with an empty value removes the variable from the child instead of setting it to
    // nothing.
    if (!v.empty()) env.push_back(k + "=" + v);
  }
  return env;
}

// The pointers refer into the given strings, which must outlive the result and stay unmodified.
// The closing null is the end mark execve needs.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------

TempDir::TempDir(std::string_view tag) {
  const char* base = std::getenv("TMPDIR");
  fs::path root = (base && *base) ? fs::path(base) : fs::path("/tmp");
  std::string pattern = (root / (std::string(tag) + "-XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
  // afterwards holds the real name.
  if (!::mkdtemp(pattern.data())) {
    throw PeerError("cannot create a temporary folder " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  const char* keep = std::getenv("ORV_KEEP_TEMP");
  // Any non-empty value keeps the folder, even 0.
  if (keep && *keep) {
    std::cerr << "[orv] kept temporary folder " << path_.string() << "\n";
    return;
  }
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor; the result is ignored.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// ---------------------------------------------------------------------------

fs::path FindProgram(std::string_view name) {
  if (name.empty()) return {};
  // A name with a slash is taken as a path and never searched for, as a shell does.
  if (name.find('/') != std::string_view::npos) {
    return IsExecutableFile(fs::path(name)) ? fs::path(name) : fs::path();
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The test is <= so that an empty last entry still gets its turn: for "/bin:" the second pass
  // starts at 5, the length, and yields an empty entry, which means the current folder.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / std::string(name);
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

fs::path RequirePeer(std::string_view name) {
  fs::path p = FindProgram(name);
  if (p.empty()) {
    const char* path = std::getenv("PATH");
    throw PeerError("peer '" + std::string(name) + "' not found on PATH (" + (path ? path : "") +
                    "); install it (scripts/setup.sh does) - a test that needs it cannot pass");
  }
  return p;
}

fs::path RequireBuiltProgram(std::string_view name) {
  // The link leads to the running test binary, so the lookup does not depend on the current folder
  // or PATH.
  const fs::path p = fs::read_symlink("/proc/self/exe").parent_path() / name;
  if (!fs::exists(p)) throw PeerError(std::string(name) + " is not built beside the tests: " + p.string());
  return p;
}

std::string RunResult::Describe() const {
  std::ostringstream s;
  s << Joined(argv) << ": ";
  if (timedOut) {
    s << "timed out";
  } else if (signal) {
    s << "killed by signal " << signal;
  } else {
    s << "exit " << exitCode;
  }
  // The last few lines of stderr say what went wrong.
  std::string tail = err;
  // Each pass steps back to the previous newline, and the one ending the last line counts too, so
  // terminated output shows at most 11 full lines. Reaching the start of the text shows all of it.
  size_t lines = 0, pos = tail.size();
  while (pos > 0 && lines < 12) {
    pos = tail.rfind('\n', pos - 1);
    if (pos == std::string::npos) {
      pos = 0;
      break;
    }
    ++lines;
  }
  tail = tail.substr(pos);
  if (!tail.empty()) s << "\n" << tail;
  return s.str();
}

RunResult RunCommand(const std::vector<std::string>& argvIn, const RunOptions& options) {
  if (argvIn.empty()) throw PeerError("Run: empty command");
  RunResult result;
  result.argv = argvIn;
  fs::path program = FindProgram(argvIn[0]);
  if (program.empty()) throw PeerError("cannot run '" + argvIn[0] + "': not found or not executable");
  // execve does not search PATH, so the resolved path replaces the name, and messages show it as
  // well.
  result.argv[0] = program.string();

  // Everything the child needs is prepared before fork: after it, the
  // child only calls async-signal-safe functions.
  std::vector<std::string> argvStrings = result.argv;
  std::vector<char*> argv = CStrings(argvStrings);
  std::vector<std::string> envStrings = ChildEnvironment(options);
  std::vector<char*> envp = CStrings(envStrings);
  std::string workDir = options.workDir.string();

  Fd inR, inW, outR, outW, errR, errW, failR, failW;
  MakePipe(inR, inW);
  MakePipe(outR, outW);
  MakePipe(errR, errW);
  MakePipe(failR, failW);  // closed by exec; carries errno when exec fails
  Fd devNull;
  if (options.input.empty()) {
    devNull.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

  pid_t pid = ::fork();
  if (pid < 0) throw PeerError(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    int in = options.input.empty() ? devNull.fd : inR.fd;
    // dup2 clears close-on-exec on the copies, so they survive exec while the original pipe ends
    // close.
    if (::dup2(in, 0) < 0 || ::dup2(outW.fd, 1) < 0 || ::dup2(errW.fd, 2) < 0) {
      int e = errno;
      (void)!::write(failW.fd, &e, sizeof e);
      ::_exit(127);
    }
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) {
      int e = errno;
      (void)!::write(failW.fd, &e, sizeof e);
      ::_exit(127);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv.data(), envp.data());
    int e = errno;
    (void)!::write(failW.fd, &e, sizeof e);
    ::_exit(127);
  }

  // The parent must drop its copies of the child's ends. While it held a write end, the output
  // pipes would never report end of file, and the final read from failR would block.
  inR.Close();
  outW.Close();
  errW.Close();
  failW.Close();
  if (options.input.empty()) {
    inW.Close();
  } else {
    // Written only as far as the pipe takes it, so that a child busy
    // writing its output is never waited on while it waits on us.
    ::fcntl(inW.fd, F_SETFL, ::fcntl(inW.fd, F_GETFL) | O_NONBLOCK);
  }

  // A child whose reader went away must not kill us with SIGPIPE.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);

  // One deadline covers feeding, reading and waiting for the exit, stretched by the build's
  // slowdown factor.
  auto deadline = std::chrono::steady_clock::now() + options.timeout * kSlowdown;
  size_t written = 0;
  char buffer[65536];
  // Ends when both output pipes are at end of file. Pending input does not keep it going, so
  // whatever a child left unread is dropped. A descendant that inherited an output pipe holds the
  // loop open until the deadline.
  while (outR.fd >= 0 || errR.fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outR.fd >= 0) { fds[n] = {outR.fd, POLLIN, 0}; outIdx = n++; }
    if (errR.fd >= 0) { fds[n] = {errR.fd, POLLIN, 0}; errIdx = n++; }
    if (inW.fd >= 0) { fds[n] = {inW.fd, POLLOUT, 0}; inIdx = n++; }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast truncates, so less than a millisecond left already counts as expired.
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    // Waiting at most a second at a time keeps the value within int, however long the time-out is.
    int r = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    // Makes one read per readiness report, so it cannot block. A hang-up may arrive with data
    // still in the pipe, so the descriptor is closed on a read of 0 or an error, not on POLLHUP
    // itself.
    auto drain = [&](int idx, Fd& fd, std::string& into) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
      if (got > 0) {
        into.append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fd.Close();
      }
    };
    drain(outIdx, outR, result.out);
    drain(errIdx, errR, result.err);
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = ::write(inW.fd, options.input.data() + written, options.input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      // With SIGPIPE ignored, a child that closed its stdin shows up as EPIPE. That ends the
      // feeding but not the run.
      if (put < 0 && errno != EINTR && errno != EAGAIN) inW.Close();
      // Closing is what tells the child its input is complete; a program reading to end of file
      // would otherwise wait until the deadline.
      if (written == options.input.size()) inW.Close();
    }
  }
  inW.Close();
  ::sigaction(SIGPIPE, &previous, nullptr);

  // The pipes may close before the child ends; the time-out still holds.
  int status = 0;
  struct rusage usage {};
  while (!result.timedOut) {
    pid_t w = ::wait4(pid, &status, WNOHANG, &usage);
    if (w == pid || (w < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      break;
    }
    ::usleep(2000);
  }
  // SIGKILL cannot be caught, so the blocking wait then reaps the child. The status will usually
  // also record signal 9, which is why Describe tests timedOut first.
  if (result.timedOut) {
    ::kill(pid, SIGKILL);
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
  }
  // Linux gives ru_maxrss in KiB.
  result.peakKib = usage.ru_maxrss;

  int execErrno = 0;
  // A successful exec closed the write end, so the read returns 0. A full int means the child
  // failed before or at exec, which tells that case from a program that itself exits with 127.
  if (::read(failR.fd, &execErrno, sizeof execErrno) == static_cast<ssize_t>(sizeof execErrno)) {
    throw PeerError("cannot run '" + result.argv[0] + "': " + std::strerror(execErrno));
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// The exception carries the quoted command and the end of its stderr, so a failing test explains
// itself.
RunResult RunCommandOk(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult r = RunCommand(argv, options);
  if (!r.ok()) throw PeerError("command failed: " + r.Describe());
  return r;
}

// -nostdin stops ffmpeg from reading commands from its input, and -y overwrites an existing output
// without asking.
RunResult Ffmpeg(const Args& args, const RunOptions& options) {
  std::vector<std::string> argv{RequirePeer("ffmpeg").string(), "-hide_banner", "-nostdin", "-y",
                                "-loglevel", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommandOk(argv, options);
}

RunResult Mplex(const Args& args, const RunOptions& options) {
  std::vector<std::string> argv{RequirePeer("mplex").string(), "-v", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommandOk(argv, options);
}

RunResult Ffprobe(const Args& args, const RunOptions& options) {
  std::vector<std::string> argv{RequirePeer("ffprobe").string(), "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommandOk(argv, options);
}

}  // namespace orv::test
