/*
 * Wraps a TPipeServer so that tests on the pumping thread can see what it reported. Each handler
 * appends a string to that pipe's event list, and messages, errors and disconnects also land in
 * their own fields. Records appear only while the owner thread pumps, so tests read these fields
 * after PumpUntil. ConnectRaw opens a socket to the server's pipe path without a TPipeClient, and
 * returns once connects() has grown.
 */
#pragma once

// A pipe server of the test thread that records its events, and raw clients that connect to it.

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "pipes/PipeServer.h"
#include "pipes/tests/PipeTesting.h"
#include "platform/pipe/PipePath.h"
#include "testsupport/TempDir.h"

namespace zub::test {

class RecordingServer {
  public:
    explicit RecordingServer(const std::string& name = "TestPipe") {
        server.SetPipeName(name);
        server.ListenerRetryPause = std::chrono::milliseconds(20);
        server.OnPipeConnect = [this](TObject*, uint32_t pipe) { Add(pipe, "connect"); };
        server.OnPipeDisconnect = [this](TObject*, uint32_t pipe) {
            Add(pipe, "disconnect");
            ++disconnects;
        };
        // The stream is read once here, so onMessage gets the text, not the stream.
        server.OnPipeMessage = [this](TObject*, uint32_t pipe, TStream& stream) {
            std::string text = stream.ReadString();
            Add(pipe, "message:" + text);
            messages.push_back(text);
            if (onMessage)
                onMessage(pipe, text);
        };
        server.OnPipeSent = [this](TObject*, uint32_t pipe, uint32_t size) {
            Add(pipe, "sent:" + std::to_string(size));
        };
        server.OnPipeError = [this](TObject*, uint32_t pipe, TPipeContext context, int32_t code) {
            Add(pipe, "error:" + std::to_string(code));
            errors.push_back({context, pipe, code});
        };
    }

    // The stop may still raise events, which need the members below.
    ~RecordingServer() { server.SetActive(false); }
    // The handlers capture this, so the recorder must stay at one address for as long as its
    // server lives.
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    // Connects a raw client and waits until the server has its record.
    pipe::UniqueFd ConnectRaw() {
        pipe::UniqueFd fd;
        size_t before = connects();
        if (pipe::Connect(pipe::PipeSocketPath(server.PipeName()), 5000, fd) != 0)
            return fd;
        // Waiting keeps the test from racing the server's connect event. PumpUntil's result is
        // ignored, so a slow server still gets the open fd back.
        PumpUntil([&] { return connects() > before; });
        return fd;
    }

    // Counts pipe numbers whose first record is a connect, not connect events. A number that
    // connects again after a disconnect adds nothing.
    size_t connects() const {
        size_t n = 0;
        for (const auto& [pipe, list] : events)
            if (!list.empty() && list.front() == "connect")
                ++n;
        return n;
    }

    struct Error {
        TPipeContext context;
        uint32_t pipe;
        int32_t code;
    };

    TPipeServer server;
    std::map<uint32_t, std::vector<std::string>> events;  // per pipe, in order
    std::vector<uint32_t> order;                          // pipes in order of connection
    std::vector<std::string> messages;
    std::vector<Error> errors;
    int disconnects = 0;
    std::function<void(uint32_t, const std::string&)> onMessage;

  private:
    void Add(uint32_t pipe, const std::string& what) {
        // order gets one entry per connect event, so a pipe number that is reused appears in it
        // again.
        if (what == "connect")
            order.push_back(pipe);
        events[pipe].push_back(what);
    }
};

inline bool FileExists(const std::string& path) {
    // lstat checks the path itself, so a socket file or a dangling link counts as existing.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace zub::test
