#pragma once
// Shared pieces of the job tests: the controlled job executor of the shared
// run time, temporary folders, reply recording and tool round trips.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bounded_wait.hpp"
#include "headless_driver.hpp"
#include "wixal/async.hpp"
#include "wixal/command.hpp"

namespace jobs_test {

namespace fs = std::filesystem;

// Set by main before the shared run time is first used.
vostrel::headless::TrackedJobExecutor& job_executor();

using vostrel::headless::run_command;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vostrel-jobs-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    std::string str(const std::string& sub = {}) const {
        return sub.empty() ? path_.string() : (path_ / sub).string();
    }

private:
    fs::path path_;
};

inline std::vector<std::string> file_names(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::is_directory(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<std::string> payloads(const vostrel::headless::EventSink& sink) {
    std::vector<std::string> out;
    for (const auto& e : sink.events()) {
        EXPECT_EQ(e.event, "counter_update");
        out.push_back(e.payload.is_string() ? e.payload.get<std::string>() : e.payload.dump());
    }
    return out;
}

// Records how each call settles, in order across calls. The channels share
// the record, so a call that settles after the log has gone writes to no
// freed memory.
class ReplyLog {
public:
    struct Entry {
        int call;
        wixal::CommandReply reply;
    };
    wixal::ReplyChannel channel(int call) {
        return wixal::ReplyChannel([record = record_, call](wixal::CommandReply reply) {
            std::lock_guard lock(record->mutex);
            record->entries.push_back({call, std::move(reply)});
            record->changed.notify_all();
        });
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(record_->mutex);
        return record_->changed.wait_for(lock, std::chrono::seconds(60),
                                         [&] { return record_->entries.size() >= count; });
    }
    std::vector<Entry> entries() const {
        std::lock_guard lock(record_->mutex);
        return record_->entries;
    }
    std::size_t size() const {
        std::lock_guard lock(record_->mutex);
        return record_->entries.size();
    }

private:
    struct Record {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Entry> entries;
    };
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

// Runs a program with an argument list (no shell); returns its standard output.
inline std::string run_program(const std::vector<std::string>& argv) {
    // Built before fork: the child of a threaded process must not allocate.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string out;
    std::array<char, 4096> buffer;
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer.data(), buffer.size())) > 0) out.append(buffer.data(), n);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("program failed: " + argv[0]);
    return out;
}

// {"FileName": {"DateTimeOriginal": ..., "CreateDate": ..., "ModifyDate": ...}} via exiftool.
inline wixal::json exif_dates(const fs::path& dir) {
    auto out = run_program({"/usr/bin/exiftool", "-j", "-a", "-G1", "-s", "-FileName",
                            "-DateTimeOriginal", "-CreateDate", "-ModifyDate", "-ext", "jpg",
                            dir.string()});
    wixal::json by_name = wixal::json::object();
    if (out.find_first_not_of(" \n") == std::string::npos) return by_name;  // no JPEG there
    for (const auto& file : wixal::json::parse(out)) {
        wixal::json dates = wixal::json::object();
        for (auto it = file.begin(); it != file.end(); ++it) {
            const auto& key = it.key();
            auto colon = key.find(':');
            if (colon != std::string::npos) dates[key.substr(colon + 1)] = it.value();
        }
        by_name[file["System:FileName"].get<std::string>()] = dates;
    }
    return by_name;
}

// What Pillow reads from an image file: format, mode, size and the RGB bytes (hex).
inline wixal::json pillow_read(const fs::path& file) {
    static const char* script =
        "import sys, json\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "im.load()\n"
        "print(json.dumps({'format': im.format, 'mode': im.mode, 'size': list(im.size),\n"
        "  'pixels': im.convert('RGB').tobytes().hex() if im.mode == 'RGB' else ''}))\n";
    return wixal::json::parse(run_program({"/usr/bin/python3", "-c", script, file.string()}));
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline std::vector<std::uint8_t> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace jobs_test
