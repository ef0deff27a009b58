/*
 * Builds a temporary directory tree, runs a command against it inside its own mount namespace and
 * collects what the command prints. The Daemon constructor spawns unshare, which becomes sh, which
 * becomes the wrapper or the program itself, so one process id covers the whole chain. Two reader
 * threads drain the output pipes into strings guarded by a mutex, and the waiting methods sleep on
 * a condition variable until text or the end of a stream shows up. Teardown has a fixed order:
 * kill the process group, join the readers, then close the FIFOs and remove the tree. The free
 * functions reuse the same spawning code to probe the machine, or read process states from /proc.
 */
#include "daemon_harness.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "refusable_calls.h"

extern char** environ;

namespace DaemonHarness {

namespace {

// Reads errno, so it has to come right after the failed call, before another library call can
// change the value.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Makes /dev a tmpfs with the host's /dev/null bound back in and the test's
// FIFO directory as /dev/input/by-id, then runs the daemon in place of sh.
constexpr const char* namespace_script = R"(set -e
d=$TRELVO_HARNESS_DIR
unset TRELVO_HARNESS_DIR
mount --bind /dev/null "$d/null"
mount -t tmpfs tmpfs /dev
touch /dev/null
mount --bind "$d/null" /dev/null
mkdir -p /dev/input/by-id
mount --bind "$d/by-id" /dev/input/by-id
cd "$d/work"
if [ -n "${TRELVO_HARNESS_PRELOAD:-}" ]; then
  # An ASan build checks that its runtime comes first; the preloaded
  # library would come before it.
  export LD_PRELOAD="$TRELVO_HARNESS_PRELOAD"
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
fi
unset TRELVO_HARNESS_PRELOAD
exec "$@"
)";

// Root may mount directly; another user needs -r, which maps them to root in a new user namespace.
// Private propagation keeps the script's mounts from showing up in the host's namespace.
std::vector<std::string> unshare_command() {
  if (::geteuid() == 0) return {"unshare", "-m", "--propagation", "private"};
  return {"unshare", "-r", "-m", "--propagation", "private"};
}

// An existing directory counts as success, because make_parents asks for the same parents again
// for each file.
void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) < 0 && errno != EEXIST) fail("mkdir " + path);
}

// mkdir -p for the directories above a relative path.
void make_parents(const std::string& root, const std::string& relative) {
  // Only pieces followed by a slash are created: "a/b/c.txt" makes a, then a/b, and leaves c.txt
  // to the caller.
  for (size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1))
    make_dir(root + "/" + relative.substr(0, slash));
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
  if (!f) throw std::runtime_error("cannot write " + path);
}

// Starts argv with the given environment, standard input from /dev/null and
// standard output and error on the given descriptors, in a process group of
// its own.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out,
            int err) {
  // The pointers borrow from argv and env, which outlive the spawn call. Both arrays need the
  // closing null pointer.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Duplicating clears close-on-exec, so the child keeps descriptors 1 and 2 while the originals,
  // opened with O_CLOEXEC by the callers, close at exec.
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  // Blocked and ignored signals survive an exec. An empty mask and default handling of SIGCHLD and
  // SIGPIPE keep the test runner's own settings out of the child.
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 makes the child the leader of a new group whose id equals its pid, which is what lets
  // callers kill(-pid) to reach its descendants too.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid;
  const int code = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error code instead of setting errno, so the code is stored there for
  // fail to report.
  if (code != 0) {
    errno = code;
    fail("spawn " + argv[0]);
  }
  return pid;
}

// The environment with DISPLAY set as asked and the harness's own variables
// added.
std::vector<std::string> daemon_environment(const Launch& launch, const std::string& dir) {
  std::vector<std::string> env;
  // DISPLAY is dropped even when the launch sets none, so the host's display cannot leak in.
  // Inherited harness variables go too, else a stale preload would be picked up by the script.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "TRELVO_HARNESS_", 15) != 0)
      env.emplace_back(*e);
  if (launch.display) env.push_back("DISPLAY=" + *launch.display);
  env.push_back("TRELVO_HARNESS_DIR=" + dir);
  if (launch.preload) env.push_back("TRELVO_HARNESS_PRELOAD=" + *launch.preload);
  return env;
}

// Waits for the child until the deadline; its exit status (128 + the signal
// for one killed), or nullopt while it still runs then.
std::optional<int> wait_child(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int status;
    // WNOHANG gives 0 while the child runs. The child is checked before the clock, so even an
    // expired deadline gets one try. A child killed by SIGKILL (9) yields 137.
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

void remove_tree(const std::string& path) {
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = path + "/" + name;
      struct stat st;
      // lstat does not follow links, so a symbolic link to a directory is unlinked itself and its
      // target is left alone.
      if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        remove_tree(child);
      else
        ::unlink(child.c_str());
    }
    ::closedir(d);
  }
  ::rmdir(path.c_str());
}

}  // namespace

// One output stream of the daemon, collected by a thread until its end.
struct Daemon::Stream {
  explicit Stream(int fd) : fd(fd), reader([this] { collect(); }) {}
  // The join returns only after read reports the end, which needs every write end of the pipe
  // closed. Destroying a Stream while a process still holds one would block.
  ~Stream() {
    reader.join();
    ::close(fd);
  }

  void collect() {
    char buf[4096];
    for (;;) {
      // The read happens without the lock, so waiting tests can look at the text while the thread
      // blocks here.
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex);
      // A read error ends the stream just as an end of file does, so that no waiter sleeps on for
      // output that cannot come.
      if (n <= 0) {
        ended = true;
        changed.notify_all();
        return;
      }
      text.append(buf, static_cast<size_t>(n));
      changed.notify_all();
    }
  }

  int fd;
  // Guards text and ended; mutable because wait_for locks it through a const reference.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::string text;
  bool ended = false;
  // Declared last: members are initialised in this order, and the thread uses the mutex, the text
  // and the flag as soon as it starts.
  std::thread reader;
};

std::string by_id_path(std::string_view name) { return "/dev/input/by-id/" + std::string(name); }

// The first 16 bytes are the time stamp; type, code and value follow at offsets 16, 18 and 20 in
// host byte order. On a little-endian machine (1, 2, 1) ends in the bytes 01 00 02 00 01 00 00 00.
std::string event_record(uint16_t type, uint16_t code, int32_t value) {
  std::string r(24, '\0');
  std::memcpy(r.data() + 16, &type, 2);
  std::memcpy(r.data() + 18, &code, 2);
  std::memcpy(r.data() + 20, &value, 4);
  return r;
}

std::string key_report(uint16_t code, int32_t value) {
  return event_record(1, code, value) + event_record(0, 0, 0);
}

Daemon::Daemon(const Launch& launch) {
  char tmpl[] = "/tmp/trelvo-daemon-XXXXXX";
  if (!::mkdtemp(tmpl)) fail("mkdtemp");
  dir_ = tmpl;
  make_dir(dir_ + "/by-id");
  make_dir(workdir());
  // A bind mount needs an existing target. This empty file carries the host's /dev/null while the
  // script covers /dev.
  write_file(dir_ + "/null", "");
  for (const auto& [path, bytes] : launch.files) {
    make_parents(workdir(), path);
    write_file(workdir() + "/" + path, bytes);
  }
  for (const auto& path : launch.dirs) {
    // The added slash makes the last piece a directory as well: "a/b/" creates a and a/b.
    make_parents(workdir(), path + "/");
  }
  for (const auto& node : launch.nodes) {
    const std::string path = dir_ + "/by-id/" + node;
    if (::mkfifo(path.c_str(), 0600) < 0) fail("mkfifo " + path);
    // Read-write, so that the daemon's read-only open does not wait for a
    // writer and the FIFO never reports an end of file before close_node.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) fail("open " + path);
    writers_.emplace(node, fd);
  }

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) < 0 || ::pipe2(err, O_CLOEXEC) < 0) fail("pipe2");
  std::vector<std::string> argv = unshare_command();
  // The second "sh" becomes $0 of the script, so "$@" starts at the wrapper, or at the program
  // when there is none.
  argv.insert(argv.end(), {"sh", "-c", namespace_script, "sh"});
  argv.insert(argv.end(), launch.wrapper.begin(), launch.wrapper.end());
  argv.push_back(launch.program.value_or(TRELVO_BINARY));
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  // With one_stream nobody writes to the second pipe, so err_ reaches its end as soon as its last
  // write end is closed.
  pid_ = spawn(argv, daemon_environment(launch, dir_), out[1],
               launch.one_stream ? out[1] : err[1]);
  ::close(out[1]);
  ::close(err[1]);
  // The readers start after this process has closed its write ends; with those open they would
  // never see an end of file.
  out_ = std::make_unique<Stream>(out[0]);
  err_ = std::make_unique<Stream>(err[0]);
}

Daemon::~Daemon() {
  // The whole process group: the daemon and every command it started, so
  // that nothing keeps the output pipes open.
  ::kill(-pid_, SIGKILL);
  // A set status_ means wait_exit has already reaped the child, and there is nothing left to wait
  // for.
  if (!status_) ::waitpid(pid_, nullptr, 0);
  out_.reset();
  err_.reset();
  for (const auto& [node, fd] : writers_) ::close(fd);
  remove_tree(dir_);
}

void Daemon::write(std::string_view node, std::string_view bytes) {
  const auto w = writers_.find(node);
  if (w == writers_.end()) throw std::runtime_error("no such node: " + std::string(node));
  // The descriptor blocks, so bytes beyond the FIFO's free room wait for the daemon to read. A
  // short count is treated as a failure.
  if (::write(w->second, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    fail("write " + std::string(node));
}

void Daemon::close_node(std::string_view node) {
  const auto w = writers_.find(node);
  if (w == writers_.end()) throw std::runtime_error("no such node: " + std::string(node));
  ::close(w->second);
  // Forgetting the entry keeps the destructor from closing the same number twice, and makes a
  // later write to this node throw.
  writers_.erase(w);
}

// Searches everything collected so far, so text printed before the call counts at once. The end of
// the stream also wakes the wait, hence the second search, which tells a match from a stream that
// ended without one.
bool Daemon::wait_for(const Stream& s, std::string_view text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(s.mutex);
  return s.changed.wait_for(lock, timeout, [&] {
    return s.text.find(text) != std::string::npos || s.ended;
  }) && s.text.find(text) != std::string::npos;
}

bool Daemon::wait_stdout(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_for(*out_, text, timeout);
}

bool Daemon::wait_stderr(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_for(*err_, text, timeout);
}

std::string Daemon::out() const {
  std::lock_guard lock(out_->mutex);
  return out_->text;
}

std::string Daemon::err() const {
  std::lock_guard lock(err_->mutex);
  return err_->text;
}

// One deadline covers the process and both streams. A command left running in the background can
// hold a pipe open past the daemon's end; the call then times out, but the status is kept and a
// later call waits for the streams alone.
std::optional<int> Daemon::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!status_) status_ = wait_child(pid_, deadline);
  if (!status_) return std::nullopt;
  // Both streams to their end, so that out() and err() are complete.
  for (Stream* s : {out_.get(), err_.get()}) {
    std::unique_lock lock(s->mutex);
    if (!s->changed.wait_until(lock, deadline, [&] { return s->ended; })) return std::nullopt;
  }
  return status_;
}

Refusal refuse(const std::vector<std::string>& calls) {
  std::vector<std::string> wrapper = {REFUSE_SYSCALLS};
  wrapper.insert(wrapper.end(), calls.begin(), calls.end());
  wrapper.emplace_back("--");
  std::vector<std::string> argv = wrapper;
  argv.emplace_back(SYSCALL_PROBE);
  argv.insert(argv.end(), calls.begin(), calls.end());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);

  char tmpl[] = "/tmp/trelvo-probe-XXXXXX";
  // A file instead of a pipe needs no reader thread: the probe cannot block on a full pipe, and
  // the output is read after it ends.
  const int out = ::mkostemp(tmpl, O_CLOEXEC);
  if (out < 0) fail("mkostemp");
  ::unlink(tmpl);
  const pid_t pid = spawn(argv, env, out, out);
  const std::optional<int> code = wait_child(pid, std::chrono::steady_clock::now() + 10s);
  if (!code) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(out);
    return {.failure = "the probe under refuse_syscalls did not end within 10 s"};
  }
  std::string shown;
  char buf[4096];
  // The probe shares this descriptor's file offset and has moved it by writing, so reading goes by
  // explicit positions from 0.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(out, buf, sizeof buf, at);
    if (n <= 0) break;
    shown.append(buf, static_cast<size_t>(n));
    at += n;
  }
  ::close(out);

  if (*code == REFUSE_UNSUPPORTED) return {.unsupported = shown.substr(0, shown.find('\n'))};
  std::string expected;
  // The probe has to echo each request in order: for {"ppoll=EPERM"} the output must be exactly
  // "ppoll=EPERM" and a newline, with status 0.
  for (const auto& c : calls) expected += c + "\n";
  if (*code != 0 || shown != expected)
    return {.failure = "under refuse_syscalls the probe ended with status " + std::to_string(*code) +
                       " and showed\n" + shown + "instead of\n" + expected};
  return {.wrapper = wrapper};
}

bool namespaces_available() {
  std::vector<std::string> argv = unshare_command();
  argv.emplace_back("true");
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Runs true under the very command the daemon gets, so a refusal by the kernel or a missing
  // unshare mount right shows as a non-zero status. The PATH given here is for unshare to find
  // true.
  const pid_t pid = spawn(argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, devnull, devnull);
  ::close(devnull);
  int status;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return {};
  // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return {};
  // Splitting after the last parenthesis keeps odd names out: "12 (a b) c) S 7" gives "S" and "7".
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

char process_state(pid_t pid) {
  const std::vector<std::string> f = stat_fields(pid);
  return f.empty() ? '?' : f[0][0];
}

std::vector<pid_t> children_of(pid_t parent, bool zombies_only) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    // Entries such as "self" convert to 0 and are skipped.
    if (pid <= 0) continue;
    const std::vector<std::string> f = stat_fields(pid);
    // A process may end between the listing and the read of its stat file, which leaves no fields.
    // Field 1 is the parent's id.
    if (f.size() < 2) continue;
    if (std::stoi(f[1]) == parent && (!zombies_only || f[0] == "Z")) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

}  // namespace DaemonHarness
