// A display of its own in front of a session's X server, for the cases
// where the connection fails in a way no server can be made to fail on
// purpose. Each client's connection is passed through to the server until
// stopTakingRequests(); after it the server's side still reaches the
// client, but the client's writes fail, as they do on a connection the
// server has closed before the client has read of it.
#pragma once

#include <QString>

#include <atomic>
#include <thread>
#include <vector>

namespace xtest {

class DisplayRelay {
public:
    explicit DisplayRelay(QString serverDisplay);  // ":N"
    ~DisplayRelay();
    DisplayRelay(const DisplayRelay&) = delete;
    DisplayRelay& operator=(const DisplayRelay&) = delete;

    bool start(QString* why);
    QString display() const { return display_; }  // ":M", for the client's DISPLAY
    void stopTakingRequests();

private:
    struct Pair {
        int client;
        int server;
        bool taking = true;   // the client's requests still passed on
        bool serving = true;  // the server's side still open
    };
    void run();
    void accept();

    QString serverDisplay_;
    QString display_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // stop requests, then the end
    std::vector<Pair> pairs_;  // the thread's own
    std::atomic<bool> refusing_ {false};
    std::atomic<bool> ending_ {false};
    std::thread thread_;
};

}  // namespace xtest
