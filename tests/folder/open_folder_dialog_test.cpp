// Opens folders through GIO against a recording folder handler registered in
// private XDG folders: the handler must get that very folder, and the call
// must not wait for it.
#include "dispatcher/open_folder_dialog.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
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
#include <string>
#include <thread>
#include <tuple>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    set_up_desktop();
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(g_root, ec);
    return rc;
}
