// Opens folders through the real launcher against a recording folder handler
// registered in private XDG folders, and through stand-in launchers on PATH.
#include "dispatcher/open_folder_dialog.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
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
fs::path fakes_dir() { return g_root / "fakes"; }

// Each call of a recording script leaves one file: its arguments, NUL-ended.
const char* kRecorder =
    "#!/bin/sh\n"
    "f=$(mktemp \"$VOSTREL_TEST_CALLS/call.XXXXXX\")\n"
    "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > \"$f\"\n";

std::vector<std::vector<std::string>> recorded_calls() {
    std::vector<std::vector<std::string>> calls;
    for (const auto& e : fs::directory_iterator(calls_dir())) {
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

// A desktop without any desktop environment, whose only folder handler is
// the recorder. The launcher needs some DISPLAY to look handlers up at all;
// nothing connects to it.
void set_up_desktop() {
    auto tmpl = (fs::temp_directory_path() / "vostrel-folder-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        perror("mkdtemp");
        std::exit(1);
    }
    g_root = tmpl;
    for (const char* d : {"home", "data", "config", "cache", "runtime", "sysdata", "sysconfig",
                          "calls", "work", "fakes"})
        fs::create_directories(g_root / d);
    fs::permissions(g_root / "runtime", fs::perms::owner_all, fs::perm_options::replace);

    write_file(g_root / "record-folder", kRecorder, true);
    write_file(g_root / "data/applications/vostrel-test-folder.desktop",
               "[Desktop Entry]\nType=Application\nName=Record folder\nExec=" +
                   (g_root / "record-folder").string() + " %f\n");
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
    setenv("DISPLAY", ":65000", 1);
    setenv("VOSTREL_TEST_CALLS", calls_dir().c_str(), 1);
    for (const char* v : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                          "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                          "LXQT_SESSION_CONFIG", "DESKTOP", "BROWSER", "WAYLAND_DISPLAY"})
        unsetenv(v);
}

class OpenFolder : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& e : fs::directory_iterator(calls_dir())) fs::remove(e.path());
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        saved_cwd_ = fs::current_path();
        fs::current_path(work_dir());
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        fs::current_path(saved_cwd_);
    }
    // Puts a stand-in launcher named xdg-open first on PATH.
    void use_fake_launcher(const std::string& body) {
        write_file(fakes_dir() / "xdg-open", "#!/bin/sh\n" + body, true);
        setenv("PATH", (fakes_dir().string() + ":" + saved_path_).c_str(), 1);
    }

    std::string saved_path_;
    fs::path saved_cwd_;
};

struct OpenCase {
    const char* name;
    std::string folder;    // created under the working folder ("" = none)
    std::string path;      // what the call passes
    std::string expected;  // what the handler receives
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpensFolder : public OpenFolder, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpensFolder, HandlerReceivesOneArgument) {
    const auto& c = GetParam();
    if (!c.folder.empty()) fs::create_directories(work_dir() / c.folder);
    auto path = c.path, expected = c.expected;
    // "@" stands for the working folder's absolute path.
    for (auto* s : {&path, &expected})
        if (s->starts_with("@")) *s = work_dir().string() + s->substr(1);

    auto r = vostrel::open_folder_dialog(path);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(recorded_calls(), (std::vector<std::vector<std::string>>{{expected}}));
}

// Quotes, separators, substitutions and globs that a shell would act on.
const std::string kNasty = "a \"q\" 'b' & c; $(touch pwned) `touch pwned2` | > * ~ !x";

INSTANTIATE_TEST_SUITE_P(
    Paths, OpensFolder,
    ::testing::Values(
        OpenCase{"absolute", "out", "@/out", "@/out"},
        OpenCase{"relative", "rel/sub", "rel/sub", "rel/sub"},
        OpenCase{"current_folder", "", ".", "."},
        OpenCase{"trailing_slash", "t", "@/t/", "@/t/"},
        OpenCase{"shell_metacharacters_absolute", kNasty, "@/" + kNasty, "@/" + kNasty},
        OpenCase{"shell_metacharacters_relative", kNasty, kNasty, kNasty},
        OpenCase{"non_ascii", "出力 フォルダ", "出力 フォルダ", "出力 フォルダ"},
        // Would read as an option or as a URL without the "./".
        OpenCase{"leading_dash", "--help", "--help", "./--help"},
        OpenCase{"scheme_like", "https:example.com", "https:example.com",
                 "./https:example.com"},
        OpenCase{"scheme_like_deeper", "mailto:x/y", "mailto:x/y", "./mailto:x/y"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenFolder, ShellMetacharactersRunNothing) {
    fs::create_directories(work_dir() / kNasty);
    ASSERT_TRUE(vostrel::open_folder_dialog(kNasty).ok());
    ASSERT_TRUE(vostrel::open_folder_dialog(work_dir().string() + "/" + kNasty).ok());
    for (const auto& e : fs::recursive_directory_iterator(g_root)) {
        const auto name = e.path().filename().string();
        EXPECT_TRUE(name != "pwned" && name != "pwned2") << e.path();
    }
}

TEST_F(OpenFolder, LinkToFolderCountsAsFolder) {
    fs::create_directories(work_dir() / "target");
    fs::create_directory_symlink(work_dir() / "target", work_dir() / "link");
    ASSERT_TRUE(vostrel::open_folder_dialog("link").ok());
    EXPECT_EQ(recorded_calls(), (std::vector<std::vector<std::string>>{{"link"}}));
    fs::remove(work_dir() / "link");
}

TEST_F(OpenFolder, NotAFolderStartsNothing) {
    write_file(work_dir() / "file.txt", "x");
    fs::create_symlink(work_dir() / "file.txt", work_dir() / "link-to-file");
    fs::create_symlink(work_dir() / "gone", work_dir() / "dangling");
    fs::create_directories(work_dir() / "dir");
    // A launcher that would record any start at all.
    use_fake_launcher(kRecorder + 10);  // without its "#!/bin/sh\n"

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
    EXPECT_TRUE(recorded_calls().empty());
}

TEST_F(OpenFolder, LauncherFailuresAreReported) {
    fs::create_directories(work_dir() / "f");
    const std::string quoted = "\"" + work_dir().string() + "/f\"";
    struct Case {
        const char* launcher;  // body of a stand-in, or nullptr for the real one
        std::string expected;
    } cases[] = {
        {"exit 3\n", "Failed to open folder: Launcher xdg-open " + quoted +
                         " failed with exit status: 3"},
        {"kill -KILL $$\n", "Failed to open folder: Launcher xdg-open " + quoted +
                                " failed with signal: 9"},
    };
    for (const auto& c : cases) {
        use_fake_launcher(c.launcher);
        auto r = vostrel::open_folder_dialog(work_dir().string() + "/f");
        ASSERT_FALSE(r.ok()) << c.launcher;
        EXPECT_EQ(r.error().message, c.expected);
    }
}

TEST_F(OpenFolder, HandlerFailureIsReported) {
    // The real launcher, whose handler fails: it reports that with status 4.
    write_file(g_root / "record-folder", "#!/bin/sh\nexit 1\n", true);
    fs::create_directories(work_dir() / "f");
    auto r = vostrel::open_folder_dialog("f");
    write_file(g_root / "record-folder", kRecorder, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "Failed to open folder: Launcher xdg-open \"f\" failed with exit status: 4");
}

TEST_F(OpenFolder, MissingLauncherIsReported) {
    setenv("PATH", fakes_dir().c_str(), 1);
    fs::remove(fakes_dir() / "xdg-open");
    fs::create_directories(work_dir() / "f");
    auto r = vostrel::open_folder_dialog("f");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Failed to open folder: No such file or directory");
}

TEST_F(OpenFolder, LauncherGetsNullStreamsAndNoOtherFiles) {
    // Kept open (not close-on-exec) on purpose: the launcher must not see it.
    int leaked = ::open(g_root.c_str(), O_RDONLY);
    ASSERT_GE(leaked, 3);
    use_fake_launcher(
        "for fd in /proc/self/fd/*; do readlink \"$fd\"; done > \"$VOSTREL_TEST_CALLS/fds\"\n"
        "exit 0\n");
    fs::create_directories(work_dir() / "f");
    auto r = vostrel::open_folder_dialog("f");
    ::close(leaked);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The shell's glob opens /proc/self/fd itself, and readlink reads fd 1
    // redirected to the record; everything else must be the null device.
    std::string fds = read_file(calls_dir() / "fds");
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
