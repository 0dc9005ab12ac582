// Opens folders through GIO against a recording folder handler registered in
// private XDG folders: the handler must get that very folder, and the call
// must not wait for it.
#include "dispatcher/open_folder_dialog.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

// Last: Xlib defines names as macros.
#include <X11/Xlib.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

fs::path g_root;  // private temporary tree of this process

void write_file(const fs::path& p, const std::string& text, bool executable = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    if (executable) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

fs::path calls_dir() { return g_root / "calls"; }
fs::path work_dir() { return g_root / "work"; }
fs::path handler_script() { return g_root / "record-folder"; }
fs::path desktop_file() { return g_root / "data/applications/vostrel-test-folder.desktop"; }

// Each start of the handler leaves one file, whole (written aside, then
// renamed): its arguments, NUL-ended. `then` runs after the record is in.
std::string recorder(const std::string& then = "") {
    return "#!/bin/sh\n"
           "f=$(mktemp \"$VOSTREL_TEST_CALLS/.tmp.XXXXXX\")\n"
           "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > \"$f\"\n"
           "mv \"$f\" \"$VOSTREL_TEST_CALLS/call.${f##*.}\"\n" +
           then;
}

// The handler's command line: %f hands it a path, %U a URI.
void register_handler(const std::string& field_code) {
    write_file(desktop_file(), "[Desktop Entry]\nType=Application\nName=Record folder\nExec=" +
                                   handler_script().string() + " " + field_code + "\n");
}

using Calls = std::vector<std::vector<std::string>>;

Calls recorded_calls() {
    Calls calls;
    for (const auto& e : fs::directory_iterator(calls_dir())) {
        if (!e.path().filename().string().starts_with("call.")) continue;
        std::vector<std::string> args;
        std::string text = read_file(e.path()), cur;
        for (char c : text) {
            if (c == '\0') {
                args.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        args.erase(args.begin());  // $0
        calls.push_back(args);
    }
    return calls;
}

// The handler runs detached: its record comes when it comes, within bounds.
Calls wait_for_calls(std::size_t n) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    Calls calls = recorded_calls();
    while (calls.size() < n && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        calls = recorded_calls();
    }
    return calls;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A file URI back to the path's bytes, by the URI rules alone.
std::string path_of_file_uri(const std::string& uri) {
    if (!uri.starts_with("file://")) return "not a file URI: " + uri;
    std::string out;
    for (std::size_t i = 7; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
            out += char(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
            i += 2;
        } else {
            out += uri[i];
        }
    }
    return out;
}

// A desktop without any desktop environment, whose only folder handler is
// the recorder, and no session bus.
void set_up_desktop() {
    auto tmpl = (fs::temp_directory_path() / "vostrel-folder-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        perror("mkdtemp");
        std::exit(1);
    }
    g_root = tmpl;
    for (const char* d : {"home", "data", "config", "cache", "runtime", "sysdata", "sysconfig",
                          "calls", "work"})
        fs::create_directories(g_root / d);
    fs::permissions(g_root / "runtime", fs::perms::owner_all, fs::perm_options::replace);

    write_file(handler_script(), recorder(), true);
    register_handler("%f");
    write_file(g_root / "config/mimeapps.list",
               "[Default Applications]\ninode/directory=vostrel-test-folder.desktop\n");

    setenv("HOME", (g_root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (g_root / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (g_root / "runtime").c_str(), 1);
    setenv("XDG_DATA_DIRS", (g_root / "sysdata").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (g_root / "sysconfig").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    setenv("GIO_USE_VFS", "local", 1);
    setenv("VOSTREL_TEST_CALLS", calls_dir().c_str(), 1);
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                          "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "GTK_USE_PORTAL",
                          "BROWSER"})
        unsetenv(v);
}

class OpenFolder : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& e : fs::directory_iterator(calls_dir())) fs::remove(e.path());
        saved_cwd_ = fs::current_path();
        fs::current_path(work_dir());
    }
    void TearDown() override {
        write_file(handler_script(), recorder(), true);
        register_handler("%f");
        fs::current_path(saved_cwd_);
    }

    fs::path saved_cwd_;
};

struct OpenCase {
    const char* name;
    std::string folder;  // created under the working folder ("" = none)
    std::string path;    // what the call passes; "@" is the working folder
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

std::string at_work(std::string s) {
    return s.starts_with("@") ? work_dir().string() + s.substr(1) : s;
}

// The handler got the folder itself (as given, absolute, or through another
// name of it), not some other folder or none.
bool same_folder(const std::string& got, const std::string& given) {
    std::error_code ec;
    return fs::is_directory(got, ec) && fs::equivalent(got, given, ec);
}

// One start of the handler with one argument, naming `given`.
void expect_one_start_with(const Calls& calls, const std::string& given) {
    ASSERT_EQ(calls.size(), 1u) << ::testing::PrintToString(calls);
    ASSERT_EQ(calls[0].size(), 1u) << ::testing::PrintToString(calls[0]);
    // Never the text as typed: that could be read as an option or a URL, and
    // would name the folder only from the current folder.
    EXPECT_TRUE(calls[0][0].starts_with("/") || calls[0][0].starts_with("file:"))
        << calls[0][0];
    // GIO hands even a %U handler the path of a local file; a URI would do as well.
    const std::string got =
        calls[0][0].starts_with("file:") ? path_of_file_uri(calls[0][0]) : calls[0][0];
    EXPECT_PRED2(same_folder, got, given);
}

class OpensFolder : public OpenFolder,
                    public ::testing::WithParamInterface<std::tuple<const char*, OpenCase>> {};

TEST_P(OpensFolder, HandlerGetsThatVeryFolder) {
    const auto& [field_code, c] = GetParam();
    register_handler(field_code);
    if (!c.folder.empty()) fs::create_directories(work_dir() / c.folder);
    const std::string path = at_work(c.path);

    auto r = vostrel::open_folder_dialog(path);
    ASSERT_TRUE(r.ok()) << r.error().message;
    expect_one_start_with(wait_for_calls(1), path);
}

// Quotes, separators, substitutions and globs that a shell would act on.
const std::string kNasty = "a \"q\" 'b' & c; $(touch pwned) `touch pwned2` | > * ~ !x";

INSTANTIATE_TEST_SUITE_P(
    Paths, OpensFolder,
    ::testing::Combine(
        ::testing::Values("%f", "%U"),
        ::testing::Values(
            OpenCase{"absolute", "out", "@/out"},
            OpenCase{"relative", "rel/sub", "rel/sub"},
            OpenCase{"current_folder", "", "."},
            OpenCase{"trailing_slash", "t", "@/t/"},
            OpenCase{"shell_metacharacters", kNasty, kNasty},
            OpenCase{"non_ascii", "出力 フォルダ", "出力 フォルダ"},
            OpenCase{"not_utf8", "\xff\xfe\x80 x", "\xff\xfe\x80 x"},
            OpenCase{"leading_dash", "--help", "--help"},
            OpenCase{"leading_dash_short", "-x", "-x"},
            OpenCase{"scheme_like", "https:example.com", "https:example.com"},
            OpenCase{"newline_then_scheme", "new\nhttp:evil", "new\nhttp:evil"},
            OpenCase{"newline_then_scheme_absolute", "new\nhttp:evil", "@/new\nhttp:evil"},
            OpenCase{"backslash_c", "back\\cslash", "@/back\\cslash"},
            OpenCase{"backslash_n", "back\\nslash", "@/back\\nslash"},
            OpenCase{"backslash", "\\", "\\"},
            OpenCase{"percent", "%", "%"},
            OpenCase{"percent_escape", "%41%2F", "%41%2F"},
            OpenCase{"hash", "#", "#"},
            OpenCase{"question_mark", "?", "?"},
            OpenCase{"newline", "\n", "\n"})),
    [](const auto& info) {
        return std::string(std::get<1>(info.param).name) +
               (std::string(std::get<0>(info.param)) == "%U" ? "_exec_U" : "_exec_f");
    });

TEST_F(OpenFolder, LinksOpenTheFolderTheSystemResolves) {
    fs::create_directories(work_dir() / "deep/target");
    fs::create_directory_symlink(work_dir() / "deep/target", work_dir() / "link");
    // ".." after a link is the target's parent, not the folder that holds the link.
    for (const char* path : {"link", "link/..", "link/../target/.."}) {
        SCOPED_TRACE(path);
        for (const auto& e : fs::directory_iterator(calls_dir())) fs::remove(e.path());
        ASSERT_TRUE(vostrel::open_folder_dialog(path).ok());
        expect_one_start_with(wait_for_calls(1), path);
    }
    fs::remove(work_dir() / "link");
}

TEST_F(OpenFolder, ShellMetacharactersRunNothing) {
    fs::create_directories(work_dir() / kNasty);
    ASSERT_TRUE(vostrel::open_folder_dialog(kNasty).ok());
    ASSERT_TRUE(vostrel::open_folder_dialog(work_dir().string() + "/" + kNasty).ok());
    ASSERT_EQ(wait_for_calls(2).size(), 2u);
    for (const auto& e : fs::recursive_directory_iterator(g_root)) {
        const auto name = e.path().filename().string();
        EXPECT_TRUE(name != "pwned" && name != "pwned2") << e.path();
    }
}

TEST_F(OpenFolder, NotAFolderStartsNothing) {
    write_file(work_dir() / "file.txt", "x");
    fs::create_symlink(work_dir() / "file.txt", work_dir() / "link-to-file");
    fs::create_symlink(work_dir() / "gone", work_dir() / "dangling");
    fs::create_directories(work_dir() / "dir");

    const std::string paths[] = {
        "file.txt", work_dir().string() + "/file.txt", "link-to-file", "dangling", "missing",
        work_dir().string() + "/missing/deeper", "", "file.txt/", std::string(4096, 'a'),
        // The system would read only up to the NUL, an existing folder.
        "dir\0junk"s, work_dir().string() + "\0"s,
    };
    for (const auto& p : paths) {
        auto r = vostrel::open_folder_dialog(p);
        ASSERT_FALSE(r.ok()) << p;
        EXPECT_EQ(r.error().message, "Invalid path provided") << p;
    }
    // Started after them all, the one folder's record comes last: any start
    // above would have shown by then.
    ASSERT_TRUE(vostrel::open_folder_dialog("dir").ok());
    expect_one_start_with(wait_for_calls(1), "dir");
}

// Holds a handler until released: a fifo that it reads from.
class Gate {
public:
    Gate() : path_(g_root / "gate") {
        fs::remove(path_);
        if (mkfifo(path_.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
    }
    ~Gate() {
        release();
        fs::remove(path_);
    }
    const fs::path& path() const { return path_; }
    // Lets a waiting reader go; false when none came to wait within bounds.
    bool release() {
        if (released_.exchange(true)) return true;
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                [[maybe_unused]] auto n = ::write(fd, "go\n", 3);
                ::close(fd);
                return true;
            }
            std::this_thread::sleep_for(10ms);  // ENXIO: the reader is not there yet
        }
        return false;
    }

private:
    fs::path path_;
    std::atomic<bool> released_{false};
};

TEST_F(OpenFolder, ReplyComesWhileTheHandlerStillRuns) {
    Gate gate;
    write_file(handler_script(),
               recorder("read line < \"" + gate.path().string() + "\"\n: > \"" +
                        (g_root / "handler-ended").string() + "\"\n"),
               true);
    fs::remove(g_root / "handler-ended");
    fs::create_directories(work_dir() / "f");

    // If the call waited for the handler, it would come back only when this
    // watchdog lets the handler go: the test fails then instead of hanging.
    std::promise<void> replied;
    std::atomic<bool> released_by_watchdog{false};
    std::thread watchdog([&, done = replied.get_future()] {
        if (done.wait_for(15s) == std::future_status::timeout) {
            released_by_watchdog = true;
            gate.release();
        }
    });
    auto r = vostrel::open_folder_dialog("f");
    replied.set_value();
    watchdog.join();

    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_FALSE(released_by_watchdog) << "the reply waited for the handler to end";
    expect_one_start_with(wait_for_calls(1), "f");
    EXPECT_TRUE(gate.release()) << "the handler never waited at the gate";
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(g_root / "handler-ended") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(g_root / "handler-ended"));
}

TEST_F(OpenFolder, SuccessMeansTheHandlerStarted) {
    // What the handler does once started is its own business, a failure
    // included (GIO even starts it through a helper of its own).
    write_file(handler_script(), recorder("exit 1\n"), true);
    fs::create_directories(work_dir() / "f");
    auto r = vostrel::open_folder_dialog("f");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(wait_for_calls(1).size(), 1u);
}

TEST_F(OpenFolder, LauncherFailuresAreReportedInItsOwnWords) {
    fs::create_directories(work_dir() / "f");
    // A handler whose program cannot run is no handler: none is left for folders.
    fs::permissions(handler_script(),
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    auto r = vostrel::open_folder_dialog("f");
    ASSERT_FALSE(r.ok());
    // GIO's text (this process never picks a locale, so it is untranslated).
    EXPECT_EQ(r.error().message,
              "Failed to open folder: No application is registered as handling this file");
    EXPECT_TRUE(recorded_calls().empty());
}

TEST_F(OpenFolder, HandlerGetsNullStreamsAndNoOtherFiles) {
    // Kept open (not close-on-exec) on purpose: the handler must not see it.
    int leaked = ::open(g_root.c_str(), O_RDONLY);
    ASSERT_GE(leaked, 3);
    write_file(handler_script(),
               "#!/bin/sh\n"
               "f=$(mktemp \"$VOSTREL_TEST_CALLS/.tmp.XXXXXX\")\n"
               "for fd in /proc/self/fd/*; do readlink \"$fd\"; done > \"$f\"\n"
               "mv \"$f\" \"$VOSTREL_TEST_CALLS/fds\"\n",
               true);
    fs::create_directories(work_dir() / "f");
    auto r = vostrel::open_folder_dialog("f");
    ::close(leaked);
    ASSERT_TRUE(r.ok()) << r.error().message;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(calls_dir() / "fds") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // The shell's glob opens /proc/self/fd itself, and readlink reads fd 1
    // redirected to the record; everything else must be the null device.
    std::string fds = read_file(calls_dir() / "fds");
    ASSERT_FALSE(fds.empty());
    EXPECT_EQ(fds.find(g_root.string() + "\n"), std::string::npos) << fds;
    size_t nulls = 0;
    for (size_t at = 0; (at = fds.find("/dev/null\n", at)) != std::string::npos; ++at) ++nulls;
    EXPECT_GE(nulls, 2u) << fds;  // stdin and stderr
}

// Starts `argv` with its fd `out_fd` writing into a pipe, whose read end goes
// to `*out`. It gets SIGKILL when this process ends, a time limit's kill
// included, so no daemon of ours outlives the test.
pid_t start(std::vector<std::string> argv, char** envp, int out_fd, bool quiet, int* out) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {  // only async-signal-safe calls from here on
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) _exit(127);
        if (pipe_fds[1] == out_fd) ::fcntl(out_fd, F_SETFD, 0);
        else ::dup2(pipe_fds[1], out_fd);
        if (quiet) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
        }
        ::execvpe(args[0], args.data(), envp);
        _exit(127);
    }
    ::close(pipe_fds[1]);
    if (pid < 0) {
        ::close(pipe_fds[0]);
        return -1;
    }
    *out = pipe_fds[0];
    return pid;
}

// Reads from `fd` until `done` says so, the writers are gone (true), or the
// deadline passes (false).
template <class Done>
bool read_until(int fd, std::string& text, std::chrono::steady_clock::duration limit, Done done) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(text)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return true;
        text.append(buf, std::size_t(n));
    }
    return true;
}

// Stops a process of ours: politely, then for good.
void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// A server of this test's own, ready once it has written one line (its
// address) to `out_fd`; stopped with the test.
class Daemon {
public:
    Daemon(std::vector<std::string> argv, int out_fd) {
        int out = -1;
        pid_ = start(std::move(argv), environ, out_fd, true, &out);
        if (pid_ < 0) return;
        std::string text;
        read_until(out, text, 10s, [](const std::string& t) { return t.ends_with("\n"); });
        ::close(out);
        if (text.ends_with("\n")) line_ = text.substr(0, text.size() - 1);
    }
    ~Daemon() { stop(pid_); }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    const std::string& line() const { return line_; }

private:
    pid_t pid_ = -1;
    std::string line_;
};

// GIO keeps one session bus per process, so a test with a bus of its own
// opens the folder in a child of this program ("--open-folder PATH [TIMES]",
// the environment as here but for `env`; GTK on when given a display). For
// each call the child prints a line: the milliseconds the call took, then
// "ok" or the error text. After more than one call it also prints
// "kept: " and what the later calls left open, judged against the files
// open after the first.
struct ChildCall {
    long ms = -1;
    std::string text;
};

struct ChildReply {
    bool answered = false;  // false: killed at the time limit
    std::string text;       // the first call's
    std::vector<ChildCall> calls;
    std::string kept;
    std::chrono::steady_clock::time_point ended;  // when the child's output ended
};

ChildReply open_in_child(const std::string& path,
                         std::vector<std::pair<std::string, std::string>> env, int times = 1) {
    env.emplace_back("G_DEBUG", "fatal-criticals");  // GIO's complaints end the child
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (std::none_of(env.begin(), env.end(),
                         [&](const auto& kv) { return v.starts_with(kv.first + "="); }))
            vars.push_back(v);
    }
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    int out = -1;
    pid_t pid = start({"/proc/self/exe", "--open-folder", path, std::to_string(times)},
                      envp.data(), 1, false, &out);
    ChildReply reply;
    if (pid < 0) {
        reply.text = "could not start the child";
        return reply;
    }
    std::string output;
    reply.answered = read_until(out, output, 20s + times * 7s, [](const std::string&) { return false; });
    reply.ended = std::chrono::steady_clock::now();
    ::close(out);
    if (!reply.answered) ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::size_t at = 0;
    for (std::size_t end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = output.substr(at, end - at);
        if (line.starts_with("kept: ")) {
            reply.kept = line.substr(6);
        } else if (auto space = line.find(' '); space != std::string::npos) {
            reply.calls.push_back({std::atol(line.substr(0, space).c_str()), line.substr(space + 1)});
        }
    }
    if (!reply.calls.empty()) reply.text = reply.calls[0].text;
    else reply.text = output;
    return reply;
}

// A session bus of this test's own, where nothing can be activated.
class PrivateBus {
public:
    PrivateBus() : daemon_(argv(), 1) {}
    const std::string& address() const { return daemon_.line(); }

private:
    static std::vector<std::string> argv() {
        const fs::path dir = g_root / "bus";
        write_file(dir / "session.conf",
                   "<busconfig>\n"
                   "  <type>session</type>\n"
                   "  <listen>unix:path=" + (dir / "socket").string() + "</listen>\n"
                   "  <auth>EXTERNAL</auth>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "    <allow eavesdrop=\"true\"/>\n"
                   "    <allow own=\"*\"/>\n"
                   "  </policy>\n"
                   "</busconfig>\n");
        return {"dbus-daemon", "--nofork", "--print-address=1",
                "--config-file=" + (dir / "session.conf").string()};
    }
    Daemon daemon_;
};

// A session bus that takes every connection and never says a word.
class SilentBus {
public:
    SilentBus() : path_(g_root / "silent-bus") {
        fs::remove(path_);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 16) != 0)
            ADD_FAILURE() << "silent bus: " << std::strerror(errno);
        acceptor_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) {
                    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) taken_.push_back(c);
                }
            }
        });
    }
    ~SilentBus() {
        stop_ = true;
        acceptor_.join();
        for (int c : taken_) ::close(c);
        if (fd_ >= 0) ::close(fd_);
        fs::remove(path_);
    }
    std::string address() const { return "unix:path=" + path_.string(); }

private:
    fs::path path_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::vector<int> taken_;
    std::thread acceptor_;
};

// The recorder again, but as a handler the desktop starts over the session
// bus, in XDG folders of its own (the others must not see it).
std::vector<std::pair<std::string, std::string>> bus_activated_handler(
    bool startup_notify = false) {
    write_file(g_root / "bus-data/applications/org.vostrel.TestFolder.desktop",
               "[Desktop Entry]\nType=Application\nName=Record folder\nDBusActivatable=true\n"s +
                   (startup_notify ? "StartupNotify=true\n" : "") +
                   "Exec=" + handler_script().string() + " %U\n");
    write_file(g_root / "bus-config/mimeapps.list",
               "[Default Applications]\ninode/directory=org.vostrel.TestFolder.desktop\n");
    return {{"XDG_DATA_HOME", (g_root / "bus-data").string()},
            {"XDG_CONFIG_HOME", (g_root / "bus-config").string()}};
}

TEST_F(OpenFolder, BusActivationFailureIsReported) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no private session bus";
    fs::create_directories(work_dir() / "f");
    auto env = bus_activated_handler();
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus.address());

    auto reply = open_in_child((work_dir() / "f").string(), env);
    ASSERT_TRUE(reply.answered) << "no reply within 20 s";
    // The bus's own words, as GIO passes them on.
    EXPECT_EQ(reply.text,
              "Failed to open folder: The name org.vostrel.TestFolder was not provided by any "
              ".service files");
    // Opened after it, this folder's record comes last: a start of the bus
    // handler by any other road would have shown by then.
    ASSERT_TRUE(vostrel::open_folder_dialog("f").ok());
    expect_one_start_with(wait_for_calls(1), "f");
}

// The bus-activated handler itself: owns its name on `address` and records
// what it is asked to open, on a thread of its own. It answers `Open` after
// `answer_after`, or never.
class BusHandler {
public:
    static constexpr auto never = std::chrono::milliseconds::max();

    explicit BusHandler(const std::string& address,
                        std::chrono::milliseconds answer_after = std::chrono::milliseconds(0))
        : answer_after_(answer_after), context_(g_main_context_new()) {
        std::promise<bool> up;
        auto ready = up.get_future();
        thread_ = std::thread([this, address, up = std::move(up)]() mutable {
            g_main_context_push_thread_default(context_);
            up.set_value(connect(address));
            loop_ = g_main_loop_new(context_, FALSE);
            g_main_loop_run(loop_);
            for (auto* call : unanswered_) g_object_unref(call);
            if (connection_) {
                g_dbus_connection_close_sync(connection_, nullptr, nullptr);
                g_object_unref(connection_);
            }
            g_main_loop_unref(loop_);
            g_main_context_pop_thread_default(context_);
        });
        ready_ = ready.wait_for(10s) == std::future_status::ready && ready.get();
    }
    ~BusHandler() {
        // The loop may not be running yet: quit from inside it.
        g_main_context_invoke(
            context_,
            [](gpointer self) {
                g_main_loop_quit(static_cast<BusHandler*>(self)->loop_);
                return G_SOURCE_REMOVE;
            },
            this);
        thread_.join();
        g_main_context_unref(context_);
    }
    bool ready() const { return ready_; }
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    // The startup ids that came with the calls ("" for none).
    std::vector<std::string> startup_ids() {
        std::lock_guard lock(mutex_);
        return startup_ids_;
    }
    // When it last answered `Open`.
    std::optional<std::chrono::steady_clock::time_point> answered() {
        std::lock_guard lock(mutex_);
        return answered_;
    }

private:
    void on_open(GVariant* params, GDBusMethodInvocation* call) {
        GVariantIter* uris = nullptr;
        GVariant* platform = nullptr;
        const char* uri = nullptr;
        g_variant_get(params, "(as@a{sv})", &uris, &platform);
        const char* id = nullptr;
        g_variant_lookup(platform, "desktop-startup-id", "&s", &id);
        {
            std::lock_guard lock(mutex_);
            while (g_variant_iter_next(uris, "&s", &uri)) opened_.push_back(uri);
            startup_ids_.push_back(id ? id : "");
        }
        g_variant_unref(platform);
        g_variant_iter_free(uris);
        if (answer_after_ == never) {
            unanswered_.push_back(call);
            return;
        }
        auto* source = g_timeout_source_new(guint(answer_after_.count()));
        struct Answer {
            BusHandler* self;
            GDBusMethodInvocation* call;  // null once answered
        };
        g_source_set_callback(
            source,
            [](gpointer data) {
                auto* a = static_cast<Answer*>(data);
                {
                    std::lock_guard lock(a->self->mutex_);
                    a->self->answered_ = std::chrono::steady_clock::now();
                }
                g_dbus_method_invocation_return_value(std::exchange(a->call, nullptr), nullptr);
                return G_SOURCE_REMOVE;
            },
            new Answer{this, call},
            [](gpointer data) {  // also when the handler ends before it answered
                auto* a = static_cast<Answer*>(data);
                if (a->call) g_object_unref(a->call);
                delete a;
            });
        g_source_attach(source, context_);
        g_source_unref(source);
    }

    bool connect(const std::string& address) {
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!connection_) return false;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.Application'>"
            "<method name='Activate'><arg type='a{sv}' direction='in'/></method>"
            "<method name='Open'><arg type='as' direction='in'/>"
            "<arg type='a{sv}' direction='in'/></method>"
            "<method name='ActivateAction'><arg type='s' direction='in'/>"
            "<arg type='av' direction='in'/><arg type='a{sv}' direction='in'/></method>"
            "</interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const char*, const char*, const char*, const char* method,
               GVariant* params, GDBusMethodInvocation* call, gpointer self) {
                if (std::string(method) == "Open")
                    static_cast<BusHandler*>(self)->on_open(params, call);
                else
                    g_dbus_method_invocation_return_value(call, nullptr);
            },
            nullptr, nullptr, {}};
        guint id = g_dbus_connection_register_object(connection_, "/org/vostrel/TestFolder",
                                                     node->interfaces[0], &vtable, this,
                                                     nullptr, nullptr);
        g_dbus_node_info_unref(node);
        if (id == 0) return false;
        GVariant* owned = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.vostrel.TestFolder", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!owned) return false;
        g_variant_unref(owned);
        return true;
    }

    const std::chrono::milliseconds answer_after_;
    GMainContext* context_;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    bool ready_ = false;
    std::vector<GDBusMethodInvocation*> unanswered_;  // the handler's thread only
    std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<std::string> startup_ids_;
    std::optional<std::chrono::steady_clock::time_point> answered_;
};

// The reply of a call that gives up: after the bound, and not much later.
constexpr long kBoundMs = 5000, kLateMs = 7000;
const std::string kNoAnswer = "Failed to open folder: the folder's handler did not answer within 5 s";

TEST_F(OpenFolder, BusActivatedHandlerHasTheFolderWhenTheCallReturns) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no private session bus";
    BusHandler handler(bus.address(), 1500ms);  // answers late, within the bound
    ASSERT_TRUE(handler.ready());
    fs::create_directories(work_dir() / "f");
    auto env = bus_activated_handler();
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus.address());

    auto reply = open_in_child((work_dir() / "f").string(), env);
    ASSERT_TRUE(reply.answered) << "no reply within the time limit";
    EXPECT_EQ(reply.text, "ok");
    // The call came back only once the handler had answered.
    auto answered = handler.answered();
    ASSERT_TRUE(answered.has_value()) << "the handler never answered";
    EXPECT_LE(*answered, reply.ended);
    ASSERT_EQ(reply.calls.size(), 1u);
    EXPECT_GE(reply.calls[0].ms, 1500);
    auto opened = handler.opened();
    ASSERT_EQ(opened.size(), 1u) << ::testing::PrintToString(opened);
    EXPECT_PRED2(same_folder, path_of_file_uri(opened[0]), (work_dir() / "f").string());
    // Asked over the bus, not spawned as well.
    ASSERT_TRUE(vostrel::open_folder_dialog("f").ok());
    expect_one_start_with(wait_for_calls(1), "f");
}

// An X server of this test's own.
class XServer {
public:
    XServer() : daemon_({"Xvfb", "-displayfd", "3", "-nolisten", "tcp"}, 3) {}
    std::string name() const { return daemon_.line().empty() ? "" : ":" + daemon_.line(); }

private:
    Daemon daemon_;
};

// The startup notification messages sent on an X display: a launcher's "new:"
// starts a busy cursor that only a "remove:" (or the desktop's time-out) ends.
class StartupMessages {
public:
    explicit StartupMessages(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
        if (!x_) return;
        begin_ = XInternAtom(x_, "_NET_STARTUP_INFO_BEGIN", False);
        more_ = XInternAtom(x_, "_NET_STARTUP_INFO", False);
        XSelectInput(x_, DefaultRootWindow(x_), PropertyChangeMask);
        XSync(x_, False);
    }
    ~StartupMessages() {
        if (x_) XCloseDisplay(x_);
    }
    StartupMessages(const StartupMessages&) = delete;
    StartupMessages& operator=(const StartupMessages&) = delete;
    bool ok() const { return x_ != nullptr; }

    // Every whole message so far. Whatever clients that have gone sent is in
    // by the time the server answers this round trip.
    std::vector<std::string> received() {
        XSync(x_, False);
        while (XPending(x_) > 0) {
            XEvent e;
            XNextEvent(x_, &e);
            if (e.type != ClientMessage || e.xclient.format != 8) continue;
            if (e.xclient.message_type == begin_) partial_.clear();
            else if (e.xclient.message_type != more_) continue;
            for (char c : e.xclient.data.b) {
                if (c == '\0') {
                    messages_.push_back(partial_);
                    partial_.clear();
                    break;
                }
                partial_ += c;
            }
        }
        return messages_;
    }

private:
    ::Display* x_;
    Atom begin_ = 0, more_ = 0;
    std::string partial_;
    std::vector<std::string> messages_;
};

enum class Road { spawned, bus_activated, none };

struct NoticeCase {
    const char* name;
    Road road;
    bool startup_notify;         // what the handler's desktop file says
    bool never_answers = false;  // a bus-activated handler that the call gives up on
};

void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class StartupNotice : public OpenFolder, public ::testing::WithParamInterface<NoticeCase> {};

// A handler gets a startup id, and the display a startup sequence, exactly
// when its desktop file asks for startup notification. A call that gives up
// ends the sequence it started.
TEST_P(StartupNotice, OnlyForAHandlerThatAsksForIt) {
    const NoticeCase& c = GetParam();
    XServer x;
    ASSERT_FALSE(x.name().empty()) << "no X server";
    StartupMessages messages(x.name());
    ASSERT_TRUE(messages.ok());
    fs::create_directories(work_dir() / "f");
    std::vector<std::pair<std::string, std::string>> env{{"DISPLAY", x.name()},
                                                         {"NO_AT_BRIDGE", "1"}};
    std::optional<PrivateBus> bus;
    std::optional<BusHandler> handler;
    const std::string notify = c.startup_notify ? "StartupNotify=true\n" : "";
    switch (c.road) {
        case Road::spawned:
            write_file(handler_script(),
                       "#!/bin/sh\n"
                       "printf '%s' \"$DESKTOP_STARTUP_ID\" > \"$VOSTREL_TEST_CALLS/.id\"\n"
                       "mv \"$VOSTREL_TEST_CALLS/.id\" \"$VOSTREL_TEST_CALLS/startup-id\"\n",
                       true);
            write_file(desktop_file(), "[Desktop Entry]\nType=Application\nName=Record folder\n" +
                                           notify + "Exec=" + handler_script().string() +
                                           " %f\n");
            break;
        case Road::bus_activated:
            bus.emplace();
            ASSERT_FALSE(bus->address().empty()) << "no private session bus";
            handler.emplace(bus->address(),
                            c.never_answers ? BusHandler::never : std::chrono::milliseconds(0));
            ASSERT_TRUE(handler->ready());
            for (auto& kv : bus_activated_handler(c.startup_notify)) env.push_back(kv);
            env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus->address());
            break;
        case Road::none:
            fs::remove(desktop_file());
            break;
    }

    auto reply = open_in_child((work_dir() / "f").string(), env);
    ASSERT_TRUE(reply.answered) << "no reply within the time limit";
    std::string id;
    if (c.road == Road::none) {
        // GIO's own road, with the display's context: its own words, no complaint.
        EXPECT_EQ(reply.text,
                  "Failed to open folder: No application is registered as handling this file");
    } else {
        ASSERT_EQ(reply.text, c.never_answers ? kNoAnswer : "ok");
        if (c.road == Road::spawned) {
            auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!fs::exists(calls_dir() / "startup-id") &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            ASSERT_TRUE(fs::exists(calls_dir() / "startup-id"));
            id = read_file(calls_dir() / "startup-id");
        } else {
            auto ids = handler->startup_ids();
            ASSERT_EQ(ids.size(), 1u);
            id = ids[0];
        }
    }

    std::vector<std::string> started, ended;
    for (const auto& m : messages.received()) {
        if (m.starts_with("new:")) started.push_back(m);
        if (m.starts_with("remove:")) ended.push_back(m);
    }
    if (c.startup_notify) {
        EXPECT_FALSE(id.empty());
        ASSERT_EQ(started.size(), 1u) << ::testing::PrintToString(messages.received());
        EXPECT_NE(started[0].find("ID=\"" + id + "\""), std::string::npos) << started[0];
        if (c.never_answers) {
            ASSERT_EQ(ended.size(), 1u) << ::testing::PrintToString(messages.received());
            EXPECT_EQ(ended[0], "remove: ID=\"" + id + "\"");
        }
    } else {
        EXPECT_EQ(id, "");
        EXPECT_TRUE(started.empty()) << ::testing::PrintToString(started);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, StartupNotice,
    ::testing::Values(NoticeCase{"spawned_asks", Road::spawned, true},
                      NoticeCase{"spawned_does_not_ask", Road::spawned, false},
                      NoticeCase{"bus_activated_asks", Road::bus_activated, true},
                      NoticeCase{"bus_activated_does_not_ask", Road::bus_activated, false},
                      NoticeCase{"bus_activated_asks_never_answers", Road::bus_activated, true,
                                 true},
                      NoticeCase{"no_handler", Road::none, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct SilentCase {
    const char* name;
    bool bus_activated;
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class SilentSessionBus : public OpenFolder, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentSessionBus, GivesUpInsteadOfHanging) {
    SilentBus bus;
    fs::create_directories(work_dir() / "f");
    std::vector<std::pair<std::string, std::string>> env;
    if (GetParam().bus_activated) env = bus_activated_handler();
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus.address());

    auto reply = open_in_child((work_dir() / "f").string(), env);
    ASSERT_TRUE(reply.answered) << "the call hung on the silent bus";
    ASSERT_EQ(reply.calls.size(), 1u) << reply.text;
    EXPECT_EQ(reply.text, kNoAnswer);
    EXPECT_GE(reply.calls[0].ms, kBoundMs);
    EXPECT_LT(reply.calls[0].ms, kLateMs);
}

INSTANTIATE_TEST_SUITE_P(Handlers, SilentSessionBus,
                         ::testing::Values(SilentCase{"spawned", false},
                                           SilentCase{"bus_activated", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct KeptCase {
    const char* name;
    Road road;
    bool bus = true;       // a session bus of the test's own; else none
    bool answers = false;  // a bus-activated handler's answer; else it never answers
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class LeavesNothingOpen : public OpenFolder, public ::testing::WithParamInterface<KeptCase> {};

// Calls in a row: whatever road the hand-over takes, with or without a session
// bus, the later calls leave nothing open that the first had not.
TEST_P(LeavesNothingOpen, CallAfterCall) {
    constexpr int kCalls = 3;
    const KeptCase& c = GetParam();
    std::optional<PrivateBus> bus;
    std::optional<BusHandler> handler;
    std::vector<std::pair<std::string, std::string>> env;
    if (c.bus) {
        bus.emplace();
        ASSERT_FALSE(bus->address().empty()) << "no private session bus";
        env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus->address());
    }
    if (c.road == Road::bus_activated) {
        if (bus) {
            handler.emplace(bus->address(),
                            c.answers ? std::chrono::milliseconds(0) : BusHandler::never);
            ASSERT_TRUE(handler->ready());
        }
        for (auto& kv : bus_activated_handler()) env.push_back(kv);
    } else if (c.road == Road::none) {
        fs::remove(desktop_file());
    }
    fs::create_directories(work_dir() / "f");
    // Without a bus, GIO spawns even a bus-activated handler.
    const bool spawned = c.road == Road::spawned || (c.road == Road::bus_activated && !c.bus);
    const bool gives_up = handler && !c.answers;

    auto reply = open_in_child((work_dir() / "f").string(), env, kCalls);
    ASSERT_TRUE(reply.answered) << "no reply within the time limit";
    ASSERT_EQ(reply.calls.size(), std::size_t(kCalls)) << reply.text;
    for (const auto& call : reply.calls) {
        if (c.road == Road::none) {
            EXPECT_EQ(call.text,
                      "Failed to open folder: No application is registered as handling this file");
        } else if (gives_up) {
            EXPECT_EQ(call.text, kNoAnswer);
            EXPECT_GE(call.ms, kBoundMs);
            EXPECT_LT(call.ms, kLateMs);
        } else {
            EXPECT_EQ(call.text, "ok");
        }
    }
    EXPECT_EQ(reply.kept, "none");
    if (handler) {
        EXPECT_EQ(handler->opened().size(), std::size_t(kCalls));
    }
    if (spawned) {
        EXPECT_EQ(wait_for_calls(kCalls).size(), std::size_t(kCalls));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, LeavesNothingOpen,
    ::testing::Values(KeptCase{"bus_activated_answers", Road::bus_activated, true, true},
                      KeptCase{"bus_activated_never_answers", Road::bus_activated},
                      KeptCase{"bus_activated_without_a_bus", Road::bus_activated, false},
                      KeptCase{"spawned", Road::spawned},
                      KeptCase{"spawned_without_a_bus", Road::spawned, false},
                      KeptCase{"no_handler", Road::none},
                      KeptCase{"no_handler_without_a_bus", Road::none, false}),
    [](const auto& info) { return std::string(info.param.name); });

// What this process has open: the targets of its file descriptors.
std::multiset<std::string> open_files() {
    std::multiset<std::string> files;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = fs::read_symlink(e.path(), ec);
        // Not the directory's own descriptor, open while it is read.
        if (!ec && target != "/proc/" + std::to_string(::getpid()) + "/fd") files.insert(target);
    }
    return files;
}

// The calls of one child; see open_in_child.
int open_folder_child(const std::string& path, int times) {
    if (std::getenv("DISPLAY")) gtk_init_check(nullptr, nullptr);
    std::multiset<std::string> first;
    for (int k = 0; k < times; ++k) {
        const auto began = std::chrono::steady_clock::now();
        auto r = vostrel::open_folder_dialog(path);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began);
        std::string line =
            std::to_string(ms.count()) + " " + (r.ok() ? "ok" : r.error().message) + "\n";
        [[maybe_unused]] auto n = ::write(1, line.data(), line.size());
        if (k == 0 && times > 1) {
            std::this_thread::sleep_for(1s);  // what the first call frees, it has freed by now
            first = open_files();
        }
    }
    if (times > 1) {
        // The hand-over lets go of its call after the reply: give it a while.
        std::multiset<std::string> now = open_files();
        for (auto deadline = std::chrono::steady_clock::now() + 5s;
             now.size() > first.size() && std::chrono::steady_clock::now() < deadline;
             now = open_files())
            std::this_thread::sleep_for(50ms);
        std::string kept;
        for (const auto& f : now)
            if (now.count(f) > first.count(f) && kept.find(f) == std::string::npos)
                kept += f + " x" + std::to_string(now.count(f) - first.count(f)) + " ";
        std::string line = "kept: " + (now.size() > first.size() ? kept : "none") + "\n";
        [[maybe_unused]] auto n = ::write(1, line.data(), line.size());
    }
    // A launch GIO never finished may still hold a thread: no clean-up to wait on.
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--open-folder")
        return open_folder_child(argv[2], std::atoi(argv[3]));
    ::testing::InitGoogleTest(&argc, argv);
    set_up_desktop();
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(g_root, ec);
    return rc;
}
